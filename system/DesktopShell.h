// Opening a document or web address as the desktop user: through the desktop
// shell's own dispatch object, so that the shell of the logged-on user (not
// this elevated process) starts the program that opens it.
#pragma once

#include <windows.h>

#include <string>

namespace Selvarine::Assistant {

// S_OK when the desktop shell took the request; a failure (and nothing
// started) when there is no desktop shell or it refuses. COM must be
// initialised on the calling thread.
[[nodiscard]] HRESULT shell_open_as_desktop_user(const std::wstring& file);

}  // namespace Selvarine::Assistant
