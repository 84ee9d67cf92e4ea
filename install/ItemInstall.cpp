#include "install/ItemInstall.h"

#include "base/FeatureSwitches.h"
#include "base/Text.h"
#include "base/win/Handles.h"
#include "base/win/Logging.h"
#include "base/win/TextConvert.h"
#include "checkfix/FileChecks.h"
#include "commands/PageService.h"
#include "engine/CheckRoutines.h"
#include "engine/CheckerFactory.h"
#include "engine/EngineRoutines.h"
#include "engine/FailureCause.h"
#include "install/InstallRules.h"
#include "install/UpdatePublisher.h"
#include "network/HttpAgent.h"
#include "system/ProcessStart.h"
#include "system/ProcessUtilities.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace Selvarine::Assistant {
namespace {

std::wstring program_folder() {
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A length equal to the buffer size means the path was cut off, so it counts as a failure.
    if (length == 0 || length >= buffer.size()) return {};
    std::wstring path(buffer.data(), length);
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// A program of the system folder by its full path; empty when there is none.
std::wstring system_program_path(const wchar_t* name) {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    return std::wstring(folder, length) + L"\\" + name;
}

bool is_plain_directory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A junction or symbolic link is refused although it has the directory attribute, because
    // files written through it would land in another place.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Open for reading with read sharing only: nobody can change, rename or
// delete the file while we hold it.
UniqueHandle open_held(const std::wstring& path) {
    return UniqueHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool has_digest(const ConfigEntry& entry) {
    // A digest attribute that is present but empty counts as not given, here and in
    // passes_verification.
    return !entry.attributes.get("md5").empty() || !entry.attributes.get("sha1").empty() ||
           !entry.attributes.get("sm3").empty();
}

// The installer verification: a file at the path whose every given digest matches.
bool passes_verification(const ConfigEntry& entry, const std::wstring& path) {
    if (!file_exists(path)) return false;
    static const std::pair<const char*, int> digests[] = {{"md5", 1}, {"sha1", 2}, {"sm3", 3}};
    for (const auto& [name, algorithm] : digests) {
        const std::string demanded(entry.attributes.get(name));
        if (!demanded.empty() && file_digest_hex(path, algorithm) != ascii_lowered(demanded)) return false;
    }
    return true;
}

void report_refusal(Network::DownloadProgressCallback callback, std::uintptr_t parameter, const std::wstring& url,
                    const std::wstring& path) {
    if (!callback) return;
    const Network::DownloadProgress record{0, 0, 0, false, url.c_str(), path.c_str(), parameter, 0};
    callback(&record);
}

// The running program's publisher while its own update runs (nothing
// otherwise); used under installation_lock only.
struct UpdatePublisherRule {
    bool active = false;
    Publisher publisher;
};
UpdatePublisherRule& update_publisher_rule() {
    static UpdatePublisherRule rule;
    return rule;
}

std::mutex& callbacks_lock() {
    static std::mutex lock;
    return lock;
}
std::vector<Network::DownloadProgressCallback>& known_callbacks() {
    // The caller must hold callbacks_lock while it uses the returned reference, since push_back
    // may move the elements.
    static std::vector<Network::DownloadProgressCallback> callbacks{&install_progress};
    return callbacks;
}

struct ItemInstallationState {
    std::mutex lock;
    bool running = false;
    Network::DownloadCancel cancel{false};
};
ItemInstallationState& item_installation_state() {
    static ItemInstallationState state;
    return state;
}

}  // namespace

bool cancel_item_installation() {
    ItemInstallationState& state = item_installation_state();
    std::lock_guard<std::mutex> hold(state.lock);
    if (state.running) state.cancel = true;
    return state.running;
}

void begin_item_installation() {
    ItemInstallationState& state = item_installation_state();
    std::lock_guard<std::mutex> hold(state.lock);
    state.running = true;
    state.cancel = false;
}

void end_item_installation() {
    ItemInstallationState& state = item_installation_state();
    std::lock_guard<std::mutex> hold(state.lock);
    state.running = false;
    state.cancel = false;
}

const Network::DownloadCancel& item_installation_cancel() { return item_installation_state().cancel; }
bool item_installation_cancelled() { return item_installation_state().cancel.load(); }

FailureNote download_failure_note(const Network::DownloadOutcome& outcome) {
    using Network::DownloadFailure;
    switch (outcome.failure) {
    case DownloadFailure::server_status:
        return {FailureCause::server_error, outcome.status};
    case DownloadFailure::certificate:
        return {FailureCause::certificate_refused, 0};
    case DownloadFailure::cut:
        return {FailureCause::download_cut, 0};
    case DownloadFailure::stalled:
        return {FailureCause::download_stalled, 0};
    case DownloadFailure::cancelled:
        return {FailureCause::cancelled, 0};
    case DownloadFailure::unreachable:
        return {FailureCause::server_unreachable, 0};
    default:
        return {FailureCause::download_failed, 0};
    }
}

std::mutex& installation_lock() {
    static std::mutex lock;
    return lock;
}

void require_update_publisher(std::vector<std::string> running_publisher, bool running_signed) {
    update_publisher_rule().active = true;
    update_publisher_rule().publisher =
        running_signed ? Publisher(std::move(running_publisher)) : Publisher(std::nullopt);
}

void end_update_publisher() { update_publisher_rule() = UpdatePublisherRule{}; }

bool update_publisher_allows(const std::wstring& path) {
    if (!update_publisher_rule().active) return true;
    std::string why;
    if (update_may_run(update_publisher_rule().publisher, path, &why)) return true;
    debug_printf("update: %s is refused: %s", wide_to_utf8(path).c_str(), why.c_str());
    return false;
}

void allow_progress_callback(Network::DownloadProgressCallback callback) {
    std::lock_guard<std::mutex> hold(callbacks_lock());
    auto& callbacks = known_callbacks();
    // install_item comes here on each run, so without this test the list would grow with
    // duplicates. Entries are not removed again.
    if (std::find(callbacks.begin(), callbacks.end(), callback) == callbacks.end()) callbacks.push_back(callback);
}

void set_entry_progress(ConfigEntry& entry, Network::DownloadProgressCallback callback, std::uintptr_t parameter) {
    // Attributes hold text, so the address and the parameter are stored as decimal numbers, which
    // entry_progress_callback parses back.
    entry.attributes.set("<downloadnotify>", std::to_string(reinterpret_cast<std::uintptr_t>(callback)));
    entry.attributes.set("<para>", std::to_string(parameter));
}

Network::DownloadProgressCallback entry_progress_callback(const ConfigEntry& entry, std::uintptr_t* parameter) {
    *parameter =
        static_cast<std::uintptr_t>(std::strtoull(std::string(entry.attributes.get("<para>")).c_str(), nullptr, 10));
    const auto address = static_cast<std::uintptr_t>(
        std::strtoull(std::string(entry.attributes.get("<downloadnotify>")).c_str(), nullptr, 10));
    if (address == 0) return nullptr;
    std::lock_guard<std::mutex> hold(callbacks_lock());
    for (Network::DownloadProgressCallback callback : known_callbacks())
        if (reinterpret_cast<std::uintptr_t>(callback) == address) return callback;
    return nullptr;
}

std::wstring download_folder() {
    // Beside the program whatever the switch says: a folder in the user's
    // temporary folder stays the user's (its parent is theirs to rename and
    // replace), so the elevated program never downloads there.
    const std::wstring program = program_folder();
    if (program.empty()) return {};
    const std::wstring folder = program + L"\\Download";
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return {};
    return is_plain_directory(folder) ? folder : std::wstring();
}

std::wstring download_folder_path(const std::string& url) {
    // The name is settled first, so a URL that gives none does not cause a folder to be created.
    const auto name = safe_installer_name(url);
    if (!name) return {};
    const std::wstring folder = download_folder();
    if (folder.empty()) return {};
    return folder + L"\\" + utf8_to_wide(*name);
}

std::int32_t ItemInstall::Check(ConfigEntry&) { return CHECK_OK; }

std::int32_t ItemInstall::Fix(ConfigEntry& entry) {
    const auto document = current_config();
    if (!document) return CHECK_FAILED;
    const std::string url = resolve_config_url(*document, entry.text);
    const bool pinned = has_digest(entry);
    if (url.empty()) {
        note_failure(FailureCause::installer_missing);
        return CHECK_FAILED;
    }
    // A document accepted through the bank's signature must pin what it runs.
    if (!pinned && document->signature_verified) {
        note_failure(FailureCause::installer_not_pinned);
        return CHECK_FAILED;
    }
    const std::wstring local = download_folder_path(url);
    if (local.empty()) {
        note_failure(FailureCause::not_possible);
        return CHECK_FAILED;
    }
    std::uintptr_t parameter = 0;
    const Network::DownloadProgressCallback callback = entry_progress_callback(entry, &parameter);
    const std::wstring wide_url = utf8_to_wide(url);

    // A copy already there is run only when it is pinned by a digest and
    // passes it; it stays held from the test until the installer has run.
    UniqueHandle held;
    if (pinned) {
        held = open_held(local);
        if (held && !passes_verification(entry, local)) held.reset();
    }
    if (!held) {
        if (item_installation_cancelled()) return CHECK_FAILED;
        // Downloaded under another name and moved into place only when
        // complete, so a broken download never leaves a file to reuse.
        const std::wstring partial = local + L".download";
        if (!DeleteFileW(partial.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
            note_system_failure(GetLastError());
            return CHECK_FAILED;
        }
        Network::DownloadOutcome outcome;
        const HRESULT result =
            Network::GetHttpFile(wide_url, partial, callback, parameter, &outcome, &item_installation_cancel());
        if (FAILED(result) || item_installation_cancelled() || !file_exists(partial)) {
            note_failure(item_installation_cancelled() ? FailureNote{FailureCause::cancelled, 0}
                                                       : download_failure_note(outcome));
            DeleteFileW(partial.c_str());
            return CHECK_FAILED;
        }
        if (!MoveFileExW(partial.c_str(), local.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            note_system_failure(GetLastError());
            DeleteFileW(partial.c_str());
            return CHECK_FAILED;
        }
        held = open_held(local);
        if (!held || !passes_verification(entry, local)) {
            if (held)
                note_failure(FailureCause::digest_mismatch);
            else
                note_system_failure(GetLastError());
            held.reset();
            DeleteFileW(local.c_str());
            report_refusal(callback, parameter, wide_url, local);
            return CHECK_FAILED;
        }
    }

    // Cancelled meanwhile: nothing more of this installation starts.
    if (item_installation_cancelled()) {
        held.reset();
        if (!pinned) DeleteFileW(local.c_str());
        return CHECK_FAILED;
    }

    // The assistant's own update: whatever the digests say, a signed
    // assistant runs only what its own publisher signed.
    if (!update_publisher_allows(local)) {
        note_failure(FailureCause::not_possible);
        held.reset();
        DeleteFileW(local.c_str());
        report_refusal(callback, parameter, wide_url, local);
        return CHECK_FAILED;
    }

    const std::string quoted = "\"" + wide_to_utf8(local) + "\"";
    const std::string command(entry.attributes.get("command"));
    std::string line;
    if (!command.empty()) {
        line = installer_command_line(command, quoted);
    } else {
        // Started as a program, never through the shell: a verified file
        // that is a document must not open a viewer as administrator. A
        // package is what the shell would hand to Windows Installer: the
        // system folder's msiexec, by its full path.
        const std::string parameters(entry.attributes.get("parameter"));
        if (is_installer_package(wide_to_utf8(local))) {
            const std::wstring installer = system_program_path(L"msiexec.exe");
            if (installer.empty()) {
                note_failure(FailureCause::installer_not_started);
                return CHECK_FAILED;
            }
            line = package_command_line("\"" + wide_to_utf8(installer) + "\"", quoted, parameters);
        } else {
            line = parameters.empty() ? quoted : quoted + " " + parameters;
        }
    }
    // Ran means started; its exit code says nothing (the detection afterwards does).
    const bool started = run_command_line(utf8_to_wide(line), false, true, false).started;
    // Only a copy pinned by a digest may serve a later repair; any other is
    // fetched afresh every time, so it goes once it has run.
    if (!pinned) {
        held.reset();
        DeleteFileW(local.c_str());
    }
    if (!started) {
        note_failure(FailureCause::installer_not_started);
        report_refusal(callback, parameter, wide_url, local);
        return CHECK_FAILED;
    }
    return CHECK_OK;
}

void install_progress(const Network::DownloadProgress* progress) {
    static ProgressThrottle throttle(true);
    if (!progress) return;
    // A download that waits says so once a second, whatever its percent.
    if (progress->idle_seconds > 0) {
        page_service().run_page_function(
            u"setProgress", {ScriptValue::from_int(progress->idle_seconds), ScriptValue::from_bool(progress->ok),
                             ScriptValue::from_int(current_install_index()), ScriptValue::from_int(progress->percent)});
        return;
    }
    const auto percent = throttle.pass(progress->percent);
    if (!percent) return;
    page_service().run_page_function(
        u"setProgress", {ScriptValue::from_bool(progress->ok), ScriptValue::from_int(current_install_index()),
                         ScriptValue::from_int(*percent)});
}

std::int32_t install_item(ConfigItem& item, Network::DownloadProgressCallback callback, std::uintptr_t parameter) {
    allow_progress_callback(callback);
    if (!item.installers.empty()) {
        bool ran = false;
        if (const auto installer = get_checker("install")) {
            for (ConfigEntry& entry : item.installers) {
                if (item_installation_cancelled()) break;
                if (installer->Check(entry) != CHECK_OK) continue;
                set_entry_progress(entry, callback, parameter);
                if (installer->Fix(entry) == CHECK_OK) ran = true;
            }
        }
        // Repairing the detect entries after no installer ran would only fake
        // the installation (writing the very registry value the detection demands).
        if (item_installation_cancelled()) {
            note_failure(FailureCause::cancelled);
            return CHECK_FAILED;
        }
        if (!ran) return CHECK_FAILED;
        // One ran: what an earlier one met is not why the item would still be missing.
        take_failure();
    }
    for (ConfigEntry& entry : item.detects) {
        if (item_installation_cancelled()) return CHECK_FAILED;
        const std::string_view type = entry.attributes.get("dtype");
        const auto checker = get_checker(type);
        if (!checker) continue;
        const EntryList one{&entry};
        std::int32_t result = run_check(*checker, one, true);
        if (result == CHECK_OK) continue;
        if (type == "file") set_entry_progress(entry, callback, parameter);
        result = run_fix(*checker, one);
        if (result != CHECK_OK) {
            // The installers ran and left it missing, unless the repair said why.
            if (!item.installers.empty() && !failure_noted()) note_failure(FailureCause::still_missing);
            return result;
        }
    }
    return CHECK_OK;
}

}  // namespace Selvarine::Assistant
