// The file conformance test over real files: existence, the fixed file
// version of the version resource, and digests of the file's bytes.
#pragma once

#include "config/ConfigDocument.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace Selvarine::Assistant {

// The file's digest (Digest.h numbers) as lower-case hexadecimal; empty when
// the file cannot be read or the number is unknown.
std::string file_digest_hex(const std::wstring& path, int algorithm);

// The same, read through an open handle from its first byte on.
std::string file_digest_hex(HANDLE file, int algorithm);

// check_file_conformance of the entry against the file at the path.
std::int32_t check_file_conformance(const ConfigEntry& entry, const std::wstring& path);
// The same for a file this program holds open at that path (so nobody else
// can change it): its digests are read through the handle.
std::int32_t check_held_file_conformance(const ConfigEntry& entry, HANDLE held, const std::wstring& path);

}  // namespace Selvarine::Assistant
