// The command line that hands the session over to the tray program at exit.
#pragma once

#include "resources/resource.h"

#include <string>

namespace Selvarine::Assistant {

// Resources of the assistant's executable that the tray program shows.
constexpr int tray_start_text_string = IDS_TRAY_START_TEXT;
constexpr int tray_title_string = IDS_APP_TITLE;
constexpr int tray_icon_resource = IDI_APP_ICON;
constexpr int tray_language_index = 0;

// From the executable's full path (UTF-8) C:\Dir\App.exe builds
//   "C:\Dir\SysTray.exe" App.exe 103 102 199 0
std::string tray_command_line(const std::string& exe_path);

}  // namespace Selvarine::Assistant
