// Libraries the program loads at run time come from the system folder only:
// never from the program's folder, the current folder or the PATH, where a
// planted library would run with the assistant's administrator rights.
#pragma once

#include <windows.h>

namespace Selvarine {

// A system library by file name ("winbrand.dll"); null with the last error
// set when it cannot be loaded.
HMODULE load_system_library(const wchar_t* file_name);

// Restricts the process's library search to the system folder where the
// system offers it (looked up at run time; older systems lack it). True when
// it took effect.
bool restrict_library_search();

}  // namespace Selvarine
