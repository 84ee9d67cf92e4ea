#include "system/SystemCommands.h"

#include "base/win/Handles.h"
#include "commands/CommandTable.h"
#include "commands/Commands.h"
#include "resources/resource.h"
#include "system/KeyTools.h"
#include "system/OsInfo.h"
#include "system/ProcessStart.h"
#include "system/ProcessUtilities.h"
#include "system/WindowsProductName.h"

#include <shellapi.h>
#include <shlobj.h>

namespace Selvarine::Assistant {
namespace {

std::wstring wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }
std::u16string u16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

std::wstring program_files_folder() {
    UniqueTaskArray<ITEMIDLIST> list;
    if (FAILED(SHGetFolderLocation(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, list.put())) || !list) return {};
    wchar_t path[MAX_PATH] = {};
    return SHGetPathFromIDListW(list.get(), path) ? std::wstring(path) : std::wstring();
}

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
    const std::wstring folder = program_files_folder();
    if (folder.empty()) return {};
    // The browser runs with the assistant's own (elevated) rights.
    execute_file(folder + L"\\Internet Explorer\\iexplore.exe ", wide(args.a1.text()), false, false);
    return {};
}

ScriptValue is_exist_process_command(CommandContext& context, const ScriptArgs&) {
    const std::uint16_t language = context.ui_language();
    wchar_t program_files[MAX_PATH] = {};
    ExpandEnvironmentStringsW(L"%ProgramFiles%", program_files, MAX_PATH);
    // Each tool on its own: one missing does not keep the other from starting.
    for (const KeyTool& tool : {haitai_tool, feitian_tool}) {
        if (is_process_running(wide(tool.process_name))) continue;
        const std::wstring path = program_files + wide(key_tool_relative_path(tool, language));
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_SHOWMINIMIZED;
        std::wstring command_line = L"\"" + path + L"\"";
        PROCESS_INFORMATION process{};
        if (CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &process)) {
            UniqueHandle thread(process.hThread), started(process.hProcess);
        }
    }
    return {};
}

ScriptValue open_client_command(CommandContext& context, const ScriptArgs&) {
    const std::wstring client = read_client_path();
    if (!client.empty() && file_exists(client)) {
        ShellExecuteW(nullptr, L"open", client.c_str(), nullptr, nullptr, SW_SHOW);
        return ScriptValue::from_i4(1);
    }
    const std::wstring url = wide(context.config_value(u"client_url"));
    const YesNo answer = context.ask_yes_no(HostText::resource(IDS_CLIENT_MISSING),
                                            HostText::resource(IDS_CLIENT_PROMPT_HEADING),
                                            HostText::resource(IDS_CLIENT_INSTALL_NOW),
                                            HostText::resource(IDS_CLIENT_INSTALL_LATER));
    if (answer == YesNo::yes && !url.empty()) ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOW);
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
