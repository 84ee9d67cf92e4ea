/*
 * Checks the texts made from a key certificate's parts: the serial number, the validity by
 * language and the joined line.
 */
#include "usbkey/KeyCertificateText.h"

#include <gtest/gtest.h>

using namespace Selvarine::Assistant;

TEST(KeyCertificateText, SerialFromTheLastByteToTheFirst) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::u16string text;
    };
    // Each byte gives two lowercase digits, zeros kept, from the last byte back: 13 07 6E 09
    // becomes 096e0713.
    const Case cases[] = {
        {{}, u""},
        {{0x13, 0x07, 0x6E, 0x09}, u"096e0713"},
        {{0xFF, 0x00}, u"00ff"},  // the encoding begins with a zero byte
        {{0x00}, u"00"},
        {{0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0x10, 0x20}, u"20108967452301efcdab"},
    };
    for (const auto& c : cases) EXPECT_EQ(serial_text(c.bytes), c.text);
}

TEST(KeyCertificateText, ValidityByUserInterfaceLanguage) {
    struct Case {
        std::uint16_t language;
        CalendarDate from, to;
        std::u16string text;
    };
    // Months and days are padded to two digits but years are not, so 999 and 12345 stay as they
    // are. Languages 0804, 0404 and 0C04 take the Chinese form.
    const Case cases[] = {
        {0x0804, {2021, 3, 9}, {2026, 3, 9}, u"2021年03月09日到2026年03月09日"},
        {0x0404, {2021, 3, 9}, {2026, 12, 31}, u"2021年03月09日到2026年12月31日"},
        {0x0C04, {999, 1, 1}, {12345, 10, 10}, u"999年01月01日到12345年10月10日"},
        {0x0409, {2021, 3, 9}, {2026, 3, 9}, u"2021/03/09 to 2026/03/09"},
        {0x1004, {2021, 3, 9}, {2026, 3, 9}, u"2021/03/09 to 2026/03/09"},  // Chinese (Singapore) is not in the rule
        {0x0411, {1, 1, 1}, {10000, 11, 30}, u"1/01/01 to 10000/11/30"},
    };
    // The language is printed in decimal on failure: 0x0804 shows as 2052.
    for (const auto& c : cases) EXPECT_EQ(validity_text(c.from, c.to, c.language), c.text) << c.language;
}

TEST(KeyCertificateText, FourFieldsJoinedWithoutTrailingSeparator) {
    EXPECT_EQ(key_certificate_text(u"00ff", u"CN=a", u"CN=b", u"d"), u"00ff;CN=a;CN=b;d");
}
