#include "checkfix/CheckFixRegistry.h"

#include "base/win/Handles.h"
#include "base/win/TextConvert.h"
#include "checkfix/RegistryValues.h"
#include "checkfix/WowRedirectScope.h"
#include "engine/FailureCause.h"
#include "engine/RegistryRules.h"

namespace Selvarine::Assistant {
namespace {

const wchar_t policy_key[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
const wchar_t policy_value[] = L"Disableregistrytools";

HKEY root_key(RegistryRoot root) {
    switch (root) {
    case RegistryRoot::local_machine:
        return HKEY_LOCAL_MACHINE;
    case RegistryRoot::classes_root:
        return HKEY_CLASSES_ROOT;
    default:
        return HKEY_CURRENT_USER;
    }
}

// Opens the entry's key for reading and writing; with `create` a missing key
// is made. The system's error when it cannot be opened.
LONG open_entry_key(const ConfigEntry& entry, REGSAM view, bool create, RegKey& key) {
    RegistryKeyPath path;
    if (!split_registry_key_path(entry.text, path)) return ERROR_INVALID_NAME;
    const std::wstring subkey = utf8_to_wide(path.subkey);
    const REGSAM access = KEY_READ | KEY_WRITE | view;
    const LONG opened = RegOpenKeyExW(root_key(path.root), subkey.c_str(), 0, access, key.put());
    if (opened == ERROR_SUCCESS || !create || !is_missing_value_error(opened)) return opened;
    return RegCreateKeyExW(root_key(path.root), subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                           key.put(), nullptr);
}

std::uint32_t demanded_number(const ConfigEntry& entry) {
    return static_cast<std::uint32_t>(parse_decimal_attribute(entry.attributes.get("value")));
}

std::uint32_t demanded_mask(const ConfigEntry& entry) {
    // Without a mask attribute all 32 bits are set. An attribute that is present goes to the
    // parser, even when it is empty.
    return entry.attributes.contains("mask")
               ? static_cast<std::uint32_t>(parse_decimal_attribute(entry.attributes.get("mask")))
               : 0xFFFFFFFFu;
}

LONG write_dword(HKEY key, const std::wstring& name, DWORD value) {
    return RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

LONG write_text(HKEY key, const std::wstring& name, const std::wstring& text) {
    return RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

LONG write_bytes(HKEY key, const std::wstring& name, const std::string& bytes) {
    return RegSetValueExW(key, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                          static_cast<DWORD>(bytes.size()));
}

// A repair's result from the system's answer, noting why it failed.
std::int32_t repaired(LONG error) {
    if (error == ERROR_SUCCESS) return CHECK_OK;
    note_system_failure(static_cast<std::uint32_t>(error));
    return CHECK_FAILED;
}

// The registry-tools policy value, when it is set (non-zero) in the key.
bool registry_tools_disabled(HKEY key) {
    DWORD value = 0;
    // A value of another type fails the DWORD read and so counts as not set.
    return read_registry_dword(key, policy_value, value) == ERROR_SUCCESS && value != 0;
}

}  // namespace

std::int32_t CheckFixRegistry::BeginCheck() {
    RegKey key;
    // A key that cannot be opened, for instance because it does not exist, counts as no policy.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, policy_key, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return CHECK_OK;
    return registry_tools_disabled(key.get()) ? CHECK_FAILED : CHECK_OK;
}

std::int32_t CheckFixRegistry::BeginFix() {
    RegKey key;
    const LONG opened = RegOpenKeyExW(HKEY_CURRENT_USER, policy_key, 0, KEY_READ | KEY_WRITE, key.put());
    if (opened != ERROR_SUCCESS) {
        // The entries are repaired all the same; a policy that stays fails
        // the check afterwards, and this is why.
        RegKey readable;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, policy_key, 0, KEY_READ, readable.put()) == ERROR_SUCCESS &&
            registry_tools_disabled(readable.get()))
            note_system_failure(static_cast<std::uint32_t>(opened));
        return CHECK_OK;
    }
    if (!registry_tools_disabled(key.get())) return CHECK_OK;
    return repaired(RegDeleteValueW(key.get(), policy_value));
}

std::int32_t CheckFixRegistry::Check(ConfigEntry& entry) {
    const WowRedirectScope scope(entry);
    RegKey key;
    if (open_entry_key(entry, scope.registry_view(), false, key) != ERROR_SUCCESS) return CHECK_FAILED;
    const std::wstring name = utf8_to_wide(entry.attributes.get("name"));
    switch (registry_value_kind(entry.attributes.get("type"))) {
    case RegistryValueKind::dword: {
        DWORD stored = 0;
        if (read_registry_dword(key.get(), name, stored) == ERROR_SUCCESS &&
            dword_conforms(stored, demanded_number(entry), demanded_mask(entry)))
            return CHECK_OK;
        break;
    }
    case RegistryValueKind::string: {
        std::wstring stored;
        if (read_registry_text(key.get(), name, registry_text_room, stored) == ERROR_SUCCESS &&
            stored == utf8_to_wide(entry.attributes.get("value")))
            return CHECK_OK;
        break;
    }
    case RegistryValueKind::binary: {
        std::string stored;
        if (read_registry_bytes(key.get(), name, registry_byte_room, stored) == ERROR_SUCCESS &&
            stored == decode_hex_value(entry.attributes.get("value")))
            return CHECK_OK;
        break;
    }
    case RegistryValueKind::any:
        if (read_registry_any(key.get(), name, registry_byte_room) == ERROR_SUCCESS) return CHECK_OK;
        break;
    }
    return CHECK_FAILED;
}

std::int32_t CheckFixRegistry::Fix(ConfigEntry& entry) {
    const WowRedirectScope scope(entry);
    RegKey key;
    const LONG opened = open_entry_key(entry, scope.registry_view(), true, key);
    if (opened != ERROR_SUCCESS) return repaired(opened);
    const std::wstring name = utf8_to_wide(entry.attributes.get("name"));
    // A value that is neither readable nor missing is left alone (CHECK_FAILED, no cause).
    LONG written = ERROR_INVALID_DATA;
    switch (registry_value_kind(entry.attributes.get("type"))) {
    case RegistryValueKind::dword: {
        const std::uint32_t demanded = demanded_number(entry);
        const std::uint32_t mask = demanded_mask(entry);
        DWORD stored = 0;
        const LONG read = read_registry_dword(key.get(), name, stored);
        if (read == ERROR_SUCCESS) {
            if (dword_conforms(stored, demanded, mask)) return CHECK_OK;
            written = write_dword(key.get(), name, dword_repaired(stored, demanded, mask));
        } else if (is_missing_value_error(read)) {
            written = write_dword(key.get(), name, demanded);
        }
        break;
    }
    case RegistryValueKind::string: {
        const std::wstring demanded = utf8_to_wide(entry.attributes.get("value"));
        std::wstring stored;
        const LONG read = read_registry_text(key.get(), name, registry_text_room, stored);
        if (read == ERROR_SUCCESS && stored == demanded) return CHECK_OK;
        if (read == ERROR_SUCCESS || is_missing_value_error(read)) written = write_text(key.get(), name, demanded);
        break;
    }
    case RegistryValueKind::binary: {
        const std::string demanded = decode_hex_value(entry.attributes.get("value"));
        std::string stored;
        const LONG read = read_registry_bytes(key.get(), name, registry_byte_room, stored);
        if (read == ERROR_SUCCESS && stored == demanded) return CHECK_OK;
        if (read == ERROR_SUCCESS || is_missing_value_error(read)) written = write_bytes(key.get(), name, demanded);
        break;
    }
    case RegistryValueKind::any:
        // A value of no known type cannot be written.
        note_failure(FailureCause::not_possible);
        return CHECK_FAILED;
    }
    if (written == ERROR_INVALID_DATA) return CHECK_FAILED;
    return repaired(written);
}

}  // namespace Selvarine::Assistant
