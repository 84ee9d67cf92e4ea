#include "app/TrayCommandLine.h"

namespace Selvarine::Assistant {

std::string tray_command_line(const std::string& exe_path) {
    std::string line = exe_path;
    // Right after the last backslash (or at the start when there is none) the
    // tray's file name, a closing quote and a blank go in; the rest of the
    // path is then the assistant's own file name, the tray's first argument.
    const std::size_t slash = line.rfind('\\');
    const std::size_t insert_at = slash == std::string::npos ? 0 : slash + 1;
    line.insert(insert_at, "SysTray.exe\" ");
    line.insert(0, "\"");
    line += " " + std::to_string(tray_start_text_string) + " " + std::to_string(tray_title_string) + " " +
            std::to_string(tray_icon_resource) + " " + std::to_string(tray_language_index);
    return line;
}

}  // namespace Selvarine::Assistant
