// The device-I/O seam of the USB walk over the real system: CreateFileW,
// DeviceIoControl and the SetupAPI host-controller interfaces.
#pragma once

#include "usbkey/UsbDeviceIo.h"
#include "usbkey/UsbEnumeration.h"

#include <vector>

namespace Selvarine::Assistant {

// The devices of the system, over CreateFileW, DeviceIoControl and SetupAPI.
UsbDeviceIo& windows_usb_device_io();

// The devices the walk uses: windows_usb_device_io() (SystemUsbDevices.cpp,
// its only definition in the product; the end-to-end test build of the
// program links a fake device tree in its place).
UsbDeviceIo& system_usb_device_io();

// The walk over the system's devices.
[[nodiscard]] std::vector<usb_device_id> enum_usb_device_ids();
[[nodiscard]] bool is_usb_device_connected(usb_device_id id);
[[nodiscard]] bool is_any_usb_device_connected(const std::vector<usb_device_id>& ids);

}  // namespace Selvarine::Assistant
