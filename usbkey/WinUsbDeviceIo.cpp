#include "usbkey/WinUsbDeviceIo.h"

#include "base/Text.h"
#include "base/win/Handles.h"
#include "usbkey/UsbLayout.h"

#include <winioctl.h>
#include <usbioctl.h>

#include <cstddef>
#include <limits>

namespace Selvarine::Assistant {
namespace {

// Our layouts against the system's.
static_assert(sizeof(UsbLayout::Name) == sizeof(USB_HCD_DRIVERKEY_NAME));
static_assert(sizeof(UsbLayout::Name) == sizeof(USB_ROOT_HUB_NAME));
static_assert(sizeof(UsbLayout::ConnectionName) == sizeof(USB_NODE_CONNECTION_NAME));
// Compared up to PipeList and not by sizeof, since the system's structure ends in a
// variable-length pipe array that ours leaves out.
static_assert(sizeof(UsbLayout::ConnectionInformation) == offsetof(USB_NODE_CONNECTION_INFORMATION_EX, PipeList));
static_assert(sizeof(UsbLayout::ConnectionInformation) == offsetof(USB_NODE_CONNECTION_INFORMATION, PipeList));
static_assert(offsetof(UsbLayout::ConnectionInformation, connection_status) ==
              offsetof(USB_NODE_CONNECTION_INFORMATION_EX, ConnectionStatus));
static_assert(sizeof(UsbLayout::NodeInformation) == sizeof(USB_NODE_INFORMATION));
static_assert(sizeof(UsbLayout::PipeInfo) == sizeof(USB_PIPE_INFO));
static_assert(UsbLayout::get_node_connection_information_ex == IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX);
static_assert(UsbLayout::get_node_connection_information == IOCTL_USB_GET_NODE_CONNECTION_INFORMATION);
static_assert(UsbLayout::get_node_connection_name == IOCTL_USB_GET_NODE_CONNECTION_NAME);
static_assert(UsbLayout::get_root_hub_name == IOCTL_USB_GET_ROOT_HUB_NAME);
static_assert(UsbLayout::get_node_information == IOCTL_USB_GET_NODE_INFORMATION);
static_assert(UsbLayout::get_hcd_driverkey_name == IOCTL_GET_HCD_DRIVERKEY_NAME);

// GUID_DEVINTERFACE_USB_HOST_CONTROLLER.
constexpr GUID host_controller_interface = {
    0x3ABF6F2D, 0x71C4, 0x462A, {0x8A, 0x92, 0x1E, 0x68, 0x61, 0xE6, 0xAF, 0x27}};

// Longest interface detail we accept, in bytes.
constexpr DWORD max_interface_detail_size = 64 * 1024;

class WinUsbDevice : public UsbDevice {
public:
    explicit WinUsbDevice(UniqueHandle handle) : m_handle(std::move(handle)) {}

    bool control(std::uint32_t code, std::uint8_t* buffer, std::size_t input_size, std::size_t output_size,
                 std::size_t& returned) override {
        returned = 0;
        // DeviceIoControl takes 32-bit counts. Without this check a 64-bit size such as
        // 0x100000001 would be cut to 1 by the casts below.
        if (input_size > std::numeric_limits<DWORD>::max() || output_size > std::numeric_limits<DWORD>::max())
            return false;
        DWORD bytes = 0;
        // One buffer may serve both ways because the requests are METHOD_BUFFERED: the system
        // copies the input to its own buffer and copies the answer back. The null OVERLAPPED fits
        // a handle opened without the overlapped flag, so the call returns when the request is
        // done.
        if (!DeviceIoControl(m_handle.get(), code, input_size ? buffer : nullptr, static_cast<DWORD>(input_size),
                             buffer, static_cast<DWORD>(output_size), &bytes, nullptr))
            return false;
        // Callers compare this count with structure sizes before reading, so it must never exceed
        // the buffer they passed.
        returned = bytes > output_size ? output_size : bytes;
        return true;
    }

private:
    UniqueHandle m_handle;
};

class WinUsbDeviceIo : public UsbDeviceIo {
public:
    std::unique_ptr<UsbDevice> open(const std::u16string& name) override {
        UniqueHandle handle(
            CreateFileW(as_wide(name.c_str()), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!handle) return nullptr;
        return std::make_unique<WinUsbDevice>(std::move(handle));
    }

    std::vector<std::u16string> host_controller_interface_paths() override {
        std::vector<std::u16string> paths;
        UniqueDeviceInfo set(
            SetupDiGetClassDevsW(&host_controller_interface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
        if (!set) return paths;
        for (DWORD index = 0;; ++index) {
            SP_DEVICE_INTERFACE_DATA data{};
            // SetupAPI checks cbSize to recognise the structure and fails the call when it is not
            // set.
            data.cbSize = sizeof(data);
            if (!SetupDiEnumDeviceInterfaces(set.get(), nullptr, &host_controller_interface, index, &data)) break;
            DWORD required = 0;
            // This call is expected to fail for want of a buffer, so its result is ignored. If it
            // fails for another reason and leaves the size at 0, the check below skips the
            // interface.
            SetupDiGetDeviceInterfaceDetailW(set.get(), &data, nullptr, 0, &required, nullptr);
            constexpr DWORD path_offset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
            if (required <= path_offset || required > max_interface_detail_size) continue;
            // DWORD-aligned storage for the detail structure, zeroed.
            std::vector<DWORD> storage((required + sizeof(DWORD) - 1) / sizeof(DWORD) + 1, 0);
            // The size is rounded up to whole DWORDs plus one more: 10 bytes give 13 / 4 + 1 = 4
            // DWORDs. The spare one leaves room for the fixed structure even when the path is very
            // short.
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
            // SetupAPI wants the size of the fixed structure here, not of the whole buffer, which
            // goes in as `required`.
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            // An interface that fails here, for instance because it has just gone, is left out and
            // the listing goes on.
            if (!SetupDiGetDeviceInterfaceDetailW(set.get(), &data, detail, required, nullptr, nullptr)) continue;
            // The path ends at its terminator or at the end of what was asked for.
            const std::size_t characters = (required - path_offset) / sizeof(wchar_t);
            std::u16string path;
            for (std::size_t i = 0; i < characters && detail->DevicePath[i]; ++i)
                path.push_back(static_cast<char16_t>(detail->DevicePath[i]));
            if (!path.empty()) paths.push_back(std::move(path));
        }
        return paths;
    }
};

}  // namespace

UsbDeviceIo& windows_usb_device_io() {
    // Made on the first call and shared by all callers; it has no members, so they have no state
    // to disturb.
    static WinUsbDeviceIo io;
    return io;
}

std::vector<usb_device_id> enum_usb_device_ids() { return enum_usb_device_ids(system_usb_device_io()); }
bool is_usb_device_connected(usb_device_id id) { return is_usb_device_connected(system_usb_device_io(), id); }
bool is_any_usb_device_connected(const std::vector<usb_device_id>& ids) {
    return is_any_usb_device_connected(system_usb_device_io(), ids);
}

}  // namespace Selvarine::Assistant
