// Alone in its file so that the end-to-end test build of the program can put
// its own device tree in place of this definition at link time.
#include "usbkey/WinUsbDeviceIo.h"

namespace Selvarine::Assistant {

UsbDeviceIo& system_usb_device_io() { return windows_usb_device_io(); }

}  // namespace Selvarine::Assistant
