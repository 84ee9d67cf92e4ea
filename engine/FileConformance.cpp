#include "engine/FileConformance.h"

#include "base/Text.h"
#include "engine/CheckResult.h"
#include "engine/Digest.h"
#include "engine/VersionDemand.h"

namespace Selvarine::Assistant {
namespace {}  // namespace

std::int32_t check_file_conformance(const ConfigEntry& entry, FileProbe& file) {
    if (!file.exists()) return CHECK_FAILED;
    const std::string version(entry.attributes.get("version"));
    if (!version.empty()) {
        std::uint32_t high = 0, low = 0;
        if (!file.read_file_version(high, low)) return CHECK_OUTDATED;
        if (!version_satisfies(high, low, parse_version_demand(version))) return CHECK_OUTDATED;
    }
    static const struct {
        const char* attribute;
        int algorithm;
    } digests[] = {{"md5", digest_md5}, {"sha1", digest_sha1}, {"sm3", digest_sm3}};
    for (const auto& digest : digests) {
        const std::string demanded(entry.attributes.get(digest.attribute));
        if (!demanded.empty() && file.digest_hex(digest.algorithm) != ascii_lowered(demanded)) return CHECK_OUTDATED;
    }
    return CHECK_OK;
}

}  // namespace Selvarine::Assistant
