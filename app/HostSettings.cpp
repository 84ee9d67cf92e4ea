#include "app/HostSettings.h"

#include "app/CommandDispatcher.h"
#include "app/DialogPageService.h"
#include "base/win/WinApplication.h"
#include "install/SelfUpdate.h"

namespace Selvarine::Assistant {

std::wstring config_url_setting() {
    WinApplication* application = current_application();
    return application ? application->get_profile_string(L"Settings", L"ConfigUrl", L"") : std::wstring();
}

unsigned close_to_tray_setting() {
    WinApplication* application = current_application();
    return application ? application->get_profile_int(L"Settings", L"CloseToTray", 0) : 0;
}

std::wstring ui_host_setting() {
    WinApplication* application = current_application();
    return application ? application->read_machine_string(L"Settings", L"UiHost").value_or(L"") : std::wstring();
}

}  // namespace Selvarine::Assistant

namespace Selvarine::Assistant {

UI::BrowserHostOptions browser_host_settings() {
    UI::BrowserHostOptions options;
    if (WinApplication* application = current_application()) {
        // Machine-wide only: a program of the user must not steer the
        // elevated host (which file it writes, what it serves, whether a browser opens).
        options.address_file = application->read_machine_string(L"Settings", L"UiAddressFile").value_or(L"");
        options.launch_browser = application->read_machine_dword(L"Settings", L"UiLaunchBrowser").value_or(1) != 0;
        options.page_file = application->read_machine_string(L"Settings", L"UiTestPage").value_or(L"");
    }
    // A page that has gone ends the program, but not in the middle of work
    // that must finish, nor under a box of the host's own.
    options.may_end_now = [] { return !repair_running() && !self_update_running() && !host_box_open(); };
    return options;
}

}  // namespace Selvarine::Assistant
