// The user's environment never steers the elevated program's TLS: a key log,
// a proxy or a configuration file named there is neither written, used nor
// read.
#include "External/include/openssl/OpenSSLHelper.h"
#include "base/win/ProcessEnvironment.h"
#include "network/CurlTransfer.h"
#include "tests/support/TestServer.h"
#include "tests/support/WinTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Selvarine;
using namespace Selvarine::Testing;

namespace {

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST(UntrustedEnvironment, KeyLogProxyAndConfigurationOfTheUserAreIgnored) {
    TestServer server;
    ASSERT_TRUE(server.ready());
    ASSERT_TRUE(add_certificate(L"ROOT", server.state_file(L"ca.der")));
    TempFolder folder;
    const std::wstring key_log = folder.file(L"keys.log");
    const std::wstring config = folder.file(L"openssl.cnf");
    // A configuration that, were it read, would refuse every protocol.
    {
        UniqueHandle file(CreateFileW(config.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        const char text[] =
            "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = tls\n"
            "[tls]\nMinProtocol = TLSv1.3\nMaxProtocol = TLSv1.2\n";
        DWORD written = 0;
        WriteFile(file.get(), text, sizeof(text) - 1, &written, nullptr);
    }
    // The proxy a program of the user names: the server's plain port, which
    // would see the tunnel request.
    const std::wstring proxy = L"http://127.0.0.1:" + std::to_wstring(server.http_port()) + L"/";
    for (const wchar_t* name : {L"https_proxy", L"HTTPS_PROXY", L"all_proxy"}) {
        SetEnvironmentVariableW(name, proxy.c_str());
        _wputenv_s(name, proxy.c_str());
    }
    SetEnvironmentVariableW(L"SSLKEYLOGFILE", key_log.c_str());
    _wputenv_s(L"SSLKEYLOGFILE", key_log.c_str());
    SetEnvironmentVariableW(L"OPENSSL_CONF", config.c_str());
    _wputenv_s(L"OPENSSL_CONF", config.c_str());

    remove_untrusted_environment();
    for (const wchar_t* const* name = untrusted_environment_names(); *name; ++name) {
        EXPECT_EQ(GetEnvironmentVariableW(*name, nullptr, 0), 0u) << "left in the environment";
        const wchar_t* value = _wgetenv(*name);
        EXPECT_TRUE(value == nullptr || *value == 0) << "left in the C runtime's environment";
    }

    ASSERT_TRUE(server.reset());
    Crypto::register_crypto_algorithms();
    Network::ensure_curl_initialised();
    std::string body;
    const std::wstring url = server.https_url(L"/16.bin");
    EXPECT_EQ(Network::httpGetCurl(std::string(url.begin(), url.end()), body), S_OK);
    EXPECT_EQ(body, test_pattern(16));
    EXPECT_FALSE(exists(key_log)) << "session keys were written to the file the environment named";
    // Other tests of the run may use the plain port too: only this request's
    // own traces count (a tunnel request names the secure port, a plain proxy
    // request the path).
    const std::string secure = "localhost:" + std::to_string(server.https_port());
    for (const ServerRequest& request : server.log().requests) {
        if (request.port != server.http_port()) continue;
        EXPECT_EQ(request.path.find(secure), std::string::npos) << "the request went through the environment's proxy";
        EXPECT_EQ(request.path.find("16.bin"), std::string::npos) << "the request went through the environment's proxy";
    }
}

// Even where the environment still names a proxy (a library reading it
// later), the curl path takes the browser's settings alone: none here.
TEST(UntrustedEnvironment, TheCurlPathNeverTakesTheEnvironmentsProxy) {
    TestServer server;
    ASSERT_TRUE(server.ready());
    const std::wstring proxy = L"http://127.0.0.1:" + std::to_wstring(server.http_port(1)) + L"/";
    for (const wchar_t* name : {L"http_proxy", L"HTTP_PROXY", L"all_proxy"}) {
        SetEnvironmentVariableW(name, proxy.c_str());
        _wputenv_s(name, proxy.c_str());
    }
    ASSERT_TRUE(server.reset());
    Network::ensure_curl_initialised();
    std::string body;
    const std::wstring url = server.http_url(L"/8.bin");
    EXPECT_EQ(Network::httpGetCurl(std::string(url.begin(), url.end()), body), S_OK);
    EXPECT_EQ(body, test_pattern(8));
    const ServerLog log = server.log();
    bool direct = false;
    for (const ServerRequest& request : log.requests) {
        if (request.path.find("8.bin") == std::string::npos) continue;
        EXPECT_EQ(request.port, server.http_port()) << "the request went through the environment's proxy";
        direct = direct || request.port == server.http_port();
    }
    EXPECT_TRUE(direct) << "the request never reached the server";
    remove_untrusted_environment();
}

}  // namespace
