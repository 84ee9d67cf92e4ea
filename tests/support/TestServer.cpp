#include "tests/support/TestServer.h"
#include "tests/support/WinTestSupport.h"

#include "base/win/TextConvert.h"

#include <wincrypt.h>
#include <winhttp.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace Selvarine::Testing {

namespace {

// Wine by default maps drive Z: to the Unix root, so "/tmp/run" becomes "Z:\tmp\run". The path
// must be absolute for this to hold.
std::wstring windows_path_of(const std::string& unix_path) {
    std::wstring path = L"Z:" + utf8_to_wide(unix_path);
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

// The control port is asked over a plain socket of WinHTTP's own, apart from
// the code under test.
std::string http_get_plain(int port, const wchar_t* path) {
    std::string body;
    // Going without a proxy keeps proxy settings written by a test from redirecting the control
    // requests.
    HINTERNET session = WinHttpOpen(L"selvarine-tests", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    // Each handle is opened only if the one before it exists, so a failure leaves the rest null
    // and the body empty.
    HINTERNET connection =
        session ? WinHttpConnect(session, L"127.0.0.1", static_cast<INTERNET_PORT>(port), 0) : nullptr;
    HINTERNET request = connection ? WinHttpOpenRequest(connection, nullptr, path, nullptr, WINHTTP_NO_REFERER,
                                                        WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                                   : nullptr;
    if (request && WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
        WinHttpReceiveResponse(request, nullptr)) {
        char buffer[8192];
        // A successful read of zero bytes marks the end of the body.
        DWORD read = 0;
        while (WinHttpReadData(request, buffer, sizeof(buffer), &read) && read > 0) body.append(buffer, read);
    }
    // Closed in the reverse order of opening, children before the session they belong to.
    for (HINTERNET handle : {request, connection, session})
        if (handle) WinHttpCloseHandle(handle);
    return body;
}

}  // namespace

std::vector<std::string> ServerRequest::header_values(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers)
        if (_stricmp(key.c_str(), name.c_str()) == 0) values.push_back(value);
    return values;
}

// Counts distinct connection numbers, not requests: three requests on connections 4, 4 and 7 give
// 2. A connection that never carried a request is not in the log and so is not counted.
int ServerLog::connections(int port) const {
    std::vector<int> seen;
    for (const ServerRequest& request : requests)
        if (request.port == port && std::find(seen.begin(), seen.end(), request.connection) == seen.end())
            seen.push_back(request.connection);
    return static_cast<int>(seen.size());
}

std::vector<ServerRequest> ServerLog::on_port(int port) const {
    std::vector<ServerRequest> found;
    for (const ServerRequest& request : requests)
        if (request.port == port) found.push_back(request);
    return found;
}

TestServer::TestServer() {
    const char* state = std::getenv("SELVARINE_TEST_SERVER");
    if (!state || !*state) return;
    m_state = windows_path_of(state);
    std::ifstream in((m_state + L"\\ports.json").c_str());
    if (!in) return;
    try {
        const nlohmann::json ports = nlohmann::json::parse(in);
        m_http[0] = ports.at("http").at(0).get<int>();
        m_http[1] = ports.at("http").at(1).get<int>();
        m_https = ports.at("https").get<int>();
        m_https_other = ports.at("https_other").get<int>();
        m_https_tls10 = ports.at("https_tls10").get<int>();
        m_https_tls13 = ports.at("https_tls13").get<int>();
        m_control = ports.at("control").get<int>();
        m_rows = ports.at("rows").get<std::map<std::string, int>>();
        m_ready = true;
    } catch (const nlohmann::json::exception&) {}
}

// which must be 0 or 1, the two plain HTTP ports read from ports.json; it is not checked.
std::wstring TestServer::http_url(const std::wstring& path, int which) const {
    return L"http://127.0.0.1:" + std::to_wstring(m_http[which]) + path;
}

std::wstring TestServer::https_url(const std::wstring& path) const {
    return L"https://localhost:" + std::to_wstring(m_https) + path;
}

int TestServer::row_port(const std::string& row) const {
    const auto found = m_rows.find(row);
    return found == m_rows.end() ? 0 : found->second;
}

std::wstring TestServer::row_url(const std::string& row, const std::wstring& path) const {
    return L"https://localhost:" + std::to_wstring(row_port(row)) + path;
}

std::wstring TestServer::https_other_url(const std::wstring& path) const {
    return L"https://localhost:" + std::to_wstring(m_https_other) + path;
}

std::wstring TestServer::https_tls10_url(const std::wstring& path) const {
    return L"https://localhost:" + std::to_wstring(m_https_tls10) + path;
}

std::wstring TestServer::https_tls13_url(const std::wstring& path) const {
    return L"https://localhost:" + std::to_wstring(m_https_tls13) + path;
}

std::wstring TestServer::state_file(const std::wstring& name) const { return m_state + L"\\" + name; }

std::wstring TestServer::files_folder() const { return m_state + L"\\root"; }

std::string TestServer::control(const char* path) const {
    return http_get_plain(m_control, utf8_to_wide(path).c_str());
}

// The server confirms with exactly "{}"; an unreachable server yields an empty string and
// therefore false.
bool TestServer::reset() const { return control("/reset") == "{}"; }

ServerLog TestServer::log() const {
    ServerLog log;
    // An empty or malformed answer throws in the parser and gives an empty log. If a later entry
    // is malformed, the requests before it are kept, and the broken one is left out because it is
    // appended only once complete.
    try {
        const nlohmann::json answer = nlohmann::json::parse(control("/log"));
        for (const auto& entry : answer.at("requests")) {
            ServerRequest request;
            request.port = entry.at("port").get<int>();
            request.connection = entry.at("connection").get<int>();
            request.path = entry.at("path").get<std::string>();
            request.user_agent = entry.at("user_agent").get<std::string>();
            request.accept_encoding = entry.at("accept_encoding").get<std::string>();
            // Method, body and headers may be absent from an entry; the fields above are required,
            // since at() throws without them.
            request.method = entry.value("method", std::string());
            request.body = entry.value("body", std::string());
            if (entry.contains("headers"))
                for (const auto& line : entry.at("headers"))
                    request.headers.emplace_back(line.at(0).get<std::string>(), line.at(1).get<std::string>());
            log.requests.push_back(request);
        }
    } catch (const nlohmann::json::exception&) {}
    return log;
}

std::string test_pattern(size_t count) {
    std::string bytes(count, '\0');
    // Byte 8 is 8 * 31 + 7 = 255, and byte 9 is 286 mod 256 = 30. As 31 is odd, the pattern
    // repeats only after 256 bytes, so shifted or lost data shows up unless the shift is a
    // multiple of 256.
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 31 + 7) & 0xFF);
    return bytes;
}

bool add_certificate(const wchar_t* store_name, const std::wstring& der_file) {
    const std::string der = read_text_file(der_file);
    // A missing file and an empty one both read as an empty string and are refused here.
    if (der.empty()) return false;
    HCERTSTORE store = CertOpenSystemStoreW(0, store_name);
    if (!store) return false;
    // Replacing an existing copy lets a test add the same certificate twice without an error.
    const BOOL added =
        CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                         static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(store, 0);
    return added != FALSE;
}

bool remove_certificate(const wchar_t* store_name, const std::wstring& der_file) {
    const std::string der = read_text_file(der_file);
    if (der.empty()) return false;
    // The search below compares against a certificate context, so the file's bytes are decoded
    // into one first.
    PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                         static_cast<DWORD>(der.size()));
    if (!wanted) return false;
    // Deletions through the plain system-store provider do not last under Wine.
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, store_name);
    bool removed = false;
    if (store) {
        PCCERT_CONTEXT found =
            CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr);
        // The delete call frees the found context even when it fails, so freeing it again here
        // would be an error; only wanted remains to be freed.
        removed = found && CertDeleteCertificateFromStore(found);
        CertCloseStore(store, 0);
    }
    CertFreeCertificateContext(wanted);
    return removed;
}

}  // namespace Selvarine::Testing
