// The WinINet calls of the network checks, in a file of their own: WinINet's
// header and WinHTTP's (which the handle owners include) cannot meet in one file.
#pragma once

#include <string>

namespace Selvarine::Network {

// InternetGetConnectedState's answer.
bool internet_connected_state();
// InternetCheckConnectionW with a forced connection.
bool internet_check_connection(const std::wstring& url);
// The default connection's flags include a fixed proxy or a proxy script.
bool default_connection_uses_proxy();
// Frees a string WinINet allocated for the caller (through the handle owners).
void free_internet_text(void* text);

}  // namespace Selvarine::Network
