// Any request a local program could send to the browser host, as its
// admission sees it (one field a line: path, Host, Origin, Sec-Fetch-Site,
// Cookie, body length; an Origin, Sec-Fetch-Site or Cookie line that is "-"
// means the header is absent). "@LAUNCH@" in the path and "@SESSION@" in the
// cookie stand for this run's launch token and session secret, which are
// random. Only a request with the host's own Host, no foreign origin or site
// and a body within the limit is let in: as a launch (its token then decides,
// once), or as the page of the session whose cookie it carries.
#include "ui/browserhost/BrowserHostAccess.h"
#include "FuzzInput.h"

using namespace Selvarine::UI;
using namespace Selvarine::Fuzzing;

namespace {

std::string replaced(std::string text, const std::string& placeholder, const std::string& value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> fields = fields_of(data, size, 6);
    BrowserHostAccess access;
    access.port = 49731;
    access.max_body_bytes = 4096;
    BrowserHostSession session;
    const auto now = BrowserHostSession::Clock::now();
    const std::string first = session.new_launch(now);
    require(!first.empty());
    const std::optional<std::string> secret = session.redeem(first, now);
    require(secret.has_value());
    require(!session.redeem(first, now));  // a launch token is good once
    const std::string launch = session.new_launch(now);

    IncomingRequest request;
    request.path = replaced(fields[0], "@LAUNCH@", launch);
    request.host_header = fields[1];
    if (fields[2] != "-") request.origin_header = fields[2];
    if (fields[3] != "-") request.fetch_site_header = fields[3];
    if (fields[4] != "-") request.cookie_header = replaced(fields[4], "@SESSION@", *secret);
    request.body_bytes = std::strtoull(fields[5].c_str(), nullptr, 10);

    std::string token = "untouched", resource = "untouched";
    const Admission admission = admit_request(request, access, session, &token, &resource);
    if (admission == Admission::refused) return 0;
    // Whatever is let in came from the host's own page, within the limit.
    require(request.host_header == "127.0.0.1:49731");
    require(!request.origin_header || *request.origin_header == "http://127.0.0.1:49731");
    require(!request.fetch_site_header || *request.fetch_site_header == "same-origin" ||
            *request.fetch_site_header == "none");
    require(request.body_bytes <= access.max_body_bytes);
    if (admission == Admission::launch) {
        require(request.path.compare(0, 8, "/launch/") == 0);
        // Only this run's launch token opens a session, and only once.
        const bool opened = session.redeem(token, now).has_value();
        require(opened == (token == launch));
        if (opened) require(!session.redeem(token, now));
        return 0;
    }
    // The page: the session's cookie was there, and the resource is the path's.
    require(session.admits(request.cookie_header, BrowserHostSession::cookie_name(access.port)));
    require(resource.find('?') == std::string::npos);
    require(request.path.compare(1, resource.size(), resource) == 0);
    return 0;
}
