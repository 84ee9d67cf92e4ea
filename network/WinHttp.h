// Owners of WinHTTP handles. Every operation answers a Win32 error code (0 for
// success); failures of the option, proxy and send calls are traced.
#pragma once

#include <windows.h>
#include <winhttp.h>

namespace Selvarine::Network {

// The WinHTTP entry points whose behaviour a server decides (a server that asks
// for a client certificate, the issuer list it names). Tests replace them to
// play such a server; the program never does.
struct WinHttpCalls {
    BOOL(WINAPI* send_request)(HINTERNET, LPCWSTR, DWORD, LPVOID, DWORD, DWORD, DWORD_PTR);
    BOOL(WINAPI* query_option)(HINTERNET, DWORD, LPVOID, LPDWORD);
    BOOL(WINAPI* set_option)(HINTERNET, DWORD, LPVOID, DWORD);
};
WinHttpCalls& winhttp_calls();

class CWinHttp {
public:
    CWinHttp() = default;
    virtual ~CWinHttp();
    CWinHttp(const CWinHttp&) = delete;
    CWinHttp& operator=(const CWinHttp&) = delete;

    HINTERNET handle() const { return m_handle; }
    bool is_open() const { return m_handle != nullptr; }

    DWORD Close();
    DWORD QueryOption(DWORD option, void* buffer, DWORD* length) const;
    DWORD SetOption(DWORD option, const void* buffer, DWORD length);
    DWORD QueryHeaders(DWORD info_level, const wchar_t* name, void* buffer, DWORD* length,
                       DWORD* index = WINHTTP_NO_HEADER_INDEX) const;
    DWORD QueryDataAvailable(DWORD* available) const;
    DWORD ReadData(void* buffer, DWORD to_read, DWORD* read) const;

protected:
    // Takes a freshly opened handle (closing the previous one); a null handle
    // answers GetLastError().
    DWORD Attach(HINTERNET handle);

    HINTERNET m_handle = nullptr;
};

class CWinHttpSession : public CWinHttp {
public:
    DWORD Open(const wchar_t* agent, DWORD access_type, const wchar_t* proxy_name, const wchar_t* proxy_bypass,
               DWORD flags);
    DWORD GetProxyForUrl(const wchar_t* url, WINHTTP_AUTOPROXY_OPTIONS* options, WINHTTP_PROXY_INFO* proxy_info);
};

class CWinHttpConnect : public CWinHttp {
public:
    DWORD Connect(const CWinHttpSession& session, const wchar_t* host, INTERNET_PORT port);
};

class CWinHttpRequest : public CWinHttp {
public:
    DWORD Open(const CWinHttpConnect& connection, const wchar_t* verb, const wchar_t* object_name,
               const wchar_t* version, const wchar_t* referrer, const wchar_t** accept_types, DWORD flags);
    DWORD Send(const wchar_t* headers, DWORD headers_length, void* optional, DWORD optional_length, DWORD total_length,
               DWORD_PTR context);
    DWORD ReceiveResponse();
    DWORD AddHeaders(const wchar_t* headers, DWORD flags);
    // The status code as a number; 0 when it cannot be read.
    DWORD StatusCode() const;
    // A header read as a number; 0 when absent.
    DWORD NumberHeader(DWORD info_level) const;
};

// The program's certificate rule on the server a request reached, read after
// its send (the handshake is done, nothing but the header block has gone) and
// again after its answer arrived (a redirect may have led to another server,
// also from HTTP to HTTPS): 0 when the server sent no certificate and the
// request was not `secure`, or when every certificate of the server's chain
// meets the rule; else ERROR_WINHTTP_SECURE_FAILURE. Nothing of the answer is
// read and no body is written before it answered 0.
[[nodiscard]] DWORD check_server_certificates(const CWinHttpRequest& request, bool secure);

// TLS 1.2 or newer on a session (TLS 1.3 where the system takes its flag);
// never SSL 3.0, TLS 1.0 or TLS 1.1. A Win32 error when the system cannot be
// held to it (no TLS 1.2): the session must not be used for HTTPS then.
[[nodiscard]] DWORD require_modern_tls(CWinHttpSession& session);

}  // namespace Selvarine::Network
