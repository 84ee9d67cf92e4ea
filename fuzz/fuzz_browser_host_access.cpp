// Any request a local program could send to the browser host, as its
// admission sees it (one field a line: path, Host, Origin, Sec-Fetch-Site,
// body length; an Origin or Sec-Fetch-Site line that is "-" means the header
// is absent): only a request with the run's token, the host's own Host and no
// foreign origin is let in, and then only with the path after the token.
#include "ui/browserhost/BrowserHostAccess.h"
#include "FuzzInput.h"

using namespace Selvarine::UI;
using namespace Selvarine::Fuzzing;

namespace {
const char kToken[] = "5d1c0e7a9b3f42861c0d7e5f3a2b1c4d5e6f708192a3b4c5d6e7f8091a2b3c4d";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> fields = fields_of(data, size, 5);
    BrowserHostAccess access;
    access.token = kToken;
    access.port = 49731;
    access.max_body_bytes = 4096;
    IncomingRequest request;
    request.path = fields[0];
    request.host_header = fields[1];
    if (fields[2] != "-") request.origin_header = fields[2];
    if (fields[3] != "-") request.fetch_site_header = fields[3];
    request.body_bytes = std::strtoull(fields[4].c_str(), nullptr, 10);

    std::string resource = "untouched";
    if (!request_allowed(request, access, &resource)) return 0;
    const std::string prefix = std::string("/") + kToken + "/";
    require(request.path.compare(0, prefix.size(), prefix) == 0);
    require(request.host_header == "127.0.0.1:49731");
    require(!request.origin_header || *request.origin_header == "http://127.0.0.1:49731");
    require(request.body_bytes <= access.max_body_bytes);
    require(resource.find('?') == std::string::npos);
    require(request.path.compare(prefix.size(), resource.size(), resource) == 0);
    return 0;
}
