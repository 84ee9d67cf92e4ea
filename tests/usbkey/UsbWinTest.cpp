// The USB walk and the device-I/O seam over the system's real devices.
#include "usbkey/DeviceChangeListeners.h"
#include "usbkey/KeyCertificateReader.h"
#include "usbkey/KeyPresence.h"
#include "usbkey/UsbArrivalWatcher.h"
#include "usbkey/WinUsbDeviceIo.h"

#include <windows.h>
#include <dbt.h>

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
    const char* const texts[] = {
        "0x096E0713",       "096E0713", "0X096e0713", "0x096E0713 x", "",     "0x1096E0713", "FFFFFFFFF",
        "  \t0xD4490004",   "+10",      "-1",         "-0x10",        "0x",   "0xg",         "x10",
        "00000000096E0713", "- 1",      "\v\f\r\n7",  "-FFFFFFFF",    "0x-1", "0X"};
    for (const char* text : texts) {
        const std::string narrow(text);
        EXPECT_EQ(parse_key_id(std::u16string(narrow.begin(), narrow.end())),
                  static_cast<usb_device_id>(std::strtoul(text, nullptr, 16)))
            << '"' << text << '"';
    }
}

namespace {

// Pumps this thread's messages until `done` or the deadline.
template <class Done>
bool pump_until(Done done, DWORD milliseconds) {
    const DWORD start = GetTickCount();
    while (!done()) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        if (done()) break;
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= milliseconds) return done();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds - elapsed, QS_ALLINPUT);
    }
    return true;
}

}  // namespace

TEST(UsbArrivalWatcher, AHiddenTopLevelWindowFoundByItsTitle) {
    ASSERT_TRUE(start_usb_arrival_watcher());
    HWND window = usb_arrival_watcher_window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(FindWindowW(L"Message", L"SelvarineUSBWatcher"), window);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(GetParent(window), nullptr);
    EXPECT_EQ(GetAncestor(window, GA_ROOT), window);
    EXPECT_EQ(GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE, 0);
    // A second start keeps the one watcher.
    EXPECT_TRUE(start_usb_arrival_watcher());
    EXPECT_EQ(usb_arrival_watcher_window(), window);
}

// The event data of WM_DEVICECHANGE comes from whoever sent it: pointers that
// lead nowhere must not be followed. A burst is heard once, after it ends.
TEST(UsbArrivalWatcher, EveryKindOfChangeIsHeardOnceABurst) {
    ASSERT_TRUE(start_usb_arrival_watcher());
    HWND window = FindWindowW(nullptr, L"SelvarineUSBWatcher");
    ASSERT_NE(window, nullptr);
    int heard = 0;
    const int cookie = add_device_change_listener([&] { ++heard; });
    const WPARAM events[] = {DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE, DBT_DEVNODES_CHANGED, 0x1234};
    for (WPARAM event : events) SendMessageW(window, WM_DEVICECHANGE, event, static_cast<LPARAM>(0x10));
    EXPECT_EQ(heard, 0);
    EXPECT_TRUE(pump_until([&] { return heard > 0; }, 5000));
    EXPECT_FALSE(pump_until([&] { return heard > 1; }, 3 * device_change_quiet_milliseconds));
    EXPECT_EQ(heard, 1);

    // One more change, posted as another program would, is another rescan.
    PostMessageW(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, static_cast<LPARAM>(-1));
    EXPECT_TRUE(pump_until([&] { return heard > 1; }, 5000));
    EXPECT_EQ(heard, 2);
    remove_device_change_listener(cookie);
}
