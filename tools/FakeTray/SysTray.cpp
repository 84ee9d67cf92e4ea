// Stand-in for the vendor's tray program. It appends one line to
// "SysTray.record" beside itself: its command line, a tab, and the value of
// AppPath it inherited; then it ends.
#include "app/Handles.h"
#include "app/TextConvert.h"
#include "app/WinApplication.h"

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
    const std::string line =
        Selvarine::wide_to_utf8(std::wstring(GetCommandLineW()) + L"\t" + app_path) + "\r\n";

    // Several starts may race; retry while another writer holds the file.
    for (int attempt = 0; attempt < 200; ++attempt) {
        Selvarine::UniqueHandle file(CreateFileW(record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file) {
            DWORD written = 0;
            WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
            return 0;
        }
        Sleep(10);
    }
    return 1;
}
