/*
 * Connects the engine to Windows: one host object answers its questions about the system, and four
 * script commands run it. Each command function only picks a mode; run_engine_command then passes
 * the host, the current configuration and the first script argument to do_check_command. The
 * commands take effect once register_checkfix_commands has put them in the command table.
 */
#include "base/win/TextConvert.h"
#include "checkfix/CheckFix.h"
#include "checkfix/SecurityStateReader.h"
#include "commands/CommandTable.h"
#include "system/OsInfo.h"
#include "system/ProcessUtilities.h"

#include <windows.h>

namespace Selvarine::Assistant {
namespace {

class WindowsEngineHost : public EngineHost {
public:
    DetectFilter detect_filter() override { return windows_detect_filter(); }
    SecurityStateSource& security_state() override { return windows_security_state(); }
    std::string expand_environment(const std::string& text) override {
        wchar_t expanded[MAX_PATH] = {};
        const DWORD length = ExpandEnvironmentStringsW(utf8_to_wide(text).c_str(), expanded, MAX_PATH);
        // The length includes the terminator, so a result of 259 characters just fits. A longer
        // one, like a failed call, gives empty text rather than a cut path.
        if (length == 0 || length > MAX_PATH) return {};
        return wide_to_utf8(expanded);
    }
    // Qualified because the plain name would find this member instead of the namespace's function.
    bool file_exists(const std::string& path) override { return Assistant::file_exists(utf8_to_wide(path)); }
    // Wraps to 0 after about 49.7 days, so elapsed time must come from unsigned subtraction.
    std::uint32_t tick_count() override { return GetTickCount(); }
    void sleep(std::uint32_t milliseconds) override { Sleep(milliseconds); }
};

ScriptValue run_engine_command(CommandContext& context, const ScriptArgs& args, CheckMode mode) {
    // Held for the whole command: a new configuration may be published meanwhile.
    const auto document = current_config();
    return do_check_command(context, windows_engine_host(), *document, args.a1, mode);
}

ScriptValue do_check_code(CommandContext& context, const ScriptArgs& args) {
    return run_engine_command(context, args, CheckMode::check);
}
ScriptValue do_fix_code(CommandContext& context, const ScriptArgs& args) {
    return run_engine_command(context, args, CheckMode::fix);
}
ScriptValue do_uninstall_code(CommandContext& context, const ScriptArgs& args) {
    return run_engine_command(context, args, CheckMode::uninstall);
}

}  // namespace

DetectFilter windows_detect_filter() {
    DetectFilter filter;
    filter.windows_64bit = Is64BitWindows();
    filter.ui_language = GetUserDefaultUILanguage();
    return filter;
}

EngineHost& windows_engine_host() {
    // Built once, at the first call, and shared by every command; it holds no state of its own.
    static WindowsEngineHost host;
    return host;
}

void register_checkfix_commands() {
    set_command_function(cmd_do_check, &do_check_code);
    set_command_function(cmd_do_fix, &do_fix_code);
    set_command_function(cmd_do_install, &do_fix_code);  // identical to do_fix
    set_command_function(cmd_do_uninstall, &do_uninstall_code);
}

}  // namespace Selvarine::Assistant
