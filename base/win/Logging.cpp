/*
 * Appends time-stamped lines to a log file and sends formatted trace text to the debugger. The log
 * file is opened by the first line written, and its handle is then shared by later calls under one
 * lock. The trace path uses neither the file nor the lock.
 */
#include "base/win/Logging.h"

#include "base/LogFormat.h"
#include "base/win/WinApplication.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace Selvarine::Assistant {
namespace {

// Guards log_file and is held across all the writes that make up one line.
std::mutex log_lock;
HANDLE log_file = INVALID_HANDLE_VALUE;  // kept open until the process ends

std::wstring log_file_path() {
    const std::wstring folder = executable_folder();
    // An empty path makes the caller give up; joining an empty folder would name a file in the
    // drive's root.
    return folder.empty() ? std::wstring() : folder + L"\\Log.log";
}

bool write_all(const char* data, std::size_t size) {
    DWORD written = 0;
    // A short write counts as a failure.
    return WriteFile(log_file, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
}

}  // namespace

bool write_log_line(const std::string& text) {
    std::lock_guard<std::mutex> guard(log_lock);
    if (log_file == INVALID_HANDLE_VALUE) {
        const std::wstring path = log_file_path();
        if (path.empty()) return false;
        log_file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (log_file == INVALID_HANDLE_VALUE) return false;
        // OPEN_ALWAYS leaves the position at 0, so without this move new lines would overwrite the
        // old ones.
        SetFilePointer(log_file, 0, nullptr, FILE_END);
    }
    SYSTEMTIME now;
    GetLocalTime(&now);
    const std::string prefix = log_line_prefix(GetCurrentProcessId(), {now.wYear, now.wMonth, now.wDay, now.wHour,
                                                                       now.wMinute, now.wSecond, now.wMilliseconds});
    write_all(prefix.data(), prefix.size());
    // The text ends at its first zero, which is not written.
    const std::size_t length = text.find('\0') == std::string::npos ? text.size() : text.find('\0');
    // For the five bytes "ab", zero, "cd", length is 2 and only "ab" is written.
    if (!write_all(text.data(), length)) return false;
    write_all("\r\n", 2);
    return FlushFileBuffers(log_file) != FALSE;
}

void debug_printf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string line = format_trace_line(trace_buffer_size, format, arguments);
    va_end(arguments);
    OutputDebugStringA(line.c_str());
}

}  // namespace Selvarine::Assistant
