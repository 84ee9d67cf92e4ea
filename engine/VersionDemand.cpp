/*
 * Parses a version demand into a relation and four 16-bit parts, then compares it with a file
 * version as one 64-bit integer. With the first part highest, integer order matches part-by-part
 * order, so 1.10 ranks above 1.9. Malformed text is not refused: whatever is missing keeps its
 * default, equal or zero.
 */
#include "engine/VersionDemand.h"

namespace Selvarine::Assistant {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::uint64_t VersionDemand::value() const {
    // Widening comes first because a shift by 48 would overrun a promoted int.
    return (std::uint64_t{parts[0]} << 48) | (std::uint64_t{parts[1]} << 32) | (std::uint64_t{parts[2]} << 16) |
           std::uint64_t{parts[3]};
}

VersionDemand parse_version_demand(const std::string& text) {
    VersionDemand demand;
    std::size_t at = 0;
    if (!text.empty() && !is_digit(text[0])) {
        const bool then_equals = text.size() > 1 && text[1] == '=';
        switch (text[0]) {
        case '<':
            demand.relation = then_equals ? VersionRelation::at_most : VersionRelation::less;
            break;
        case '>':
            demand.relation = then_equals ? VersionRelation::at_least : VersionRelation::greater;
            break;
        default:
            demand.relation = VersionRelation::equal;
            break;
        }
    }
    while (at < text.size() && !is_digit(text[at])) ++at;
    for (int part = 0; part < 4 && at < text.size(); ++part) {
        std::uint32_t number = 0;
        // Modulo 2^16 as the digits come, so that any length is safe.
        while (at < text.size() && is_digit(text[at])) number = (number * 10 + (text[at++] - '0')) & 0xFFFFu;
        demand.parts[part] = static_cast<std::uint16_t>(number);
        if (at >= text.size() || text[at] != '.') break;
        ++at;
    }
    return demand;
}

bool version_satisfies(std::uint32_t file_version_high, std::uint32_t file_version_low, const VersionDemand& demand) {
    const std::uint64_t file = (std::uint64_t{file_version_high} << 32) | file_version_low;
    const std::uint64_t wanted = demand.value();
    switch (demand.relation) {
    case VersionRelation::less:
        return file < wanted;
    case VersionRelation::at_most:
        return file <= wanted;
    case VersionRelation::greater:
        return file > wanted;
    case VersionRelation::at_least:
        return file >= wanted;
    case VersionRelation::equal:
    default:
        return file == wanted;
    }
}

}  // namespace Selvarine::Assistant
