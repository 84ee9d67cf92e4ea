/*
 * Gives the program its identity and its registry profile. run calls initialise_framework, which
 * derives the module path and application name, and then InitInstance. Registry access builds its
 * key path from the vendor and application name, so both must be set before the first read or
 * write. Reads of the user and machine roots share two helpers that return nullopt for a missing
 * or wrongly typed value; the get_ methods turn that into the caller's default. Writes go to
 * HKEY_CURRENT_USER.
 */
#include "base/win/WinApplication.h"

#include "base/win/Handles.h"

#include <shlwapi.h>

#include <vector>

namespace Selvarine {
namespace {

// Set by the constructor and cleared by the destructor; it does not own the object.
WinApplication* the_application = nullptr;

}  // namespace

// The executable's folder: its full path with "\.." appended, canonicalised.
std::wstring executable_folder() {
    // The file name counts as a path step that ".." removes: "C:\Tools\demo.exe\.." becomes
    // "C:\Tools".
    const std::wstring path = module_file_path(nullptr) + L"\\..";
    // With no buffer the call returns the size needed, terminator included; the second call
    // returns the length without it.
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return {};
    std::vector<wchar_t> buffer(size + 1);
    size = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (size == 0 || size >= buffer.size()) return {};
    return std::wstring(buffer.data(), size);
}

std::wstring module_file_path(HMODULE module) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        // A path that does not fit is cut and the returned length equals the buffer size, so only
        // a smaller length proves the path complete. The buffer doubles until then: 260, 520, 1040
        // characters.
        if (length < buffer.size()) return std::wstring(buffer.data(), length);
        buffer.resize(buffer.size() * 2);
    }
}

WinApplication* current_application() { return the_application; }

WinApplication::WinApplication() { the_application = this; }

WinApplication::~WinApplication() {
    // If a later object has taken the slot, destroying an earlier one must leave it alone.
    if (the_application == this) the_application = nullptr;
}

bool WinApplication::initialise_framework(HINSTANCE instance) {
    m_instance = instance;
    m_resource_module = instance;
    m_module_path = module_file_path(instance);
    if (m_module_path.empty()) return false;
    std::wstring name = PathFindFileNameW(m_module_path.c_str());
    // Only the last extension goes: "demo.exe" gives "demo", and "demo.v2.exe" gives "demo.v2".
    const std::size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos) name.erase(dot);
    m_application_name = name;
    return true;
}

int WinApplication::run(HINSTANCE instance) {
    // The exit code is 1 when initialisation fails and 0 otherwise, whatever InitInstance returns.
    if (!initialise_framework(instance)) return 1;
    InitInstance();
    return 0;
}

void WinApplication::set_registry_key(const wchar_t* vendor) { m_registry_vendor = vendor ? vendor : L""; }

std::wstring WinApplication::profile_section_path(const wchar_t* section) const {
    return L"Software\\" + m_registry_vendor + L"\\" + m_application_name + L"\\" + section;
}

std::optional<DWORD> WinApplication::read_profile_dword(const wchar_t* section, const wchar_t* entry) const {
    return read_dword_below(HKEY_CURRENT_USER, section, entry);
}

std::optional<std::wstring> WinApplication::read_profile_string(const wchar_t* section, const wchar_t* entry) const {
    return read_string_below(HKEY_CURRENT_USER, section, entry);
}

std::optional<DWORD> WinApplication::read_machine_dword(const wchar_t* section, const wchar_t* entry) const {
    return read_dword_below(HKEY_LOCAL_MACHINE, section, entry);
}

std::optional<std::wstring> WinApplication::read_machine_string(const wchar_t* section, const wchar_t* entry) const {
    return read_string_below(HKEY_LOCAL_MACHINE, section, entry);
}

std::optional<DWORD> WinApplication::read_dword_below(HKEY root, const wchar_t* section, const wchar_t* entry) const {
    RegKey key;
    if (RegOpenKeyExW(root, profile_section_path(section).c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    // The type and size checks keep a value of another type that happens to fit in four bytes from
    // being taken as a number.
    if (RegQueryValueExW(key.get(), entry, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(value))
        return std::nullopt;
    return value;
}

std::optional<std::wstring> WinApplication::read_string_below(HKEY root, const wchar_t* section,
                                                              const wchar_t* entry) const {
    RegKey key;
    if (RegOpenKeyExW(root, profile_section_path(section).c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
        return std::nullopt;
    // The value can change between the size query and the read, so a read that finds it larger
    // starts over with a new size.
    for (;;) {
        DWORD type = 0;
        DWORD size = 0;
        if (RegQueryValueExW(key.get(), entry, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ))
            return std::nullopt;
        // The size is in bytes and the stored data may lack a terminator, hence one extra element:
        // "abc" stored with its terminator takes 8 bytes and gets 5 characters of room.
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
        DWORD read = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        const LONG result =
            RegQueryValueExW(key.get(), entry, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &read);
        if (result == ERROR_MORE_DATA) continue;  // grew in between
        if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
        buffer.back() = L'\0';
        // Copies up to the first null, which drops the stored terminator and the spare element. A
        // REG_EXPAND_SZ value comes back with its variables unexpanded.
        return std::wstring(buffer.data());
    }
}

UINT WinApplication::get_profile_int(const wchar_t* section, const wchar_t* entry, int default_value) const {
    // A negative default passes through DWORD unchanged in its bits: -1 comes back as 0xFFFFFFFF.
    return read_profile_dword(section, entry).value_or(static_cast<DWORD>(default_value));
}

std::wstring WinApplication::get_profile_string(const wchar_t* section, const wchar_t* entry,
                                                const wchar_t* default_value) const {
    return read_profile_string(section, entry).value_or(default_value ? default_value : L"");
}

bool WinApplication::write_profile_int(const wchar_t* section, const wchar_t* entry, int value) const {
    RegKey key;
    // Opens the section's key or creates it, with missing parent keys, so a first write needs no
    // preparation.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, profile_section_path(section).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        key.put(), nullptr) != ERROR_SUCCESS)
        return false;
    const DWORD data = static_cast<DWORD>(value);
    return RegSetValueExW(key.get(), entry, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data)) ==
           ERROR_SUCCESS;
}

bool WinApplication::write_profile_string(const wchar_t* section, const wchar_t* entry, const wchar_t* value) const {
    RegKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, profile_section_path(section).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        key.put(), nullptr) != ERROR_SUCCESS)
        return false;
    const std::wstring text = value ? value : L"";
    // The registry expects the byte count with the terminator: "ab" is written as 6 bytes.
    return RegSetValueExW(key.get(), entry, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

}  // namespace Selvarine
