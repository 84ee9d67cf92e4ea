/*
 * Loads libraries by full path in the system folder and can narrow the process's default search to
 * that folder. Both functions report failure to the caller instead of trying a wider search.
 */
#include "base/win/SystemLibrary.h"

#include <string>

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace Selvarine {
namespace {

std::wstring system_folder() {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // On success the length leaves out the terminator; a value of MAX_PATH or more is the size
    // needed, with no path stored.
    if (length == 0 || length >= MAX_PATH) return {};
    return std::wstring(folder, length);
}

}  // namespace

HMODULE load_system_library(const wchar_t* file_name) {
    if (!file_name || !*file_name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The full path works everywhere and names exactly one file; the search
    // flag alone is missing on systems without the loader update.
    const std::wstring folder = system_folder();
    // Without a folder path, the flag still keeps the loader to the system folder, and the call
    // fails where the flag is unknown.
    if (folder.empty()) return LoadLibraryExW(file_name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return LoadLibraryExW((folder + L"\\" + file_name).c_str(), nullptr, 0);
}

bool restrict_library_search() {
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto set_directories = kernel ? reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(
                                              GetProcAddress(kernel, "SetDefaultDllDirectories")))
                                        : nullptr;
    return set_directories && set_directories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace Selvarine
