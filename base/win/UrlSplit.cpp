#include "base/win/UrlSplit.h"

namespace Selvarine {

DWORD split_url(std::wstring_view url, const UrlLimits& limits, UrlParts& parts) {
    parts = UrlParts{};
    if (url.empty() || url.size() > MAXDWORD) return ERROR_WINHTTP_INVALID_URL;
    // Null pointers with nonzero lengths: the parts come back as places in the address.
    URL_COMPONENTS found{};
    found.dwStructSize = sizeof(found);
    found.dwSchemeLength = static_cast<DWORD>(-1);
    found.dwHostNameLength = static_cast<DWORD>(-1);
    found.dwUrlPathLength = static_cast<DWORD>(-1);
    found.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.data(), static_cast<DWORD>(url.size()), 0, &found)) {
        const DWORD error = GetLastError();
        return error ? error : ERROR_WINHTTP_INVALID_URL;
    }
    if (found.nScheme != INTERNET_SCHEME_HTTP && found.nScheme != INTERNET_SCHEME_HTTPS)
        return ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
    if (!found.lpszHostName || found.dwHostNameLength == 0) return ERROR_WINHTTP_INVALID_URL;
    const auto part = [](const wchar_t* at, DWORD length) {
        return at ? std::wstring_view(at, length) : std::wstring_view();
    };
    const std::wstring_view host = part(found.lpszHostName, found.dwHostNameLength);
    const std::wstring_view path = part(found.lpszUrlPath, found.dwUrlPathLength);
    const std::wstring_view extra = part(found.lpszExtraInfo, found.dwExtraInfoLength);
    if (host.size() > limits.host || path.size() > limits.path || extra.size() > limits.extra)
        return ERROR_INSUFFICIENT_BUFFER;
    parts.scheme = found.nScheme;
    parts.host = host;
    parts.port = found.nPort;
    parts.path = path;
    parts.extra = extra;
    return 0;
}

}  // namespace Selvarine
