#include "install/SelfUpdate.h"

#include "base/win/Logging.h"
#include "base/win/WinApplication.h"
#include "commands/Commands.h"
#include "commands/CommandTable.h"
#include "engine/CheckRoutines.h"
#include "engine/EngineRoutines.h"
#include "install/InstallRules.h"
#include "install/ItemInstall.h"
#include "install/UpdatePublisher.h"
#include "resources/resource.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <optional>
#include <thread>

#include <windows.h>

namespace Selvarine::Assistant {
namespace {

// Set by check_update before the thread starts and cleared by the thread as its last step, so it
// also covers the time spent waiting for the lock.
std::atomic<bool> update_thread_running{false};

void say_update_running(PageService& host) {
    host.show_box(HostText::resource(IDS_UPDATE_RUNNING), HostText::resource(IDS_UPDATE_FOUND), BoxKind::information,
                  BoxOwner::none);
}

// Whether one of the update's installers is a Windows Installer package.
bool has_package_installer(const ConfigItem& app_info) {
    for (const ConfigEntry& entry : app_info.installers) {
        const auto name = safe_installer_name(std::string(entry.text));
        if (name && is_installer_package(*name)) return true;
    }
    return false;
}

bool path_exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Windows Installer replaces a file in use only once Windows restarts. While
// a package of the update runs, the running program's file stands aside (a
// running program may be renamed, not deleted), so that the package writes
// the new version in its place; when none arrived, the file steps back.
class RunningFileAside {
public:
    RunningFileAside() : m_path(module_file_path(nullptr)), m_aside(m_path + L".old") {
        if (m_path.empty()) return;
        // An earlier update's: its program ended before this one started.
        DeleteFileW(m_aside.c_str());
        m_moved = MoveFileExW(m_path.c_str(), m_aside.c_str(), 0) != FALSE;
    }
    ~RunningFileAside() {
        if (!m_moved) return;
        if (path_exists(m_path)) {
            MoveFileExW(m_aside.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        } else if (!MoveFileExW(m_aside.c_str(), m_path.c_str(), 0)) {
            debug_printf("update: the program's file could not be put back in its place");
        }
    }
    RunningFileAside(const RunningFileAside&) = delete;
    RunningFileAside& operator=(const RunningFileAside&) = delete;

private:
    std::wstring m_path;
    std::wstring m_aside;
    bool m_moved = false;
};

ScriptValue check_update_code(CommandContext& context, const ScriptArgs& args) {
    // Only a boolean true announces; a missing argument or one of another type counts as false.
    check_update(context, args.a1.is(ScriptType::boolean) && args.a1.truthy_bool());
    return {};
}

}  // namespace

UpdateOffer update_offer(const ConfigItem& app_info) {
    UpdateOffer offer;
    // The detection works on a copy of the entries, which leaves the const app_info untouched.
    std::vector<ConfigEntry> detects = app_info.detects.to_vector();
    offer.available = check_by_dtype(entry_list(detects), true) != CHECK_OK;
    std::string imperative(app_info.attributes.get("imperative"));
    std::transform(imperative.begin(), imperative.end(), imperative.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // The text was lowered above, so "TRUE" and "1" both make the update mandatory, and any other
    // text leaves it optional.
    offer.mandatory = imperative == "true" || imperative == "1";
    return offer;
}

bool self_update_running() { return update_thread_running.load(); }

void check_update(PageService& host, bool announce) {
    // A running update is announced even when announce is false, unlike an installation that holds
    // the lock below.
    if (update_thread_running.load()) {
        say_update_running(host);
        return;
    }
    const auto document = current_config();
    if (!document) return;
    // Declared outside the block so that the lock is released before any box opens; otherwise an
    // open box would hold up installations.
    UpdateOffer offer;
    {
        // The UI thread never waits for an installation: it only tries.
        std::unique_lock<std::mutex> hold(installation_lock(), std::try_to_lock);
        if (!hold.owns_lock()) {
            if (announce) say_update_running(host);
            return;
        }
        offer = update_offer(document->app_info);
    }
    if (!offer.available) {
        if (announce)
            host.show_box(HostText::resource(IDS_UPDATE_LATEST), HostText::resource(IDS_UPDATE_NOT_NEEDED),
                          BoxKind::information, BoxOwner::none);
        return;
    }
    // A mandatory update is only announced and then goes ahead, while an optional one needs a yes.
    if (offer.mandatory) {
        host.show_box(HostText::resource(IDS_UPDATE_MANDATORY), HostText::resource(IDS_UPDATE_FOUND),
                      BoxKind::information, BoxOwner::none);
    } else if (host.ask_yes_no(HostText::resource(IDS_UPDATE_OPTIONAL), HostText::resource(IDS_UPDATE_FOUND),
                               HostText::resource(IDS_UPDATE_NOW),
                               HostText::resource(IDS_UPDATE_LATER)) != YesNo::yes) {
        return;
    }
    // Another check may have started one while the box was open.
    bool expected = false;
    // Testing and setting happen in one step, so of two checks that get this far only one starts a
    // thread.
    if (!update_thread_running.compare_exchange_strong(expected, true)) {
        say_update_running(host);
        return;
    }
    try {
        // std::thread copies app_info, so the detached thread does not depend on the document
        // staying alive.
        std::thread(&run_self_update, document->app_info).detach();
    } catch (...) {
        // If the thread cannot be created, nothing else would clear the flag, and later checks
        // would report a running update until the program ends.
        update_thread_running = false;
    }
}

void run_self_update(ConfigItem app_info) {
    bool current = false;
    {
        std::lock_guard<std::mutex> hold(installation_lock());
        set_current_install_index(-1);
        // Who published the running program, read while its file is in its place.
        const Publisher own = signer_chain(module_file_path(nullptr));
        require_update_publisher(own.value_or(std::vector<std::string>{}), own.has_value());
        std::optional<RunningFileAside> aside;
        if (has_package_installer(app_info)) aside.emplace();
        // Restarted only into an assistant its own detection finds current:
        // install_item passes over detect entries without a checker, and a
        // restart into a version that still wants the update would repeat forever.
        current = install_item(app_info, &update_progress, 0) == CHECK_OK && !update_offer(app_info).available;
        end_update_publisher();
    }
    if (current) page_service().restart();
    update_thread_running = false;
}

void update_progress(const Network::DownloadProgress* progress) {
    // Kept apart from the throttle in install_progress, so neither disturbs the other's last
    // percent. With false, negative values pass unchanged: after 50, a report of -1 goes out as
    // -1.
    static ProgressThrottle throttle(false);
    if (!progress) return;
    const auto percent = throttle.pass(progress->percent);
    if (!percent) return;
    page_service().run_page_function(u"setProgress", {ScriptValue::from_bool(progress->ok), ScriptValue::from_int(-1),
                                                       ScriptValue::from_int(*percent)});
}

void register_self_update_command() {
    // Lets entry_progress_callback recognise update_progress; the later call from install_item
    // finds it already listed.
    allow_progress_callback(&update_progress);
    set_command_function(cmd_check_update, &check_update_code);
}

}  // namespace Selvarine::Assistant
