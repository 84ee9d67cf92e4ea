// The "file" checker: a file must exist with the version and digests its
// entry demands; the repair downloads the entry's `remote` replacement,
// verifies it against those demands and moves it over the file, even over a
// file in use.
#pragma once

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

// Moves source over target: 0 at once; 1 when the move is left to the next
// restart (the target can be neither deleted nor renamed); a negative HRESULT
// on failure. A target that cannot be deleted but renamed goes aside as
// target + ".old", which is deleted at the next restart.
[[nodiscard]] HRESULT replace_file(const std::wstring& source, const std::wstring& target);

}  // namespace Selvarine::Assistant
