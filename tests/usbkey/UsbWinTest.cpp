// The USB walk and the device-I/O seam over the system's real devices.
#include "usbkey/KeyPresence.h"
#include "usbkey/WinUsbDeviceIo.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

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

// The keyid rule against the C library's own strtoul with base 16 (32-bit
// unsigned long on Windows). Not "-100000000": a negative value past 32 bits
// is out of range (ULONG_MAX), which Wine's msvcrt answers with 1.
TEST(KeyIdParse, AgreesWithTheCLibrary) {
    const char* const texts[] = {"0x096E0713", "096E0713",  "0X096e0713", "0x096E0713 x", "",      "0x1096E0713",
                                 "FFFFFFFFF",  "  \t0xD4490004", "+10",   "-1",           "-0x10", "0x",
                                 "0xg",        "x10",       "00000000096E0713", "- 1",    "\v\f\r\n7", "-FFFFFFFF",
                                 "0x-1",      "0X"};
    for (const char* text : texts) {
        const std::string narrow(text);
        EXPECT_EQ(parse_key_id(std::u16string(narrow.begin(), narrow.end())),
                  static_cast<usb_device_id>(std::strtoul(text, nullptr, 16)))
            << '"' << text << '"';
    }
}
