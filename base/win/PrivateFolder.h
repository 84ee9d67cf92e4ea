// Folders and files of the elevated program below a folder the user owns
// (the user's local application data): only administrators and the system
// may open them, at high integrity, and no link or junction the user planted
// is followed.
#pragma once

#include <windows.h>

#include <string>

namespace Selvarine {

// The descriptor given to such a folder: a protected access list for
// administrators and the system only, and a high mandatory label that lower
// processes can neither write nor read through.
extern const wchar_t private_folder_descriptor[];

// Makes the folder, or takes over one that is there: a reparse point (link,
// junction) is refused with HRESULT_FROM_WIN32(ERROR_REPARSE_TAG_INVALID);
// an existing folder gets the descriptor, owner included.
[[nodiscard]] HRESULT make_private_folder(const std::wstring& path);

// Writes a new file of these bytes; whatever had the name before (a file or a
// link) is removed first, never opened through.
[[nodiscard]] HRESULT write_private_file(const std::wstring& path, const std::string& bytes);

}  // namespace Selvarine
