/*
 * Answers the page's commands about one key entry and writes what it finds back by calling page
 * functions. The keyid text becomes a number that is looked up among the attached devices. On a
 * hit the page is asked for the entry's provider name, and the certificate text read under that
 * name is cut into fields and set one at a time. The update command takes the same certificate
 * path without the device lookup, while the plain certificate query returns the uncut text and
 * leaves the page alone. Nothing is remembered between calls.
 */
#include "usbkey/KeyPresence.h"

#include <cstdint>

namespace Selvarine::Assistant {
namespace {

bool is_c_space(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

int hex_digit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

void set_key_info(PageService& page, std::uint32_t index, const char16_t* name, const std::u16string& value) {
    // Automation order: the last argument first.
    page.run_page_function(
        u"setKeyInfo", {ScriptValue::from_string(value), ScriptValue::from_string(name), ScriptValue::from_ui4(index)});
}

bool usable_csp_name(const std::u16string& name) { return !name.empty() && name.size() <= max_csp_name_length; }

}  // namespace

usb_device_id parse_key_id(const std::u16string& text) {
    std::size_t at = 0;
    while (at < text.size() && is_c_space(text[at])) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) negative = text[at++] == u'-';
    // The prefix counts only when a digit follows it.
    if (at + 2 < text.size() && text[at] == u'0' && (text[at + 1] == u'x' || text[at + 1] == u'X') &&
        hex_digit(text[at + 2]) >= 0)
        at += 2;
    std::uint64_t value = 0;
    bool overflow = false;
    bool any_digit = false;
    for (; at < text.size(); ++at) {
        const int digit = hex_digit(text[at]);
        if (digit < 0) break;
        any_digit = true;
        value = value * 16 + static_cast<unsigned>(digit);
        // Clamping at 0xFFFFFFFF keeps the 64-bit sum from wrapping however many digits follow,
        // while the flag remembers that the number was too big: "100000000" is 2^32 and sets it.
        if (value > 0xFFFFFFFFu) {
            overflow = true;
            value = 0xFFFFFFFFu;
        }
    }
    if (!any_digit) return 0;
    // Overflow is settled before the sign, so "-100000000" gives 0xFFFFFFFF and is not negated.
    if (overflow) return 0xFFFFFFFFu;
    const auto result = static_cast<std::uint32_t>(value);
    // A minus sign wraps modulo 2^32, as strtoul does: "-10" is 0x10 negated, which is 0xFFFFFFF0.
    return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

std::vector<std::u16string> split_certificate_text(const std::u16string& text) {
    // Starting with one piece means n separators always give n + 1 pieces: "a;;b" gives "a", ""
    // and "b", and a trailing ";" adds an empty last piece.
    std::vector<std::u16string> pieces(1);
    for (char16_t c : text) {
        if (c == u';')
            pieces.emplace_back();
        else
            pieces.back().push_back(c);
    }
    return pieces;
}

void push_key_certificate(PageService& page, KeyAccess& keys, const std::u16string& csp_name, std::uint32_t index) {
    const std::u16string text = usable_csp_name(csp_name) ? keys.read_key_certificate(csp_name) : std::u16string();
    const std::vector<std::u16string> pieces = split_certificate_text(text);
    const char16_t* const fields[] = {u"sn", u"issuer", u"subject", u"date"};
    // A ";" inside a field makes five pieces, and then no field is trusted to be in its place. An
    // unusable name or an empty text makes one piece and ends the same way, so an earlier
    // certificate does not stay in the entry.
    const bool whole = pieces.size() == 4;
    for (std::size_t i = 0; i < 4; ++i) set_key_info(page, index, fields[i], whole ? pieces[i] : std::u16string());
    if (whole) page.run_page_function(u"is_can_Open_update", {});
}

namespace {

std::u16string page_csp_name(PageService& page, std::uint32_t index) {
    const ScriptValue answer =
        page.call_page_function(u"getKeyInfo", {ScriptValue::from_string(u"cspname"), ScriptValue::from_ui4(index)});
    return answer.is(ScriptType::string) ? answer.text() : std::u16string();
}

}  // namespace

ScriptValue is_key_connect(PageService& page, KeyAccess& keys, const ScriptArgs& args) {
    if (!args.a1.is(ScriptType::string)) return {};
    const std::uint32_t index = args.a2.ui4();
    if (!keys.is_usb_device_connected(parse_key_id(args.a1.text()))) {
        // Only the selected mark changes when the key is away; the certificate fields of the entry
        // keep what they had.
        set_key_info(page, index, u"selected", u"0");
        return ScriptValue::from_bool(false);
    }
    set_key_info(page, index, u"selected", u"1");
    // The provider name comes from the page's own entry, not from the command's arguments. An
    // answer that is no string counts as an empty name, which clears the four fields.
    push_key_certificate(page, keys, page_csp_name(page, index), index);
    return ScriptValue::from_bool(true);
}

ScriptValue get_sm_info(KeyAccess& keys, const ScriptArgs& args) {
    if (!args.a1.is(ScriptType::string)) return {};
    const std::u16string& name = args.a1.text();
    return ScriptValue::from_string(usable_csp_name(name) ? keys.read_key_certificate(name) : std::u16string());
}

ScriptValue update_key_info(CommandContext& context, KeyAccess& keys, const ScriptArgs& args) {
    if (!args.a1.is(ScriptType::i4)) {
        report_type_error(context, TypeError::update_key_info_index);
        return {};
    }
    // No entry has a negative index: nothing is read and the page is not called.
    if (args.a1.i4() < 0) return {};
    const auto index = static_cast<std::uint32_t>(args.a1.i4());
    push_key_certificate(context, keys, page_csp_name(context, index), index);
    return ScriptValue::from_i4(args.a1.i4());
}

}  // namespace Selvarine::Assistant
