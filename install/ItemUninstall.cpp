#include "install/ItemUninstall.h"

#include "base/win/Handles.h"
#include "base/win/TextConvert.h"
#include "checkfix/WowRedirectScope.h"
#include "engine/CheckerFactory.h"
#include "engine/FailureCause.h"
#include "install/InstallRules.h"
#include "system/ProcessStart.h"

#include <windows.h>
#include <shlobj.h>

#include <cwctype>
#include <vector>

namespace Selvarine::Assistant {
namespace {

// A plain prefix to which the registration's name is appended; it holds no format placeholders.
constexpr wchar_t uninstall_key_format[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr DWORD uninstall_string_units = 512;

std::wstring upper(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

std::wstring known_folder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    // The folders are asked of the shell and not read from the process environment, which also
    // carries variables the user can set.
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
    return path;
}

// A value of the machine's environment block in the registry.
std::wstring machine_environment(const std::wstring& name) {
    HKEY raw = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", 0,
                      KEY_QUERY_VALUE, &raw) != ERROR_SUCCESS)
        return {};
    RegKey key(raw);
    wchar_t value[1024] = {};
    // One unit of the buffer is withheld, so the zero-filled array stays terminated even when the
    // stored text has no terminator. A value too long for the rest makes the query fail and counts
    // as missing.
    DWORD type = 0, size = sizeof(value) - sizeof(wchar_t);
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    // Machine values may refer to the system's folders (%SystemRoot%), never to more machine values.
    std::wstring text(value, size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

std::wstring expand_variables(const std::wstring& text, bool allow_machine);

std::wstring system_value(const std::wstring& name, bool allow_machine) {
    // Names are compared without regard to case. The fixed names come before the machine's
    // environment, so a registry value cannot replace one of them.
    const std::wstring key = upper(name);
    if (key == L"SYSTEMROOT" || key == L"WINDIR") return known_folder(CSIDL_WINDOWS);
    if (key == L"SYSTEMDRIVE") {
        const std::wstring windows = known_folder(CSIDL_WINDOWS);
        // Takes the drive with its colon, so "C:\Windows" gives "C:".
        return windows.size() >= 2 ? windows.substr(0, 2) : std::wstring();
    }
    if (key == L"PROGRAMFILES") return known_folder(CSIDL_PROGRAM_FILES);
    if (key == L"PROGRAMFILES(X86)") return known_folder(CSIDL_PROGRAM_FILESX86);
    if (key == L"COMMONPROGRAMFILES") return known_folder(CSIDL_PROGRAM_FILES_COMMON);
    if (key == L"COMMONPROGRAMFILES(X86)") return known_folder(CSIDL_PROGRAM_FILES_COMMONX86);
    if (key == L"PROGRAMDATA" || key == L"ALLUSERSPROFILE") return known_folder(CSIDL_COMMON_APPDATA);
    if (!allow_machine) return {};
    // A machine value may refer to the system's folders, not to further machine values.
    return expand_variables(machine_environment(name), false);
}

std::wstring expand_variables(const std::wstring& text, bool allow_machine) {
    std::wstring out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t open = text.find(L'%', i);
        if (open == std::wstring::npos) {
            out.append(text, i, std::wstring::npos);
            break;
        }
        const std::size_t close = text.find(L'%', open + 1);
        // An opening "%" without a partner, like an unknown name below, voids the whole text and
        // is not copied as it stands.
        if (close == std::wstring::npos) return {};
        out.append(text, i, open - i);
        const std::wstring value = system_value(text.substr(open + 1, close - open - 1), allow_machine);
        if (value.empty()) return {};
        // The inserted value is not scanned again by this loop. "%SystemRoot%\x.exe" becomes
        // "C:\Windows\x.exe", and the scan goes on behind the closing "%".
        out += value;
        i = close + 1;
    }
    return out.size() < command_line_buffer_chars ? out : std::wstring();
}

// The registration's "UninstallString" under the root, or empty.
std::wstring uninstall_string(HKEY root, const std::wstring& name, REGSAM view) {
    HKEY raw = nullptr;
    // The view selects the 32-bit or 64-bit half of the registry, as the entry's scope determined
    // it.
    if (RegOpenKeyExW(root, (uninstall_key_format + name).c_str(), 0, KEY_READ | view, &raw) != ERROR_SUCCESS)
        return {};
    RegKey key(raw);
    // The extra zero unit ends the text even if the registry stored no terminator. A value longer
    // than 512 units fails the query and is treated as not registered.
    std::vector<wchar_t> value(uninstall_string_units + 1, L'\0');
    DWORD type = 0, size = uninstall_string_units * sizeof(wchar_t);
    if (RegQueryValueExW(key.get(), L"UninstallString", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    return std::wstring(value.data());
}

}  // namespace

std::wstring expand_system_variables(const std::wstring& text) { return expand_variables(text, true); }

std::int32_t ItemUninstall::Check(ConfigEntry&) { return CHECK_OK; }

std::int32_t ItemUninstall::Fix(ConfigEntry& entry) {
    const WowRedirectScope scope(entry);
    const std::string_view type = entry.attributes.get("type");
    std::wstring command;
    bool as_desktop_user = false;
    if (type == "cmd") {
        command = expand_system_variables(utf8_to_wide(entry.text));
    } else if (type == "regid") {
        const std::wstring name = utf8_to_wide(entry.text);
        // A key name, never a path climbing out of the uninstall registrations.
        if (name.empty() || name.find_first_of(L"\\/") != std::wstring::npos) {
            note_failure(FailureCause::not_possible);
            return CHECK_FAILED;
        }
        command = uninstall_string(HKEY_LOCAL_MACHINE, name, scope.registry_view());
        if (command.empty()) {
            command = uninstall_string(HKEY_CURRENT_USER, name, scope.registry_view());
            as_desktop_user = true;
        }
    }
    if (command.empty()) {
        note_failure(FailureCause::uninstaller_missing);
        return CHECK_FAILED;
    }
    const std::wstring line = utf8_to_wide(uninstaller_command_line(wide_to_utf8(command)));
    // Anything the user could write runs with the user's rights or not at all.
    // Ran means started; the exit code says nothing (the detection afterwards does).
    if (run_command_line(line, false, true, as_desktop_user).started) return CHECK_OK;
    note_failure(FailureCause::installer_not_started);
    return CHECK_FAILED;
}

bool run_item_uninstallers(ConfigItem& item) {
    if (item.uninstallers.empty()) return false;
    const auto uninstaller = get_checker("uninstall");
    if (!uninstaller) return false;
    bool ran = false;
    for (ConfigEntry& entry : item.uninstallers)
        if (uninstaller->Check(entry) == CHECK_OK && uninstaller->Fix(entry) == CHECK_OK) ran = true;
    return ran;
}

}  // namespace Selvarine::Assistant
