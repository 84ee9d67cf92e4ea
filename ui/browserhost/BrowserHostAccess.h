// Who may talk to the browser host. Any local program can reach a loopback
// port, and the address the host opens reaches places other programs of the
// user can read (the browser's command line and history, the address file).
// So the address carries a launch token good for one use within a short time;
// its answer sets the session's cookie and sends the browser on to the page's
// plain address. Every later request must carry that cookie, name exactly the
// host's address and port in Host, come from the page's own origin when it
// names one, and stay within the body limit. Anything else is answered 403 and
// runs nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace Selvarine::UI {

struct BrowserHostAccess {
    std::uint16_t port = 0;
    std::size_t max_body_bytes = 1024 * 1024;
};

struct IncomingRequest {
    std::string path;  // as sent, starting with "/"
    std::string host_header;
    std::optional<std::string> origin_header;
    std::optional<std::string> fetch_site_header;  // Sec-Fetch-Site
    std::optional<std::string> cookie_header;
    std::size_t body_bytes = 0;
};

// A fresh secret of 32 random bytes (256 bits) from the system's generator, in
// hex; empty when the generator fails (the host must not start then).
std::string make_access_token();

// One browser's session with the host at a time: one outstanding launch token,
// and the session of the newest launch. Its members may be called from any thread.
class BrowserHostSession {
public:
    using Clock = std::chrono::steady_clock;
    // Long enough for a browser started cold on a slow machine; as long as the
    // host waits for its first page.
    static constexpr std::chrono::seconds launch_validity{60};

    // A new launch token, valid from `now`; the one before it is void. Empty
    // when the generator fails.
    std::string new_launch(Clock::time_point now);
    // Spends the launch token: on success a new session replaces the one
    // before it, and its secret (for the cookie) is returned. A spent,
    // expired or wrong token gives nothing and leaves the session as it was.
    std::optional<std::string> redeem(const std::string& token, Clock::time_point now);
    // The cookie header carries the current session's secret under `name`.
    bool admits(const std::optional<std::string>& cookie_header, const std::string& name) const;

    // The cookie's name: one of this host's port, so that hosts of other runs
    // in the same browser keep theirs.
    static std::string cookie_name(std::uint16_t port);

private:
    mutable std::mutex m_lock;
    std::string m_launch_token;
    Clock::time_point m_launch_expires{};
    std::string m_session;
};

// The page's own origin: http://127.0.0.1:<port>
std::string own_origin(const BrowserHostAccess& access);
// The address the browser is sent to: http://127.0.0.1:<port>/launch/<token>
std::string launch_address(const BrowserHostAccess& access, const std::string& token);

enum class Admission {
    refused,
    launch,  // a launch request: the token is for BrowserHostSession::redeem
    page,    // a request of the session's page
};

// What the request is. For a launch, `launch_token` receives the token (its
// redemption decides); for the page, `resource` the path without "/" and
// query, e.g. "css/main.css".
Admission admit_request(const IncomingRequest& request, const BrowserHostAccess& access,
                        const BrowserHostSession& session, std::string* launch_token, std::string* resource);

}  // namespace Selvarine::UI
