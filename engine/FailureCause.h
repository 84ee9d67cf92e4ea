// Why a repair, an installation or a removal failed: a small code that goes
// from where the failure is known (a checker, the installer, the download)
// to the answer the page reads ({ ..., "cause" : "file_read_only"}), where
// the page and the console tool turn it into a line of text. A code, never
// text from the system, so that what the customer reads is ours.
#pragma once

#include <cstdint>
#include <string_view>

namespace Selvarine::Assistant {

enum class FailureCause : std::uint8_t {
    none,
    file_locked,            // another program holds the file open
    file_read_only,         // the file is marked read-only
    access_denied,          // the system refused the change
    needs_admin,            // refused, and this program runs without administrator rights
    download_failed,        // the download failed for another reason
    download_cut,           // the connection ended before the whole file arrived
    download_stalled,       // no data arrived for the download's limit
    certificate_refused,    // the server's certificate was refused
    server_error,           // the server answered with an error status (the number)
    server_unreachable,     // no connection to the server
    cancelled,              // the download or installation was cancelled
    digest_mismatch,        // the downloaded installer is not the one the configuration pins
    installer_missing,      // the configuration names no installer for it
    installer_not_pinned,   // a signed configuration gives no digest for the installer
    installer_not_started,  // the installer could not be started
    still_missing,          // the installer ran, but the item is still not found
    uninstaller_missing,    // no uninstaller for it: none configured, or its registration is gone
    still_installed,        // the uninstaller ran, but the item is still found
    declined,               // the customer declined the change
    not_possible,           // this cannot be done on this computer
    system_error,           // another error of the system (the number)
};

// The cause and its number (the HTTP status of server_error, the system's
// error of system_error; 0 otherwise).
struct FailureNote {
    FailureCause cause = FailureCause::none;
    std::int32_t number = 0;
};

// The code's name in answers and reports ("file_read_only"); "" for none.
std::string_view failure_cause_name(FailureCause cause);
// Whether the cause's text says a number.
bool failure_cause_has_number(FailureCause cause);

// The cause of a system error code from a file or registry call (Win32
// numbering); system_error with the number for one without a cause of its own.
// `read_only`: the file the call wrote to carries the read-only attribute.
FailureNote failure_of_system_error(std::uint32_t error, bool read_only = false);

// The failure noted last on this thread since the last take_failure. The
// engine's commands take it around a repair; the code that knows why a step
// failed notes it. Later notes replace earlier ones: the last failure before
// the answer is the one that decided it.
void note_failure(FailureNote note);
inline void note_failure(FailureCause cause, std::int32_t number = 0) { note_failure(FailureNote{cause, number}); }
void note_system_failure(std::uint32_t error, bool read_only = false);
FailureNote take_failure();
// Whether a failure was noted since the last take_failure (it stays noted).
bool failure_noted();

}  // namespace Selvarine::Assistant
