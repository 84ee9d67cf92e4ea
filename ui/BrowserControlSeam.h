// The one call that makes the browser control, replaceable by tests. Wine's
// control is made but never loads a document, so a test puts a control of its
// own behind this call to reach the dialog's COM site and external object.
#pragma once

#include <windows.h>
#include <oleidl.h>

namespace Selvarine::UI {

// Fills `control` with a new browser control holding one reference.
using BrowserControlMaker = HRESULT (*)(IOleObject** control);

// Dialogs made from now on get their control from `maker` (null: the real
// WebBrowser control). Returns the maker it replaces. UI thread only.
BrowserControlMaker set_browser_control_maker(BrowserControlMaker maker);

// The control of the current maker.
[[nodiscard]] HRESULT make_browser_control(IOleObject** control);

}  // namespace Selvarine::UI
