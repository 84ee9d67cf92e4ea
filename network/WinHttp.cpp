#include "network/WinHttp.h"

#include "base/win/Handles.h"
#include "base/win/Logging.h"
#include "network/CertificateStrength.h"

#include <wincrypt.h>

#include <string>
#include <vector>

namespace Selvarine::Network {

using Assistant::debug_printf;

WinHttpCalls& winhttp_calls() {
    static WinHttpCalls calls{&WinHttpSendRequest, &WinHttpQueryOption, &WinHttpSetOption};
    return calls;
}

CWinHttp::~CWinHttp() { Close(); }

DWORD CWinHttp::Attach(HINTERNET handle) {
    const DWORD error = handle ? 0 : GetLastError();
    Close();
    m_handle = handle;
    return handle ? 0 : (error ? error : ERROR_INVALID_HANDLE);
}

DWORD CWinHttp::Close() {
    if (!m_handle) return 0;
    const BOOL closed = WinHttpCloseHandle(m_handle);
    m_handle = nullptr;
    return closed ? 0 : GetLastError();
}

DWORD CWinHttp::QueryOption(DWORD option, void* buffer, DWORD* length) const {
    if (winhttp_calls().query_option(m_handle, option, buffer, length)) return 0;
    const DWORD error = GetLastError();
    debug_printf("QueryOption get errot = %lu", static_cast<unsigned long>(error));
    return error;
}

DWORD CWinHttp::SetOption(DWORD option, const void* buffer, DWORD length) {
    if (winhttp_calls().set_option(m_handle, option, const_cast<void*>(buffer), length)) return 0;
    const DWORD error = GetLastError();
    debug_printf("SetOption get error =%lu", static_cast<unsigned long>(error));
    return error;
}

DWORD CWinHttp::QueryHeaders(DWORD info_level, const wchar_t* name, void* buffer, DWORD* length, DWORD* index) const {
    return WinHttpQueryHeaders(m_handle, info_level, name, buffer, length, index) ? 0 : GetLastError();
}

DWORD CWinHttp::QueryDataAvailable(DWORD* available) const {
    return WinHttpQueryDataAvailable(m_handle, available) ? 0 : GetLastError();
}

DWORD CWinHttp::ReadData(void* buffer, DWORD to_read, DWORD* read) const {
    return WinHttpReadData(m_handle, buffer, to_read, read) ? 0 : GetLastError();
}

DWORD CWinHttpSession::Open(const wchar_t* agent, DWORD access_type, const wchar_t* proxy_name,
                            const wchar_t* proxy_bypass, DWORD flags) {
    return Attach(WinHttpOpen(agent, access_type, proxy_name, proxy_bypass, flags));
}

DWORD CWinHttpSession::GetProxyForUrl(const wchar_t* url, WINHTTP_AUTOPROXY_OPTIONS* options,
                                      WINHTTP_PROXY_INFO* proxy_info) {
    if (WinHttpGetProxyForUrl(m_handle, url, options, proxy_info)) return 0;
    const DWORD error = GetLastError();
    debug_printf("GetProxyForUrl getlasterror = %lu", static_cast<unsigned long>(error));
    return error;
}

DWORD CWinHttpConnect::Connect(const CWinHttpSession& session, const wchar_t* host, INTERNET_PORT port) {
    return Attach(WinHttpConnect(session.handle(), host, port, 0));
}

DWORD CWinHttpRequest::Open(const CWinHttpConnect& connection, const wchar_t* verb, const wchar_t* object_name,
                            const wchar_t* version, const wchar_t* referrer, const wchar_t** accept_types,
                            DWORD flags) {
    return Attach(WinHttpOpenRequest(connection.handle(), verb, object_name, version, referrer, accept_types, flags));
}

DWORD CWinHttpRequest::Send(const wchar_t* headers, DWORD headers_length, void* optional, DWORD optional_length,
                            DWORD total_length, DWORD_PTR context) {
    if (winhttp_calls().send_request(m_handle, headers, headers_length, optional, optional_length, total_length,
                                     context))
        return 0;
    const DWORD error = GetLastError();
    debug_printf("SendRequest get error = %lu", static_cast<unsigned long>(error));
    return error;
}

DWORD CWinHttpRequest::ReceiveResponse() { return WinHttpReceiveResponse(m_handle, nullptr) ? 0 : GetLastError(); }

DWORD CWinHttpRequest::AddHeaders(const wchar_t* headers, DWORD flags) {
    return WinHttpAddRequestHeaders(m_handle, headers, static_cast<DWORD>(-1L), flags) ? 0 : GetLastError();
}

DWORD CWinHttpRequest::NumberHeader(DWORD info_level) const {
    DWORD value = 0;
    DWORD length = sizeof(value);
    if (QueryHeaders(info_level | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &value, &length) != 0)
        return 0;
    return value;
}

DWORD CWinHttpRequest::StatusCode() const { return NumberHeader(WINHTTP_QUERY_STATUS_CODE); }

namespace {

// The chain as the system builds it for the server's certificate, with the
// certificates the server sent.
std::vector<std::string> server_chain(PCCERT_CONTEXT certificate) {
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof(parameters);
    UniqueCertChain chain;
    if (!CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &parameters, 0, nullptr,
                                 chain.put()) ||
        !chain || chain.get()->cChain == 0)
        return {};
    const CERT_SIMPLE_CHAIN* simple = chain.get()->rgpChain[0];
    std::vector<std::string> der;
    for (DWORD i = 0; i < simple->cElement; ++i) {
        const CERT_CONTEXT* element = simple->rgpElement[i]->pCertContext;
        der.emplace_back(reinterpret_cast<const char*>(element->pbCertEncoded), element->cbCertEncoded);
    }
    return der;
}

}  // namespace

DWORD check_server_certificates(const CWinHttpRequest& request, bool secure) {
    PCCERT_CONTEXT server = nullptr;
    DWORD size = sizeof(server);
    if (!winhttp_calls().query_option(request.handle(), WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) || !server)
        // No certificate: a plain HTTP exchange, also after a redirect; an
        // HTTPS one without a chain to weigh is refused.
        return secure ? ERROR_WINHTTP_SECURE_FAILURE : 0;
    const UniqueCertContext certificate(server);
    const ChainVerdict verdict = judge_certificate_chain(server_chain(certificate.get()));
    if (verdict.acceptable()) return 0;
    debug_printf("WinHTTP: the server's certificate %u falls short of the certificate rule",
                 static_cast<unsigned>(verdict.index));
    return ERROR_WINHTTP_SECURE_FAILURE;
}

DWORD require_modern_tls(CWinHttpSession& session) {
    const DWORD with_tls13 = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (session.SetOption(WINHTTP_OPTION_SECURE_PROTOCOLS, &with_tls13, sizeof(with_tls13)) == 0) return 0;
    // Systems that do not know TLS 1.3 refuse its flag.
    const DWORD tls12 = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    return session.SetOption(WINHTTP_OPTION_SECURE_PROTOCOLS, &tls12, sizeof(tls12));
}

}  // namespace Selvarine::Network
