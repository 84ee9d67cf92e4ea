// The one call that makes the browser control, replaceable by tests. Wine's
// control is made but never loads a document, so a test puts a control of its
// own behind this call to reach the dialog's COM site and external object.
#pragma once

#include <windows.h>
#include <oleidl.h>

#include <string>

namespace Selvarine::UI {

// Fills `control` with a new browser control holding one reference.
using BrowserControlMaker = HRESULT (*)(IOleObject** control);

// Dialogs made from now on get their control from `maker` (null: the real
// WebBrowser control). Returns the maker it replaces. UI thread only.
BrowserControlMaker set_browser_control_maker(BrowserControlMaker maker);

// The control of the current maker.
[[nodiscard]] HRESULT make_browser_control(IOleObject** control);

// What opens a new window's address (NewWindow3): the desktop user's browser.
// Replaceable by tests, since under Wine that start has no shell to take the
// desktop user from. Returns the opener it replaces (null: the real start). UI thread only.
using NewWindowOpener = HRESULT (*)(const std::wstring& url);
NewWindowOpener set_new_window_opener(NewWindowOpener opener);

}  // namespace Selvarine::UI
