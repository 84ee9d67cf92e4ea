#include "system/SystemCommands.h"

#include "base/win/Handles.h"
#include "commands/CommandTable.h"
#include "commands/Commands.h"
#include "resources/resource.h"
#include "system/KeyTools.h"
#include "system/OsInfo.h"
#include "system/ProcessStart.h"
#include "system/DesktopShell.h"
#include "system/ProcessUtilities.h"
#include "system/WebAddress.h"
#include "system/WindowsProductName.h"

#include <shellapi.h>
#include <shlobj.h>

namespace Selvarine::Assistant {
namespace {

// Copies unit by unit; wchar_t has 16 bits on Windows, so surrogate pairs pass unchanged.
std::wstring wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }
std::u16string u16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

// An argument that is no string, or a string other than the two known names, gives the empty
// value.
ScriptValue get_version_command(CommandContext&, const ScriptArgs& args) {
    if (!args.a1.is(ScriptType::string)) return {};
    if (args.a1.text() == u"ieversion") return ScriptValue::from_string(u16(GetIEVersion()));
    if (args.a1.text() == u"sysversion") {
        const std::u16string name = u16(GetWindowsProductName());
        return ScriptValue::from_string(system_version_text(name, IsWindows10(), IsWindows11()));
    }
    return {};
}

ScriptValue open_ie_command(CommandContext&, const ScriptArgs& args) {
    if (!args.a1.is(ScriptType::string)) return {};
    // A web page only, in a browser of the desktop user: an elevated browser
    // would run every page it reaches with administrator rights.
    if (!is_openable_web_address(args.a1.text())) return {};
    const std::wstring folder = program_files_folder();
    // With an empty folder the path below would start at the root of the current drive.
    if (folder.empty()) return {};
    // The program path needs its quotation marks because of the space in "Program Files". The
    // address cannot close its own, since the check above refuses that character.
    const std::wstring command_line =
        L"\"" + folder + L"\\Internet Explorer\\iexplore.exe\" " + wide(quoted_argument(args.a1.text()));
    start_command_line(command_line, false, false, true);
    return {};
}

ScriptValue is_exist_process_command(CommandContext& context, const ScriptArgs&) {
    const std::uint16_t language = context.ui_language();
    const std::wstring program_files = program_files_folder();
    if (program_files.empty()) return {};
    // Each tool on its own: one missing does not keep the other from starting.
    // They are the user's tools: started as the desktop user, by full path,
    // never with the assistant's rights.
    for (const KeyTool& tool : {haitai_tool, feitian_tool}) {
        if (is_process_running(wide(tool.process_name))) continue;
        const std::wstring path = program_files + wide(key_tool_relative_path(tool, language));
        start_command_line_shown(L"\"" + path + L"\"", SW_SHOWMINIMIZED, false, true);
    }
    return {};
}

// Answers 1 when the client's file exists and a start was requested, 0 when the user was asked
// about the download instead, whatever the reply.
ScriptValue open_client_command(CommandContext& context, const ScriptArgs&) {
    const std::wstring client = read_client_path();
    if (!client.empty() && file_exists(client)) {
        // The client runs as the desktop user; without one, it does not run.
        start_command_line(L"\"" + client + L"\"", false, false, true);
        return ScriptValue::from_i4(1);
    }
    const std::wstring url = wide(context.config_value(u"client_url"));
    const YesNo answer =
        context.ask_yes_no(HostText::resource(IDS_CLIENT_MISSING), HostText::resource(IDS_CLIENT_PROMPT_HEADING),
                           HostText::resource(IDS_CLIENT_INSTALL_NOW), HostText::resource(IDS_CLIENT_INSTALL_LATER));
    // The download page opens in the desktop user's default browser, through
    // the desktop shell; nothing is opened from this elevated process.
    if (answer == YesNo::yes && is_openable_web_address(context.config_value(u"client_url")))
        if (FAILED(shell_open_as_desktop_user(url)))
            debug_trace(u"open_client: the desktop shell did not open the page");
    return ScriptValue::from_i4(0);
}

}  // namespace

void register_system_commands() {
    set_command_function(cmd_get_version, &get_version_command);
    set_command_function(cmd_open_ie, &open_ie_command);
    set_command_function(cmd_IsExistProcess, &is_exist_process_command);
    set_command_function(cmd_open_client, &open_client_command);
}

}  // namespace Selvarine::Assistant
