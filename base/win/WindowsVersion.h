// The system's version as GetVersionExW reports it to this program (a
// program that declares no newer system is told 6.2 from Windows 8 on).
#pragma once

#include <windows.h>

namespace Selvarine {

// Read once per call; false when the system does not answer. `extended`
// receives the full record (service pack, product type) when given.
bool read_windows_version(OSVERSIONINFOEXW* extended);

}  // namespace Selvarine
