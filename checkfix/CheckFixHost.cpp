#include "checkfix/CheckFixHost.h"

#include "base/win/FileContent.h"
#include "base/win/Handles.h"
#include "base/win/TextConvert.h"
#include "checkfix/RegistryValues.h"
#include "checkfix/WowRedirectScope.h"
#include "engine/FailureCause.h"
#include "system/OsInfo.h"

#include <cwctype>
#include <vector>

namespace Selvarine::Assistant {
namespace {

const wchar_t tcpip_parameters[] = L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
// A hosts file larger than this is not read (no real one comes near it).
constexpr ULONGLONG largest_hosts_file = 256ull << 20;

std::wstring lower_case(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

std::wstring windows_folder() {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    UINT size = GetSystemWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    // On success the call returns the length without the terminator, but with too little room it
    // returns the size it needs. A return of 300 for the 261 units here therefore means too small,
    // and the second call gets 301.
    if (size >= buffer.size()) {
        buffer.resize(size + 1);
        size = GetSystemWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    }
    return size > 0 && size < buffer.size() ? std::wstring(buffer.data(), size) : std::wstring();
}

std::wstring system_folder() {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    UINT size = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    if (size >= buffer.size()) {
        buffer.resize(size + 1);
        size = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    }
    return size > 0 && size < buffer.size() ? std::wstring(buffer.data(), size) : std::wstring();
}

// %SystemRoot%, %windir% and %SystemDrive% from the system itself; any other
// variable cannot be expanded here (false).
bool expand_with_system_values(const std::wstring& text, std::wstring& expanded) {
    const std::wstring windows = windows_folder();
    // %SystemDrive% takes the first two characters, such as "C:", so a shorter folder cannot
    // serve.
    if (windows.size() < 2) return false;
    expanded.clear();
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find(L'%', at);
        if (open == std::wstring::npos) {
            expanded.append(text, at, std::wstring::npos);
            break;
        }
        const std::size_t close = text.find(L'%', open + 1);
        if (close == std::wstring::npos) return false;
        // With the folder C:\Windows, "%SystemRoot%\System32" has open 0 and close 11: no text
        // precedes the name, the folder is added, and the scan goes on at 12 with "\System32".
        expanded.append(text, at, open - at);
        const std::wstring name = lower_case(text.substr(open + 1, close - open - 1));
        if (name == L"systemroot" || name == L"windir")
            expanded += windows;
        else if (name == L"systemdrive")
            expanded += windows.substr(0, 2);
        else
            return false;
        at = close + 1;
    }
    return true;
}

bool absolute_path(const std::wstring& path) {
    // Forms such as "etc", "\etc" or "C:etc" are refused because they depend on the current
    // directory or drive.
    if (path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' && path[2] == L'\\') return true;
    return path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\';
}

std::wstring hosts_folder() {
    RegKey key;
    const REGSAM view = IsWow64() ? KEY_WOW64_64KEY : 0;
    std::wstring value, expanded;
    // One failed step, be it a missing value, an unknown variable or a relative path, is enough to
    // fall back to the default folder.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, tcpip_parameters, 0, KEY_QUERY_VALUE | view, key.put()) == ERROR_SUCCESS &&
        read_registry_text(key.get(), L"DataBasePath", 32768, value) == ERROR_SUCCESS && !value.empty() &&
        expand_with_system_values(value, expanded) && absolute_path(expanded))
        return expanded;
    const std::wstring system = system_folder();
    return system.empty() ? std::wstring() : system + L"\\drivers\\etc";
}

HRESULT read_hosts_file(const std::wstring& path, std::string& bytes) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return HRESULT_FROM_WIN32(GetLastError());
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // The high half is widened before the shift, so high 1 and low 0 make 4 GiB and not 0. A file
    // of exactly 268,435,456 bytes is still read.
    if ((ULONGLONG{data.nFileSizeHigh} << 32 | data.nFileSizeLow) > largest_hosts_file) return E_OUTOFMEMORY;
    return read_file_content(path, FILE_ATTRIBUTE_NORMAL, bytes);
}

bool read_only_file(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// Why a read or write of the file failed, for the repair's answer.
void note_file_failure(HRESULT result, const std::wstring& path) {
    const DWORD error = HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result) : static_cast<DWORD>(result);
    note_system_failure(error, read_only_file(path));
}

}  // namespace

std::wstring hosts_file_path() {
    std::wstring folder = hosts_folder();
    if (folder.empty()) return {};
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return folder + L"\\hosts";
}

HRESULT replace_file_content(const std::wstring& path, const std::string& bytes) {
    const std::size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos) return E_INVALIDARG;
    const std::wstring folder = path.substr(0, slash);
    wchar_t temporary[MAX_PATH] = {};
    // GetTempFileNameW takes a folder of at most MAX_PATH - 14 characters, which is 246. The 0
    // makes it choose a free name and create the file, so a later failure has to delete it. Using
    // the target's own folder keeps both files on one volume, which ReplaceFileW requires.
    if (folder.size() > MAX_PATH - 14 || !GetTempFileNameW(folder.c_str(), L"hst", 0, temporary))
        return HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_FILENAME_EXCED_RANGE);
    HRESULT result = S_OK;
    {
        // The inner block ends the handle's life, opened without sharing, before ReplaceFileW
        // needs the file.
        UniqueHandle file(
            CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) result = HRESULT_FROM_WIN32(GetLastError());
        std::size_t done = 0;
        while (SUCCEEDED(result) && done < bytes.size()) {
            DWORD written = 0;
            // At most 1 MiB goes out per call: 2,500,000 bytes take 1,048,576, the same again and
            // then 402,848. After a shorter write the loop resumes from done.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
            if (!WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr) || written == 0)
                result = HRESULT_FROM_WIN32(GetLastError());
            done += written;
        }
        if (SUCCEEDED(result) && !FlushFileBuffers(file.get())) result = HRESULT_FROM_WIN32(GetLastError());
    }
    if (SUCCEEDED(result) &&
        !ReplaceFileW(path.c_str(), temporary, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        // Kept at once, since the MoveFileExW call below can overwrite the thread's last error.
        const DWORD error = GetLastError();
        // The file went away since it was read: the new one takes its name.
        if (error == ERROR_FILE_NOT_FOUND && MoveFileExW(temporary, path.c_str(), MOVEFILE_WRITE_THROUGH)) return S_OK;
        result = HRESULT_FROM_WIN32(error);
    }
    if (FAILED(result)) DeleteFileW(temporary);
    return result;
}

std::int32_t CheckFixHost::load() {
    const WowRedirectScope scope{SystemFilesSide{}};
    const std::wstring path = hosts_file_path();
    std::string bytes;
    const HRESULT read = path.empty() ? HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) : read_hosts_file(path, bytes);
    if (FAILED(read)) {
        note_file_failure(read, path);
        // Nothing stale is kept for a later fix.
        m_text.clear();
        m_path.clear();
        return CHECK_FAILED;
    }
    m_text.load(std::move(bytes));
    m_path = path;
    return CHECK_OK;
}

std::int32_t CheckFixHost::BeginCheck() { return load(); }

std::int32_t CheckFixHost::Check(ConfigEntry& entry) {
    if (!m_text.loaded()) return CHECK_FAILED;
    // A mapped name is the failure here; a name the text does not map passes.
    return m_text.maps(entry.text) ? CHECK_FAILED : CHECK_OK;
}

std::int32_t CheckFixHost::BeginFix() { return m_text.loaded() ? CHECK_OK : load(); }

std::int32_t CheckFixHost::Fix(ConfigEntry& entry) {
    if (!m_text.loaded()) return CHECK_FAILED;
    m_text.remove(entry.text);
    return CHECK_OK;
}

std::int32_t CheckFixHost::EndFix() {
    if (!m_text.loaded() || m_path.empty()) return CHECK_FAILED;
    const WowRedirectScope scope{SystemFilesSide{}};
    const HRESULT written = replace_file_content(m_path, m_text.file_bytes());
    if (SUCCEEDED(written)) return CHECK_OK;
    note_file_failure(written, m_path);
    return CHECK_FAILED;
}

}  // namespace Selvarine::Assistant
