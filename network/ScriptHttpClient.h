// The request client of "http_request": one exchange for the page, with a
// session of its own, made for one call and discarded with it.
#pragma once

#include "network/ScriptHttpRules.h"
#include "network/WinHttp.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Selvarine::Network {

// Wide text as UTF-8 or the system code page, over its whole length; an empty
// result when the bytes give no text in that code page.
std::wstring decode_body(const std::string& bytes, bool utf8);

class ScriptHttpClient {
public:
    explicit ScriptHttpClient(std::wstring url);
    ScriptHttpClient(const ScriptHttpClient&) = delete;
    ScriptHttpClient& operator=(const ScriptHttpClient&) = delete;

    // Copies the bytes; an empty body sends none.
    void SetData(const void* bytes, std::size_t length);
    // CRLF-terminated lines added to every attempt.
    void SetExtraHeaders(std::wstring headers) { m_extra_headers = std::move(headers); }
    // A smaller limit than the standard one, for tests of the limit.
    void SetResponseLimit(std::size_t limit) { m_response_limit = limit; }

    // GET or POST (any case); true when an attempt completed. Up to three
    // attempts; the answer's text, headers and cookies are kept.
    [[nodiscard]] bool Send(const std::wstring& verb, bool disable_redirects);

    // The decoded body; empty when nothing was decoded or the exchange failed.
    const std::wstring& ResponseText() const { return m_response_text; }
    const std::wstring& ResponseHeaders() const { return m_response_headers; }
    const std::wstring& ResponseCookies() const { return m_response_cookies; }
    const std::wstring& Charset() const { return m_charset; }
    std::optional<std::uint64_t> ContentLength() const { return m_content_length; }
    const std::wstring& Status() const { return m_status; }
    DWORD LastError() const { return m_last_error; }
    // Attempts made by the last Send.
    int Attempts() const { return m_attempts; }

private:
    enum class Attempt { completed, retry, give_up };
    Attempt RunAttempt(CWinHttpRequest& request, bool disable_redirects, bool follows_redirects);
    // After a failed send: the browser's proxy script's answer and a second
    // send, or its fixed proxy kept for the next attempt. True when sent.
    bool SendWithBrowserProxy(CWinHttpRequest& request);
    // A Win32 error when the body cannot be read or passes the limit.
    DWORD ReadBody(CWinHttpRequest& request);

    std::wstring m_url;
    std::wstring m_host;
    bool m_secure = false;  // the URL is HTTPS
    std::wstring m_response_headers;
    std::wstring m_response_text;
    std::wstring m_charset;
    std::optional<std::uint64_t> m_content_length;
    CappedBody m_body;
    std::wstring m_response_cookies;
    std::wstring m_request_cookies;  // never filled: no cookie goes back to a server
    std::string m_data;
    std::wstring m_extra_headers;
    DWORD m_last_error = 0;
    std::wstring m_status;
    std::wstring m_agent = L"WinHttpClient";
    DWORD m_resolve_timeout = 0;
    DWORD m_connect_timeout = 60000;
    DWORD m_send_timeout = 30000;
    DWORD m_receive_timeout = 30000;
    std::size_t m_response_limit = script_response_limit;
    int m_attempts = 0;
    std::wstring m_next_proxy;
    std::wstring m_next_bypass;
    CWinHttpSession m_session;
};

}  // namespace Selvarine::Network
