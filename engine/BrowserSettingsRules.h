// The rules of the browser-settings checkers that need no Windows call: the
// security levels and their zone templates, the decision for one zone, and
// the Compatibility View list ("UserFilter") as bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Selvarine::Assistant {

// Zones: 0 local computer, 1 local intranet, 2 Trusted sites, 3 Internet,
// 4 Restricted sites; any other number is taken as the Internet zone.
constexpr std::uint32_t zone_trusted = 2;
constexpr std::uint32_t zone_internet = 3;
constexpr std::uint32_t zone_restricted = 4;
std::uint32_t zone_number(std::int32_t zone);

// Levels 0 (custom) to 5 (high) and their zone templates; nothing outside.
std::optional<std::uint32_t> template_of_level(std::int32_t level);
std::optional<std::int32_t> level_of_template(std::uint32_t template_value);

// What the level routine does with one zone, from its current and
// recommended templates. A recommended template outside the table gives no
// target: the zone is left alone and counts as conforming. A current template
// outside the table (while the recommended one is known) does not conform and
// is reset to the recommended level.
struct ZoneLevelDecision {
    bool conforms = true;
    std::int32_t reset_to = 0;  // the level to set when it does not conform
};
ZoneLevelDecision decide_zone_level(std::uint32_t current_template, std::uint32_t recommended_template);

// The Compatibility View list, little-endian: a 24-byte header {8001,
// 0xBAAD0853, count, 12 + size of all entries, 1, count}, then the entries
// {12, FILETIME, 1, n, n UTF-16 units}, each 18 + 2n bytes.
constexpr std::size_t compatibility_header_size = 24;
constexpr std::size_t compatibility_entry_fixed_size = 18;
// The largest list read or written.
constexpr std::size_t compatibility_list_room = 64 * 1024;

// The domains of a stored list, in order; nothing when the bytes are not a
// list: shorter than the header, more than the room, or a count or length
// that reaches past the value. Bytes after the counted entries are ignored.
struct CompatibilityList {
    std::vector<std::u16string> domains;
    std::size_t entries_end = 0;  // offset just after the last counted entry
};
std::optional<CompatibilityList> read_compatibility_list(std::string_view bytes);

// A domain counts as listed when its first n units equal a listed domain of
// n units, ignoring the case of ASCII letters (so "www.bank.cn" is covered
// by "www.bank"). An entry of no units covers nothing.
bool compatibility_list_covers(const CompatibilityList& list, std::u16string_view domain);

// The value with the domain appended after the counted entries and both
// counts and the size field raised; a value that is not a list (or absent,
// empty) is replaced by a new one holding only this entry. Nothing when the
// domain is empty, longer than 65535 units, or the result would exceed the room.
std::optional<std::string> append_to_compatibility_list(std::string_view bytes, std::u16string_view domain);

}  // namespace Selvarine::Assistant
