// Sends device-change messages to the assistant's USB watcher window, found
// by its title, as any other program could:
//   SendDeviceChange.exe <count>
// Exits 0 when the window was found (within 10 s) and every message was taken.
#include <windows.h>
#include <dbt.h>

#include <cstdlib>

int wmain(int argc, wchar_t** argv) {
    const int count = argc > 1 ? _wtoi(argv[1]) : 1;
    HWND window = nullptr;
    for (int waited = 0; !window && waited < 10000; waited += 100) {
        window = FindWindowW(nullptr, L"SelvarineUSBWatcher");
        if (!window) Sleep(100);
    }
    if (!window) return 1;
    for (int i = 0; i < count; ++i) {
        DWORD_PTR answer = 0;
        // Event data that leads nowhere: the watcher must never follow it.
        if (!SendMessageTimeoutW(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, static_cast<LPARAM>(0x20),
                                 SMTO_ABORTIFHUNG, 5000, &answer))
            return 2;
    }
    return 0;
}
