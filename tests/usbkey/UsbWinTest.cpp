// The USB walk and the device-I/O seam over the system's real devices.
#include "usbkey/WinUsbDeviceIo.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>

using namespace Selvarine::Assistant;

namespace {

bool on_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

}  // namespace

// Wine has no USB host controllers: the real walk tries all ten legacy names
// and the interfaces, finds nothing and ends quickly.
TEST(UsbWalkOverTheSystem, EndsWithTheDevicesItCanReadQuickly) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<usb_device_id> ids = enum_usb_device_ids();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    std::printf("walk: %u devices in %lld ms\n", static_cast<unsigned>(ids.size()),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    if (on_wine()) {
        EXPECT_TRUE(ids.empty());
        EXPECT_FALSE(is_usb_device_connected(0x096E0713));
        EXPECT_FALSE(is_usb_device_connected(0));
        EXPECT_FALSE(is_any_usb_device_connected({0x096E0713, 0xD4490004}));
        EXPECT_FALSE(is_any_usb_device_connected({}));
    }
}

TEST(UsbWalkOverTheSystem, LegacyNamesAndUnknownPathsDoNotOpenUnderWine) {
    if (!on_wine()) GTEST_SKIP() << "Wine's devices only";
    UsbDeviceIo& io = system_usb_device_io();
    for (int number = 0; number <= 9; ++number) {
        EXPECT_EQ(io.open(legacy_controller_name(number)), nullptr) << number;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << number;
    }
    EXPECT_TRUE(io.host_controller_interface_paths().empty());
}

// A device that does open (the null device) refuses the USB requests, and the
// seam reports the failure rather than a reply.
TEST(UsbWalkOverTheSystem, ARequestToADeviceThatIsNoControllerFails) {
    UsbDeviceIo& io = system_usb_device_io();
    std::unique_ptr<UsbDevice> device = io.open(u"\\\\.\\NUL");
    if (!device) GTEST_SKIP() << "no null device: " << GetLastError();
    std::uint8_t buffer[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    std::size_t returned = 99;
    EXPECT_FALSE(device->control(0x220424, buffer, sizeof(buffer), sizeof(buffer), returned));
    EXPECT_EQ(returned, 0u);
}
