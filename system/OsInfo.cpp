#include "system/OsInfo.h"

#include "base/Text.h"
#include "base/win/Handles.h"
#include "base/win/SystemLibrary.h"
#include "base/win/WindowsVersion.h"
#include "system/WindowsProductName.h"

#include <windows.h>
#include <shlwapi.h>

#include <vector>

namespace Selvarine::Assistant {
namespace {

template <class Function>
Function kernel32_function(const char* name) {
    // kernel32 is loaded in every Win32 process, so its handle needs no reference of its own. The
    // result is null when the export is missing, and callers must test it.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

// Written by the disabling call and handed back by the reverting one; a second disable in between
// would overwrite the first state.
PVOID redirection_state = nullptr;  // the old state, one for the process

std::wstring read_registry_string(HKEY root, const wchar_t* path, const wchar_t* name, DWORD max_bytes) {
    RegKey key;
    if (RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) return {};
    // One element more than the query may fill: 1024 bytes give 513 characters. Registry strings
    // can be stored without a terminator, and the last element, set to null below, then ends the
    // text. A value longer than max_bytes fails the query and reads as empty.
    std::vector<wchar_t> buffer(max_bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD size = max_bytes;
    DWORD type = 0;
    if (RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    buffer.back() = L'\0';
    return buffer.data();
}

}  // namespace

std::wstring GetIEVersion() {
    const wchar_t* key = L"SOFTWARE\\Microsoft\\Internet Explorer";
    // From version 10 on, Internet Explorer keeps its real version in svcVersion while Version
    // stays at 9.x, so the order matters; older versions have only the second value.
    std::wstring version = read_registry_string(HKEY_LOCAL_MACHINE, key, L"svcVersion", 512 * sizeof(wchar_t));
    if (version.empty()) version = read_registry_string(HKEY_LOCAL_MACHINE, key, L"Version", 512 * sizeof(wchar_t));
    return version;
}

bool IsWindows10() {
    RegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_QUERY_VALUE,
                      key.put()) != ERROR_SUCCESS)
        return false;
    // One byte larger than the size offered to the query, so the zeroed last byte ends the text
    // for StrStrIA.
    char name[4132] = {};
    DWORD size = 4131;
    DWORD type = 0;
    if (RegQueryValueExA(key.get(), "ProductName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    return StrStrIA(name, "Windows 10") != nullptr;
}

bool IsWindows11() {
    using BrandingFormatStringFn = LPWSTR(WINAPI*)(LPCWSTR);
    UniqueModule branding(load_system_library(L"winbrand.dll"));
    if (!branding) return false;
    std::wstring text;
    auto format = reinterpret_cast<BrandingFormatStringFn>(
        reinterpret_cast<void*>(GetProcAddress(branding.get(), "BrandingFormatString")));
    if (format) {
        UniqueGlobalArray<wchar_t> branded(format(L"%WINDOWS_LONG%"));
        if (branded) text = branded.get();
    }
    // A match at position 0 only: the name has to begin with these words. Text left empty by a
    // failed lookup gives false.
    return text.rfind(L"Windows 11", 0) == 0;
}

bool IsWow64() {
    using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
    auto is_wow64_process = kernel32_function<IsWow64ProcessFn>("IsWow64Process");
    BOOL wow64 = FALSE;
    // A missing function or a failed call counts as not WOW64, which turns the redirection calls
    // below into no-ops.
    return is_wow64_process && is_wow64_process(GetCurrentProcess(), &wow64) && wow64;
}

void DisableWow64Redirection() {
    if (!IsWow64()) return;
    using DisableFn = BOOL(WINAPI*)(PVOID*);
    if (auto disable = kernel32_function<DisableFn>("Wow64DisableWow64FsRedirection")) disable(&redirection_state);
}

void RevertWow64Redirection() {
    if (!IsWow64()) return;
    using RevertFn = BOOL(WINAPI*)(PVOID);
    if (auto revert = kernel32_function<RevertFn>("Wow64RevertWow64FsRedirection")) revert(redirection_state);
}

bool IsVistaOrLater(unsigned* major, unsigned* minor, unsigned* build) {
    OSVERSIONINFOEXW info;
    if (!read_windows_version(&info)) return false;
    // The outputs are filled before the verdict, so version 5.1 stores 5 and 1 and still returns
    // false. They stay untouched only when the version cannot be read.
    if (major) *major = info.dwMajorVersion;
    if (minor) *minor = info.dwMinorVersion;
    if (build) *build = info.dwBuildNumber;
    return info.dwMajorVersion > 5;
}

static std::uint16_t native_architecture() {
    using GetNativeSystemInfoFn = void(WINAPI*)(LPSYSTEM_INFO);
    SYSTEM_INFO info{};
    // Under WOW64, GetSystemInfo describes the emulated x86 processor; the native call names the
    // real one, so a 32-bit process on x64 Windows gets AMD64.
    if (auto native = kernel32_function<GetNativeSystemInfoFn>("GetNativeSystemInfo"))
        native(&info);
    else
        GetSystemInfo(&info);
    return info.wProcessorArchitecture;
}

bool Is64BitWindows() {
    const std::uint16_t architecture = native_architecture();
    return architecture == PROCESSOR_ARCHITECTURE_AMD64 || architecture == PROCESSOR_ARCHITECTURE_IA64;
}

std::wstring GetWindowsProductName() {
    OsFacts facts;
    OSVERSIONINFOEXW version;
    facts.version_read = read_windows_version(&version);

    // kernel32's own version: Windows reports 6.2 from version 8 on to
    // programs that do not declare the newer systems.
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring kernel32 = std::wstring(system) + L"\\kernel32.dll";
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(kernel32.c_str(), &ignored);
    if (size > 0) {
        std::vector<BYTE> block(size);
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        if (GetFileVersionInfoW(kernel32.c_str(), 0, size, block.data()) &&
            VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
            facts.file_version_read = true;
            facts.major = HIWORD(fixed->dwProductVersionMS);
            facts.minor = LOWORD(fixed->dwProductVersionMS);
            facts.build = HIWORD(fixed->dwProductVersionLS);
        }
    }
    if (!facts.version_read || !facts.file_version_read) return L"Error";

    facts.platform_nt = version.dwPlatformId == VER_PLATFORM_WIN32_NT;
    facts.product_type = version.wProductType;
    facts.suite_mask = version.wSuiteMask;
    facts.server_r2 = GetSystemMetrics(SM_SERVERR2) != 0;
    facts.architecture = native_architecture();
    facts.service_pack.assign(version.szCSDVersion, version.szCSDVersion + lstrlenW(version.szCSDVersion));
    if (facts.major == 6) {
        using GetProductInfoFn = BOOL(WINAPI*)(DWORD, DWORD, DWORD, DWORD, PDWORD);
        if (auto product_info = kernel32_function<GetProductInfoFn>("GetProductInfo")) {
            DWORD type = 0;
            product_info(facts.major, facts.minor, 0, 0, &type);
            facts.have_product_info = true;
            facts.product_info = type;
        }
    }
    return std::wstring(as_wide(windows_product_name(facts)));
}

}  // namespace Selvarine::Assistant
