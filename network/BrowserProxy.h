// The user's browser proxy settings, as WinHTTP reads them, and putting them on
// WinHTTP handles: shared by the program's agent and the page's requests.
#pragma once

#include "network/WinHttp.h"

#include <string>

namespace Selvarine::Network {

struct BrowserProxySettings {
    std::wstring auto_config_url;  // the proxy script's address
    std::wstring proxy;            // a fixed proxy
    std::wstring bypass;           // its bypass list
};

// False when the settings cannot be read (then all three stay empty).
bool read_browser_proxy_settings(BrowserProxySettings& settings);

// Sets a named proxy on a session or a request (no bypass list when empty).
DWORD set_named_proxy(CWinHttp& handle, const std::wstring& proxy, const std::wstring& bypass);

// Asks the session what the proxy script at script_url answers for url and sets
// it on the request; with auto_detect the system's proxy discovery by DHCP is
// tried as well. A Win32 error when no answer was set.
DWORD set_proxy_from_script(CWinHttpSession& session, CWinHttpRequest& request, const std::wstring& url,
                            const std::wstring& script_url, bool auto_detect);

}  // namespace Selvarine::Network
