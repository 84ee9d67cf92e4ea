// A web address split into what an HTTP client needs, by the system's own
// parser (WinHttpCrackUrl), for both of the program's HTTP clients. The parts
// are views into the address; nothing is copied or cut.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <string_view>

namespace Selvarine {

struct UrlParts {
    INTERNET_SCHEME scheme = 0;  // INTERNET_SCHEME_HTTP or INTERNET_SCHEME_HTTPS
    std::wstring_view host;
    INTERNET_PORT port = 0;  // the scheme's own when the address names none
    std::wstring_view path;
    std::wstring_view extra;  // the query and the fragment
};

// The longest parts a client takes (in UTF-16 units); each client names its own.
struct UrlLimits {
    std::size_t host;
    std::size_t path;
    std::size_t extra;
};

// 0, or a Win32 error: ERROR_WINHTTP_UNRECOGNIZED_SCHEME for an address that
// is not http: or https:, ERROR_WINHTTP_INVALID_URL when it has no host or
// cannot be parsed, ERROR_INSUFFICIENT_BUFFER when a part is longer than the
// client's limit (it is never cut). On failure the parts are empty.
[[nodiscard]] DWORD split_url(std::wstring_view url, const UrlLimits& limits, UrlParts& parts);

}  // namespace Selvarine
