// The console tool's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Selvarine::Assistant {

enum class ToolAction { report, fix_all, fix_type, fix_item, install, uninstall, keys, help, version };

struct ToolOptions {
    ToolAction action = ToolAction::report;
    bool json = false;
    bool yes = false;
    std::string config;     // --config: a file or an http(s) URL in place of the settings' source
    std::string fix_type;   // --fix TYPE
    int index = -1;         // --fix-item, --install, --uninstall
    int wait_seconds = 60;  // --wait: how long a repair waits for another program's
    bool changes_machine() const {
        return action == ToolAction::fix_all || action == ToolAction::fix_type || action == ToolAction::fix_item ||
               action == ToolAction::install || action == ToolAction::uninstall;
    }
};

// The arguments after the program's name (UTF-8). Nothing, and a one-line
// reason, for an unknown option, a missing or bad value, or two actions.
std::optional<ToolOptions> parse_tool_options(const std::vector<std::string>& arguments, std::string& error);

// The text of --help (English; the options are the same in every language).
std::string tool_usage();

}  // namespace Selvarine::Assistant
