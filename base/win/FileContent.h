// Whole-file reads and writes with HRESULT-style results.
#pragma once

#include <windows.h>

#include <string>

namespace Selvarine::Assistant {

// Opens an existing file for reading (read sharing) and reads it whole; a file
// of more than `limit` bytes is not read (HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)).
[[nodiscard]] HRESULT read_file_content(const std::wstring& path, DWORD attributes, std::string& bytes,
                                        std::size_t limit = 0x7FFFFFFF);
// Creates or truncates the file (read sharing) and writes the bytes.
[[nodiscard]] HRESULT write_file_content(const std::wstring& path, const std::string& bytes, DWORD attributes);

}  // namespace Selvarine::Assistant
