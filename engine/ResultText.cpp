#include "engine/ResultText.h"

namespace Selvarine::Assistant {
namespace {

std::u16string ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::u16string unicode_escape(char16_t unit) {
    static const char digits[] = "0123456789abcdef";
    std::u16string escape = u"\\u";
    for (int shift = 12; shift >= 0; shift -= 4) escape += static_cast<char16_t>(digits[(unit >> shift) & 0xF]);
    return escape;
}

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

// The JSON form of the character at `at` (one unit, or a surrogate pair);
// advances `at` past it.
std::u16string escaped_character(const std::u16string& text, std::size_t& at) {
    const char16_t unit = text[at++];
    switch (unit) {
    case u'"':
        return u"\\\"";
    case u'\\':
        return u"\\\\";
    case u'\n':
        return u"\\n";
    case u'\r':
        return u"\\r";
    case u'\t':
        return u"\\t";
    case u'\b':
        return u"\\b";
    case u'\f':
        return u"\\f";
    default:
        break;
    }
    if (unit < 0x20) return unicode_escape(unit);
    if (is_high_surrogate(unit) && at < text.size() && is_low_surrogate(text[at])) {
        std::u16string pair(1, unit);
        pair += text[at++];
        return pair;
    }
    // A surrogate without its partner is kept, as an escape, so that the
    // answer is well-formed UTF-16 and parses to the text received.
    if (is_high_surrogate(unit) || is_low_surrogate(unit)) return unicode_escape(unit);
    return std::u16string(1, unit);
}

// , "cause" : "<name>"[, "number" : <n>]; empty without a cause.
std::u16string cause_fields(FailureNote cause) {
    const std::string_view name = failure_cause_name(cause.cause);
    if (name.empty()) return {};
    std::u16string fields = u", \"cause\" : \"" + ascii(std::string(name)) + u"\"";
    if (failure_cause_has_number(cause.cause)) fields += u", \"number\" : " + ascii(std::to_string(cause.number));
    return fields;
}

}  // namespace

std::u16string type_result_text(const std::u16string& type, bool result, FailureNote cause) {
    const std::u16string head = u"{ \"type\" : \"";
    const std::u16string tail =
        (result ? u"\", \"result\" : true" : u"\", \"result\" : false") + cause_fields(cause) + u"}";
    const std::size_t room = result_text_room - 1 - head.size() - tail.size();
    std::u16string escaped;
    for (std::size_t at = 0; at < type.size();) {
        const std::u16string piece = escaped_character(type, at);
        if (escaped.size() + piece.size() > room) break;
        escaped += piece;
    }
    return head + escaped + tail;
}

std::u16string index_result_text(std::int32_t index, std::int32_t status, FailureNote cause) {
    return u"{ \"index\" : " + ascii(std::to_string(index)) + u", \"result\" : " + ascii(std::to_string(status)) +
           cause_fields(cause) + u"}";
}

}  // namespace Selvarine::Assistant
