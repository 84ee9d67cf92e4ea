// The text form of a key's certificate: "serial;issuer;subject;validity".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Selvarine::Assistant {

struct CalendarDate {
    int year;
    int month;
    int day;
};

// The serial as CryptoAPI hands it (least significant byte first), printed
// from the last byte to the first, two lowercase digits each.
[[nodiscard]] std::u16string serial_text(const std::vector<std::uint8_t>& serial);

// "2021年03月09日到2026年03月09日" for a Chinese user interface (0x0804, 0x0404,
// 0x0C04), "2021/03/09 to 2026/03/09" for any other.
[[nodiscard]] std::u16string validity_text(const CalendarDate& from, const CalendarDate& to, std::uint16_t ui_language);

[[nodiscard]] std::u16string key_certificate_text(const std::u16string& serial, const std::u16string& issuer,
                                                  const std::u16string& subject, const std::u16string& validity);

}  // namespace Selvarine::Assistant
