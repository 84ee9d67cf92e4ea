// The browser host's page as a test plays it: requests to the host's loopback
// address with WinHTTP, as the page's script makes them (see
// ui/browserhost/BrowserHostExternal.js). Made, it loads the page's script as a page does,
// which makes it the host's current page; its requests carry that page's number.
#pragma once

#include "base/win/FileContent.h"
#include "base/win/Handles.h"

#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace Selvarine::Testing {

class PageClient {
public:
    // The address the host wrote: http://127.0.0.1:<port>/<token>/
    explicit PageClient(const std::wstring& address_file) {
        std::string address;
        if (FAILED(Assistant::read_file_content(address_file, FILE_ATTRIBUTE_NORMAL, address))) return;
        address = address.substr(0, address.find_first_of("\r\n"));
        const std::string scheme = "http://127.0.0.1:";
        if (address.compare(0, scheme.size(), scheme) != 0) return;
        const std::size_t slash = address.find('/', scheme.size());
        if (slash == std::string::npos) return;
        m_port = static_cast<INTERNET_PORT>(std::stoi(address.substr(scheme.size(), slash - scheme.size())));
        m_base = address.substr(slash);
        std::string script;
        if (get("__bridge/external.js", &script) != 200) return;
        const std::size_t number = script.find("\"page\":");
        if (number != std::string::npos) m_page = std::strtoull(script.c_str() + number + 7, nullptr, 10);
    }
    bool valid() const { return m_port != 0 && !m_base.empty() && m_page != 0; }
    std::uint64_t page() const { return m_page; }

    // The status of a request to "<base><path>" (0 when there was no answer).
    int request(const wchar_t* verb, const std::string& path, const std::string& body, std::string* answer) const {
        UniqueInternet session(WinHttpOpen(L"PageClient", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                           WINHTTP_NO_PROXY_BYPASS, 0));
        if (!session) return 0;
        WinHttpSetTimeouts(session.get(), 5000, 5000, 60000, 60000);
        UniqueInternet connection(WinHttpConnect(session.get(), L"127.0.0.1", m_port, 0));
        if (!connection) return 0;
        std::string full = m_base + path;
        std::string sent = body;
        if (m_page != 0 && full.find("__bridge/events") != std::string::npos)
            full += (full.find('?') == std::string::npos ? "?page=" : "&page=") + std::to_string(m_page);
        if (m_page != 0 && sent.size() >= 2 && sent.front() == '{' && sent.back() == '}')
            sent.insert(sent.size() - 1, (sent.size() > 2 ? ",\"page\":" : "\"page\":") + std::to_string(m_page));
        const std::wstring wide_path(full.begin(), full.end());
        UniqueInternet request(WinHttpOpenRequest(connection.get(), verb, wide_path.c_str(), nullptr,
                                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
        if (!request) return 0;
        const wchar_t* headers = L"Content-Type: application/json\r\n";
        if (!WinHttpSendRequest(request.get(), headers, static_cast<DWORD>(-1L), const_cast<char*>(sent.data()),
                                static_cast<DWORD>(sent.size()), static_cast<DWORD>(sent.size()), 0) ||
            !WinHttpReceiveResponse(request.get(), nullptr))
            return 0;
        DWORD status = 0, size = sizeof(status);
        if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
            return 0;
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
    std::string m_base;  // "/<token>/"
    std::uint64_t m_page = 0;
};

}  // namespace Selvarine::Testing
