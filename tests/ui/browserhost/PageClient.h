// The browser host's page as a test plays it: requests to the host's loopback
// address with WinHTTP, as the page's script makes them (see
// ui/browserhost/BrowserHostExternal.js). Made, it spends the launch address
// for the session's cookie and loads the page's script as a page does, which
// makes it the host's current page; its requests carry that cookie and that
// page's number.
#pragma once

#include "base/win/FileContent.h"
#include "base/win/Handles.h"

#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace Selvarine::Testing {

class PageClient {
public:
    // The launch address the host wrote (http://127.0.0.1:<port>/launch/<token>),
    // used once for the session's cookie, as a browser does.
    explicit PageClient(const std::wstring& address_file) {
        std::string address;
        if (FAILED(Assistant::read_file_content(address_file, FILE_ATTRIBUTE_NORMAL, address))) return;
        address = address.substr(0, address.find_first_of("\r\n"));
        const std::string scheme = "http://127.0.0.1:";
        if (address.compare(0, scheme.size(), scheme) != 0) return;
        const std::size_t slash = address.find('/', scheme.size());
        if (slash == std::string::npos) return;
        m_port = static_cast<INTERNET_PORT>(std::stoi(address.substr(scheme.size(), slash - scheme.size())));
        std::string set_cookie;
        if (request(L"GET", address.substr(slash), "", nullptr, &set_cookie) != 303) return;
        m_cookie = set_cookie.substr(0, set_cookie.find(';'));
        std::string script;
        if (get("__bridge/external.js", &script) != 200) return;
        const std::size_t number = script.find("\"page\":");
        if (number != std::string::npos) m_page = std::strtoull(script.c_str() + number + 7, nullptr, 10);
    }
    bool valid() const { return m_port != 0 && !m_cookie.empty() && m_page != 0; }
    std::uint64_t page() const { return m_page; }
    INTERNET_PORT port() const { return m_port; }
    const std::string& cookie() const { return m_cookie; }

    // The status of a request to "/<path>" with the session's cookie (0 when
    // there was no answer); `set_cookie` receives the answer's Set-Cookie.
    int request(const wchar_t* verb, const std::string& path, const std::string& body, std::string* answer,
                std::string* set_cookie = nullptr) const {
        UniqueInternet session(WinHttpOpen(L"PageClient", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                           WINHTTP_NO_PROXY_BYPASS, 0));
        if (!session) return 0;
        WinHttpSetTimeouts(session.get(), 5000, 5000, 60000, 60000);
        UniqueInternet connection(WinHttpConnect(session.get(), L"127.0.0.1", m_port, 0));
        if (!connection) return 0;
        std::string full = path.compare(0, 1, "/") == 0 ? path : "/" + path;
        std::string sent = body;
        if (m_page != 0 && full.find("__bridge/events") != std::string::npos)
            full += (full.find('?') == std::string::npos ? "?page=" : "&page=") + std::to_string(m_page);
        if (m_page != 0 && sent.size() >= 2 && sent.front() == '{' && sent.back() == '}')
            sent.insert(sent.size() - 1, (sent.size() > 2 ? ",\"page\":" : "\"page\":") + std::to_string(m_page));
        const std::wstring wide_path(full.begin(), full.end());
        UniqueInternet request(WinHttpOpenRequest(connection.get(), verb, wide_path.c_str(), nullptr,
                                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
        if (!request) return 0;
        // The cookie is ours to send, and a redirect is ours to see.
        DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
        WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof(features));
        std::wstring headers_text = L"Content-Type: application/json\r\n";
        if (!m_cookie.empty()) headers_text += L"Cookie: " + std::wstring(m_cookie.begin(), m_cookie.end()) + L"\r\n";
        const wchar_t* headers = headers_text.c_str();
        if (!WinHttpSendRequest(request.get(), headers, static_cast<DWORD>(-1L), const_cast<char*>(sent.data()),
                                static_cast<DWORD>(sent.size()), static_cast<DWORD>(sent.size()), 0) ||
            !WinHttpReceiveResponse(request.get(), nullptr))
            return 0;
        DWORD status = 0, size = sizeof(status);
        if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
            return 0;
        if (set_cookie) {
            wchar_t value[512] = L"";
            DWORD bytes = sizeof(value);
            if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_SET_COOKIE, WINHTTP_HEADER_NAME_BY_INDEX, value,
                                    &bytes, WINHTTP_NO_HEADER_INDEX))
                set_cookie->assign(value, value + wcslen(value));
        }
        std::string text;
        for (;;) {
            char chunk[4096];
            DWORD read = 0;
            if (!WinHttpReadData(request.get(), chunk, sizeof(chunk), &read) || read == 0) break;
            text.append(chunk, read);
        }
        if (answer) *answer = text;
        return static_cast<int>(status);
    }
    int post(const std::string& path, const std::string& body, std::string* answer = nullptr) const {
        return request(L"POST", path, body, answer);
    }
    int get(const std::string& path, std::string* answer = nullptr) const { return request(L"GET", path, "", answer); }

private:
    INTERNET_PORT m_port = 0;
    std::string m_cookie;  // "<name>=<session>"
    std::uint64_t m_page = 0;
};

}  // namespace Selvarine::Testing
