// Publishing the page's address: the address file for automation, and the
// default browser when the options ask for it.
#include "ui/browserhost/BrowserHost.h"

#include "base/win/Handles.h"
#include "base/win/Logging.h"
#include "base/win/PrivateFolder.h"
#include "base/win/Result.h"
#include "base/win/TextConvert.h"
#include "base/win/WinApplication.h"
#include "system/DesktopShell.h"

#include <shlobj.h>

namespace Selvarine::UI {

using nlohmann::json;

namespace {

void log_failure(const char* what, HRESULT result) {
    Assistant::debug_printf("browser host: %s failed (0x%08lx)", what, static_cast<unsigned long>(result));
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
            // Below the user's own folder: the program's folders are the
            // administrators' alone (the address carries the host's token),
            // and nothing the user planted there is followed.
            path = std::wstring(local) + L"\\Selvarine";
            HRESULT made = make_private_folder(path);
            if (SUCCEEDED(made)) {
                path += L"\\" + program;
                made = make_private_folder(path);
            }
            if (SUCCEEDED(made)) {
                path += L"\\browser-host.url";
            } else {
                log_failure("making the address file's folder", made);
                path.clear();
            }
        } else {
            log_failure("SHGetFolderPath(CSIDL_LOCAL_APPDATA)", found);
        }
    }
    if (!path.empty()) {
        const HRESULT written = write_private_file(path, address + "\r\n");
        if (SUCCEEDED(written))
            m_address_file = path;
        else
            log_failure("writing the address file", written);
    }
    if (m_options.launch_browser) {
        // The desktop user's browser, through the desktop shell: a browser
        // started by this process would run every page with its rights.
        const HRESULT opened = Assistant::shell_open_as_desktop_user(utf8_to_wide(address));
        if (FAILED(opened)) log_failure("opening the default browser as the desktop user", opened);
    }
}

}  // namespace Selvarine::UI
