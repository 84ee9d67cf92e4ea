// The platform calls of the USB device walk, behind one small interface: open a
// device by name, send it a control request, and list the device paths of the
// host-controller interfaces. The Windows layer implements it over CreateFileW,
// DeviceIoControl and SetupAPI; tests put a fake device tree in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Selvarine::Assistant {

class UsbDevice {
public:
    virtual ~UsbDevice() = default;
    // A buffered control request: `input_size` bytes of `buffer` go in, at most
    // `output_size` bytes come back into it (the same buffer, as the USB
    // requests use it). `returned` is the count the driver reports. False
    // when the request fails.
    [[nodiscard]] virtual bool control(std::uint32_t code, std::uint8_t* buffer, std::size_t input_size,
                                       std::size_t output_size, std::size_t& returned) = 0;
};

class UsbDeviceIo {
public:
    virtual ~UsbDeviceIo() = default;
    // Opens a device by its full name ("\\.\HCD0", an interface path);
    // null when it does not open. Closed when the object goes.
    [[nodiscard]] virtual std::unique_ptr<UsbDevice> open(const std::u16string& name) = 0;
    // The device paths of the present USB host-controller interfaces, in
    // enumeration order.
    [[nodiscard]] virtual std::vector<std::u16string> host_controller_interface_paths() = 0;
};

}  // namespace Selvarine::Assistant
