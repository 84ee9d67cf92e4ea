#include "base/win/Dpi.h"

#include "base/win/SystemLibrary.h"

namespace Selvarine {
namespace {

constexpr UINT default_dpi = 96;
constexpr int monitor_effective_dpi = 0;  // MDT_EFFECTIVE_DPI

template <typename Function>
Function user32_function(const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"user32"), name)));
}

UINT screen_dpi() {
    HDC screen = GetDC(nullptr);
    if (!screen) return default_dpi;
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : default_dpi;
}

}  // namespace

UINT system_dpi() {
    using ForSystem = UINT(WINAPI*)();
    static const auto for_system = user32_function<ForSystem>("GetDpiForSystem");
    if (for_system) {
        const UINT dpi = for_system();
        if (dpi > 0) return dpi;
    }
    return screen_dpi();
}

UINT window_dpi(HWND window) {
    if (!window) return system_dpi();
    using ForWindow = UINT(WINAPI*)(HWND);
    static const auto for_window = user32_function<ForWindow>("GetDpiForWindow");
    if (for_window) {
        const UINT dpi = for_window(window);
        if (dpi > 0) return dpi;
    }
    using ForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    static const auto for_monitor = [] {
        HMODULE shcore = load_system_library(L"shcore.dll");
        return shcore ? reinterpret_cast<ForMonitor>(
                            reinterpret_cast<void (*)()>(GetProcAddress(shcore, "GetDpiForMonitor")))
                      : nullptr;
    }();
    if (for_monitor) {
        UINT x = 0, y = 0;
        // Some systems answer S_OK with 0: then the system's DPI holds.
        if (SUCCEEDED(
                for_monitor(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), monitor_effective_dpi, &x, &y)) &&
            x > 0)
            return x;
    }
    return system_dpi();
}

}  // namespace Selvarine
