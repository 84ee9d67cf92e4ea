// The page's HTTP requests ("http_request", "http_post") under Wine's WinHTTP,
// against the local bank server and its certificate-service stand-in, through
// the real command dispatcher.
#include "app/CommandDispatcher.h"
#include "base/Text.h"
#include "base/win/ComTypes.h"
#include "base/win/TextConvert.h"
#include "base/win/VariantConvert.h"
#include "network/HttpQuery.h"
#include "network/ScriptHttpClient.h"
#include "network/WinHttp.h"
#include "tests/support/BrowserProxySettings.h"
#include "tests/support/TestServer.h"
#include "tests/support/WinTestSupport.h"

#include <gtest/gtest.h>

#include <winsock2.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

using namespace Selvarine;
using namespace Selvarine::Network;
using namespace Selvarine::Testing;
using Assistant::ScriptType;
using Assistant::ScriptValue;

namespace {

// The Host value expected on the wire even though the URLs here lead to the local test server.
const char kBankHost[] = "ebank.chenglanbank.example";
const char kAccept[] =
    "application/x-ms-application, image/jpeg, application/xaml+xml, image/gif, image/pjpeg, application/x-ms-xbap, "
    "*/*";
const char kPageAgent[] =
    "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.1; WOW64; Trident/7.0; SLCC2; .NET CLR 2.0.50727; .NET CLR "
    "3.5.30729; .NET CLR 3.0.30729; Media Center PC 6.0; .NET4.0C; .NET4.0E)";
// The body of the 302 itself. Getting it as the answer shows that the redirect was not followed.
const char kRedirectBody[] = "<html><body>This document has moved.</body></html>";
// Opens a plain <html> and does not close it, which is what marks a page as cut short.
const char kCutPage[] = "<html><head><title>Certificate service</title></head><body><p>half a page";
const wchar_t kSample[] = L"\u4e2d\u6587\u6d4b\u8bd5";  // 中文测试

ScriptValue str(const std::wstring& text) { return ScriptValue::from_string(std::u16string(as_u16(text))); }

// One command through the application's dispatcher, as the page sends it.
ScriptValue run(const wchar_t* command, const std::vector<ScriptValue>& arguments) {
    // The dispatcher takes four argument slots. Slots beyond the given arguments keep their
    // default Variant, which is how a test leaves an argument out; a fifth argument would be
    // ignored.
    Variant name;
    Assistant::script_value_to_variant(str(command), name.put());
    Variant args[4];
    for (size_t i = 0; i < arguments.size() && i < 4; ++i)
        Assistant::script_value_to_variant(arguments[i], args[i].put());
    Variant result;
    Assistant::dispatch_command(result.put(), nullptr, name.get(), args[0].get(), args[1].get(), args[2].get(),
                                args[3].get());
    return Assistant::script_value_from_variant(*result.get());
}

std::string answer_text(const ScriptValue& value) {
    EXPECT_TRUE(value.is(ScriptType::string)) << Assistant::describe(value);
    return wide_to_utf8(std::wstring(as_wide(value.text())));
}

// A port on 127.0.0.1 where nothing listens.
int closed_port() {
    // Winsock must be started before the first socket call.
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    // The port stays zero from the initialisation above, so bind picks a free one and getsockname
    // tells which. The socket never listens and is closed before the number is used, so a
    // connection to it is refused.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    int length = sizeof(address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    closesocket(probe);
    return ntohs(address.sin_port);
}

class ScriptHttpTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running. The reset comes before each test
    // because the tests count the requests in the server's log.
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << "SELVARINE_TEST_SERVER names no running test server";
        ASSERT_TRUE(server.reset());
    }

    // What was asked of one path (query included or not); other test programs
    // of the run use the server at the same time, never these paths.
    std::vector<ServerRequest> requests_for(const std::string& path) const {
        // Takes the path itself or the path followed by "?", so "/certsvc/codes/personal" also
        // finds "/certsvc/codes/personal?USBKey=42" but not a longer path that merely begins the
        // same. The order of the log is kept.
        std::vector<ServerRequest> found;
        for (const ServerRequest& request : server.log().requests)
            if (request.path == path || request.path.rfind(path + "?", 0) == 0) found.push_back(request);
        return found;
    }

    TestServer server;
};

}  // namespace

// Wine's WinHTTP, measured: the Host line added with the coalesce flag takes the
// place of the one WinHTTP would write (one Host line, naming the bank's
// server rather than the URL's host), and the lines arrive in the block's order
// with nothing of WinHTTP's own added.
TEST_F(ScriptHttpTest, GetWithEmptyDataSendsTheWholeHeaderBlockInOrderOverHttpAndHttps) {
    // The HTTPS round needs the test server's authority among the trusted roots, or the handshake
    // would fail before any request.
    ASSERT_TRUE(add_certificate(L"ROOT", server.state_file(L"ca.der")));
    // A list of pairs and not a map, so that the comparison below also fails on a changed order, a
    // repeated line or an extra header.
    const std::vector<std::pair<std::string, std::string>> block = {
        {"Accept", kAccept},    {"User-Agent", kPageAgent}, {"Content-Type", "application/x-www-form-urlencoded"},
        {"Host", kBankHost},    {"Content-Length", "0"},    {"Connection", "Keep-Alive"},
        {"Pragma", "no-cache"},
    };
    const std::string path = "/certsvc/codes/personal?USBKey=1234567890&flag=1";
    for (const std::wstring& url : {server.http_url(utf8_to_wide(path)), server.https_url(utf8_to_wide(path))}) {
        SCOPED_TRACE(wide_to_utf8(url));
        // Clears the log for each URL, so that the single request expected below belongs to this
        // round.
        ASSERT_TRUE(server.reset());
        const std::string answer = answer_text(run(L"http_request", {str(url), str(L""), str(L"GET")}));
        // Searching backwards from position 0 can match at the very start alone, which makes this
        // a "begins with" test.
        EXPECT_EQ(answer.rfind("{\"certDN\": \"CN=1234567890,OU=Personal,O=Chenglan Bank\"", 0), 0u) << answer;
        const auto seen = requests_for("/certsvc/codes/personal");
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "GET");
        EXPECT_EQ(seen[0].path, path) << "the query goes with the path";
        EXPECT_EQ(seen[0].headers, block);
        EXPECT_TRUE(seen[0].body.empty());
    }
}

TEST_F(ScriptHttpTest, MethodOtherThanGetExactlySendsAPostWithRedirectsDisabled) {
    struct Case {
        const char* what;
        std::vector<ScriptValue> method;  // the third argument, if any
        std::string answer;
        std::vector<std::string> methods_seen;  // of /certsvc/redirect, then /certsvc/codes/personal
    };
    const std::string personal = "{\"certDN\": \"CN=,OU=Personal";
    // Anything but the exact text "GET" ends in a POST: lower case, a missing argument and a
    // number alike. The GET row sees two requests, the redirect and its target; the others stop at
    // the first.
    const std::vector<Case> cases = {
        {"GET follows the redirect", {str(L"GET")}, personal, {"GET", "GET"}},
        {"get in lower case: the 302 as it came", {str(L"get")}, kRedirectBody, {"POST"}},
        {"no method", {}, kRedirectBody, {"POST"}},
        {"a method that is no string", {ScriptValue::from_i4(1)}, kRedirectBody, {"POST"}},
        {"POST", {str(L"POST")}, kRedirectBody, {"POST"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(server.reset());
        std::vector<ScriptValue> args = {str(server.http_url(L"/certsvc/redirect")), str(L"")};
        args.insert(args.end(), c.method.begin(), c.method.end());
        const std::string answer = answer_text(run(L"http_request", args));
        // Compares just the start of the answer, as long as the expected text.
        EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer);
        // Grouped by path and not by time: the redirect's methods come first, then the target's. A
        // lone "POST" therefore shows that the target was not asked.
        std::vector<std::string> methods;
        for (const char* path : {"/certsvc/redirect", "/certsvc/codes/personal"})
            for (const ServerRequest& request : requests_for(path)) methods.push_back(request.method);
        EXPECT_EQ(methods, c.methods_seen);
    }
}

TEST_F(ScriptHttpTest, PostDataGoesAsUtf8WithItsByteLength) {
    const std::wstring data = L"certDN=\u4e2d&x=1";  // the Chinese letter takes three bytes
    const std::string answer =
        answer_text(run(L"http_request", {str(server.http_url(L"/certsvc/upload")), str(data), str(L"POST")}));
    // The letter comes back in the answer, so neither the sending nor the reading of the body lost
    // it.
    EXPECT_EQ(answer, wide_to_utf8(L"CERTIFICATE-FOR-\u4e2d"));
    const auto seen = requests_for("/certsvc/upload");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, wide_to_utf8(data));
    // Bytes, not characters: "certDN=" is 7, the letter 3 and "&x=1" 4, together 14. Counted in
    // UTF-16 units it would be 12, and the server would be told too short a length.
    EXPECT_EQ(seen[0].header_values("Content-Length"), std::vector<std::string>{"14"});
}

// Under an English prefix the system code page is 1252: a GBK body comes out
// as that code page reads its bytes, not as UTF-8 and not as Chinese.
TEST_F(ScriptHttpTest, BodyIsUtf8ForAUtf8CharsetInAnyCaseElseTheSystemCodePage) {
    // Two bytes for each of the sample's four characters.
    const std::string gbk_bytes = "\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4";
    // The expectations below hold for this code page alone, so another prefix stops the test here.
    ASSERT_EQ(GetACP(), 1252u);
    const std::wstring as_1252 = acp_to_wide(gbk_bytes);
    // If both readings were equal, the table could not tell a UTF-8 body from one read by the code
    // page.
    ASSERT_NE(as_1252, kSample);
    const std::vector<std::pair<std::wstring, std::wstring>> cases = {
        {L"utf-8", kSample}, {L"UTF-8", kSample}, {L"Utf-8", kSample}, {L"GBK", as_1252}, {L"none", as_1252},
    };
    for (const auto& [charset, expected] : cases) {
        SCOPED_TRACE(wide_to_utf8(charset));
        const ScriptValue answer =
            run(L"http_request", {str(server.http_url(L"/certsvc/text/" + charset)), str(L""), str(L"GET")});
        EXPECT_EQ(answer_text(answer), wide_to_utf8(expected));
    }
}

// The same server under a Chinese prefix (code page 936).
TEST_F(ScriptHttpTest, GbkBodyReadsAsChineseUnderAChineseSystemCodePage) {
    // The test before this one demands code page 1252, so the two cannot both pass in one process;
    // each needs a run under its own prefix.
    ASSERT_EQ(GetACP(), 936u);
    // The UTF-8 row must give the same text, which shows that a UTF-8 charset goes before the
    // system code page here too.
    for (const wchar_t* charset : {L"GBK", L"none", L"utf-8"}) {
        SCOPED_TRACE(wide_to_utf8(charset));
        const ScriptValue answer = run(
            L"http_request", {str(server.http_url(std::wstring(L"/certsvc/text/") + charset)), str(L""), str(L"GET")});
        EXPECT_EQ(answer_text(answer), wide_to_utf8(kSample));
    }
}

TEST_F(ScriptHttpTest, CookiesOfTheServerAreCollectedAndNeverSentBack) {
    // Uses the client itself, because the command hands back just the body and not the cookies,
    // status or charset.
    ScriptHttpClient client(server.http_url(L"/certsvc/cookie"));
    // In lower case this goes out as a POST; the later requests are GETs, so both methods are
    // covered.
    ASSERT_TRUE(client.Send(L"get", false));
    EXPECT_EQ(wide_to_utf8(client.ResponseCookies()), "SESSION=abc123;Path=/;lang=zh_CN;");
    EXPECT_EQ(client.Status(), L"200");
    EXPECT_EQ(wide_to_utf8(client.Charset()), "UTF-8");
    // Guards the dereference on the next line.
    ASSERT_TRUE(client.ContentLength().has_value());
    // Content-Length counts the bytes of the body, so the text is turned back into UTF-8 before
    // its size is compared.
    EXPECT_EQ(*client.ContentLength(), wide_to_utf8(client.ResponseText()).size());
    // The same client again, and the command twice: no Cookie line ever.
    ASSERT_TRUE(client.Send(L"GET", false));
    run(L"http_request", {str(server.http_url(L"/certsvc/cookie")), str(L""), str(L"GET")});
    run(L"http_request", {str(server.http_url(L"/certsvc/cookie")), str(L""), str(L"GET")});
    const auto seen = requests_for("/certsvc/cookie");
    // Two sends by the client and two commands.
    ASSERT_EQ(seen.size(), 4u);
    for (const ServerRequest& request : seen) EXPECT_TRUE(request.header_values("Cookie").empty());
}

TEST_F(ScriptHttpTest, HtmlPageCutShortIsFetchedThreeTimesInAllForAGet) {
    const std::wstring url = server.http_url(L"/certsvc/cut");
    // After the last attempt the page still gets the half document, not an empty string.
    EXPECT_EQ(answer_text(run(L"http_request", {str(url), str(L""), str(L"GET")})), kCutPage);
    const auto fetches = requests_for("/certsvc/cut");
    EXPECT_EQ(fetches.size(), 3u);
    // Each attempt is a request of its own: re-adding the block to a used
    // request would merge every line with the earlier one ("Host: x; x").
    for (const ServerRequest& fetch : fetches) {
        EXPECT_EQ(fetch.header_values("Host"), std::vector<std::string>{kBankHost});
        EXPECT_EQ(fetch.header_values("Content-Length"), std::vector<std::string>{"0"});
    }

    // A POST takes what came the first time.
    ASSERT_TRUE(server.reset());
    EXPECT_EQ(answer_text(run(L"http_request", {str(url), str(L""), str(L"get")})), kCutPage);
    EXPECT_EQ(requests_for("/certsvc/cut").size(), 1u);

    // At the client the two results are separate: Send reports failure with ERROR_INVALID_DATA,
    // while the text of the cut page stays readable. The command's answer above is that text.
    ScriptHttpClient client(url);
    EXPECT_FALSE(client.Send(L"GET", false)) << "no attempt completed";
    EXPECT_EQ(client.Attempts(), 3);
    EXPECT_EQ(client.LastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_EQ(wide_to_utf8(client.ResponseText()), kCutPage);
}

TEST_F(ScriptHttpTest, SlowAnswerWithinTheTimeOutsArrives) {
    const std::string answer = answer_text(
        run(L"http_request", {str(server.http_url(L"/certsvc/slow/1500?USBKey=77")), str(L""), str(L"GET")}));
    EXPECT_EQ(answer.rfind("{\"certDN\": \"CN=77,", 0), 0u) << answer;
}

TEST_F(ScriptHttpTest, UnreachableServerGivesAnEmptyStringAfterThreeAttempts) {
    const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(closed_port()) + L"/certsvc/codes/personal";
    ScriptHttpClient client(url);
    // A refused connection uses up the same three attempts as a page cut short, but leaves no
    // text.
    EXPECT_FALSE(client.Send(L"GET", false));
    EXPECT_EQ(client.Attempts(), 3);
    EXPECT_EQ(client.LastError(), static_cast<DWORD>(ERROR_WINHTTP_CANNOT_CONNECT));
    EXPECT_TRUE(client.ResponseText().empty());
    // The command turns the failure into an empty string, which the page can tell from the empty
    // value it gets for malformed arguments.
    EXPECT_EQ(answer_text(run(L"http_request", {str(url), str(L""), str(L"GET")})), "");
}

// The authority "other" is trusted by no test here (and only for a moment by
// one test of the agent, which takes the same lock).
TEST_F(ScriptHttpTest, UntrustedServerCertificateGivesAnEmptyStringAndNoRequest) {
    // Removes the certificate first, so that trust left in the store cannot let the handshake
    // through.
    remove_certificate(L"ROOT", server.state_file(L"other.der"));
    const std::wstring url = server.https_other_url(L"/certsvc/codes/personal");
    ScriptHttpClient client(url);
    EXPECT_FALSE(client.Send(L"GET", false));
    // Wine reports every certificate error as this one.
    EXPECT_EQ(client.LastError(), static_cast<DWORD>(ERROR_WINHTTP_SECURE_CHANNEL_ERROR));
    EXPECT_TRUE(client.ResponseText().empty());
    EXPECT_EQ(answer_text(run(L"http_request", {str(url), str(L""), str(L"GET")})), "");
    EXPECT_EQ(answer_text(run(L"http_post", {str(url)})), "");
    // Checked after the client and both commands have tried, so one look at the log covers all of
    // them.
    EXPECT_TRUE(requests_for("/certsvc/codes/personal").empty()) << "no request may pass an untrusted handshake";
}

TEST_F(ScriptHttpTest, AnswerPastTheLimitGivesAnEmptyStringAndIsNotAskedAgain) {
    // One byte past the default limit; the size asked for is part of the path.
    const size_t over = script_response_limit + 1;
    const std::wstring big = server.http_url(L"/big/" + std::to_wstring(over) + L".bin");
    EXPECT_EQ(answer_text(run(L"http_request", {str(big), str(L""), str(L"GET")})), "");
    // A single request, unlike the three for a page cut short: asking again would bring the same
    // oversized body. The count is taken before http_post, which asks for the same path.
    EXPECT_EQ(requests_for("/big/" + std::to_string(over) + ".bin").size(), 1u);
    EXPECT_EQ(answer_text(run(L"http_post", {str(big)})), "");

    // At the limit exactly, the body is whole.
    ScriptHttpClient at_limit(server.http_url(L"/big/4000.bin"));
    // A small limit lets the exact boundary be tested with 4000 and 4001 bytes.
    at_limit.SetResponseLimit(4000);
    ASSERT_TRUE(at_limit.Send(L"GET", false));
    // Without a UTF-8 charset the body is read by the system code page, so the expected bytes go
    // through the same conversion.
    EXPECT_EQ(at_limit.ResponseText(), acp_to_wide(test_pattern(4000)));
    ScriptHttpClient past_limit(server.http_url(L"/big/4001.bin"));
    past_limit.SetResponseLimit(4000);
    EXPECT_FALSE(past_limit.Send(L"GET", false));
    // The refusal ends the sending at the first attempt, and the part already received is not
    // handed out.
    EXPECT_EQ(past_limit.Attempts(), 1);
    EXPECT_TRUE(past_limit.ResponseText().empty());
}

TEST_F(ScriptHttpTest, HttpPostSendsABarePostAndAnswersTheBody) {
    const std::wstring path = L"/certsvc/codes/corporate?USBKey=5555019001";
    const std::string answer = answer_text(run(L"http_post", {str(server.http_url(path))}));
    EXPECT_EQ(answer.rfind("{\"certDN\": \"CN=5555019001,OU=Corporate", 0), 0u) << answer;
    const auto seen = requests_for("/certsvc/codes/corporate");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    // http_post names its own agent, not the browser-like one in the header block of http_request.
    EXPECT_EQ(seen[0].user_agent, wide_to_utf8(http_query_agent));
    EXPECT_TRUE(seen[0].body.empty());
    EXPECT_TRUE(seen[0].header_values("Cookie").empty());
    // The empty body is still announced with a length of zero.
    EXPECT_EQ(seen[0].header_values("Content-Length"), std::vector<std::string>{"0"});
}

TEST_F(ScriptHttpTest, MalformedArgumentsAndUrlsWithoutAPath) {
    const std::wstring url = server.http_url(L"/certsvc/codes/personal");
    // Ends after the port, without even a "/", which http_post does not take as a complete URL.
    const std::wstring without_path = L"http://127.0.0.1:" + std::to_wstring(server.http_port(0));
    struct Case {
        const char* what;
        const wchar_t* command;
        std::vector<ScriptValue> args;
        ScriptValue expected;
    };
    // Two kinds of refusal: an argument of the wrong type, a missing one or an empty http_request
    // URL gives the empty value, while a string that http_post cannot use as a URL gives an empty
    // string.
    const std::vector<Case> cases = {
        {"url no string", L"http_request", {ScriptValue::from_i4(1), str(L"")}, ScriptValue()},
        {"data no string", L"http_request", {str(url), ScriptValue::from_i4(0)}, ScriptValue()},
        {"data missing", L"http_request", {str(url)}, ScriptValue()},
        {"empty url", L"http_request", {str(L""), str(L""), str(L"GET")}, ScriptValue()},
        {"http_post url no string", L"http_post", {ScriptValue::from_bool(true)}, ScriptValue()},
        {"http_post without a path", L"http_post", {str(without_path)}, str(L"")},
        {"http_post of another scheme", L"http_post", {str(L"ftp://127.0.0.1/x")}, str(L"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // gtest evaluates the streamed message just on failure, so the command runs a second time
        // in that case alone.
        EXPECT_EQ(run(c.command, c.args), c.expected) << Assistant::describe(run(c.command, c.args));
    }
    // Looks at the whole table at once, since the log is not reset between the cases. The second
    // half allows for requests by other programs, which use other paths.
    EXPECT_TRUE(server.log().requests.empty() || requests_for("/certsvc/codes/personal").empty());
}

// --- The browser's proxy settings after a failed send -------------------------
//
// Wine's WinHTTP accepts the proxy options and then connects directly, so the
// failed sends are played at the send seam and what is set is seen at the
// option seam; the registry read and the proxy script's fetch and evaluation
// are real.

namespace {

// Keeps copies of the texts, because the option structure and its pointers belong to the caller
// and need not outlive the call.
struct ProxySeen {
    DWORD access_type;
    std::string proxy, bypass;
};
// The calls as they were before the swap. The hooks forward through this copy; going through
// winhttp_calls() would lead them back into themselves.
WinHttpCalls g_real_calls;
// Globals, because the hooks are plain function pointers with the signatures of WinHTTP and have
// no place for a test's own state. Each case sets them anew.
int g_sends = 0;
int g_failing_sends = 0;
std::vector<ProxySeen> g_proxies;

BOOL WINAPI failing_send(HINTERNET request, LPCWSTR headers, DWORD headers_length, LPVOID optional,
                         DWORD optional_length, DWORD total_length, DWORD_PTR context) {
    // Counts every send, failed or passed on. With one failing send, 0 < 1 fails the first and 1 <
    // 1 lets the second through.
    if (g_sends++ < g_failing_sends) {
        // The error must be set as a real failed send would do it, since a bare FALSE would leave
        // an older code for the caller to read.
        SetLastError(ERROR_WINHTTP_CANNOT_CONNECT);
        return FALSE;
    }
    return g_real_calls.send_request(request, headers, headers_length, optional, optional_length, total_length,
                                     context);
}

// Notes the proxy options and passes every option on unchanged, so the request is set up as it
// would be without the hook. Null texts are noted as empty ones.
BOOL WINAPI recording_set_option(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length) {
    if (option == WINHTTP_OPTION_PROXY) {
        const auto* info = static_cast<const WINHTTP_PROXY_INFO*>(buffer);
        g_proxies.push_back({info->dwAccessType, info->lpszProxy ? wide_to_utf8(info->lpszProxy) : "",
                             info->lpszProxyBypass ? wide_to_utf8(info->lpszProxyBypass) : ""});
    }
    return g_real_calls.set_option(handle, option, buffer, length);
}

}  // namespace

TEST_F(ScriptHttpTest, ThroughSeam_FailedSendTakesTheBrowsersProxyScriptAtOnceOrItsFixedProxyNextAttempt) {
    const std::string proxy = "127.0.0.1:" + std::to_string(server.http_port(1));
    {
        // The inner block closes the stream, so the script is completely written before the server
        // is asked for it.
        std::ofstream script((server.files_folder() + L"\\script-http.pac").c_str(), std::ios::binary);
        script << "function FindProxyForURL(url, host) { return \"PROXY " << proxy << "\"; }\n";
    }
    const std::string script_url = wide_to_utf8(server.http_url(L"/files/script-http.pac"));
    // Attempts and sends are counted apart, because a proxy script leads to a second send within
    // one attempt. An empty proxies_set means that no proxy option may be set at all.
    struct Case {
        const char* what;
        DWORD flags;
        std::string fixed, script;
        int failing_sends;
        std::vector<std::string> proxies_set;
        int attempts;
        int sends;
        bool answered;
    };
    // With nine failing sends none gets through: attempt one goes without a proxy, attempts two
    // and three each set it, giving three sends and two entries. With one failing send the fixed
    // proxy appears once and the second attempt is answered.
    const std::vector<Case> cases = {
        {"script: asked and sent again in the same attempt", kDirect | kScript, "", script_url, 1, {proxy}, 1, 2, true},
        {"fixed proxy: on the next attempt's request", kDirect | kFixedProxy, proxy, "", 1, {proxy}, 2, 2, true},
        {"fixed proxy, every send failing: on attempts two and three",
         kDirect | kFixedProxy,
         proxy,
         "",
         9,
         {proxy, proxy},
         3,
         3,
         false},
        {"no proxy settings: plain attempts", kDirect, "", "", 1, {}, 2, 2, true},
        {"a send that works asks nothing", kDirect | kFixedProxy, proxy, "", 0, {}, 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BrowserProxySettings settings(c.flags, c.fixed, "<local>", c.script);
        // Saved before the hooks go in, as the hooks need the real calls from their first use.
        g_real_calls = winhttp_calls();
        g_sends = 0;
        g_failing_sends = c.failing_sends;
        g_proxies.clear();
        winhttp_calls().send_request = &failing_send;
        winhttp_calls().set_option = &recording_set_option;
        ScriptHttpClient client(server.http_url(L"/certsvc/codes/personal?USBKey=42"));
        const bool sent = client.Send(L"GET", false);
        // Put back before the next case saves the table again. Otherwise g_real_calls would hold
        // the hooks, and failing_send would end up calling itself.
        winhttp_calls() = g_real_calls;

        EXPECT_EQ(sent, c.answered);
        EXPECT_EQ(!client.ResponseText().empty(), c.answered);
        EXPECT_EQ(client.Attempts(), c.attempts);
        EXPECT_EQ(g_sends, c.sends);
        // Collects the proxies in the order they were set, so the comparison at the end checks
        // number and order together.
        std::vector<std::string> proxies;
        for (const ProxySeen& seen : g_proxies) {
            proxies.push_back(seen.proxy);
            EXPECT_EQ(seen.access_type, static_cast<DWORD>(WINHTTP_ACCESS_TYPE_NAMED_PROXY));
            // The bypass list comes with the fixed proxy settings, so it is not compared for the
            // proxy script.
            if (c.flags & kFixedProxy) EXPECT_EQ(seen.bypass, "<local>");
        }
        EXPECT_EQ(proxies, c.proxies_set);
    }
}
