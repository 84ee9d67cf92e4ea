#include "system/ProcessUtilities.h"

#include "base/Text.h"
#include "base/win/Handles.h"
#include "system/ProcessStart.h"
#include "system/WebAddress.h"

#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <vector>

namespace Selvarine::Assistant {
namespace {

std::wstring lower(std::wstring text) {
    if (!text.empty()) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

}  // namespace

std::wstring program_files_folder() {
    // The system's own answer: the per-user environment's %ProgramFiles% is
    // any program's to change.
    UniqueTaskArray<ITEMIDLIST> list;
    if (FAILED(SHGetFolderLocation(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, list.put())) || !list) return {};
    wchar_t path[MAX_PATH] = {};
    return SHGetPathFromIDListW(list.get(), path) ? std::wstring(path) : std::wstring();
}

bool file_exists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int execute_file(const std::wstring& file, const std::wstring& parameters, bool hidden, bool wait) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = wait ? SEE_MASK_NOCLOSEPROCESS : 0;
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = hidden ? SW_HIDE : SW_SHOW;
    if (!ShellExecuteExW(&info) || !info.hProcess) return -1;
    UniqueHandle process(info.hProcess);
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return static_cast<int>(code);
}

std::wstring find_ie_path() {
    std::wstring recorded;
    RegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE", 0,
                      KEY_QUERY_VALUE, key.put()) == ERROR_SUCCESS) {
        wchar_t value[MAX_PATH + 1] = {};
        DWORD size = MAX_PATH * sizeof(wchar_t);
        DWORD type = 0;
        if (RegQueryValueExW(key.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
                ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ))
            recorded = value;
    }
    if (!recorded.empty() && file_exists(recorded)) return recorded;
    const std::wstring folder = program_files_folder();
    const std::wstring standard = folder.empty() ? std::wstring() : folder + L"\\Internet Explorer\\iexplore.exe";
    if (!standard.empty() && file_exists(standard)) return standard;
    return recorded;
}

HRESULT open_url_as_desktop_user(const std::wstring& url) {
    // A web page only, as one argument: never a file, a share or extra options.
    if (!is_openable_web_address(std::u16string(as_u16(url)))) return E_INVALIDARG;
    const std::wstring browser = find_ie_path();
    if (browser.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    const std::wstring command_line = L"\"" + browser + L"\" \"" + url + L"\"";
    return start_command_line(command_line, false, false, true) == 0 ? S_OK : E_FAIL;
}

bool is_process_running(const std::wstring& executable_name) {
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return false;
    const std::wstring wanted = lower(executable_name);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (lower(entry.szExeFile) == wanted) return true;
    }
    return false;
}

namespace {

// The version block of the file itself when a module loaded in this process
// bears its path: the version lookup would otherwise answer from that loaded
// image, which a file replaced under the running module (moved aside under
// another name, the new file in its place) no longer is. The file is mapped
// as an image of its own, apart from the loader's list.
bool read_file_version_beside_loaded_module(const std::wstring& path, VS_FIXEDFILEINFO* block) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    UniqueHandle section(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY | SEC_IMAGE, 0, 0, nullptr));
    if (!section) return false;
    UniqueMappedView view(MapViewOfFile(section.get(), FILE_MAP_READ, 0, 0, 0));
    if (!view) return false;
    const auto image = static_cast<HMODULE>(view.get());
    HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION);
    HGLOBAL loaded = found ? LoadResource(image, found) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    const DWORD size = found ? SizeofResource(image, found) : 0;
    if (!data || size == 0) return false;
    // The lookup below may write into its buffer: a copy, with room to spare.
    std::vector<BYTE> copy(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
    copy.resize(static_cast<std::size_t>(size) * 2);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(copy.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
        length < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != VS_FFI_SIGNATURE)
        return false;
    if (block) *block = *fixed;
    return true;
}

}  // namespace

bool read_file_version(const std::wstring& path, VS_FIXEDFILEINFO* block) {
    if (GetModuleHandleW(path.c_str())) return read_file_version_beside_loaded_module(path, block);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return false;
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return false;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed) return false;
    if (block) *block = *fixed;
    return true;
}

std::wstring read_client_path() {
    RegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\澄岚银行客户端", 0,
                      KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
        return {};
    constexpr DWORD capacity = 4132;
    std::vector<BYTE> buffer(capacity + sizeof(wchar_t), 0);
    DWORD size = capacity;
    DWORD type = 0;
    // A value that does not fit into the buffer counts as missing.
    if (RegQueryValueExW(key.get(), L"DisplayIcon", nullptr, &type, buffer.data(), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return reinterpret_cast<const wchar_t*>(buffer.data());
}

}  // namespace Selvarine::Assistant
