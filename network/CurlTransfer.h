// The second transport: the same GET through libcurl, with a browser's
// User-Agent and none of the WinHTTP layer's proxy or connection logic. The
// library's global state belongs to the process-wide agent (HttpAgent.h).
#pragma once

#include "network/Download.h"

#include <windows.h>

#include <string>

namespace Selvarine::Network {

// GET into body (appended to), at most `limit` bytes of it; 6-second connect
// and transfer limits. S_OK; an error status fails with http_status_result
// (HttpAgent.h), a body beyond the limit with body_too_large_result, anything
// else with E_FAIL.
[[nodiscard]] HRESULT httpGetCurl(const std::string& url, std::string& body, std::size_t limit = default_body_limit);

// GET into the file at path (truncated first). No byte for stall_limit_ms
// (connecting or receiving) fails it; there is no limit on the whole time.
// callback (may be null) gets Progress events as bytes arrive, Waiting about
// once a second while none do, then Finished or HttpError with the curl code.
// Raising `cancel` ends it within about a second: E_ABORT, no event, no file.
[[nodiscard]] HRESULT httpGetFileCurl(const std::string& url, const std::string& path, DownloadEventCallback callback,
                                      void* user, std::uint32_t stall_limit_ms = download_stall_limit_ms,
                                      const DownloadCancel* cancel = nullptr);

// For an HTTPS address, a TLS handshake with its server under the transfers'
// rules (the system's roots, the certificate rule, TLS 1.2 or newer) and
// nothing sent after it: true when it completed. True for any other scheme.
[[nodiscard]] bool https_handshake_passes(const std::string& url);

// Initialises the library once for the process (SSL and Windows sockets); the
// agent does it, and so does any transfer made without one.
void ensure_curl_initialised();

}  // namespace Selvarine::Network
