/*
 * Builds, compares and prints the tagged values that commands exchange with the page, and converts
 * text between UTF-8 and UTF-16. Each from_ function sets the kind and the members that kind uses,
 * leaving the rest at their defaults. The four integer-like kinds share m_number, and the
 * accessors do not check the kind, so test type() or is() before reading a value.
 */
#include "base/ScriptValue.h"

#include <utility>

namespace Selvarine::Assistant {

ScriptValue ScriptValue::from_string(std::u16string text) {
    ScriptValue value;
    value.m_type = ScriptType::string;
    value.m_text = std::move(text);
    return value;
}

ScriptValue ScriptValue::from_i4(std::int32_t number) {
    ScriptValue value;
    value.m_type = ScriptType::i4;
    value.m_number = number;
    return value;
}

ScriptValue ScriptValue::from_bool(bool flag) { return from_bool_bits(flag ? -1 : 0); }

ScriptValue ScriptValue::from_bool_bits(std::int16_t bits) {
    ScriptValue value;
    value.m_type = ScriptType::boolean;
    value.m_number = bits;
    return value;
}

// m_number has 64 bits, so 4294967295 is stored as it is and does not turn negative.
ScriptValue ScriptValue::from_ui4(std::uint32_t number) {
    ScriptValue value;
    value.m_type = ScriptType::ui4;
    value.m_number = number;
    return value;
}

ScriptValue ScriptValue::from_int(std::int32_t number) {
    ScriptValue value;
    value.m_type = ScriptType::int_;
    value.m_number = number;
    return value;
}

ScriptValue ScriptValue::from_object(std::shared_ptr<ScriptObject> object) {
    ScriptValue value;
    value.m_type = ScriptType::object;
    value.m_object = std::move(object);
    return value;
}

ScriptValue ScriptValue::from_other(std::uint16_t type_tag, double number) {
    ScriptValue value;
    value.m_type = ScriptType::other;
    value.m_other_tag = type_tag;
    value.m_real = number;
    return value;
}

// Kinds must match before values count, so i4 5 differs from int 5. Objects are equal only when
// both values point to the same one. Booleans compare by stored bits: from_bool(true) holds -1 and
// differs from from_bool_bits(1), although truthy_bool() is true for both.
bool ScriptValue::operator==(const ScriptValue& other) const {
    if (m_type != other.m_type) return false;
    switch (m_type) {
    case ScriptType::empty:
        return true;
    case ScriptType::string:
        return m_text == other.m_text;
    case ScriptType::object:
        return m_object == other.m_object;
    case ScriptType::other:
        return m_other_tag == other.m_other_tag && m_real == other.m_real;
    default:
        return m_number == other.m_number;
    }
}

std::string describe(const ScriptValue& value) {
    switch (value.type()) {
    case ScriptType::empty:
        return "empty";
    case ScriptType::string:
        return "string \"" + utf16_to_utf8(value.text()) + "\"";
    case ScriptType::i4:
        return "i4 " + std::to_string(value.i4());
    case ScriptType::boolean:
        // Prints the stored bits, so true shows as -1 and a non-canonical value stays visible.
        return "boolean " + std::to_string(value.bool_bits());
    case ScriptType::ui4:
        return "ui4 " + std::to_string(value.ui4());
    case ScriptType::int_:
        return "int " + std::to_string(value.i4());
    case ScriptType::object:
        return "object";
    case ScriptType::other:
        return "other (type " + std::to_string(value.other_type_tag()) + ")";
    }
    return "?";
}

std::u16string utf8_to_utf16(const std::string& text) {
    std::u16string out;
    // Enough for the whole result: a sequence of one to three bytes gives one unit, and one of
    // four bytes gives two.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // These defaults stand when the byte starts no sequence or its sequence runs past the end
        // of the text: one U+FFFD goes out and decoding resumes at the very next byte.
        char32_t code = 0xFFFD;
        std::size_t length = 1;
        if (lead < 0x80) {
            code = lead;
        } else if ((lead >> 5) == 0x6 && i + 1 < text.size()) {
            code = ((lead & 0x1F) << 6) | (text[i + 1] & 0x3F);
            length = 2;
        } else if ((lead >> 4) == 0xE && i + 2 < text.size()) {
            // The lead byte gives the top 4 bits and each following byte 6 more: E4 B8 AD becomes
            // 0x4000 | 0xE00 | 0x2D = U+4E2D.
            code = ((lead & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
            length = 3;
        } else if ((lead >> 3) == 0x1E && i + 3 < text.size()) {
            code = ((lead & 0x07) << 18) | ((text[i + 1] & 0x3F) << 12) | ((text[i + 2] & 0x3F) << 6) |
                   (text[i + 3] & 0x3F);
            length = 4;
        }
        i += length;
        if (code >= 0x10000) {
            // Splits the 20 bits left after the subtraction into a surrogate pair: U+1F600 leaves
            // 0xF600, whose upper part 0x3D gives D83D and lower part 0x200 gives DE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

std::string utf16_to_utf8(const std::u16string& text) {
    std::string out;
    // Only a starting size, since one unit can need up to three bytes; the string grows when
    // necessary.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // Joins a high and a low surrogate into one code point. The extra step of i skips the
            // low half, which would otherwise be taken for a lone surrogate on the next round.
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code < 0xE000) {
            // A lone surrogate has no valid UTF-8 form, so it is replaced and does not survive a
            // round trip.
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            // The lead byte marks the length and carries the top bits; each following byte carries
            // 6 bits. U+00E9 becomes C3 A9.
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

}  // namespace Selvarine::Assistant
