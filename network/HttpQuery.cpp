#include "network/HttpQuery.h"

#include "network/ScriptHttpClient.h"
#include "network/ScriptHttpRules.h"

#include <algorithm>
#include <vector>

namespace Selvarine::Network {

// The extern declaration in the header gives this const array external linkage; without it the
// name would be local to this file.
const wchar_t http_query_agent[] = L"SelvarineHttpQuery/1.0";

std::wstring http_post_text(const std::wstring& url) {
    const PostTarget target = split_post_url(std::u16string(url.begin(), url.end()));
    if (!target.valid()) return {};
    const std::wstring host(target.host.begin(), target.host.end());
    const std::wstring path(target.path.begin(), target.path.end());

    CWinHttpSession session;
    if (session.Open(http_query_agent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                     0) != 0 ||
        require_modern_tls(session) != 0)
        return {};
    CWinHttpConnect connection;
    if (connection.Connect(session, host.c_str(), target.port) != 0) return {};
    CWinHttpRequest request;
    if (request.Open(connection, L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                     target.secure ? WINHTTP_FLAG_SECURE : 0) != 0)
        return {};
    // No cookie of the server goes back to it, not even on a redirect.
    const DWORD features = WINHTTP_DISABLE_COOKIES;
    if (request.SetOption(WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof(features)) != 0) return {};
    if (request.Send(WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) != 0 ||
        check_server_certificates(request, target.secure) != 0 || request.ReceiveResponse() != 0 ||
        check_server_certificates(request, target.secure) != 0 || request.StatusCode() == 0)
        return {};

    CappedBody body;
    std::vector<char> chunk;
    for (;;) {
        DWORD available = 0;
        if (request.QueryDataAvailable(&available) != 0) return {};
        if (available == 0) break;
        chunk.resize(std::min<DWORD>(available, 65536));
        DWORD read = 0;
        if (request.ReadData(chunk.data(), static_cast<DWORD>(chunk.size()), &read) != 0) return {};
        if (read == 0) break;
        if (!body.append(chunk.data(), read)) return {};
    }
    return decode_body(body.bytes(), true);
}

}  // namespace Selvarine::Network
