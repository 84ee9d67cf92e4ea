#include "network/checks/InternetState.h"

#include "network/checks/NetworkCheckRules.h"

#include <windows.h>
#include <wininet.h>

namespace Selvarine::Network {

bool internet_connected_state() {
    DWORD flags = 0;
    return InternetGetConnectedState(&flags, 0) != FALSE;
}

bool internet_check_connection(const std::wstring& url) {
    return InternetCheckConnectionW(url.c_str(), FLAG_ICC_FORCE_CONNECTION, 0) != FALSE;
}

bool default_connection_uses_proxy() {
    INTERNET_PER_CONN_OPTIONW options[5] = {};
    options[0].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
    options[1].dwOption = INTERNET_PER_CONN_AUTODISCOVERY_FLAGS;
    options[2].dwOption = INTERNET_PER_CONN_FLAGS;
    options[3].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    options[4].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    INTERNET_PER_CONN_OPTION_LISTW list{};
    list.dwSize = sizeof(list);
    list.pszConnection = nullptr;  // the default (LAN) connection
    list.dwOptionCount = 5;
    list.pOptions = options;
    DWORD size = sizeof(list);
    if (!InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size)) return false;
    for (int i : {0, 3, 4}) free_internet_text(options[i].Value.pszValue);
    return connection_flags_name_a_proxy(options[2].Value.dwValue);
}

}  // namespace Selvarine::Network
