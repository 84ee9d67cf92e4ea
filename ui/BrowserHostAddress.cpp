// Publishing the page's address: the address file for automation, and the
// default browser when the options ask for it.
#include "ui/BrowserHostDialog.h"

#include "base/win/Handles.h"
#include "base/win/Logging.h"
#include "base/win/Result.h"
#include "base/win/TextConvert.h"
#include "base/win/WinApplication.h"

#include <shellapi.h>
#include <shlobj.h>

namespace Selvarine::UI {

using nlohmann::json;

namespace {

void log_failure(const char* what, HRESULT result) {
    Assistant::debug_printf("browser host: %s failed (0x%08lx)", what, static_cast<unsigned long>(result));
}

// A folder that is there, made or found.
void make_folder(const std::wstring& path) {
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        log_failure("making the address file's folder", last_error_result());
}

}  // namespace

void BrowserHost::publish_address() {
    const std::string address = page_address(m_access, "");
    std::wstring path = m_options.address_file;
    if (path.empty()) {
        wchar_t local[MAX_PATH] = L"";
        const HRESULT found = SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, local);
        if (SUCCEEDED(found)) {
            std::wstring program = module_file_path();
            program = program.substr(program.rfind(L'\\') + 1);
            if (program.size() > 4) program.resize(program.size() - 4);  // without ".exe"
            path = std::wstring(local) + L"\\Selvarine";
            make_folder(path);
            path += L"\\" + program;
            make_folder(path);
            path += L"\\browser-host.url";
        } else {
            log_failure("SHGetFolderPath(CSIDL_LOCAL_APPDATA)", found);
        }
    }
    if (!path.empty()) {
        const UniqueHandle file(
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file) {
            const std::string line = address + "\r\n";
            DWORD written = 0;
            if (WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
                written == line.size())
                m_address_file = path;
            else
                log_failure("writing the address file", last_error_result());
        } else {
            log_failure("creating the address file", last_error_result());
        }
    }
    if (m_options.launch_browser) {
        const auto opened = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", utf8_to_wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        if (opened <= 32) log_failure("opening the default browser", E_FAIL);
    }
}

}  // namespace Selvarine::UI
