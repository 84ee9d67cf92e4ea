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
    // --check: the check types to report (and "items" for the configured
    // items); empty: everything.
    std::vector<std::string> selected;
    bool quiet = false;   // --quiet: nothing on either stream, only the exit code
    std::string output;   // --output FILE: the report goes to this file, not to standard output
    // The selection names this check type (everything when there is none).
    bool selects(const std::string& type) const;
    bool changes_machine() const {
        return action == ToolAction::fix_all || action == ToolAction::fix_type || action == ToolAction::fix_item ||
               action == ToolAction::install || action == ToolAction::uninstall;
    }
};

// The arguments after the program's name (UTF-8). Nothing, and a one-line
// reason, for an unknown option, a missing or bad value, or two actions.
std::optional<ToolOptions> parse_tool_options(const std::vector<std::string>& arguments, std::string& error);

// Whether the arguments ask for JSON, read without parsing them, so that a
// command line the parser refuses still gets its answer as a JSON document.
bool asks_for_json(const std::vector<std::string>& arguments);

// The selector of --check that stands for the configuration's items.
inline constexpr const char* items_selector = "items";

// The text of --help (English; the options are the same in every language),
// listing the check types it is given.
std::string tool_usage(const std::vector<std::string>& check_types);

// The exit codes, documented in --help and the README.
enum ToolExit : int { exit_passes = 0, exit_needs_repair = 1, exit_cannot_run = 2, exit_repair_failed = 3 };

}  // namespace Selvarine::Assistant
