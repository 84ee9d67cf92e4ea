// The "file" checker: a file must exist with the version and digests its
// entry demands; the repair downloads the entry's `remote` replacement,
// verifies it against those demands and moves it over the file, even over a
// file in use. The replacement is downloaded into the program's own download
// folder and held, unshared, from its test until it is moved.
#pragma once

#include "base/win/Handles.h"
#include "engine/ICheckFix.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace Selvarine::Assistant {

class CheckFixFile : public ICheckFix {
public:
    // check_file_conformance of the expanded path: CHECK_FAILED missing,
    // CHECK_OUTDATED wrong version or digest, CHECK_OK conforms.
    std::int32_t Check(ConfigEntry& entry) override;
    // CHECK_ERROR without `remote`; CHECK_FAILED when the download fails, the
    // replacement does not conform, or it cannot be moved; CHECK_OK once it
    // is in place or will be at the next restart.
    std::int32_t Fix(ConfigEntry& entry) override;
};

// Opens a downloaded replacement as the repair holds it from its test to its
// move: read and delete access for this program, read sharing only, so that
// nobody else can write, rename or delete it meanwhile. A link is not followed.
UniqueHandle hold_replacement(const std::wstring& path);

// Moves the open file `source` (opened with DELETE access; `source_path` is
// where it is) over target, by its handle: 0 at once; 1 when the move is left
// to the next restart (the target can be neither replaced nor renamed); a
// negative HRESULT on failure (another volume among them). A target in use
// that can be renamed goes aside as target + ".old", deleted at the next restart.
[[nodiscard]] HRESULT replace_file(HANDLE source, const std::wstring& source_path, const std::wstring& target);

}  // namespace Selvarine::Assistant
