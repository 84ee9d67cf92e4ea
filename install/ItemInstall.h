// Item installation: the installer checker ("install"), the routine that
// installs an item (its installers, then the repair of its detect entries),
// and the progress callback that drives the page's progress bar.
#pragma once

#include "config/ConfigDocument.h"
#include "engine/FailureCause.h"
#include "engine/ICheckFix.h"
#include "network/Download.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace Selvarine::Assistant {

// Fetches an installer into the download folder (unless a copy there passes
// its digests), verifies it and runs it, waiting for its end. Fix answers
// CHECK_OK once the installer ran, whatever its exit code, and CHECK_FAILED
// when nothing ran. A copy pinned by a digest stays for a later repair; an
// unpinned one is deleted once it has run.
class ItemInstall : public ICheckFix {
public:
    std::int32_t Check(ConfigEntry& entry) override;
    std::int32_t Fix(ConfigEntry& entry) override;
};

// The cause of a failed download, for the repair's answer.
FailureNote download_failure_note(const Network::DownloadOutcome& outcome);

// The folder installers (and file replacements) are saved in: "Download"
// beside the program, which only administrators can write where the program
// is installed as it must be. Created when missing; empty when it cannot be
// made. The switch download_beside_program no longer chooses the user's
// temporary folder.
std::wstring download_folder();
// The local path of an installer URL inside that folder; empty when the URL
// gives no safe file name or there is no folder.
std::wstring download_folder_path(const std::string& url);

// Runs the item's installers and then repairs its detect entries; CHECK_OK
// when every detect entry conforms afterwards, else the first one's failure.
// An item with installers none of which ran (not fetched, refused by its
// digests, not started) fails at once, its detect entries left alone.
std::int32_t install_item(ConfigItem& item, Network::DownloadProgressCallback callback, std::uintptr_t parameter);

// Reports a download's progress for current_install_index, throttled.
void install_progress(const Network::DownloadProgress* progress);

// The page's cancel of an item's installation. While one runs (between
// begin_item_installation and end_item_installation, under installation_lock)
// cancel_item_installation raises its cancel and answers true: its download
// ends at once, and nothing of it that has not started yet (another
// installer, the repair of its detect entries) runs. An installer already
// running is not stopped. At any other time it answers false and does nothing.
bool cancel_item_installation();
void begin_item_installation();
void end_item_installation();
// The cancel of the installation running now (never raised outside one).
const Network::DownloadCancel& item_installation_cancel();
bool item_installation_cancelled();

// Held by whoever installs (an item or the assistant's own update): they
// share the checkers, current_install_index and the download folder. The
// UI thread only ever tries it.
std::mutex& installation_lock();

// While the assistant's own update runs (under installation_lock), an
// installer runs only when it may replace the running program: signed by the
// program's own publisher where the program is signed (UpdatePublisher.h),
// whose signer the update reads before anything moves the program's file.
void require_update_publisher(std::vector<std::string> running_publisher, bool running_signed);
void end_update_publisher();
// Whether a downloaded file may be run or put in place by what installs now:
// always outside the assistant's own update; within it, by the rule above
// (a refusal goes to the debugger output).
bool update_publisher_allows(const std::wstring& path);

// A progress callback may be named in an entry's reserved attributes only
// when it is one of the program's own.
void allow_progress_callback(Network::DownloadProgressCallback callback);
// The callback and parameter of an entry's reserved attributes (null when absent or unknown).
Network::DownloadProgressCallback entry_progress_callback(const ConfigEntry& entry, std::uintptr_t* parameter);
// Writes the reserved attributes.
void set_entry_progress(ConfigEntry& entry, Network::DownloadProgressCallback callback, std::uintptr_t parameter);

}  // namespace Selvarine::Assistant
