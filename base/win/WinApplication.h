// The small application framework the assistant stands on: the program's
// module and name, its per-user profile in the registry, and the run order
// (framework initialisation, then InitInstance).
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace Selvarine {

class WinApplication {
public:
    WinApplication();
    virtual ~WinApplication();
    WinApplication(const WinApplication&) = delete;
    WinApplication& operator=(const WinApplication&) = delete;

    // Runs the program: framework initialisation, then InitInstance. With
    // InitInstance returning FALSE the program ends; the result is the exit code.
    int run(HINSTANCE instance);

    // The program's whole life; returns FALSE when the process is to end.
    virtual BOOL InitInstance() = 0;

    // The framework's own initialisation: module handle, full module path and
    // application name (the executable's file name without its extension).
    bool initialise_framework(HINSTANCE instance);

    // Another program's name for the profile (a companion tool reading the
    // assistant's settings).
    void set_application_name(const std::wstring& name) { m_application_name = name; }

    // Places the profile under HKEY_CURRENT_USER\Software\<vendor>\<application name>.
    void set_registry_key(const wchar_t* vendor);

    // Profile access, one registry value per entry in the key of its section.
    // An integer is a REG_DWORD (missing or another type gives the default);
    // a string is REG_SZ (missing gives the default).
    UINT get_profile_int(const wchar_t* section, const wchar_t* entry, int default_value) const;
    std::wstring get_profile_string(const wchar_t* section, const wchar_t* entry, const wchar_t* default_value) const;
    // The stored value when it exists with the right type.
    std::optional<DWORD> read_profile_dword(const wchar_t* section, const wchar_t* entry) const;
    std::optional<std::wstring> read_profile_string(const wchar_t* section, const wchar_t* entry) const;
    // The same layout below HKEY_LOCAL_MACHINE: what only administrators can
    // set (test and diagnostic switches, deployment choices).
    std::optional<DWORD> read_machine_dword(const wchar_t* section, const wchar_t* entry) const;
    std::optional<std::wstring> read_machine_string(const wchar_t* section, const wchar_t* entry) const;
    bool write_profile_int(const wchar_t* section, const wchar_t* entry, int value) const;
    bool write_profile_string(const wchar_t* section, const wchar_t* entry, const wchar_t* value) const;
    // Software\<vendor>\<application name>\<section>, below HKEY_CURRENT_USER.
    std::wstring profile_section_path(const wchar_t* section) const;

    HINSTANCE instance() const { return m_instance; }
    HINSTANCE resource_module() const { return m_resource_module; }
    void set_resource_module(HINSTANCE module) { m_resource_module = module; }
    const std::wstring& module_path() const { return m_module_path; }
    const std::wstring& application_name() const { return m_application_name; }
    const std::wstring& registry_vendor() const { return m_registry_vendor; }

private:
    std::optional<DWORD> read_dword_below(HKEY root, const wchar_t* section, const wchar_t* entry) const;
    std::optional<std::wstring> read_string_below(HKEY root, const wchar_t* section, const wchar_t* entry) const;

    HINSTANCE m_instance = nullptr;
    HINSTANCE m_resource_module = nullptr;
    std::wstring m_module_path;
    std::wstring m_application_name;
    std::wstring m_registry_vendor;
};

// The one application object of the process (null before it is constructed).
WinApplication* current_application();

// Full path of a module (the running executable for null).
std::wstring module_file_path(HMODULE module = nullptr);
// The folder of the running executable, canonical, without a trailing "\\".
std::wstring executable_folder();

}  // namespace Selvarine
