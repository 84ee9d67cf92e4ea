#include "install/CheckFixFile.h"

#include "base/win/Handles.h"
#include "base/win/TextConvert.h"
#include "checkfix/FileChecks.h"
#include "checkfix/WowRedirectScope.h"
#include "install/ItemInstall.h"
#include "install/ItemUninstall.h"
#include "network/HttpAgent.h"
#include "system/ProcessUtilities.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace Selvarine::Assistant {
namespace {

HRESULT last_error_result() {
    const DWORD error = GetLastError();
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

bool has_digest(const ConfigEntry& entry) {
    return !entry.attributes.get("md5").empty() || !entry.attributes.get("sha1").empty() ||
           !entry.attributes.get("sm3").empty();
}

// The file's path: its variables come from the system only, never from the
// user's environment, and it fits the room of a path.
std::wstring entry_path(const ConfigEntry& entry) {
    const std::wstring path = expand_system_variables(utf8_to_wide(entry.text));
    return path.size() < MAX_PATH ? path : std::wstring();
}

// Renames the open file to the path, over a file there.
bool rename_held(HANDLE source, const std::wstring& target) {
    std::vector<BYTE> buffer(offsetof(FILE_RENAME_INFO, FileName) + (target.size() + 1) * sizeof(wchar_t), 0);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, target.c_str(), target.size() * sizeof(wchar_t));
    return SetFileInformationByHandle(source, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != FALSE;
}

}  // namespace

UniqueHandle hold_replacement(const std::wstring& path) {
    return UniqueHandle(CreateFileW(path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

HRESULT replace_file(HANDLE source, const std::wstring& source_path, const std::wstring& target) {
    if (!source || source == INVALID_HANDLE_VALUE) return E_INVALIDARG;
    if (rename_held(source, target)) return 0;
    const DWORD refused = GetLastError();
    if (!file_exists(target) || (refused != ERROR_ACCESS_DENIED && refused != ERROR_SHARING_VIOLATION))
        return HRESULT_FROM_WIN32(refused);
    // In use: step it aside, or leave the whole move to the next restart
    // (from the admin-only folder, where nobody else can change the file).
    const std::wstring old = target + L".old";
    DeleteFileW(old.c_str());
    if (!MoveFileExW(target.c_str(), old.c_str(), 0)) {
        if (!MoveFileExW(source_path.c_str(), target.c_str(), MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING))
            return last_error_result();
        return 1;
    }
    if (!rename_held(source, target)) {
        const HRESULT failure = last_error_result();
        MoveFileExW(old.c_str(), target.c_str(), 0);  // the old file back in its place
        return failure;
    }
    MoveFileExW(old.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    return 0;
}

std::int32_t CheckFixFile::Check(ConfigEntry& entry) {
    const WowRedirectScope scope(entry);
    const std::wstring path = entry_path(entry);
    if (path.empty()) return CHECK_FAILED;
    return check_file_conformance(entry, path);
}

std::int32_t CheckFixFile::Fix(ConfigEntry& entry) {
    const auto document = current_config();
    if (!document) return CHECK_FAILED;
    const std::string url = resolve_config_url(*document, std::string(entry.attributes.get("remote")));
    if (url.empty()) return CHECK_ERROR;
    // A document accepted through the bank's signature must pin what it puts down.
    if (document->signature_verified && !has_digest(entry)) return CHECK_FAILED;
    const WowRedirectScope scope(entry);
    const std::wstring path = entry_path(entry);
    if (path.empty()) return CHECK_FAILED;
    // Downloaded into the program's own folder, which only administrators
    // can write, never beside the target, whose folder may be anyone's.
    const std::wstring folder = download_folder();
    const std::size_t slash = path.find_last_of(L"\\/");
    if (folder.empty() || slash == std::wstring::npos) return CHECK_FAILED;
    const std::wstring download = folder + L"\\" + path.substr(slash + 1) + L".download";
    std::uintptr_t parameter = 0;
    const Network::DownloadProgressCallback callback = entry_progress_callback(entry, &parameter);
    if (!DeleteFileW(download.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return CHECK_FAILED;
    Network::DownloadOutcome outcome;
    if (FAILED(Network::GetHttpFile(utf8_to_wide(url), download, callback, parameter, &outcome,
                                    &item_installation_cancel())) ||
        item_installation_cancelled() || !file_exists(download)) {
        note_failure(item_installation_cancelled() ? FailureNote{FailureCause::cancelled, 0}
                                                   : download_failure_note(outcome));
        DeleteFileW(download.c_str());
        return CHECK_FAILED;
    }
    // Within the assistant's own update, what replaces a file is run
    // after the restart: it must come from the program's own publisher. The
    // system's verifier reads the file by its path, which the hold below would
    // refuse; the download folder is the administrators' alone meanwhile.
    if (!update_publisher_allows(download)) {
        DeleteFileW(download.c_str());
        // The page shows the refusal as a failed download.
        if (callback) {
            const std::wstring wide_url = utf8_to_wide(url);
            const Network::DownloadProgress record{0, 0, 0, false, wide_url.c_str(), download.c_str(), parameter, 0};
            callback(&record);
        }
        return CHECK_FAILED;
    }
    // Held from its test to its move, without write or delete sharing: what
    // was verified is what is moved, by this handle.
    UniqueHandle held = hold_replacement(download);
    if (!held || check_held_file_conformance(entry, held.get(), download) != CHECK_OK) {
        held.reset();
        DeleteFileW(download.c_str());
        return CHECK_FAILED;
    }
    const HRESULT replaced = replace_file(held.get(), download, path);
    held.reset();
    if (FAILED(replaced)) {
        DeleteFileW(download.c_str());
        return CHECK_FAILED;
    }
    return CHECK_OK;
}

}  // namespace Selvarine::Assistant
