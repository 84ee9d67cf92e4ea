// UsbArrivalWatcher: a hidden top-level window that hears the device changes
// of the machine and tells the device-change listeners. One per process,
// made on the UI thread on first use, destroyed at process exit.
#pragma once

#include <windows.h>

namespace Selvarine::Assistant {

// One plug-in gives several notifications; the listeners hear a burst once,
// this long after its last notification.
constexpr UINT device_change_quiet_milliseconds = 250;

// Makes the watcher if there is none yet (on the calling thread, whose
// message loop then serves it). False when its window could not be made: the
// page then sees key changes only when it asks itself.
bool start_usb_arrival_watcher();

// The watcher's window, null before it is made or when it could not be.
HWND usb_arrival_watcher_window();

}  // namespace Selvarine::Assistant
