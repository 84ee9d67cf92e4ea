// Stand-in for the vendor's tray program. It appends one line to
// "SysTray.record" beside itself: its command line, a tab, and the value of
// AppPath it inherited; then it ends.
#include "base/win/TextConvert.h"
#include "base/win/WinApplication.h"
#include "tools/common/RecordFile.h"

#include <windows.h>

#include <string>
#include <vector>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    std::wstring record = Selvarine::module_file_path(nullptr);
    record.erase(record.rfind(L'\\') + 1);
    record += L"SysTray.record";

    std::wstring app_path;
    const DWORD size = GetEnvironmentVariableW(L"AppPath", nullptr, 0);
    if (size > 0) {
        std::vector<wchar_t> buffer(size);
        const DWORD length = GetEnvironmentVariableW(L"AppPath", buffer.data(), size);
        app_path.assign(buffer.data(), length);
    }
    const std::string line = Selvarine::wide_to_utf8(std::wstring(GetCommandLineW()) + L"\t" + app_path);
    return Selvarine::Tools::append_record_line(record, line) ? 0 : 1;
}
