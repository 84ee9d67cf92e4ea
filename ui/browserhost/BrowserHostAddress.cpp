// Publishing the page's launch address: the address file for automation where
// an administrator names one, and the default browser when the options ask for it.
#include "ui/browserhost/BrowserHost.h"

#include "base/win/Logging.h"
#include "base/win/PrivateFolder.h"
#include "base/win/Result.h"
#include "base/win/TextConvert.h"
#include "system/DesktopShell.h"

namespace Selvarine::UI {

bool BrowserHost::publish_address() {
    const std::string token = m_session.new_launch(BrowserHostSession::Clock::now());
    if (token.empty()) return false;
    const std::string address = launch_address(m_access, token);
    {
        // The browser it opens gets the time a first page gets.
        std::lock_guard<std::mutex> hold(m_events_lock);
        m_launch_tick = GetTickCount();
        m_awaiting_page = true;
    }
    // Only where an administrator named a file: any program of the user could
    // read one in the user's folders before the browser spends the token.
    if (!m_options.address_file.empty()) {
        const HRESULT written = write_private_file(m_options.address_file, address + "\r\n");
        if (SUCCEEDED(written))
            m_address_file = m_options.address_file;
        else
            LOG_FAILURE("writing the address file", written);
    }
    if (m_options.launch_browser) {
        // The desktop user's browser, through the desktop shell: a browser
        // started by this process would run every page with its rights.
        const HRESULT opened = Assistant::shell_open_as_desktop_user(utf8_to_wide(address));
        if (FAILED(opened)) LOG_FAILURE("opening the default browser as the desktop user", opened);
    }
    Assistant::debug_printf("browser host: listening on 127.0.0.1:%u", static_cast<unsigned>(m_access.port));
    return true;
}

}  // namespace Selvarine::UI
