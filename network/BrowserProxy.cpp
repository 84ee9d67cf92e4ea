/*
 * Reads the current user's Internet Explorer proxy settings and puts a proxy on WinHTTP handles.
 * There are two ways to set one: a fixed proxy by name, or the answer a proxy script gives for one
 * URL. The strings WinHTTP allocates on the way are owned here and freed before each function
 * returns.
 */
#include "network/BrowserProxy.h"

#include "base/win/Handles.h"

namespace Selvarine::Network {

bool read_browser_proxy_settings(BrowserProxySettings& settings) {
    settings = {};
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return false;
    // The strings are the caller's to free, with GlobalFree.
    UniqueGlobalArray<wchar_t> auto_config(config.lpszAutoConfigUrl), fixed(config.lpszProxy),
        bypass(config.lpszProxyBypass);
    // The copies are taken while the owners above still hold the strings; a null string leaves its
    // field empty.
    if (config.lpszAutoConfigUrl) settings.auto_config_url = config.lpszAutoConfigUrl;
    if (config.lpszProxy) settings.proxy = config.lpszProxy;
    if (config.lpszProxyBypass) settings.bypass = config.lpszProxyBypass;
    return true;
}

DWORD set_named_proxy(CWinHttp& handle, const std::wstring& proxy, const std::wstring& bypass) {
    // WINHTTP_PROXY_INFO takes pointers to writable text, so these copies supply it and live until
    // SetOption has returned.
    std::wstring proxy_text = proxy;
    std::wstring bypass_text = bypass;
    WINHTTP_PROXY_INFO info{};
    info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info.lpszProxy = proxy_text.data();
    info.lpszProxyBypass = bypass_text.empty() ? nullptr : bypass_text.data();
    return handle.SetOption(WINHTTP_OPTION_PROXY, &info, sizeof(info));
}

DWORD set_proxy_from_script(CWinHttpSession& session, CWinHttpRequest& request, const std::wstring& url,
                            const std::wstring& script_url, bool auto_detect) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    // The two flag fields go together: the detect type may be set only along with the auto-detect
    // flag and must be zero without it.
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL | (auto_detect ? WINHTTP_AUTOPROXY_AUTO_DETECT : 0);
    options.dwAutoDetectFlags = auto_detect ? WINHTTP_AUTO_DETECT_TYPE_DHCP : 0;
    options.lpszAutoConfigUrl = script_url.c_str();
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO proxy{};
    DWORD error = session.GetProxyForUrl(url.c_str(), &options, &proxy);
    if (error != 0 && auto_detect) {
        // Where detection fails without trying the script (Wine answers 87),
        // the script alone is asked.
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.dwAutoDetectFlags = 0;
        error = session.GetProxyForUrl(url.c_str(), &options, &proxy);
    }
    if (error != 0) return error;
    // Owned before SetOption runs, so the strings last through the call and are freed whether or
    // not it succeeds.
    UniqueGlobalArray<wchar_t> proxy_text(proxy.lpszProxy), bypass_text(proxy.lpszProxyBypass);
    return request.SetOption(WINHTTP_OPTION_PROXY, &proxy, sizeof(proxy));
}

}  // namespace Selvarine::Network
