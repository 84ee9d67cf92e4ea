#include "app/HostSettings.h"

#include "base/win/WinApplication.h"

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
    return application ? application->get_profile_string(L"Settings", L"UiHost", L"") : std::wstring();
}

}  // namespace Selvarine::Assistant

namespace Selvarine::Assistant {

UI::BrowserHostOptions browser_host_settings() {
    UI::BrowserHostOptions options;
    if (WinApplication* application = current_application()) {
        options.address_file = application->get_profile_string(L"Settings", L"UiAddressFile", L"");
        options.launch_browser = application->get_profile_int(L"Settings", L"UiLaunchBrowser", 1) != 0;
        options.page_file = application->get_profile_string(L"Settings", L"UiTestPage", L"");
    }
    return options;
}

}  // namespace Selvarine::Assistant
