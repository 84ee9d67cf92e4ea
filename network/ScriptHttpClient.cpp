#include "network/ScriptHttpClient.h"

#include "base/win/Logging.h"
#include "network/BrowserProxy.h"

#include <algorithm>
#include <vector>

namespace Selvarine::Network {

using Assistant::debug_printf;

namespace {

// Counts the first try too, so there are at most two repeats.
constexpr int max_attempts = 3;
constexpr DWORD host_capacity = 260;
constexpr DWORD path_capacity = 1300;
constexpr DWORD read_chunk = 65536;

// Works because wchar_t has 16 bits on Windows. The view borrows the characters, so the string
// must outlive it and stay unchanged.
std::u16string_view u16_view(const std::wstring& text) {
    return std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size());
}

std::wstring wide_from(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

// Converts in two calls, the first only measuring the length. Empty input returns early because
// MultiByteToWideChar rejects a size of 0, and the upper bound exists because it takes the size as
// an int.
std::wstring convert(UINT code_page, DWORD flags, const std::string& bytes) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return {};
    const int size = static_cast<int>(bytes.size());
    const int length = MultiByteToWideChar(code_page, flags, bytes.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    if (MultiByteToWideChar(code_page, flags, bytes.data(), size, text.data(), length) != length) return {};
    return text;
}

}  // namespace

std::wstring decode_body(const std::string& bytes, bool utf8) {
    return utf8 ? convert(CP_UTF8, 0, bytes) : convert(CP_ACP, MB_PRECOMPOSED, bytes);
}

ScriptHttpClient::ScriptHttpClient(std::wstring url) : m_url(std::move(url)) {}

// Copies the bytes by length, so zero bytes are kept and the caller may release its buffer
// afterwards.
void ScriptHttpClient::SetData(const void* bytes, std::size_t length) {
    m_data.assign(static_cast<const char*>(bytes), length);
}

bool ScriptHttpClient::Send(const std::wstring& verb_text, bool disable_redirects) {
    m_attempts = 0;
    m_response_text.clear();
    m_response_headers.clear();
    m_response_cookies.clear();
    m_charset.clear();
    m_content_length.reset();
    m_status.clear();
    m_body = CappedBody(m_response_limit);

    if (m_url.empty()) {
        m_last_error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    std::wstring verb;
    if (_wcsicmp(verb_text.c_str(), L"GET") == 0)
        verb = L"GET";
    else if (_wcsicmp(verb_text.c_str(), L"POST") == 0)
        verb = L"POST";
    else {
        m_last_error = ERROR_INVALID_PARAMETER;
        return false;
    }
    if (!m_session.is_open()) {
        if (const DWORD error = m_session.Open(m_agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)) {
            m_last_error = error;
            return false;
        }
        if (const DWORD error = require_modern_tls(m_session)) {
            m_last_error = error;
            m_session.Close();
            return false;
        }
    }
    if (!WinHttpSetTimeouts(m_session.handle(), static_cast<int>(m_resolve_timeout),
                            static_cast<int>(m_connect_timeout), static_cast<int>(m_send_timeout),
                            static_cast<int>(m_receive_timeout))) {
        m_last_error = GetLastError();
        return false;
    }

    wchar_t host[host_capacity];
    wchar_t path[path_capacity];
    wchar_t extra[path_capacity];
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.lpszHostName = host;
    parts.dwHostNameLength = host_capacity;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = path_capacity;
    parts.lpszExtraInfo = extra;
    parts.dwExtraInfoLength = path_capacity;
    if (!WinHttpCrackUrl(m_url.c_str(), static_cast<DWORD>(m_url.size()), 0, &parts)) {
        m_last_error = GetLastError() ? GetLastError() : ERROR_WINHTTP_INVALID_URL;
        return false;
    }
    // The path keeps the query; together they must fit the path's room.
    std::wstring object_path(path, parts.dwUrlPathLength);
    object_path.append(extra, parts.dwExtraInfoLength);
    m_host.assign(host, parts.dwHostNameLength);
    if (m_host.empty() || object_path.size() >= path_capacity) {
        m_last_error = m_host.empty() ? ERROR_WINHTTP_INVALID_URL : ERROR_INSUFFICIENT_BUFFER;
        return false;
    }
    m_secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    const DWORD request_flags = m_secure ? WINHTTP_FLAG_SECURE : 0;

    CWinHttpConnect connection;
    if (const DWORD error = connection.Connect(m_session, m_host.c_str(), parts.nPort)) {
        m_last_error = error;
        return false;
    }

    const bool follows_redirects = verb == L"GET" && !disable_redirects;
    m_next_proxy.clear();
    m_next_bypass.clear();
    bool completed = false;
    while (!completed && m_attempts < max_attempts) {
        ++m_attempts;
        // A fresh request for every attempt: headers added to a used request
        // would be merged with the earlier attempt's.
        CWinHttpRequest request;
        if (const DWORD error = request.Open(connection, verb.c_str(), object_path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                             WINHTTP_DEFAULT_ACCEPT_TYPES, request_flags)) {
            m_last_error = error;
            break;
        }
        if (!m_next_proxy.empty()) set_named_proxy(request, m_next_proxy, m_next_bypass);
        const Attempt outcome = RunAttempt(request, disable_redirects, follows_redirects);
        if (outcome == Attempt::completed)
            completed = true;
        else if (outcome == Attempt::give_up)
            break;
    }
    return completed;
}

// Second chance for a request whose Send has just failed; headers and options already set on it
// stay. True means that it was sent through the proxy the script chose, and RunAttempt goes on
// with the body. False leads to a new attempt.
bool ScriptHttpClient::SendWithBrowserProxy(CWinHttpRequest& request) {
    BrowserProxySettings settings;
    if (!read_browser_proxy_settings(settings)) return false;
    if (settings.auto_config_url.empty()) {
        // A fixed proxy is for the next attempt.
        if (!settings.proxy.empty()) {
            m_next_proxy = settings.proxy;
            m_next_bypass = settings.bypass;
        }
        return false;
    }
    if (set_proxy_from_script(m_session, request, m_url, settings.auto_config_url, true) != 0) return false;
    // Announces the same body length as the first Send, because the same write loop follows.
    const DWORD error = request.Send(WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                                     static_cast<DWORD>(m_data.size()), 0);
    if (error) m_last_error = error;
    return error == 0;
}

ScriptHttpClient::Attempt ScriptHttpClient::RunAttempt(CWinHttpRequest& request, bool disable_redirects,
                                                       bool follows_redirects) {
    m_status.clear();
    if (!m_extra_headers.empty()) {
        if (const DWORD error = request.AddHeaders(
                m_extra_headers.c_str(), WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON)) {
            m_last_error = error;
            return Attempt::give_up;
        }
    }
    if (!m_request_cookies.empty()) {
        const std::wstring cookie = L"Cookie: " + m_request_cookies;
        if (const DWORD error = request.AddHeaders(cookie.c_str(), WINHTTP_ADDREQ_FLAG_ADD)) {
            m_last_error = error;
            return Attempt::give_up;
        }
    }
    // WinHTTP keeps the cookies of a session and sends them again (on a
    // redirect, on the next attempt): no cookie goes back to a server here.
    const DWORD features = WINHTTP_DISABLE_COOKIES | (disable_redirects ? WINHTTP_DISABLE_REDIRECTS : 0);
    if (const DWORD error = request.SetOption(WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof(features))) {
        m_last_error = error;
        return Attempt::give_up;
    }

    // The body goes with WinHttpWriteData; its length is announced here too,
    // so that the system's Content-Length agrees with the header block's.
    const DWORD total = static_cast<DWORD>(m_data.size());
    if (const DWORD error = request.Send(WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, total, 0)) {
        m_last_error = error;
        if (!SendWithBrowserProxy(request)) return Attempt::retry;
    }
    // The body only to a server whose certificates meet the rule.
    if (const DWORD error = check_server_certificates(request, m_secure)) {
        m_last_error = error;
        return Attempt::retry;
    }

    std::size_t written_total = 0;
    while (written_total < m_data.size()) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(m_data.size() - written_total, read_chunk));
        DWORD written = 0;
        if (!WinHttpWriteData(request.handle(), m_data.data() + written_total, piece, &written) || written == 0) {
            m_last_error = GetLastError();
            return Attempt::retry;
        }
        written_total += written;
    }
    if (const DWORD error = request.ReceiveResponse()) {
        m_last_error = error;
        return Attempt::retry;
    }
    if (const DWORD error = check_server_certificates(request, m_secure)) {
        m_last_error = error;
        return Attempt::retry;
    }

    DWORD size = 0;
    request.QueryHeaders(WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size);
    std::vector<wchar_t> raw(size / sizeof(wchar_t) + 1, L'\0');
    if (size &&
        request.QueryHeaders(WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size) == 0)
        m_response_headers.assign(raw.data(), size / sizeof(wchar_t));
    else
        m_response_headers.clear();
    const ResponseHeaderFields fields = read_response_headers(u16_view(m_response_headers));
    m_charset = wide_from(fields.charset);
    m_content_length = fields.content_length;
    m_response_cookies = wide_from(fields.cookies);
    m_status = std::to_wstring(request.StatusCode());

    m_body.clear();
    if (const DWORD error = ReadBody(request)) {
        m_last_error = error;
        // An answer past the limit is not asked for again.
        return error == ERROR_NOT_ENOUGH_MEMORY ? Attempt::give_up : Attempt::retry;
    }

    std::wstring text = decode_body(m_body.bytes(), charset_is_utf8(u16_view(m_charset)));
    if (text.empty()) text = decode_body(m_body.bytes(), false);
    if (!text.empty()) m_response_text = text;

    if (follows_redirects && is_cut_short_html(u16_view(m_response_text))) {
        m_last_error = ERROR_INVALID_DATA;
        debug_printf("an HTML page cut short: fetching it again");
        return Attempt::retry;
    }
    return Attempt::completed;
}

// Reads until WinHTTP reports no more data and returns 0 then, else the error. Blocks are at most
// 65536 bytes, however much is available.
DWORD ScriptHttpClient::ReadBody(CWinHttpRequest& request) {
    std::vector<char> chunk;
    for (;;) {
        DWORD available = 0;
        if (const DWORD error = request.QueryDataAvailable(&available)) return error;
        if (available == 0) return 0;
        chunk.resize(std::min(available, read_chunk));
        DWORD read = 0;
        if (const DWORD error = request.ReadData(chunk.data(), static_cast<DWORD>(chunk.size()), &read)) return error;
        if (read == 0) return 0;
        if (!m_body.append(chunk.data(), read)) {
            // More than one answer may hold: the exchange fails, whatever came.
            m_body.clear();
            m_response_text.clear();
            // RunAttempt recognises the exceeded limit by this very code and gives up; another
            // value here would make it fetch the answer again.
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }
}

}  // namespace Selvarine::Network
