/*
 * Writes UTF-8 text to the standard streams, choosing the path on each call by whether the stream
 * is a console. Failures are dropped silently, so callers never learn of lost output.
 */
#include "console/ConsoleOutput.h"

#include "base/win/TextConvert.h"

#include <windows.h>

namespace Selvarine::Assistant {
namespace {

HANDLE handle_of(Stream stream) { return GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE); }

}  // namespace

bool is_console(Stream stream) {
    DWORD mode = 0;
    // GetConsoleMode succeeds only for console handles, so its failure marks a file, a pipe or no
    // handle.
    return GetConsoleMode(handle_of(stream), &mode) != FALSE;
}

void write_text(Stream stream, const std::string& text) {
    const HANDLE handle = handle_of(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return;
    if (is_console(stream)) {
        const std::wstring wide = utf8_to_wide(text);
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    std::size_t offset = 0;
    while (offset < text.size()) {
        DWORD written = 0;
        // At most 1 MiB per call: 2.5 MiB takes at least three writes. A short write resumes at
        // `offset`, and a write of zero bytes ends the loop instead of repeating forever.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - offset, 1u << 20));
        if (!WriteFile(handle, text.data() + offset, chunk, &written, nullptr) || written == 0) return;
        offset += written;
    }
}

}  // namespace Selvarine::Assistant
