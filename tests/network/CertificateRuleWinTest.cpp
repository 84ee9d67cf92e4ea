// The program's certificate rule on every HTTPS path, against the TLS table
// of the local bank server: one server per row, all chaining to roots this
// prefix trusts unless the row is about trust itself.
#include "network/CurlTransfer.h"
#include "network/HttpAgent.h"
#include "network/HttpQuery.h"
#include "network/checks/NetworkChecks.h"
#include "network/ScriptHttpClient.h"
#include "tests/support/ConfigEntries.h"
#include "tests/support/TestServer.h"
#include "tests/support/WinTestSupport.h"

#include "base/win/TextConvert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Selvarine;
using namespace Selvarine::Network;
using namespace Selvarine::Testing;

namespace {

const char kPostBody[] = "USBKey=1234567890&secret=posted-body";

struct Row {
    const char* name;
    bool winhttp;  // WinHTTP's path takes it
    bool curl;     // curl's path takes it
    // Refused by the program's rule after the system's own checks passed it:
    // the WinHTTP path then fails with ERROR_WINHTTP_SECURE_FAILURE.
    bool by_rule_on_winhttp;
};

// Measured without the rule: Wine's WinHTTP took every row marked
// by_rule_on_winhttp (SHA-1 and MD5 signatures, 1024-bit RSA keys) and
// refused the P-224 intermediate itself; curl at OpenSSL's default level took
// the 1024-bit keys and the P-224 intermediate, which level 2 still lets
// through. Wine's WinHTTP cannot reach a server that speaks TLS 1.3
// only: that valid row goes through curl alone.
const Row kRows[] = {
    {"rsa2048", true, true, false},
    {"ecdsa-p256", true, true, false},
    {"intermediate", true, true, false},
    {"tls12", true, true, false},
    {"tls13", false, true, false},
    {"sha1-leaf", false, false, true},
    {"md5-leaf", false, false, true},
    {"rsa1024-leaf", false, false, true},
    {"sha1-intermediate", false, false, true},
    {"p224-intermediate", false, false, false},
    {"weak-root", false, false, true},
    {"expired", false, false, false},
    {"not-yet-valid", false, false, false},
    {"wrong-host", false, false, false},
    {"self-signed", false, false, false},
    {"untrusted", false, false, false},
    {"incomplete", false, false, false},
    {"tls10-tls11", false, false, false},
};

class CertificateRuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << "SELVARINE_TEST_SERVER names no running test server";
        ASSERT_TRUE(add_certificate(L"ROOT", server.state_file(L"ca.der")));
        ASSERT_TRUE(add_certificate(L"ROOT", server.state_file(L"weak-root.der")));
        ASSERT_TRUE(server.reset());
    }

    std::vector<ServerRequest> seen_on(const Row& row) const { return server.log().on_port(server.row_port(row.name)); }

    TestServer server;
    TempFolder folder;
};

bool has_body(const std::vector<ServerRequest>& requests) {
    for (const ServerRequest& request : requests)
        if (request.body.find("posted-body") != std::string::npos) return true;
    return false;
}

TEST_F(CertificateRuleTest, EveryWeakServerIsRefusedOnEveryPathAndEveryValidOneServed) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(server.row_port(row.name), 0);
        const std::wstring url = server.row_url(row.name, L"/rule/64.bin");
        const std::string url_utf8 = wide_to_utf8(url);
        const std::wstring target = folder.file(utf8_to_wide(row.name) + L".bin");

        // WinHTTP alone: the agent's two fetches, the page's post, "http_post".
        {
            AssistantHttp agent;
            std::string body;
            const HRESULT got = agent.httpGet(url, std::string(), body);
            EXPECT_EQ(SUCCEEDED(got), row.winhttp) << std::hex << got;
            EXPECT_EQ(body == test_pattern(64), row.winhttp);
            if (row.by_rule_on_winhttp) {
                EXPECT_EQ(got, HRESULT_FROM_WIN32(ERROR_WINHTTP_SECURE_FAILURE));
            }
            const HRESULT file = agent.httpGetFile(url, target, nullptr, nullptr);
            EXPECT_EQ(SUCCEEDED(file), row.winhttp) << std::hex << file;
            EXPECT_EQ(file_exists(target), row.winhttp);
            DeleteFileW(target.c_str());
        }
        ASSERT_TRUE(server.reset());
        {
            ScriptHttpClient client(url);
            client.SetData(kPostBody, sizeof(kPostBody) - 1);
            EXPECT_EQ(client.Send(L"POST", true), row.winhttp);
            if (row.by_rule_on_winhttp) {
                EXPECT_EQ(client.LastError(), DWORD(ERROR_WINHTTP_SECURE_FAILURE));
            }
            const std::vector<ServerRequest> seen = seen_on(row);
            EXPECT_EQ(has_body(seen), row.winhttp) << "the body goes only to a server that passed";
            // The rule reads the chain after the handshake: the header block
            // has gone, nothing after it.
            if (row.by_rule_on_winhttp) {
                EXPECT_FALSE(seen.empty());
            }
            EXPECT_EQ(!http_post_text(url).empty(), row.winhttp);
        }

        // curl alone: refused rows see no request at all.
        ASSERT_TRUE(server.reset());
        {
            std::string body;
            EXPECT_EQ(httpGetCurl(url_utf8, body) == S_OK, row.curl);
            EXPECT_EQ(body == test_pattern(64), row.curl);
            EXPECT_EQ(httpGetFileCurl(url_utf8, wide_to_acp(target), nullptr, nullptr) == S_OK, row.curl);
            EXPECT_EQ(file_exists(target), row.curl);
            DeleteFileW(target.c_str());
            EXPECT_EQ(https_handshake_passes(url_utf8), row.curl);
            if (!row.curl) {
                EXPECT_TRUE(seen_on(row).empty()) << "no byte of a request after a refused handshake";
            }
        }

        // The program's two fetches (WinHTTP, then curl on failure) and the URL
        // check: a refusal on one path is never turned into an acceptance.
        const bool either = row.winhttp || row.curl;
        {
            std::string body;
            EXPECT_EQ(SUCCEEDED(GetHttp(url, body)), either);
            EXPECT_EQ(body == test_pattern(64), either);
            EXPECT_EQ(SUCCEEDED(GetHttpFile(url, target, nullptr, 0)), either);
            EXPECT_EQ(file_exists(target), either);
            DeleteFileW(target.c_str());
            CheckFixUrl check;
            Assistant::ConfigEntry entry = Testing::entry(url_utf8);
            EXPECT_EQ(check.Check(entry), row.curl ? Assistant::CHECK_OK : Assistant::CHECK_FAILED);
        }
    }
}

// WinHTTP follows a redirect inside the answer's wait: the server it ends at
// is weighed again before anything of the answer is read, also when the
// request began over plain HTTP.
TEST_F(CertificateRuleTest, ARedirectToAWeakServerIsRefusedBeforeItsAnswerIsRead) {
    struct Case {
        const char* row;
        bool served;
    };
    for (const Case& c : {Case{"rsa2048", true}, Case{"sha1-leaf", false}, Case{"rsa1024-leaf", false}}) {
        SCOPED_TRACE(c.row);
        const std::wstring path = L"/redirect-to/" + utf8_to_wide(c.row) + L"/rule/64.bin";
        for (const std::wstring& url : {server.http_url(path), server.row_url("rsa2048", path)}) {
            SCOPED_TRACE(wide_to_utf8(url));
            AssistantHttp agent;
            std::string body;
            const HRESULT got = agent.httpGet(url, std::string(), body);
            EXPECT_EQ(body == test_pattern(64), c.served);
            if (!c.served) {
                EXPECT_EQ(got, HRESULT_FROM_WIN32(ERROR_WINHTTP_SECURE_FAILURE));
            }
            ScriptHttpClient client(url);
            EXPECT_EQ(client.Send(L"GET", false), c.served);
            EXPECT_EQ(client.ResponseText().empty(), !c.served);
        }
    }
}

}  // namespace
