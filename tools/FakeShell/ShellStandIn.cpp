// Stand-in for the desktop shell (Explorer), whose process token is the
// desktop user's: it makes its window the shell window of the desktop, so
// that programs starting something as the desktop user find a shell, and runs
// until it is ended. Given a file name, it creates that file once its window
// is the shell window (for tests that cannot ask the desktop themselves).
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR ready_file, int) {
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"Shell stand-in", WS_POPUP, 0, 0, 1, 1, nullptr,
                                  nullptr, instance, nullptr);
    if (!window) return 1;
    // Exported by user32 without a declaration in the headers.
    using SetShellWindowFn = BOOL(WINAPI*)(HWND);
    const auto set_shell_window = reinterpret_cast<SetShellWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetShellWindow")));
    if (!set_shell_window || !set_shell_window(window)) return 2;
    if (ready_file && *ready_file) {
        const HANDLE file = CreateFileW(ready_file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 3;
        CloseHandle(file);
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    return 0;
}
