// The local bank server of a test run (tools/TestServer), as Windows tests see
// it: its ports, what it was asked, and the authorities that signed its
// certificates.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Selvarine::Testing {

struct ServerRequest {
    int port = 0;
    int connection = 0;
    std::string path;
    std::string user_agent;
    std::string accept_encoding;
    std::string method;
    // The header lines as they arrived, in order.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // UTF-8
    // The values of every header of that name (any case), in order.
    std::vector<std::string> header_values(const std::string& name) const;
};

struct ServerLog {
    std::vector<ServerRequest> requests;
    int connections(int port) const;
    std::vector<ServerRequest> on_port(int port) const;
};

class TestServer {
public:
    // From SELVARINE_TEST_SERVER (the server's state folder); ready() is false without it.
    TestServer();
    bool ready() const { return m_ready; }
    int http_port(int which = 0) const { return m_http[which]; }
    int https_port() const { return m_https; }
    int https_other_port() const { return m_https_other; }

    std::wstring http_url(const std::wstring& path, int which = 0) const;
    std::wstring https_url(const std::wstring& path) const;        // https://localhost:<port><path>
    std::wstring https_other_url(const std::wstring& path) const;  // signed by the authority "other"
    // The certificate of https_url, speaking TLS 1.0 only and TLS 1.3 only.
    std::wstring https_tls10_url(const std::wstring& path) const;
    std::wstring https_tls13_url(const std::wstring& path) const;
    int https_tls10_port() const { return m_https_tls10; }
    int https_tls13_port() const { return m_https_tls13; }

    // A server of the TLS table by its row name (0 when there is none).
    int row_port(const std::string& row) const;
    std::wstring row_url(const std::string& row, const std::wstring& path) const;

    // Windows path of a file in the server's state folder (ca.der, client-ca.der, ...).
    std::wstring state_file(const std::wstring& name) const;
    // Windows path of the folder served under /files/.
    std::wstring files_folder() const;

    bool reset() const;
    ServerLog log() const;

private:
    std::string control(const char* path) const;

    bool m_ready = false;
    std::wstring m_state;
    int m_http[2] = {0, 0};
    int m_https = 0;
    int m_https_other = 0;
    int m_https_tls10 = 0;
    int m_https_tls13 = 0;
    int m_control = 0;
    std::map<std::string, int> m_rows;
};

// The test pattern the server sends: byte i is (i * 31 + 7) mod 256.
std::string test_pattern(size_t count);

// Adds a DER certificate file to a system store of the current user ("ROOT",
// "MY"); remove_certificate takes it out again in a way that lasts.
bool add_certificate(const wchar_t* store, const std::wstring& der_file);
bool remove_certificate(const wchar_t* store, const std::wstring& der_file);

}  // namespace Selvarine::Testing
