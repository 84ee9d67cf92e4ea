// Who may talk to the browser host. Any local program can reach a loopback
// port, so every request must carry the run's secret token (the first path
// segment), name exactly the host's address and port in Host, come from the
// page's own origin when it names one, and stay within the body limit.
// Anything else is answered 403 and runs nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Selvarine::UI {

struct BrowserHostAccess {
    std::string token;  // lower-case hexadecimal
    std::uint16_t port = 0;
    std::size_t max_body_bytes = 1024 * 1024;
};

struct IncomingRequest {
    std::string path;  // as sent, starting with "/"
    std::string host_header;
    std::optional<std::string> origin_header;
    std::optional<std::string> fetch_site_header;  // Sec-Fetch-Site
    std::size_t body_bytes = 0;
};

// A fresh token of 32 random bytes (256 bits) from the system's generator, in hex;
// empty when the generator fails (the host must not start then).
std::string make_access_token();

// The address of the page for the browser: http://127.0.0.1:<port>/<token>/<page>
std::string page_address(const BrowserHostAccess& access, const std::string& page);

// The request may run. On success `resource` receives the path after the
// token segment (without query), e.g. "css/main.css".
bool request_allowed(const IncomingRequest& request, const BrowserHostAccess& access, std::string* resource);

}  // namespace Selvarine::UI
