// The HTTP client against the local bank server, under Wine's WinHTTP and the
// cross-built curl.
#include "network/CurlTransfer.h"
#include "network/HttpAgent.h"
#include "network/HttpQuery.h"
#include "network/ScriptHttpClient.h"
#include "tests/support/BrowserProxySettings.h"
#include "tests/support/TestServer.h"
#include "tests/support/WinTestSupport.h"

#include "base/win/Handles.h"
#include "base/win/TextConvert.h"

#include <gtest/gtest.h>

#include <wincrypt.h>
#include <schannel.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace Selvarine;
using namespace Selvarine::Network;
using namespace Selvarine::Testing;

namespace {

const char kTridentAgent[] = "Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko";

class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << "SELVARINE_TEST_SERVER names no running test server";
        ASSERT_TRUE(server.reset());
    }

    // What this test's ports were asked; other test programs of the run use the
    // server's first HTTPS port at the same time.
    ServerLog seen_log() const {
        ServerLog all = server.log();
        ServerLog mine;
        for (const ServerRequest& request : all.requests)
            if (request.port != server.https_port()) mine.requests.push_back(request);
        return mine;
    }

    TestServer server;
    TempFolder folder;
};

// Every report GetHttpFile gave, copied out of the call.
struct Report {
    std::int64_t received;
    std::int64_t total;
    std::int32_t percent;
    bool ok;
    std::wstring url;
    std::wstring path;
    std::uintptr_t user;
};
std::vector<Report> g_reports;

void record_report(const DownloadProgress* progress) {
    g_reports.push_back({progress->received, progress->total, progress->percent, progress->ok, progress->url,
                         progress->path, progress->user});
}

struct RawEvent {
    DownloadEvent event;
    std::int64_t first;
    std::int64_t second;
};

struct EventLog {
    std::vector<RawEvent> events;
    int cancel_at_progress = -1;  // answer 0 to that progress event (counted from 0)
};

int record_event(void* context, DownloadEvent event, std::int64_t first, std::int64_t second) {
    auto* log = static_cast<EventLog*>(context);
    const int progress_before = static_cast<int>(std::count_if(
        log->events.begin(), log->events.end(), [](const RawEvent& e) { return e.event == DownloadEvent::Progress; }));
    log->events.push_back({event, first, second});
    return event == DownloadEvent::Progress && progress_before == log->cancel_at_progress ? 0 : 1;
}

// An agent of its own, so that each test starts without a connection.
class CountingAgent : public AssistantHttp {
public:
    void OnConnected(CWinHttpConnect&) override { ++connects; }
    int connects = 0;
};

}  // namespace

TEST_F(HttpTest, OneConnectionPerHostAndPortAndRelativeUrlsFollowTheLastAbsolutePath) {
    CountingAgent agent;
    const int a = server.http_port(0);
    const int b = server.http_port(1);
    struct Step {
        std::wstring url;
        std::string requested_path;  // what the server must see
        int port;
        int connects_after;
    };
    const std::vector<Step> steps = {
        {server.http_url(L"/dir/1000.bin"), "/dir/1000.bin", a, 1},
        {server.http_url(L"/dir/2000.bin"), "/dir/2000.bin", a, 1},
        {server.http_url(L"/5.bin", 1), "/5.bin", b, 2},
        // the scheme in capitals is still an absolute URL
        {L"HTTP://127.0.0.1:" + std::to_wstring(b) + L"/sub/", "/sub/", b, 2},
        // a bare file name goes after the path of the last absolute URL
        {L"7.bin", "/sub/7.bin", b, 2},
        // a query written into the URL is not sent
        {server.http_url(L"/q/3.bin?account=12345#top"), "/q/3.bin", a, 3},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(wide_to_utf8(steps[i].url));
        EventLog log;
        const std::wstring target = folder.file(L"step" + std::to_wstring(i));
        EXPECT_GE(agent.httpGetFile(steps[i].url, target, &record_event, &log), 0);
        EXPECT_EQ(agent.connects, steps[i].connects_after);
    }
    const ServerLog seen = seen_log();
    ASSERT_EQ(seen.requests.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(seen.requests[i].path, steps[i].requested_path);
        EXPECT_EQ(seen.requests[i].port, steps[i].port);
        EXPECT_EQ(seen.requests[i].user_agent, "Mozilla/5.0");
        EXPECT_EQ(seen.requests[i].accept_encoding, "none");
    }
    // The server saw the same: one connection for both downloads on a, one on b.
    EXPECT_EQ(seen.requests[0].connection, seen.requests[1].connection);
    EXPECT_EQ(seen.connections(b), 1);
    EXPECT_TRUE(read_text_file(folder.file(L"step1")) == test_pattern(2000));
    EXPECT_TRUE(read_text_file(folder.file(L"step4")) == test_pattern(7));
}

TEST_F(HttpTest, QueryDataIsSentOnlyThroughItsOwnArgument) {
    CountingAgent agent;
    std::string body;
    ASSERT_EQ(agent.httpGet(server.http_url(L"/get/4.bin?ignored=1"), "customer=7&lang=cn", body), S_OK);
    EXPECT_TRUE(body == test_pattern(4));
    const ServerLog seen = seen_log();
    ASSERT_EQ(seen.requests.size(), 1u);
    EXPECT_EQ(seen.requests[0].path, "/get/4.bin?customer=7&lang=cn");
}

// An error status is the server's answer, not a document: a failure that
// carries the status, asked once (no second path), with nothing in the body.
TEST_F(HttpTest, AnErrorStatusIsAFailedGetAskedOnceAndAFileDownloadCreatesNoFile) {
    struct Case {
        const wchar_t* path;
        DWORD status;
    };
    for (const Case& c : {Case{L"/helper/missing.xml", 404}, Case{L"/status/500", 500}, Case{L"/status/403", 403}}) {
        SCOPED_TRACE(wide_to_utf8(c.path));
        ASSERT_TRUE(server.reset());
        std::string body;
        EXPECT_EQ(GetHttp(server.http_url(c.path), body), http_status_result(c.status));
        EXPECT_TRUE(body.empty()) << body;
        EXPECT_EQ(seen_log().requests.size(), 1u) << "asked again through curl";
        EXPECT_EQ(httpGetCurl(wide_to_utf8(server.http_url(c.path)), body), http_status_result(c.status));
        EXPECT_TRUE(body.empty()) << body;
    }
    std::string body;
    EXPECT_EQ(GetHttp(server.http_url(L"/helper/1.bin"), body), S_OK) << "a good answer after them";

    ASSERT_TRUE(server.reset());
    g_reports.clear();
    const std::wstring target = folder.file(L"missing.exe");
    EXPECT_GE(GetHttpFile(server.http_url(L"/helper/missing.exe"), target, &record_report, 77), 0);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_FALSE(g_reports[0].ok);
    EXPECT_EQ(g_reports[0].received, 0);
    EXPECT_EQ(g_reports[0].percent, 0);
    EXPECT_EQ(g_reports[0].user, 77u);
    EXPECT_FALSE(file_exists(target));

    // curl was not tried.
    const ServerLog seen = seen_log();
    ASSERT_EQ(seen.requests.size(), 1u);
    for (const ServerRequest& request : seen.requests) EXPECT_EQ(request.user_agent, "Mozilla/5.0");
}

TEST_F(HttpTest, DownloadReportsCarryTheFiguresAndTheCallersValues) {
    struct Case {
        const wchar_t* path;
        size_t size;
        bool length_known;
    };
    for (const Case& c : {Case{L"/big/3000000.bin", 3000000, true}, Case{L"/big/300000.chunked", 300000, false}}) {
        SCOPED_TRACE(wide_to_utf8(c.path));
        g_reports.clear();
        const std::wstring url = server.http_url(c.path);
        const std::wstring target = folder.file(L"download.bin");
        ASSERT_GE(GetHttpFile(url, target, &record_report, 0x5E1), 0);
        ASSERT_GE(g_reports.size(), 2u);
        std::int64_t previous = 0;
        for (const Report& report : g_reports) {
            EXPECT_TRUE(report.ok);
            EXPECT_EQ(report.url, url);
            EXPECT_EQ(report.path, target);
            EXPECT_EQ(report.user, 0x5E1u);
            EXPECT_GE(report.received, previous);
            previous = report.received;
            if (c.length_known) {
                EXPECT_EQ(report.total, static_cast<std::int64_t>(c.size));
                EXPECT_EQ(report.percent, static_cast<std::int32_t>(report.received * 100.0 / report.total));
            } else {
                EXPECT_EQ(report.total, 0);
                EXPECT_EQ(report.percent, 0);
            }
        }
        EXPECT_EQ(g_reports.back().received, static_cast<std::int64_t>(c.size));
        if (c.length_known) {
            EXPECT_EQ(g_reports.back().percent, 100);
        }
        EXPECT_TRUE(read_text_file(target) == test_pattern(c.size));
    }
}

TEST_F(HttpTest, ConnectionClosedEarlyFailsThenCurlIsTriedAndItsResultReturned) {
    g_reports.clear();
    const std::wstring target = folder.file(L"short.bin");
    EXPECT_EQ(GetHttpFile(server.http_url(L"/dl/200000.short"), target, &record_report, 0), E_FAIL);

    // WinHTTP's attempt ends in a failure report, curl's attempt in another.
    std::vector<size_t> failures;
    for (size_t i = 0; i < g_reports.size(); ++i)
        if (!g_reports[i].ok) {
            failures.push_back(i);
            EXPECT_EQ(g_reports[i].received, 0);
            EXPECT_EQ(g_reports[i].percent, 0);
        }
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures.back(), g_reports.size() - 1);
    EXPECT_EQ(g_reports[failures[0]].total, 200000);

    const ServerLog seen = seen_log();
    ASSERT_EQ(seen.requests.size(), 2u);
    EXPECT_EQ(seen.requests[0].user_agent, "Mozilla/5.0");
    EXPECT_EQ(seen.requests[1].user_agent, kTridentAgent);
    // The partial file stays, as curl left it.
    EXPECT_TRUE(read_text_file(target) == test_pattern(100000));

    // Into memory: a cut body is no body.
    std::string body;
    EXPECT_EQ(GetHttp(server.http_url(L"/dl/5000.short"), body), E_FAIL);
    EXPECT_TRUE(body.empty());
}

TEST_F(HttpTest, EventCallbackThatAnswersZeroCancelsTheDownload) {
    struct Case {
        const wchar_t* path;
        std::int64_t total;
    };
    for (const Case& c : {Case{L"/c/4000000.bin", 4000000}, Case{L"/c/4000000.chunked", 0}}) {
        SCOPED_TRACE(wide_to_utf8(c.path));
        CountingAgent agent;
        EventLog log;
        log.cancel_at_progress = 0;
        const std::wstring target = folder.file(L"cancelled.bin");
        EXPECT_EQ(agent.httpGetFile(server.http_url(c.path), target, &record_event, &log), E_FAIL);
        ASSERT_EQ(log.events.size(), 2u);
        EXPECT_EQ(log.events[0].event, DownloadEvent::Progress);
        EXPECT_EQ(log.events[1].event, DownloadEvent::Failed);
        EXPECT_EQ(log.events[1].first, E_FAIL);
        EXPECT_EQ(log.events[1].second, c.total);
        EXPECT_LT(read_text_file(target).size(), 4000000u);
    }
}

TEST_F(HttpTest, FileThatCannotBeCreatedFailsBothPaths) {
    g_reports.clear();
    const std::wstring target = folder.file(L"no such folder\\setup.exe");
    EXPECT_EQ(GetHttpFile(server.http_url(L"/x/10.bin"), target, &record_report, 0), E_FAIL);
    ASSERT_FALSE(g_reports.empty());
    EXPECT_FALSE(g_reports.front().ok);  // WinHTTP's create failure
    // curl opens its file before any traffic: only WinHTTP's request reached the server.
    EXPECT_EQ(seen_log().requests.size(), 1u);
}

TEST_F(HttpTest, UrlsThatDoNotFitTheirBuffersFailWithoutARequest) {
    struct Case {
        const char* what;
        std::wstring url;
    };
    const std::vector<Case> cases = {
        {"host of 120 characters", L"http://" + std::wstring(120, L'h') + L".example/1.bin"},
        {"path of 600 characters", server.http_url(L"/" + std::wstring(600, L'p') + L"/1.bin")},
        {"no host at all", L"http:///1.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CountingAgent agent;
        std::string body;
        EXPECT_LT(agent.httpGet(c.url, std::string(), body), 0);
        EventLog log;
        EXPECT_LT(agent.httpGetFile(c.url, folder.file(L"never.bin"), &record_event, &log), 0);
        EXPECT_EQ(agent.connects, 0);
        EXPECT_FALSE(file_exists(folder.file(L"never.bin")));
    }
    EXPECT_TRUE(seen_log().requests.empty());
}

TEST_F(HttpTest, RelativeUrlWithoutAnEarlierAbsoluteOneFails) {
    CountingAgent agent;
    std::string body;
    EXPECT_LT(agent.httpGet(L"1.bin", std::string(), body), 0);
    EXPECT_TRUE(seen_log().requests.empty());
}

// The authority "other" signs the certificate of a second HTTPS port. These two
// run as processes of their own, in this order (Wine keeps a refused chain for
// the life of the process): first untrusted, then trusted, and taken out again.
TEST_F(HttpTest, UntrustedServerCertificateFailsBothPathsAndWritesNoFile) {
    remove_certificate(L"ROOT", server.state_file(L"other.der"));
    const std::wstring url = server.https_other_url(L"/secure/2048.bin");
    const std::string url_utf8 = wide_to_utf8(url);
    const std::wstring target = folder.file(L"secure.bin");

    std::string body;
    EXPECT_LT(GetHttp(url, body), 0);
    EXPECT_TRUE(body.empty());
    g_reports.clear();
    EXPECT_LT(GetHttpFile(url, target, &record_report, 0), 0);
    EXPECT_FALSE(file_exists(target));
    ASSERT_FALSE(g_reports.empty());
    EXPECT_FALSE(g_reports.back().ok);
    EXPECT_EQ(httpGetCurl(url_utf8, body), E_FAIL);
    EXPECT_EQ(httpGetFileCurl(url_utf8, wide_to_acp(target), nullptr, nullptr), E_FAIL);
    EXPECT_FALSE(file_exists(target));
    EXPECT_TRUE(seen_log().requests.empty()) << "no request may pass an untrusted handshake";
}

TEST_F(HttpTest, ServerCertificateOnceTrustedPassesBothPaths) {
    const std::wstring authority = server.state_file(L"other.der");
    ASSERT_TRUE(add_certificate(L"ROOT", authority));
    const std::wstring url = server.https_other_url(L"/secure/2048.bin");
    const std::string url_utf8 = wide_to_utf8(url);
    const std::wstring target = folder.file(L"secure.bin");

    std::string body;
    EXPECT_EQ(GetHttp(url, body), S_OK);
    EXPECT_TRUE(body == test_pattern(2048));
    EXPECT_GE(GetHttpFile(url, target, nullptr, 0), 0);
    EXPECT_TRUE(read_text_file(target) == test_pattern(2048));
    body.clear();
    EXPECT_EQ(httpGetCurl(url_utf8, body), S_OK);
    EXPECT_TRUE(body == test_pattern(2048));
    EXPECT_EQ(httpGetFileCurl(url_utf8, wide_to_acp(target), nullptr, nullptr), S_OK);
    EXPECT_TRUE(read_text_file(target) == test_pattern(2048));

    // The first two went through WinHTTP (no fallback), the others through curl.
    const ServerLog seen = seen_log();
    ASSERT_EQ(seen.requests.size(), 4u);
    EXPECT_EQ(seen.requests[0].user_agent, "Mozilla/5.0");
    EXPECT_EQ(seen.requests[1].user_agent, "Mozilla/5.0");
    EXPECT_EQ(seen.requests[2].user_agent, kTridentAgent);
    EXPECT_EQ(seen.requests[3].user_agent, kTridentAgent);
    EXPECT_TRUE(remove_certificate(L"ROOT", authority));
}

// A GET into memory keeps at most its caller's limit, on both paths, with and
// without an announced length: one byte beyond fails as too large and leaves
// nothing in the body.
TEST_F(HttpTest, AGetIntoMemoryBeyondItsLimitIsTooLargeOnBothPaths) {
    constexpr std::size_t limit = 4096;
    struct Case {
        const wchar_t* path;
        HRESULT result;
    };
    const Case cases[] = {
        {L"/limit/4096.bin", S_OK},
        {L"/limit/4097.bin", body_too_large_result},
        {L"/limit/4096.chunked", S_OK},
        {L"/limit/4097.chunked", body_too_large_result},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wide_to_utf8(c.path));
        std::string body;
        EXPECT_EQ(GetHttp(server.http_url(c.path), body, limit), c.result);
        EXPECT_EQ(body.size(), c.result == S_OK ? limit : 0u);
        body.clear();
        EXPECT_EQ(httpGetCurl(wide_to_utf8(server.http_url(c.path)), body, limit), c.result);
        EXPECT_EQ(body.size(), c.result == S_OK ? limit : 0u);
    }
    // The default limit is the one the configuration's document gets.
    EXPECT_EQ(default_body_limit, 8u * 1024 * 1024);
}

TEST_F(HttpTest, CurlTakesTheBodyAsTheServerSentItUnlessItIsAnErrorPage) {
    struct Case {
        const wchar_t* path;
        const char* body_contains;
        int error_status;  // 0: the body is the download
    };
    for (const Case& c : {Case{L"/helper/missing.html", "Not Found", 404}, Case{L"/old/redirect", "has moved", 0}}) {
        SCOPED_TRACE(wide_to_utf8(c.path));
        std::string body;
        if (c.error_status) {
            // Into memory an error page is no answer either.
            EXPECT_EQ(httpGetCurl(wide_to_utf8(server.http_url(c.path)), body), http_status_result(c.error_status));
            EXPECT_TRUE(body.empty()) << body;
        } else {
            EXPECT_EQ(httpGetCurl(wide_to_utf8(server.http_url(c.path)), body), S_OK);
            EXPECT_NE(body.find(c.body_contains), std::string::npos) << body;
        }

        EventLog log;
        const std::wstring target = folder.file(L"page.html");
        DeleteFileW(target.c_str());
        const HRESULT result =
            httpGetFileCurl(wide_to_utf8(server.http_url(c.path)), wide_to_acp(target), &record_event, &log);
        ASSERT_FALSE(log.events.empty());
        if (c.error_status) {
            // An error page is no download: no file, and the status is reported.
            EXPECT_EQ(result, E_FAIL);
            EXPECT_FALSE(file_exists(target));
            EXPECT_EQ(log.events.back().event, DownloadEvent::HttpError);
            EXPECT_EQ(log.events.back().first, c.error_status);
        } else {
            EXPECT_EQ(result, S_OK);
            EXPECT_EQ(read_text_file(target), body);
            EXPECT_EQ(log.events.back().event, DownloadEvent::Finished);
            EXPECT_EQ(log.events.back().first, static_cast<std::int64_t>(body.size()));
        }
    }
    // No redirect was followed.
    for (const ServerRequest& request : seen_log().requests) EXPECT_EQ(request.path.find("1.bin"), std::string::npos);
}

TEST_F(HttpTest, CurlFileDownloadIntoAMissingFolderFailsBeforeAnyTraffic) {
    EventLog log;
    EXPECT_EQ(httpGetFileCurl(wide_to_utf8(server.http_url(L"/x/10.bin")), wide_to_acp(folder.file(L"absent\\x.bin")),
                              &record_event, &log),
              E_FAIL);
    EXPECT_TRUE(log.events.empty());
    EXPECT_TRUE(seen_log().requests.empty());
}

TEST_F(HttpTest, CurlFileDownloadWithoutLengthReportsTotalZero) {
    EventLog log;
    const std::wstring target = folder.file(L"chunked.bin");
    EXPECT_EQ(
        httpGetFileCurl(wide_to_utf8(server.http_url(L"/x/500000.chunked")), wide_to_acp(target), &record_event, &log),
        S_OK);
    ASSERT_FALSE(log.events.empty());
    for (const RawEvent& e : log.events) EXPECT_EQ(e.second, 0);
    EXPECT_EQ(log.events.back().event, DownloadEvent::Finished);
    EXPECT_EQ(log.events.back().first, 500000);
    EXPECT_TRUE(read_text_file(target) == test_pattern(500000));
}

TEST_F(HttpTest, CurlMemoryFetchFromASilentServerEndsAtItsTimeOut) {
    // The server holds the request for 30 s; the transfer limit is 6 s.
    std::string body;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(httpGetCurl(wide_to_utf8(server.http_url(L"/wait/silent")), body), E_FAIL);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 5.0);
    EXPECT_LT(seconds, 25.0);
}

// --- Client certificates, through the seam at the WinHTTP calls -------------------
//
// Wine's WinHTTP never asks for a client certificate and cannot give the
// issuer list, so a stand-in plays the server's side of those two calls; the
// certificate store, the name matching and the request are real.

namespace {

struct ClientCertificateServer {
    std::vector<std::string> issuers;  // DER names the "server" accepts
    int sends = 0;
    std::vector<std::string> certificates_set;  // subject CN of each certificate set
    bool certificate_set = false;
};
ClientCertificateServer* g_client_server = nullptr;
WinHttpCalls g_real_calls;

BOOL WINAPI send_needing_certificate(HINTERNET request, LPCWSTR headers, DWORD headers_length, LPVOID optional,
                                     DWORD optional_length, DWORD total, DWORD_PTR context) {
    ++g_client_server->sends;
    if (!g_client_server->certificate_set) {
        SetLastError(ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED);
        return FALSE;
    }
    return g_real_calls.send_request(request, headers, headers_length, optional, optional_length, total, context);
}

BOOL WINAPI query_issuer_list(HINTERNET handle, DWORD option, LPVOID buffer, LPDWORD length) {
    if (option != WINHTTP_OPTION_CLIENT_CERT_ISSUER_LIST)
        return g_real_calls.query_option(handle, option, buffer, length);
    // One block: the list, its blobs, then the names, freed with GlobalFree.
    const auto& issuers = g_client_server->issuers;
    size_t size = sizeof(SecPkgContext_IssuerListInfoEx) + issuers.size() * sizeof(CERT_NAME_BLOB);
    for (const std::string& name : issuers) size += name.size();
    auto* list = static_cast<SecPkgContext_IssuerListInfoEx*>(GlobalAlloc(GPTR, size));
    auto* blobs = reinterpret_cast<CERT_NAME_BLOB*>(list + 1);
    auto* bytes = reinterpret_cast<BYTE*>(blobs + issuers.size());
    list->aIssuers = blobs;
    list->cIssuers = static_cast<DWORD>(issuers.size());
    for (size_t i = 0; i < issuers.size(); ++i) {
        memcpy(bytes, issuers[i].data(), issuers[i].size());
        blobs[i].pbData = bytes;
        blobs[i].cbData = static_cast<DWORD>(issuers[i].size());
        bytes += issuers[i].size();
    }
    *static_cast<SecPkgContext_IssuerListInfoEx**>(buffer) = list;
    *length = sizeof(list);
    return TRUE;
}

BOOL WINAPI set_client_certificate(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length) {
    if (option != WINHTTP_OPTION_CLIENT_CERT_CONTEXT) return g_real_calls.set_option(handle, option, buffer, length);
    auto certificate = static_cast<PCCERT_CONTEXT>(buffer);
    wchar_t name[256] = L"";
    CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, ARRAYSIZE(name));
    g_client_server->certificates_set.push_back(wide_to_utf8(name));
    g_client_server->certificate_set = true;
    return TRUE;
}

std::string issuer_name_of(const std::wstring& der_file) {
    const std::string der = read_text_file(der_file);
    const UniqueCertContext certificate(CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size())));
    if (!certificate) return {};
    const CERT_NAME_BLOB& issuer = certificate.get()->pCertInfo->Issuer;
    return std::string(reinterpret_cast<const char*>(issuer.pbData), issuer.cbData);
}

struct SeamInstalled {
    explicit SeamInstalled(ClientCertificateServer& server) {
        g_client_server = &server;
        g_real_calls = winhttp_calls();
        winhttp_calls() = {&send_needing_certificate, &query_issuer_list, &set_client_certificate};
    }
    ~SeamInstalled() {
        winhttp_calls() = g_real_calls;
        g_client_server = nullptr;
    }
};

}  // namespace

TEST_F(HttpTest, ThroughSeam_FailedSendIsRetriedOnceWithTheMatchingCertificateFromMyStore) {
    const std::wstring client_ca = server.state_file(L"client-ca.der");
    const std::wstring client_other = server.state_file(L"client-other.der");
    ASSERT_TRUE(add_certificate(L"MY", client_other));

    const HRESULT still_needed = HRESULT_FROM_WIN32(ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED);
    struct Case {
        const char* what;
        std::vector<std::wstring> issuers_of;  // the issuer list: the issuers of these certificates
        bool ca_client_in_my;                  // the "other" client certificate is always in MY
        std::vector<std::string> expected_set;
        HRESULT expected;
    };
    const std::vector<Case> cases = {
        {"one issuer", {client_other}, true, {"Selvarine Test Client other"}, S_OK},
        {"a later match replaces an earlier one",
         {client_ca, client_other},
         true,
         {"Selvarine Test Client ca", "Selvarine Test Client other"},
         S_OK},
        {"no certificate of that issuer in MY", {client_ca}, false, {}, still_needed},
        {"an empty issuer list", {}, true, {}, still_needed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.ca_client_in_my)
            ASSERT_TRUE(add_certificate(L"MY", client_ca));
        else
            ASSERT_TRUE(remove_certificate(L"MY", client_ca));
        ClientCertificateServer fake;
        for (const std::wstring& file : c.issuers_of) fake.issuers.push_back(issuer_name_of(file));
        CountingAgent agent;
        std::string body;
        HRESULT result;
        {
            SeamInstalled seam(fake);
            result = agent.httpGet(server.http_url(L"/client/16.bin"), std::string(), body);
        }
        EXPECT_EQ(fake.sends, 2);
        EXPECT_EQ(fake.certificates_set, c.expected_set);
        EXPECT_EQ(result, c.expected);
        EXPECT_TRUE(body == (SUCCEEDED(result) ? test_pattern(16) : std::string()));
    }
    remove_certificate(L"MY", client_ca);
    remove_certificate(L"MY", client_other);
}

// --- The user's browser proxy settings --------------------------------------------
//
// Wine's WinHTTP reads them from Internet Settings\Connections.

namespace {

// Every WINHTTP_OPTION_PROXY the agent sets, seen at the seam and passed on.
struct ProxySet {
    DWORD access_type;
    std::string proxy, bypass;
};
std::vector<ProxySet> g_proxies_set;
WinHttpCalls g_calls_before_proxy_seam;

BOOL WINAPI record_proxy_option(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length) {
    if (option == WINHTTP_OPTION_PROXY) {
        const auto* info = static_cast<const WINHTTP_PROXY_INFO*>(buffer);
        g_proxies_set.push_back({info->dwAccessType, info->lpszProxy ? wide_to_utf8(info->lpszProxy) : "",
                                 info->lpszProxyBypass ? wide_to_utf8(info->lpszProxyBypass) : ""});
    }
    return g_calls_before_proxy_seam.set_option(handle, option, buffer, length);
}

}  // namespace

// A fixed proxy goes on the session; a script, fetched from the server and run
// by WinHTTP, answers the proxy that goes on each request. Wine's WinHTTP
// accepts both options and then connects directly, so what is set is seen at
// the seam (the registry, the script fetch and its evaluation are real).
TEST_F(HttpTest, RequestsTakeTheBrowsersFixedProxyOrWhatItsScriptAnswers) {
    const std::string proxy = "127.0.0.1:" + std::to_string(server.http_port(1));
    {
        std::ofstream script((server.files_folder() + L"\\bank.pac").c_str(), std::ios::binary);
        script << "function FindProxyForURL(url, host) { return \"PROXY " << proxy << "\"; }\n";
    }
    const std::string script_url = wide_to_utf8(server.http_url(L"/files/bank.pac"));
    struct Case {
        const char* what;
        DWORD flags;
        std::string proxy, script;
        std::wstring url;
        std::vector<std::string> proxies_set;  // proxy strings of the WINHTTP_OPTION_PROXY calls
        bool script_fetched;
    };
    const std::vector<Case> cases = {
        {"fixed proxy", kDirect | kFixedProxy, proxy, "", server.http_url(L"/fixed/3.bin"), {proxy}, false},
        {"script", kDirect | kScript, "", script_url, server.http_url(L"/script/5.bin"), {proxy}, true},
        {"no proxy settings", kDirect, "", "", server.http_url(L"/direct/6.bin"), {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(server.reset());
        BrowserProxySettings settings(c.flags, c.proxy, "<local>", c.script);
        g_proxies_set.clear();
        g_calls_before_proxy_seam = winhttp_calls();
        winhttp_calls().set_option = &record_proxy_option;
        std::string body;
        HRESULT result;
        {
            CountingAgent agent;  // the settings are read when the agent is made
            result = agent.httpGet(c.url, std::string(), body);
        }
        winhttp_calls() = g_calls_before_proxy_seam;
        ASSERT_EQ(result, S_OK);
        EXPECT_FALSE(body.empty());
        std::vector<std::string> proxies;
        for (const ProxySet& set : g_proxies_set) {
            proxies.push_back(set.proxy);
            EXPECT_EQ(set.access_type, static_cast<DWORD>(WINHTTP_ACCESS_TYPE_NAMED_PROXY));
        }
        EXPECT_EQ(proxies, c.proxies_set);
        if (c.flags & kFixedProxy) {
            ASSERT_FALSE(g_proxies_set.empty());
            EXPECT_EQ(g_proxies_set[0].bypass, "<local>");
        }
        bool fetched = false;
        for (const ServerRequest& request : seen_log().requests) fetched = fetched || request.path == "/files/bank.pac";
        EXPECT_EQ(fetched, c.script_fetched);
    }
}

// --- Protocol versions -------------------------------------------------------------

namespace {

// What each session was told to offer, seen at the seam; `refuse` plays a
// system that does not know some flags (it refuses any value with one of them).
struct ProtocolSeam {
    explicit ProtocolSeam(DWORD refused_flags) {
        g_refused = refused_flags;
        g_offered.clear();
        g_before = winhttp_calls();
        winhttp_calls().set_option = &record;
    }
    ~ProtocolSeam() { winhttp_calls() = g_before; }

    static BOOL WINAPI record(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length) {
        if (option != WINHTTP_OPTION_SECURE_PROTOCOLS) return g_before.set_option(handle, option, buffer, length);
        const DWORD value = *static_cast<const DWORD*>(buffer);
        if (value & g_refused) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (!g_before.set_option(handle, option, buffer, length)) return FALSE;
        g_offered.push_back(value);
        return TRUE;
    }
    static inline DWORD g_refused = 0;
    static inline std::vector<DWORD> g_offered;  // the values the system took
    static inline WinHttpCalls g_before;
};

constexpr DWORD tls12 = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
constexpr DWORD tls13 = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
constexpr DWORD before_tls12 = WINHTTP_FLAG_SECURE_PROTOCOL_SSL2 | WINHTTP_FLAG_SECURE_PROTOCOL_SSL3 |
                               WINHTTP_FLAG_SECURE_PROTOCOL_TLS1 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1;

}  // namespace

// Every WinHTTP session of the program: the agent's, the script requests' and
// the query facility's. Wine takes the TLS 1.3 flag (and cannot answer a query
// of the option, so what it took is seen at the seam).
TEST_F(HttpTest, EverySessionOffersTls12AndTls13AndNothingOlder) {
    ProtocolSeam seam(0);
    AssistantHttp agent;
    ASSERT_EQ(seam.g_offered.size(), 1u);
    EXPECT_EQ(seam.g_offered[0], tls12 | tls13);

    ScriptHttpClient client(server.http_url(L"/s/4.bin"));
    EXPECT_TRUE(client.Send(L"GET", false));
    ASSERT_EQ(seam.g_offered.size(), 2u);
    EXPECT_EQ(seam.g_offered[1], tls12 | tls13);

    (void)http_post_text(server.http_url(L"/q/4.bin"));
    ASSERT_EQ(seam.g_offered.size(), 3u);
    EXPECT_EQ(seam.g_offered[2], tls12 | tls13);
    for (DWORD offered : seam.g_offered) EXPECT_EQ(offered & before_tls12, 0u);
}

TEST_F(HttpTest, ThroughSeam_ASystemThatRefusesTheTls13FlagOffersTls12Alone) {
    ProtocolSeam seam(tls13);
    AssistantHttp agent;
    ASSERT_EQ(seam.g_offered.size(), 1u);
    EXPECT_EQ(seam.g_offered[0], tls12);
    ScriptHttpClient client(server.http_url(L"/s/4.bin"));
    EXPECT_TRUE(client.Send(L"GET", false));
    ASSERT_EQ(seam.g_offered.size(), 2u);
    EXPECT_EQ(seam.g_offered[1], tls12);
}

// A system whose WinHTTP has no TLS 1.2 (Vista): the agent sends no HTTPS
// request through it (GetHttp and GetHttpFile then take curl), plain HTTP still does.
TEST_F(HttpTest, ThroughSeam_WithoutTls12TheAgentLeavesHttpsToCurl) {
    ASSERT_TRUE(add_certificate(L"ROOT", server.state_file(L"ca.der")));
    ProtocolSeam seam(tls12 | tls13);
    CountingAgent agent;
    EXPECT_TRUE(seam.g_offered.empty());
    std::string body;
    EXPECT_LT(agent.httpGet(server.https_url(L"/v/16.bin"), std::string(), body), 0);
    EventLog log;
    EXPECT_LT(agent.httpGetFile(server.https_url(L"/v/16.bin"), folder.file(L"v.bin"), &record_event, &log), 0);
    EXPECT_FALSE(file_exists(folder.file(L"v.bin")));
    EXPECT_EQ(agent.connects, 0);
    EXPECT_TRUE(server.log().on_port(server.https_port()).empty());
    // A relative URL after the refused one has no connection to ride on.
    EXPECT_LT(agent.httpGet(L"16.bin", std::string(), body), 0);

    EXPECT_EQ(agent.httpGet(server.http_url(L"/v/16.bin"), std::string(), body), S_OK);
    EXPECT_TRUE(body == test_pattern(16));
}

// A server that speaks TLS 1.0 only is refused on both paths; one that speaks
// TLS 1.3 only is reached through curl, and through WinHTTP where the system
// speaks TLS 1.3 (Wine's WinHTTP: see the figure the test prints).
TEST_F(HttpTest, OnlyTls12OrNewerServersAreReachedAndTls13OnlyAlwaysThroughCurl) {
    ASSERT_TRUE(add_certificate(L"ROOT", server.state_file(L"ca.der")));
    const std::wstring old_url = server.https_tls10_url(L"/t10/64.bin");
    std::string body;
    {
        CountingAgent agent;
        EXPECT_LT(agent.httpGet(old_url, std::string(), body), 0);
    }
    EXPECT_LT(GetHttp(old_url, body), 0);
    EXPECT_EQ(httpGetCurl(wide_to_utf8(old_url), body), E_FAIL);
    EXPECT_LT(GetHttpFile(old_url, folder.file(L"t10.bin"), nullptr, 0), 0);
    EXPECT_FALSE(file_exists(folder.file(L"t10.bin")));
    EXPECT_TRUE(server.log().on_port(server.https_tls10_port()).empty()) << "no request over TLS 1.0";

    const std::wstring new_url = server.https_tls13_url(L"/t13/64.bin");
    body.clear();
    EXPECT_EQ(httpGetCurl(wide_to_utf8(new_url), body), S_OK);
    EXPECT_TRUE(body == test_pattern(64));
    EXPECT_EQ(httpGetFileCurl(wide_to_utf8(new_url), wide_to_acp(folder.file(L"t13.bin")), nullptr, nullptr), S_OK);
    EXPECT_TRUE(read_text_file(folder.file(L"t13.bin")) == test_pattern(64));
    HRESULT winhttp = E_FAIL;
    {
        CountingAgent agent;
        std::string direct;
        winhttp = agent.httpGet(new_url, std::string(), direct);
        if (SUCCEEDED(winhttp)) {
            EXPECT_TRUE(direct == test_pattern(64));
        }
    }
    std::printf("WinHTTP to a TLS 1.3-only server: 0x%08lx\n", static_cast<unsigned long>(winhttp));
    // Either way the program's fetch arrives.
    body.clear();
    EXPECT_EQ(GetHttp(new_url, body), S_OK);
    EXPECT_TRUE(body == test_pattern(64));
}

// The curl path takes web addresses only: a file or another scheme is refused
// before anything is read (the file exists and is readable).
TEST_F(HttpTest, CurlTakesOnlyWebAddresses) {
    const std::wstring local = folder.file(L"local.txt");
    {
        std::ofstream out(local.c_str(), std::ios::binary);
        out << "not for the network";
    }
    std::wstring slashed = local;
    std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
    for (const std::string& url : {"file:///" + wide_to_utf8(slashed), std::string("ftp://127.0.0.1/x.bin"),
                                   std::string("gopher://127.0.0.1/x")}) {
        SCOPED_TRACE(url);
        std::string body;
        EXPECT_EQ(httpGetCurl(url, body), E_FAIL);
        EXPECT_TRUE(body.empty());
        EXPECT_EQ(httpGetFileCurl(url, wide_to_acp(folder.file(L"copy.txt")), nullptr, nullptr), E_FAIL);
        EXPECT_FALSE(file_exists(folder.file(L"copy.txt")));
    }
}

// --- A download that stalls ------------------------------------------------------------

// The server announces 200000 bytes, sends half and then nothing for 30 s.
TEST_F(HttpTest, ADownloadThatReceivesNothingForTheStallLimitFails) {
    const std::wstring url = server.http_url(L"/stall/200000.stall");
    struct Case {
        const char* path;
        std::function<HRESULT(EventLog&)> run;
    };
    const std::wstring target = folder.file(L"stalled.bin");
    const std::vector<Case> cases = {{"WinHTTP",
                                      [&](EventLog& log) {
                                          CountingAgent agent;
                                          return agent.httpGetFile(url, target, &record_event, &log, 1500);
                                      }},
                                     {"curl", [&](EventLog& log) {
                                          return httpGetFileCurl(wide_to_acp(url), wide_to_acp(target), &record_event,
                                                                 &log, 1500);
                                      }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EventLog log;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.run(log), E_FAIL);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(seconds, 1.0);
        EXPECT_LT(seconds, 10.0) << "the server holds the rest for 30 s";
        std::printf("%s: the stall ended the download after %.1f s\n", c.path, seconds);
        ASSERT_FALSE(log.events.empty());
        EXPECT_NE(log.events.back().event, DownloadEvent::Finished);
        EXPECT_TRUE(read_text_file(target) == test_pattern(100000)) << "the partial file stays";
    }
}

// --- A download that waits, and its cancel -------------------------------------------------

namespace {

// What a download on another thread reported, read from the test's thread.
struct SharedReports {
    std::mutex lock;
    std::vector<DownloadProgress> records;  // url and path are not kept
    std::vector<RawEvent> events;
    std::vector<std::int32_t> waiting() {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<std::int32_t> seconds;
        for (const DownloadProgress& record : records)
            if (record.idle_seconds > 0) seconds.push_back(record.idle_seconds);
        for (const RawEvent& event : events)
            if (event.event == DownloadEvent::Waiting) seconds.push_back(static_cast<std::int32_t>(event.first / 1000));
        return seconds;
    }
};
SharedReports* g_shared = nullptr;

void share_report(const DownloadProgress* progress) {
    std::lock_guard<std::mutex> hold(g_shared->lock);
    DownloadProgress copy = *progress;
    copy.url = copy.path = nullptr;
    g_shared->records.push_back(copy);
}

int share_event(void* context, DownloadEvent event, std::int64_t first, std::int64_t second) {
    auto* shared = static_cast<SharedReports*>(context);
    std::lock_guard<std::mutex> hold(shared->lock);
    shared->events.push_back({event, first, second});
    return 1;
}

}  // namespace

// The server announces 200000 bytes, sends half and then nothing for 8 s. The
// download says, once a second, how long it has waited, where it stands; the
// cancel ends it within about a second, with no file left and no curl attempt
// after WinHTTP. WinHTTP's wait cannot be broken from outside under Wine: a
// later download waits for the abandoned one to let go, then works.
TEST_F(HttpTest, AStalledDownloadSaysHowLongItWaitsAndACancelEndsItAtOnceWithNoFile) {
    struct Case {
        const char* transport;
        std::function<HRESULT(const std::wstring& url, const std::wstring& path, SharedReports&, DownloadCancel&)> run;
    };
    const std::vector<Case> cases = {
        {"WinHTTP (GetHttpFile)",
         [](const std::wstring& url, const std::wstring& path, SharedReports&, DownloadCancel& cancel) {
             return GetHttpFile(url, path, &share_report, 5, nullptr, &cancel);
         }},
        {"curl",
         [](const std::wstring& url, const std::wstring& path, SharedReports& shared, DownloadCancel& cancel) {
             return httpGetFileCurl(wide_to_acp(url), wide_to_acp(path), &share_event, &shared, 60000, &cancel);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transport);
        ASSERT_TRUE(server.reset());
        const std::wstring url = server.http_url(L"/wait/200000.stall8");
        const std::wstring target = folder.file(L"waiting.bin.download");
        SharedReports shared;
        g_shared = &shared;
        DownloadCancel cancel{false};
        std::atomic<HRESULT> result{S_OK};
        std::atomic<bool> ended{false};
        std::thread download([&] {
            result = c.run(url, target, shared, cancel);
            ended = true;
        });
        // Counting up while nothing arrives: 1, 2, 3.
        const bool counted = wait_for([&] { return shared.waiting().size() >= 3; }, 15000);
        EXPECT_TRUE(counted);
        EXPECT_FALSE(ended.load()) << "still waiting for the rest";
        EXPECT_TRUE(file_exists(target)) << "the first half is on disk";
        const auto start = std::chrono::steady_clock::now();
        cancel = true;
        const bool stopped = wait_for([&] { return ended.load(); }, 5000);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(stopped);
        download.join();
        std::printf("%s: the cancel ended the download after %.2f s\n", c.transport, seconds);
        EXPECT_LT(seconds, 2.0) << "the server would hold the rest for 8 s";
        EXPECT_EQ(result.load(), E_ABORT);
        EXPECT_FALSE(file_exists(target)) << "no partial file is left";

        const auto waited = shared.waiting();
        ASSERT_GE(waited.size(), 3u);
        // Whole seconds, counting up (curl asks about once a second, so one may be skipped).
        EXPECT_LE(waited[0], 2);
        for (std::size_t i = 1; i < waited.size(); ++i) EXPECT_GT(waited[i], waited[i - 1]);
        {
            std::lock_guard<std::mutex> hold(shared.lock);
            for (const DownloadProgress& record : shared.records) {
                if (record.idle_seconds == 0) continue;
                // Where it stands: half of it, still a live download.
                EXPECT_EQ(record.received, 100000);
                EXPECT_EQ(record.total, 200000);
                EXPECT_EQ(record.percent, 50);
                EXPECT_TRUE(record.ok);
                EXPECT_EQ(record.user, 5u);
            }
            for (const DownloadProgress& record : shared.records) EXPECT_TRUE(record.ok) << "a cancel is no failure";
            for (const RawEvent& event : shared.events) {
                EXPECT_TRUE(event.event == DownloadEvent::Progress || event.event == DownloadEvent::Waiting)
                    << "nothing after the cancel";
                if (event.event == DownloadEvent::Waiting) {
                    EXPECT_EQ(event.second, 200000);
                }
            }
        }
        // The WinHTTP attempt was cancelled, not failed: curl never asked.
        const ServerLog seen = seen_log();
        EXPECT_EQ(seen.requests.size(), 1u);

        // The next download (which, after WinHTTP, waits for the abandoned one) works.
        const std::wstring next = folder.file(L"next.bin");
        EXPECT_GE(GetHttpFile(server.http_url(L"/wait/3000.bin"), next, nullptr, 0), 0);
        EXPECT_TRUE(read_text_file(next) == test_pattern(3000));
        EXPECT_FALSE(file_exists(target)) << "the abandoned download left nothing when it ended";
        g_shared = nullptr;
    }

    // Cancelled before it starts: nothing is asked.
    ASSERT_TRUE(server.reset());
    DownloadCancel raised{true};
    const std::wstring target = folder.file(L"never.bin");
    EXPECT_EQ(GetHttpFile(server.http_url(L"/wait/10.bin"), target, nullptr, 0, nullptr, &raised), E_ABORT);
    EXPECT_EQ(httpGetFileCurl(wide_to_acp(server.http_url(L"/wait/10.bin")), wide_to_acp(target), nullptr, nullptr,
                              60000, &raised),
              E_ABORT);
    EXPECT_FALSE(file_exists(target));
    EXPECT_TRUE(seen_log().requests.empty());
}

// --- Where the trace lines go ------------------------------------------------------------

// The log file beside the program holds what the page asks for; the fetches'
// own lines go to the debugger output.
TEST_F(HttpTest, FetchesWriteNothingIntoTheLogFile) {
    wchar_t program[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring log_file(program, length);
    log_file = log_file.substr(0, log_file.find_last_of(L'\\') + 1) + L"Log.log";
    const std::string mine = "(" + std::to_string(GetCurrentProcessId()) + ") ";
    auto my_lines = [&] {
        std::vector<std::string> lines;
        for (const std::string& line : split_lines(read_text_file(log_file)))
            if (line.rfind(mine, 0) == 0) lines.push_back(line);
        return lines;
    };
    const auto before = my_lines();
    std::string body;
    EXPECT_EQ(GetHttp(server.http_url(L"/trace/8.bin"), body), S_OK);
    EXPECT_GE(GetHttpFile(server.http_url(L"/trace/8.bin"), folder.file(L"t.bin"), nullptr, 0), 0);
    // A failed WinHTTP attempt and the curl path.
    EXPECT_LT(GetHttpFile(server.http_url(L"/trace/5000.short"), folder.file(L"t.bin"), nullptr, 0), 0);
    EXPECT_EQ(my_lines(), before);
}
