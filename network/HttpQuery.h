// The query behind "http_post": one POST without body, content type, cookie or
// credentials, straight to the server (no proxy), on a session of its own.
#pragma once

#include <string>

namespace Selvarine::Network {

// The agent string of these queries.
extern const wchar_t http_query_agent[];

// The response body decoded from UTF-8 once a status code was read; the empty
// string when the URL does not split into host and path, or the exchange
// failed (a body past the answer limit included).
std::wstring http_post_text(const std::wstring& url);

}  // namespace Selvarine::Network
