// The one place the program asks Windows how many dots per inch a window or
// the system has (96 is 100 % scaling). The newer calls are looked up at run
// time: per window on Windows 10 1607 and later, per monitor on 8.1, the
// screen's on Vista to 8.
#pragma once

#include <windows.h>

namespace Selvarine {

// The DPI of the monitor the window is on (of the system when the window is
// null or the system knows no other).
UINT window_dpi(HWND window);

// The system's DPI: what the browser control and the older calls follow.
UINT system_dpi();

}  // namespace Selvarine
