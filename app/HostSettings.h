// The settings the host itself reads from the "Settings" section.
#pragma once

#include "ui/browserhost/BrowserHostOptions.h"

#include <string>

namespace Selvarine::Assistant {

// "ConfigUrl": the configuration source replacing the built-in one (empty: none).
std::wstring config_url_setting();
// "CloseToTray": when non-zero, the tray program is not started at exit.
unsigned close_to_tray_setting();
// "UiHost" (machine-wide only): "browser" shows the page in a browser over loopback.
std::wstring ui_host_setting();
// The browser host's "UiAddressFile" (default: none), "UiLaunchBrowser"
// (default 1) and "UiTestPage", machine-wide only (HKEY_LOCAL_MACHINE).
UI::BrowserHostOptions browser_host_settings();

}  // namespace Selvarine::Assistant
