#include "checkfix/CheckFixCOM.h"

#include "base/win/Handles.h"
#include "base/win/TextConvert.h"
#include "checkfix/FileChecks.h"
#include "checkfix/RegistryValues.h"
#include "checkfix/WowRedirectScope.h"
#include "engine/RegistryRules.h"

#include <shlwapi.h>

namespace Selvarine::Assistant {
namespace {

// Room of the DLL path, terminator included.
constexpr std::size_t dll_path_room = 260;

std::wstring addon_settings_key(const std::wstring& clsid) {
    return L"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\" + clsid;
}

}  // namespace

std::int32_t CheckFixCOM::Check(ConfigEntry& entry) {
    const WowRedirectScope scope(entry);
    // Anything but a CLSID is not a registered control (and never part of a path).
    if (!is_registry_clsid(entry.text)) return CHECK_FAILED;
    const std::wstring clsid = utf8_to_wide(entry.text);

    // The machine's registration, never the merged view: an elevated process
    // sees the user's classes there too. A registration of the same class by
    // the user is what the user's browser would load, so the check fails.
    const std::wstring class_key = L"Software\\Classes\\CLSID\\" + clsid;
    if (RegKey user; RegOpenKeyExW(HKEY_CURRENT_USER, class_key.c_str(), 0, KEY_READ | scope.registry_view(),
                                   user.put()) == ERROR_SUCCESS)
        return CHECK_FAILED;
    RegKey server;
    const std::wstring server_key = class_key + L"\\InprocServer32";
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, server_key.c_str(), 0, KEY_READ | scope.registry_view(), server.put()) !=
        ERROR_SUCCESS)
        return CHECK_FAILED;
    std::wstring dll;
    if (read_registry_text(server.get(), L"", dll_path_room, dll) != ERROR_SUCCESS) return CHECK_FAILED;

    // The path as stored, environment variables not expanded.
    const std::int32_t conformance = check_file_conformance(entry, dll);
    if (conformance != CHECK_OK) return conformance;

    RegKey settings;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, addon_settings_key(clsid).c_str(), 0, KEY_READ | scope.registry_view(),
                      settings.put()) != ERROR_SUCCESS)
        return CHECK_OK;
    DWORD flags = 0;
    if (read_registry_dword(settings.get(), L"Flags", flags) == ERROR_SUCCESS && flags == 1) return CHECK_DISABLED;
    return CHECK_OK;
}

std::int32_t CheckFixCOM::Fix(ConfigEntry& entry) {
    const std::int32_t result = Check(entry);
    if (result == CHECK_DISABLED) {
        // Without its settings key the browser treats the add-on as enabled.
        SHDeleteKeyW(HKEY_CURRENT_USER, addon_settings_key(utf8_to_wide(entry.text)).c_str());
        return CHECK_OK;
    }
    if (result == CHECK_FAILED) return CHECK_ERROR;  // installing is the item's installers' work
    return result;
}

}  // namespace Selvarine::Assistant
