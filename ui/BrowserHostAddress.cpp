// Publishing the page's address: the address file for automation, and the
// default browser when the options ask for it.
#include "ui/BrowserHostDialog.h"

#include "base/win/TextConvert.h"
#include "base/win/WinApplication.h"

#include <shellapi.h>
#include <shlobj.h>

namespace Selvarine::UI {

using nlohmann::json;

void BrowserHost::publish_address() {
    const std::string address = page_address(m_access, "");
    std::wstring path = m_options.address_file;
    if (path.empty()) {
        wchar_t local[MAX_PATH] = L"";
        if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, local))) {
            std::wstring program = module_file_path();
            program = program.substr(program.rfind(L'\\') + 1);
            if (program.size() > 4) program.resize(program.size() - 4);  // without ".exe"
            path = std::wstring(local) + L"\\Selvarine";
            CreateDirectoryW(path.c_str(), nullptr);
            path += L"\\" + program;
            CreateDirectoryW(path.c_str(), nullptr);
            path += L"\\browser-host.url";
        }
    }
    if (!path.empty()) {
        HANDLE file =
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            const std::string line = address + "\r\n";
            DWORD written = 0;
            WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
            CloseHandle(file);
            m_address_file = path;
        }
    }
    if (m_options.launch_browser)
        ShellExecuteW(nullptr, L"open", utf8_to_wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace Selvarine::UI
