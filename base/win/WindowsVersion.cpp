/*
 * Zeroes the caller's version record, has the system fill it and passes on whether that worked.
 */
#include "base/win/WindowsVersion.h"

namespace Selvarine {

bool read_windows_version(OSVERSIONINFOEXW* extended) {
    if (!extended) return false;
    *extended = OSVERSIONINFOEXW{};
    // GetVersionExW reads this size to tell the extended record from the basic one.
    extended->dwOSVersionInfoSize = sizeof(*extended);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    return GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(extended)) != FALSE;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

}  // namespace Selvarine
