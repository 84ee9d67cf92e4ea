// Holds the desktop of a test run's Wine prefix open for the whole run:
//   DesktopKeeper <file>     creates <file> once it is on the desktop, then waits
// scripts/wine-test-env.sh starts it, detached, on the run's first display when
// it makes a prefix; the prefix's cleanup ends it with the wineserver.
//
// Wine closes a desktop about a second after the last program on it ends, and
// the next program that needs one starts the desktop process (explorer.exe
// /desktop) again, as a child of its own: on that program's display and with
// that program's standard error. ctest then counts the test as running until
// the desktop closes again, which is after every other test of the prefix that
// keeps it busy, and holds the test's display and locks that long.
#include <windows.h>
#include <shellapi.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc != 2) return 2;
    // Any call that needs the desktop joins it (and starts it if it is not running).
    if (!GetDesktopWindow()) return 1;
    HANDLE file = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(file);
    Sleep(INFINITE);
    return 0;
}
