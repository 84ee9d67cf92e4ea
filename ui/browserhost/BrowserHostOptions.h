// The page shown in a real browser over loopback HTTP: the same IBSDialog and
// the same bridge as the browser control, for systems where that control
// cannot show the page. Only the browser that used the run's launch address
// reaches it (see BrowserHostAccess.h).
#pragma once

#include "ui/bridge/IBSDialog.h"

#include <functional>
#include <string>

namespace Selvarine::UI {

struct BrowserHostOptions {
    // Where the page's launch address is written for automation (an
    // administrator's choice); empty: nowhere.
    std::wstring address_file;
    // Open the address in the default browser.
    bool launch_browser = true;
    // An HTML file served as the page instead of the page resource (tests).
    std::wstring page_file;
    // Asked before the host ends the program because its page has gone: false
    // while the program must not end (an installation, an update, a box of
    // its own); the host asks again until it may. None: it may always.
    std::function<bool()> may_end_now;
};

// Null when the record is missing or its size is not 64, or when the host
// cannot listen or get a token.
[[nodiscard]] IBSDialog* create_browser_host(const DialogCreateParams* params, const BrowserHostOptions& options);

}  // namespace Selvarine::UI
