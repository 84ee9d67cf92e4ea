#include "engine/BrowserSettingsRules.h"

#include "base/Text.h"

namespace Selvarine::Assistant {
namespace {

struct LevelLine {
    std::int32_t level;
    std::uint32_t template_value;
};
// Searched in both directions, so levels and templates must each stay unique. Template 0 is a
// known value, level 0, and not a sign of a missing one.
constexpr LevelLine level_lines[] = {
    {0, 0}, {1, 0x10000}, {2, 0x10500}, {3, 0x11000}, {4, 0x11500}, {5, 0x12000},
};

// The loop takes the highest byte first, so the byte at offset ends up lowest: 41 1F 00 00 gives
// 0x1F41, which is 8001. The casts keep bytes above 0x7F from being sign-extended. There is no
// bounds check, so callers must know that four bytes are there.
std::uint32_t read_u32(std::string_view bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

std::uint16_t read_u16(std::string_view bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                      (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}

void put_u32(std::string& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void append_u32(std::string& bytes, std::uint32_t value) {
    bytes.append(4, '\0');
    put_u32(bytes, bytes.size() - 4, value);
}

}  // namespace

std::uint32_t zone_number(std::int32_t zone) {
    return (zone >= 0 && zone <= 4) ? static_cast<std::uint32_t>(zone) : zone_internet;
}

std::optional<std::uint32_t> template_of_level(std::int32_t level) {
    for (const LevelLine& line : level_lines)
        if (line.level == level) return line.template_value;
    return std::nullopt;
}

std::optional<std::int32_t> level_of_template(std::uint32_t template_value) {
    for (const LevelLine& line : level_lines)
        if (line.template_value == template_value) return line.level;
    return std::nullopt;
}

ZoneLevelDecision decide_zone_level(std::uint32_t current_template, std::uint32_t recommended_template) {
    ZoneLevelDecision decision;
    const std::optional<std::int32_t> recommended = level_of_template(recommended_template);
    if (!recommended) return decision;
    const std::optional<std::int32_t> current = level_of_template(current_template);
    // Only equality conforms. With 0x11000 recommended, a current 0x12000 is reset to level 3 just
    // as 0x10500 is, although its level is higher.
    if (current && *current == *recommended) return decision;
    decision.conforms = false;
    decision.reset_to = *recommended;
    return decision;
}

std::optional<CompatibilityList> read_compatibility_list(std::string_view bytes) {
    if (bytes.size() < compatibility_header_size || bytes.size() > compatibility_list_room) return std::nullopt;
    const std::uint32_t count = read_u32(bytes, 8);
    // Every entry takes at least its fixed part: a larger count cannot fit.
    if (count > (bytes.size() - compatibility_header_size) / compatibility_entry_fixed_size) return std::nullopt;
    CompatibilityList list;
    std::size_t offset = compatibility_header_size;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Checked again for each entry because the texts of earlier ones use up room that the
        // count test did not allow for. The offset never passes the end, so the subtraction cannot
        // wrap.
        if (bytes.size() - offset < compatibility_entry_fixed_size) return std::nullopt;
        const std::size_t units = read_u16(bytes, offset + 16);
        const std::size_t text = offset + compatibility_entry_fixed_size;
        // Compares in whole units: with 7 bytes left, 3 units fit and 4 are refused.
        if ((bytes.size() - text) / 2 < units) return std::nullopt;
        std::u16string domain(units, u'\0');
        for (std::size_t u = 0; u < units; ++u) domain[u] = static_cast<char16_t>(read_u16(bytes, text + 2 * u));
        list.domains.push_back(std::move(domain));
        offset = text + 2 * units;
    }
    list.entries_end = offset;
    return list;
}

bool compatibility_list_covers(const CompatibilityList& list, std::u16string_view domain) {
    for (const std::u16string& listed : list.domains) {
        if (listed.empty() || domain.size() < listed.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < listed.size() && same; ++i) same = ascii_lower(listed[i]) == ascii_lower(domain[i]);
        if (same) return true;
    }
    return false;
}

std::optional<std::string> append_to_compatibility_list(std::string_view bytes, std::u16string_view domain) {
    // The length is stored in 16 bits, so a longer domain could not be written.
    if (domain.empty() || domain.size() > 0xFFFF) return std::nullopt;
    std::string value;
    const std::optional<CompatibilityList> list = read_compatibility_list(bytes);
    if (list) {
        value.assign(bytes.substr(0, list->entries_end));
    } else {
        for (std::uint32_t field : {8001u, 0xBAAD0853u, 0u, 12u, 1u, 0u}) append_u32(value, field);
    }
    const std::uint32_t entry_size = static_cast<std::uint32_t>(compatibility_entry_fixed_size + 2 * domain.size());
    // Adds the kept part, the new entry and the bytes behind the counted entries; a fresh list has
    // none of the last. A 7-unit domain in a fresh list needs 24 + 32 = 56 bytes.
    if (value.size() + entry_size + (bytes.size() - (list ? list->entries_end : bytes.size())) >
        compatibility_list_room)
        return std::nullopt;
    put_u32(value, 8, read_u32(value, 8) + 1);
    // A fresh header starts this field at 12, so a first entry of 32 bytes makes it 44.
    put_u32(value, 12, read_u32(value, 12) + entry_size);
    put_u32(value, 20, read_u32(value, 20) + 1);
    // These four fields and the two length bytes make up the 18 fixed bytes that entry_size
    // counts, so both must change together.
    append_u32(value, 12);
    append_u32(value, 0);           // time stamp, low part
    append_u32(value, 0x01CE1A48);  // time stamp, high part
    append_u32(value, 1);
    value.push_back(static_cast<char>(domain.size() & 0xFF));
    value.push_back(static_cast<char>(domain.size() >> 8));
    for (char16_t c : domain) {
        value.push_back(static_cast<char>(c & 0xFF));
        value.push_back(static_cast<char>(c >> 8));
    }
    // Whatever followed the counted entries stays after them.
    if (list) value.append(bytes.substr(list->entries_end));
    return value;
}

}  // namespace Selvarine::Assistant
