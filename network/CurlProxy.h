// The proxy the curl path uses: the one of the user's browser settings, as
// WinHTTP would use it, never one from the environment.
#pragma once

#include <string>

namespace Selvarine::Network {

struct CurlProxy {
    std::string proxy;     // empty: no proxy at all
    std::string no_proxy;  // hosts reached directly, comma-separated
};

// From the browser's fixed proxy text ("host:port", or per scheme
// "http=host:port;https=host:port") and its bypass list ("a;b;<local>"), for
// an address of scheme "http" or "https".
CurlProxy curl_proxy_for(const std::string& scheme, const std::string& proxy_text, const std::string& bypass_text);

}  // namespace Selvarine::Network
