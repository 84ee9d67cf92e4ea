// Any proxy text and bypass list from the user's browser settings (first line
// the proxy, the rest the bypass list), for both schemes: curl is given one
// address of an HTTP proxy or none, never a list or a socket of another kind.
#include "network/CurlProxy.h"
#include "FuzzInput.h"

using namespace Selvarine::Network;
using namespace Selvarine::Fuzzing;

namespace {
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> fields = fields_of(data, size, 2);
    for (const char* scheme : {"http", "https"}) {
        const CurlProxy proxy = curl_proxy_for(scheme, fields[0], fields[1]);
        require(proxy.proxy.find_first_of("; \t") == std::string::npos);
        require(proxy.proxy.size() <= fields[0].size());
        const std::string kind = lower(proxy.proxy.substr(0, proxy.proxy.find("://")));
        if (proxy.proxy.find("://") != std::string::npos) require(kind == "http" || kind == "https");
        require(proxy.no_proxy.find_first_of("; \t") == std::string::npos);
        if (proxy.proxy.empty()) require(proxy.no_proxy.empty());
    }
    return 0;
}
