// The `version` attribute of an entry: an optional relation ("<=", "<", "=",
// ">=", ">") and up to four dotted numbers, compared with a file's version.
#pragma once

#include <cstdint>
#include <string>

namespace Selvarine::Assistant {

enum class VersionRelation { equal, less, at_most, greater, at_least };

struct VersionDemand {
    VersionRelation relation = VersionRelation::equal;
    std::uint16_t parts[4] = {0, 0, 0, 0};
    // The parts as one number, first part highest (the file version's two words).
    std::uint64_t value() const;
};

// A first character that is not a digit is the relation: "<" followed by "="
// at most, "<" less, "=" equal, ">" followed by "=" at least, ">" greater,
// anything else equal. The numbers start at the first digit; up to four,
// separated by ".", missing ones 0, each cut to its low 16 bits.
VersionDemand parse_version_demand(const std::string& text);

// The file version (the high and low words of the fixed file version, both
// unsigned) stands in the demanded relation to the demanded version.
bool version_satisfies(std::uint32_t file_version_high, std::uint32_t file_version_low, const VersionDemand& demand);

}  // namespace Selvarine::Assistant
