// The second transport: the same GET through libcurl, with a browser's
// User-Agent and none of the WinHTTP layer's proxy or connection logic. The
// library's global state belongs to the process-wide agent (HttpAgent.h).
#pragma once

#include "network/Download.h"

#include <windows.h>

#include <string>

namespace Selvarine::Network {

// GET into body (appended to); 6-second connect and transfer limits. The body
// of an error page is a success. S_OK or E_FAIL.
[[nodiscard]] HRESULT httpGetCurl(const std::string& url, std::string& body);

// GET into the file at path (truncated first). No byte for stall_limit_ms
// (connecting or receiving) fails it; there is no limit on the whole time.
// callback (may be null) gets Progress events, then Finished or HttpError
// with the curl code.
[[nodiscard]] HRESULT httpGetFileCurl(const std::string& url, const std::string& path, DownloadEventCallback callback,
                                      void* user, std::uint32_t stall_limit_ms = download_stall_limit_ms);

// For an HTTPS address, a TLS handshake with its server under the transfers'
// rules (the system's roots, the certificate rule, TLS 1.2 or newer) and
// nothing sent after it: true when it completed. True for any other scheme.
[[nodiscard]] bool https_handshake_passes(const std::string& url);

// Initialises the library once for the process (SSL and Windows sockets); the
// agent does it, and so does any transfer made without one.
void ensure_curl_initialised();

}  // namespace Selvarine::Network
