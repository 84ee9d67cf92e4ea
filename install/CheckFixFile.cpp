#include "install/CheckFixFile.h"

#include "base/win/Handles.h"
#include "base/win/TextConvert.h"
#include "checkfix/FileChecks.h"
#include "checkfix/WowRedirectScope.h"
#include "install/ItemInstall.h"
#include "install/ItemUninstall.h"
#include "network/HttpAgent.h"
#include "system/ProcessUtilities.h"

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

}  // namespace

HRESULT replace_file(const std::wstring& source, const std::wstring& target) {
    if (!file_exists(source)) return E_FAIL;
    if (file_exists(target) && !DeleteFileW(target.c_str())) {
        // In use: step it aside, or leave the whole move to the next restart.
        const std::wstring old = target + L".old";
        DeleteFileW(old.c_str());
        if (!MoveFileExW(target.c_str(), old.c_str(), 0)) {
            if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING))
                return last_error_result();
            return 1;
        }
        MoveFileExW(old.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
    if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return last_error_result();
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
    const std::wstring download = path + L".download";
    std::uintptr_t parameter = 0;
    const Network::DownloadProgressCallback callback = entry_progress_callback(entry, &parameter);
    if (!DeleteFileW(download.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return CHECK_FAILED;
    if (FAILED(Network::GetHttpFile(utf8_to_wide(url), download, callback, parameter)) || !file_exists(download)) {
        DeleteFileW(download.c_str());
        return CHECK_FAILED;
    }
    {
        // Nobody writes to the replacement between its test and its move
        // (delete sharing lets the move itself through).
        UniqueHandle held(CreateFileW(download.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!held || check_file_conformance(entry, download) != CHECK_OK) {
            held.reset();
            DeleteFileW(download.c_str());
            return CHECK_FAILED;
        }
        // Within the assistant's own update, what replaces a file is run
        // after the restart: it must come from the program's own publisher.
        if (!update_publisher_allows(download)) {
            held.reset();
            DeleteFileW(download.c_str());
            // The page shows the refusal as a failed download.
            if (callback) {
                const std::wstring wide_url = utf8_to_wide(url);
                const Network::DownloadProgress record{0, 0, 0, false, wide_url.c_str(), download.c_str(), parameter};
                callback(&record);
            }
            return CHECK_FAILED;
        }
        if (FAILED(replace_file(download, path))) {
            held.reset();
            DeleteFileW(download.c_str());
            return CHECK_FAILED;
        }
    }
    return CHECK_OK;
}

}  // namespace Selvarine::Assistant
