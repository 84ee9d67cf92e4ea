// Whether a file is what an entry demands: it exists, its file version stands
// in the demanded relation to `version`, and its MD5, SHA-1 and SM3 digests
// equal `md5`, `sha1` and `sm3` (each only when given).
#pragma once

#include "config/ConfigDocument.h"

#include <cstdint>
#include <string>

namespace Selvarine::Assistant {

// The file the rule looks at.
class FileProbe {
public:
    virtual ~FileProbe() = default;
    // Something that is not a directory is at the path.
    virtual bool exists() = 0;
    // The two words of the fixed file version; false without a version resource.
    virtual bool read_file_version(std::uint32_t& high, std::uint32_t& low) = 0;
    // The file's digest (Digest.h numbers); empty when the file cannot be read.
    virtual std::string digest_hex(int algorithm) = 0;
};

// CHECK_FAILED without a file; CHECK_OUTDATED when a version is demanded and
// the file has none or another, or a demanded digest differs (compared with
// the demanded text lower-cased); else CHECK_OK.
std::int32_t check_file_conformance(const ConfigEntry& entry, FileProbe& file);

}  // namespace Selvarine::Assistant
