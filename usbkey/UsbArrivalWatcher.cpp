/*
 * Turns bursts of device-change messages into single calls to the listeners. The first start call
 * creates a window and registers it for one interface class; from then on its window procedure
 * does the work, restarting a timer on each change and notifying when the timer runs out. That
 * happens on the thread that created the window, so this thread must keep dispatching messages.
 * The one instance sits behind a mutex that both public functions take.
 */
#include "usbkey/UsbArrivalWatcher.h"

#include "base/win/Handles.h"
#include "usbkey/DeviceChangeListeners.h"

#include <dbt.h>

#include <memory>
#include <mutex>

namespace Selvarine::Assistant {
namespace {

const wchar_t class_name[] = L"Message";
const wchar_t window_title[] = L"SelvarineUSBWatcher";
constexpr UINT_PTR quiet_timer = 1;

// The interface class the watcher registers for.
constexpr GUID watched_interface_class = {0x25DBCE51, 0x6C8F, 0x4A72, {0x8A, 0x6D, 0xB5, 0x4C, 0x2B, 0x4F, 0xC8, 0x35}};

static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == 32);

// Lets WM_DEVICECHANGE through the message filter of the elevated process,
// where the system has a filter (looked up at run time).
void allow_device_change_messages(HWND window) {
    // GetModuleHandleW adds no reference to the module, so there is nothing to free here.
    HMODULE user32 = GetModuleHandleW(L"user32");
    if (!user32) return;
    using FilterEx = BOOL(WINAPI*)(HWND, UINT, DWORD, void*);
    using Filter = BOOL(WINAPI*)(UINT, DWORD);
    using AnyFunction = void (*)(void);
    constexpr DWORD msgflt_allow = 1;
    constexpr DWORD msgflt_add = 1;
    auto find = [&](const char* name) { return reinterpret_cast<AnyFunction>(GetProcAddress(user32, name)); };
    // The Ex form opens the filter for this window alone; the older form, the fallback where Ex is
    // absent, opens it for the whole process.
    if (auto filter_ex = reinterpret_cast<FilterEx>(find("ChangeWindowMessageFilterEx")))
        filter_ex(window, WM_DEVICECHANGE, msgflt_allow, nullptr);
    else if (auto filter = reinterpret_cast<Filter>(find("ChangeWindowMessageFilter")))
        filter(WM_DEVICECHANGE, msgflt_add);
}

LRESULT CALLBACK watcher_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Any program may send WM_DEVICECHANGE through the filter: its event data
    // is never looked at, every change only restarts the quiet timer.
    if (message == WM_DEVICECHANGE) {
        // Setting a timer with the same window and id replaces the running one. Changes at 0, 100
        // and 200 ms therefore lead to one notification at about 450 ms.
        SetTimer(window, quiet_timer, device_change_quiet_milliseconds, nullptr);
    } else if (message == WM_TIMER && wparam == quiet_timer) {
        // Windows timers repeat until killed. Killing it before the listeners run also keeps it
        // from firing again if a listener dispatches messages itself.
        KillTimer(window, quiet_timer);
        notify_device_change_listeners();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

class UsbArrivalWatcher {
public:
    UsbArrivalWatcher() {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof(window_class);
        window_class.lpfnWndProc = watcher_procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = class_name;
        if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return;
        // Top-level, not message-only: broadcasts reach only top-level windows.
        m_window = CreateWindowExW(0, class_name, window_title, 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                   CW_USEDEFAULT, nullptr, nullptr, window_class.hInstance, nullptr);
        if (!m_window) return;
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof(filter);
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = watched_interface_class;
        m_notification.reset(RegisterDeviceNotificationW(m_window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE));
        allow_device_change_messages(m_window);
    }
    ~UsbArrivalWatcher() {
        // The registration names the window as its receiver, so it goes first. DestroyWindow works
        // only on the thread that created the window.
        m_notification.reset();
        if (m_window) DestroyWindow(m_window);
    }
    UsbArrivalWatcher(const UsbArrivalWatcher&) = delete;
    UsbArrivalWatcher& operator=(const UsbArrivalWatcher&) = delete;

    HWND window() const { return m_window; }

private:
    HWND m_window = nullptr;
    UniqueDeviceNotify m_notification;
};

std::mutex watcher_lock;
std::unique_ptr<UsbArrivalWatcher>& watcher() {
    // Destroyed with the other statics at process exit.
    static std::unique_ptr<UsbArrivalWatcher> instance;
    return instance;
}

}  // namespace

bool start_usb_arrival_watcher() {
    std::lock_guard<std::mutex> guard(watcher_lock);
    // An instance whose window could not be made is kept too, so later calls answer false without
    // another try. Only the window counts for the answer, not the result of the notification
    // registration.
    if (!watcher()) watcher() = std::make_unique<UsbArrivalWatcher>();
    return watcher()->window() != nullptr;
}

HWND usb_arrival_watcher_window() {
    std::lock_guard<std::mutex> guard(watcher_lock);
    return watcher() ? watcher()->window() : nullptr;
}

}  // namespace Selvarine::Assistant
