#include "console/ConsoleOutput.h"

#include "base/win/TextConvert.h"

#include "base/win/Handles.h"

#include <windows.h>

#include <atomic>

namespace Selvarine::Assistant {
namespace {

std::atomic<bool> silenced{false};

HANDLE handle_of(Stream stream) { return GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE); }

}  // namespace

bool is_console(Stream stream) {
    DWORD mode = 0;
    // GetConsoleMode succeeds only for console handles, so its failure marks a file, a pipe or no
    // handle.
    return GetConsoleMode(handle_of(stream), &mode) != FALSE;
}

void silence_streams() { silenced = true; }

void write_text(Stream stream, const std::string& text) {
    if (silenced) return;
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
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - offset, 1u << 20));
        if (!WriteFile(handle, text.data() + offset, chunk, &written, nullptr) || written == 0) return;
        offset += written;
    }
}

unsigned long write_file_replacing(const std::wstring& path, const std::string& text) {
    const std::wstring partial = path + L"." + std::to_wstring(GetCurrentProcessId()) + L".partial";
    {
        UniqueHandle file(CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                      nullptr));
        if (!file.valid()) return GetLastError();
        std::size_t offset = 0;
        while (offset < text.size()) {
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - offset, 1u << 20));
            if (!WriteFile(file.get(), text.data() + offset, chunk, &written, nullptr) || written == 0) {
                const DWORD error = GetLastError();
                file.reset();
                DeleteFileW(partial.c_str());
                return error ? error : ERROR_WRITE_FAULT;
            }
            offset += written;
        }
        if (!FlushFileBuffers(file.get())) {
            const DWORD error = GetLastError();
            file.reset();
            DeleteFileW(partial.c_str());
            return error;
        }
    }
    if (!MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        DeleteFileW(partial.c_str());
        return error;
    }
    return 0;
}

}  // namespace Selvarine::Assistant
