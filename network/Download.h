// What a download tells its caller as it goes, on either transport.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Selvarine::Network {

// A file download that receives no byte for this long fails (on either
// transport); tests pass shorter limits.
constexpr std::uint32_t download_stall_limit_ms = 60000;

// The most a GET into memory keeps unless its caller gives a limit of its own.
constexpr std::size_t default_body_limit = 8 * 1024 * 1024;

// From now on every file download fails: those running stop at their next
// block or progress report, new ones fail at once. For the end of the program.
void cancel_downloads();
bool downloads_cancelled();

enum class DownloadEvent : int {
    Failed = 0,     // first: result code, second: total
    HttpError = 1,  // first: HTTP status (or the curl code), second: total
    Progress = 2,   // first: received, second: total
    Finished = 3,   // first: received, second: total
    Waiting = 4,    // first: milliseconds since the last byte (or the start), second: total
};

// Raised by whoever started a download to end it: the transfer stops within
// about a second, whatever it waits for, and removes what it wrote.
using DownloadCancel = std::atomic<bool>;

// How often a download that receives nothing says so (a Waiting event).
constexpr std::uint32_t download_waiting_report_ms = 1000;

// The raw event callback of a download; for Progress a zero answer cancels.
using DownloadEventCallback = int (*)(void* context, DownloadEvent event, std::int64_t first, std::int64_t second);

// One report to the caller of GetHttpFile, valid during the call only.
struct DownloadProgress {
    std::int64_t received;      // 0 for failure and HTTP-error reports
    std::int64_t total;         // 0 when unknown
    std::int32_t percent;       // received * 100 / total, truncated; 0 when total is 0 or not ok
    bool ok;                    // true for progress and finished reports
    const wchar_t* url;         // the URL as given
    const wchar_t* path;        // the destination as given
    std::uintptr_t user;        // the caller's value, unchanged
    std::int32_t idle_seconds;  // whole seconds without a byte (a waiting report), else 0
};

using DownloadProgressCallback = void (*)(const DownloadProgress* progress);

// Why a file download failed, as far as its transports told.
enum class DownloadFailure : int {
    none,
    server_status,  // the server answered with an error status
    certificate,    // the server's certificate was refused
    cut,            // the connection ended before the whole file arrived
    stalled,        // no byte for the stall limit
    cancelled,      // cancel_downloads, or a progress answer that cancels
    unreachable,    // no connection to the server (name, refused, proxy)
    other,          // anything else (the local file, the library)
};
struct DownloadOutcome {
    DownloadFailure failure = DownloadFailure::none;
    std::int32_t status = 0;  // the HTTP status of server_status
};

// What GetHttpFile hands to either transport as the event context.
struct DownloadContext {
    const wchar_t* url;
    const wchar_t* path;
    DownloadProgressCallback callback;
    std::uintptr_t user;
    // What the last progress event said, for the waiting reports.
    std::int64_t received = 0;
    std::int32_t percent = 0;
    DownloadOutcome* outcome = nullptr;  // where the adapter notes a failure's event
};

// Turns an event into a DownloadProgress for the caller's callback (and a
// failure into the context's outcome); never cancels.
int download_event_adapter(void* context, DownloadEvent event, std::int64_t first, std::int64_t second);

}  // namespace Selvarine::Network
