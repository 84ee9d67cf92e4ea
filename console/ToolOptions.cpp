#include "console/ToolOptions.h"

#include <charconv>

namespace Selvarine::Assistant {
namespace {

// Takes whole non-negative decimal numbers: "12" gives 12, while "12a", "+5" and "-5" are refused.
// The limit of six characters keeps the value to 999999 at most, so it fits an int. index may
// already have been written when this returns false.
bool parse_index(const std::string& text, int& index) {
    if (text.empty() || text.size() > 6) return false;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), index);
    return failure == std::errc() && end == text.data() + text.size() && index >= 0;
}

// "a,b,c" into its non-empty parts; false for an empty part.
bool split_types(const std::string& text, std::vector<std::string>& types) {
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (part.empty()) return false;
        types.push_back(part);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

}  // namespace

bool ToolOptions::selects(const std::string& type) const {
    if (selected.empty()) return true;
    for (const std::string& name : selected)
        if (name == type) return true;
    return false;
}

bool asks_for_json(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments)
        if (argument == "--json") return true;
    return false;
}

std::optional<ToolOptions> parse_tool_options(const std::vector<std::string>& arguments, std::string& error) {
    ToolOptions options;
    bool action_given = false;
    const auto set_action = [&](ToolAction action, const std::string& name) {
        if (action_given) {
            error = "only one of --fix, --fix-item, --install, --uninstall, --keys, --help, --version may be given ('" +
                    name + "')";
            return false;
        }
        action_given = true;
        options.action = action;
        return true;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool has_value = i + 1 < arguments.size();
        const auto value_of = [&](std::string& value) {
            if (!has_value || arguments[i + 1].rfind("--", 0) == 0) {
                error = "option '" + argument + "' needs a value";
                return false;
            }
            value = arguments[++i];
            return true;
        };
        const auto index_of = [&](ToolAction action) {
            std::string text;
            if (!set_action(action, argument) || !value_of(text)) return false;
            if (!parse_index(text, options.index)) {
                error = "option '" + argument + "' needs an item index (0, 1, ...), not '" + text + "'";
                return false;
            }
            return true;
        };
        if (argument == "--json") {
            options.json = true;
        } else if (argument == "--yes") {
            options.yes = true;
        } else if (argument == "--quiet") {
            options.quiet = true;
        } else if (argument == "--check") {
            std::string text;
            if (!value_of(text)) return std::nullopt;
            if (!split_types(text, options.selected)) {
                error = "option '--check' needs check types separated by commas, not '" + text + "'";
                return std::nullopt;
            }
        } else if (argument == "--output") {
            if (!value_of(options.output)) return std::nullopt;
            if (options.output.empty()) {
                error = "option '" + argument + "' needs a file name";
                return std::nullopt;
            }
        } else if (argument == "--config") {
            if (!value_of(options.config)) return std::nullopt;
            if (options.config.empty()) {
                error = "option '--config' needs a file or a URL";
                return std::nullopt;
            }
        } else if (argument == "--wait") {
            std::string text;
            if (!value_of(text)) return std::nullopt;
            if (!parse_index(text, options.wait_seconds) || options.wait_seconds > 3600) {
                error = "option '--wait' needs a number of seconds (0 to 3600), not '" + text + "'";
                return std::nullopt;
            }
        } else if (argument == "--fix") {
            // --fix alone repairs everything; --fix TYPE one check type.
            if (!set_action(ToolAction::fix_all, argument)) return std::nullopt;
            if (has_value && arguments[i + 1].rfind("--", 0) != 0) {
                options.action = ToolAction::fix_type;
                options.fix_type = arguments[++i];
            }
        } else if (argument == "--fix-item") {
            if (!index_of(ToolAction::fix_item)) return std::nullopt;
        } else if (argument == "--install") {
            if (!index_of(ToolAction::install)) return std::nullopt;
        } else if (argument == "--uninstall") {
            if (!index_of(ToolAction::uninstall)) return std::nullopt;
        } else if (argument == "--keys") {
            if (!set_action(ToolAction::keys, argument)) return std::nullopt;
        } else if (argument == "--help" || argument == "-h" || argument == "/?") {
            if (!set_action(ToolAction::help, argument)) return std::nullopt;
        } else if (argument == "--version") {
            if (!set_action(ToolAction::version, argument)) return std::nullopt;
        } else {
            error = "unknown option '" + argument + "' (ChenglanCheck --help lists the options)";
            return std::nullopt;
        }
    }
    return options;
}

std::string tool_usage(const std::vector<std::string>& check_types) {
    std::string types;
    for (const std::string& type : check_types) types += (types.empty() ? "" : ", ") + type;
    if (types.empty()) types = "(the program's check list cannot be read)";
    return "Usage: ChenglanCheck [options]\n"
           "Checks this computer for Chenglan Bank online banking as the assistant's page does, and repairs it.\n"
           "\n"
           "  (no option)        print the full check and a summary\n"
           "  --json             the same report as one JSON document (schema 1), also when the run fails\n"
           "  --check TYPE[,TYPE...]\n"
           "                     check and report only these check types (\"items\": the configured items)\n"
           "  --output FILE      write the report to FILE (replaced whole, never half-written), not to standard output\n"
           "  --quiet            print nothing (no report, progress or error line); the exit code tells\n"
           "  --config SOURCE    a configuration file or http(s) URL instead of the assistant's ConfigUrl\n"
           "  --fix              repair what the page's \"repair all\" repairs, then check again (administrator)\n"
           "  --fix TYPE         repair one check type (registry, host, ...), then check again (administrator)\n"
           "  --fix-item N       install or repair item N (administrator)\n"
           "  --install N        install item N (administrator)\n"
           "  --uninstall N      remove item N (administrator)\n"
           "  --wait SECONDS     how long a repair waits while another program repairs (default 60)\n"
           "  --yes              agree to repairs that ask for consent (the root certificates)\n"
           "  --keys             list the bank's USB keys attached and their certificates\n"
           "  --help, --version\n"
           "\n"
           "Check types: " + types + ", items\n"
           "\n"
           "Exit code: 0 everything passes, 1 something needs repair, 2 the check could not run,\n"
           "           3 a repair was tried and failed.\n";
}

}  // namespace Selvarine::Assistant
