/*
 * Builds the display text of a certificate from values already extracted, without calling the
 * system. Serial and validity are formatted separately, and key_certificate_text then joins them
 * with the two names.
 */
#include "usbkey/KeyCertificateText.h"

#include <cstdio>

namespace Selvarine::Assistant {
namespace {

std::u16string ascii(const char* text) {
    std::u16string wide;
    // The cast keeps bytes above 0x7F from being sign-extended into wrong UTF-16 units.
    for (; *text; ++text) wide.push_back(static_cast<unsigned char>(*text));
    return wide;
}

// Whole language ids are compared, so another Chinese id such as 0x1004 gets the slash form.
bool is_chinese(std::uint16_t language) { return language == 0x0804 || language == 0x0404 || language == 0x0C04; }

std::u16string date_text(const CalendarDate& date, bool chinese) {
    char buffer[64];
    if (chinese) {
        std::snprintf(buffer, sizeof(buffer), "%d", date.year);
        std::u16string text = ascii(buffer) + u"年";
        std::snprintf(buffer, sizeof(buffer), "%02d", date.month);
        text += ascii(buffer) + u"月";
        std::snprintf(buffer, sizeof(buffer), "%02d", date.day);
        return text + ascii(buffer) + u"日";
    }
    std::snprintf(buffer, sizeof(buffer), "%d/%02d/%02d", date.year, date.month, date.day);
    return ascii(buffer);
}

}  // namespace

std::u16string serial_text(const std::vector<std::uint8_t>& serial) {
    static const char16_t digits[] = u"0123456789abcdef";
    std::u16string text;
    for (auto it = serial.rbegin(); it != serial.rend(); ++it) {
        // High digit first within each byte: {0x01, 0x0A} gives "0a01", with leading zeros kept.
        text.push_back(digits[*it >> 4]);
        text.push_back(digits[*it & 0x0F]);
    }
    return text;
}

std::u16string validity_text(const CalendarDate& from, const CalendarDate& to, std::uint16_t ui_language) {
    const bool chinese = is_chinese(ui_language);
    return date_text(from, chinese) + (chinese ? u"到" : u" to ") + date_text(to, chinese);
}

std::u16string key_certificate_text(const std::u16string& serial, const std::u16string& issuer,
                                    const std::u16string& subject, const std::u16string& validity) {
    // An empty part keeps its separator, so without a validity the text ends in a semicolon.
    return serial + u";" + issuer + u";" + subject + u";" + validity;
}

}  // namespace Selvarine::Assistant
