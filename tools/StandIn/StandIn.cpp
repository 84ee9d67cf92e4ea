// A stand-in for programs that are not ours (key vendors' tools, the bank's
// client, a browser) and a child process for launch tests. Every start
// appends one line to "<own name>.record" beside itself: its command line, a
// tab, and "show=N" with the show state it was given (-1 for none).
//   (no arguments)  record, stay for SELVARINE_STANDIN_LINGER_MS (default 0), exit 0
//   exit N          record, exit with code N
//   linger MS       record, stay MS milliseconds, exit 0
#include "base/win/TextConvert.h"
#include "base/win/WinApplication.h"
#include "tools/common/RecordFile.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

namespace {

void record_start() {
    std::wstring record = Selvarine::module_file_path(nullptr);
    record += L".record";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    GetStartupInfoW(&startup);
    const int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : -1;
    const std::string line = Selvarine::wide_to_utf8(GetCommandLineW()) + "\tshow=" + std::to_string(show);
    Selvarine::Tools::append_record_line(record, line);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    record_start();
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    int code = 0;
    DWORD linger = 0;
    if (count >= 3 && std::wstring(arguments[1]) == L"exit") {
        code = _wtoi(arguments[2]);
    } else if (count >= 3 && std::wstring(arguments[1]) == L"linger") {
        linger = static_cast<DWORD>(_wtoi(arguments[2]));
    } else {
        wchar_t value[32] = {};
        if (GetEnvironmentVariableW(L"SELVARINE_STANDIN_LINGER_MS", value, 32))
            linger = static_cast<DWORD>(_wtoi(value));
    }
    LocalFree(arguments);
    if (linger) Sleep(linger);
    return code;
}
