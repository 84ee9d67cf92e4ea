// Launch primitives and the lookups they need.
#pragma once

#include <windows.h>

#include <string>

namespace Selvarine::Assistant {

// Starts a file through the shell; the exit code when waiting for a process
// that was started, otherwise -1.
int execute_file(const std::wstring& file, const std::wstring& parameters, bool hidden, bool wait);
// Full path of iexplore.exe, or empty.
std::wstring find_ie_path();
// Internet Explorer on a web page, as the desktop user, the address as one
// argument. S_OK, E_FAIL when the start failed (nothing is started elevated),
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) without a browser, E_INVALIDARG for
// anything but an http or https address.
[[nodiscard]] HRESULT open_url_as_desktop_user(const std::wstring& url);
// A running process has that executable file name (letter case ignored).
bool is_process_running(const std::wstring& executable_name);
// True when the file has a version resource; copies its fixed block when asked.
bool read_file_version(const std::wstring& path, VS_FIXEDFILEINFO* block);
// The bank client's recorded path, or empty.
std::wstring read_client_path();
// The Program Files folder as the system knows it (never the environment's); empty when unknown.
std::wstring program_files_folder();
// The path names something that is not a directory.
bool file_exists(const std::wstring& path);

}  // namespace Selvarine::Assistant
