// The one split of web addresses that both HTTP clients use, by the system's parser.
#include "base/win/UrlSplit.h"

#include <gtest/gtest.h>

#include <string>

using namespace Selvarine;

namespace {

constexpr UrlLimits roomy{259, 1299, 1299};

}  // namespace

TEST(UrlSplit, PartsAreViewsIntoTheAddress) {
    struct Case {
        std::wstring url;
        INTERNET_SCHEME scheme;
        const wchar_t* host;
        INTERNET_PORT port;
        const wchar_t* path;
        const wchar_t* extra;
    };
    const Case cases[] = {
        {L"https://ebank.example/config/site.xml?v=2#top", INTERNET_SCHEME_HTTPS, L"ebank.example", 443,
         L"/config/site.xml", L"?v=2#top"},
        {L"http://127.0.0.1:8080/a", INTERNET_SCHEME_HTTP, L"127.0.0.1", 8080, L"/a", L""},
        {L"HTTP://Bank.Example", INTERNET_SCHEME_HTTP, L"Bank.Example", 80, L"", L""},
    };
    for (const Case& c : cases) {
        UrlParts parts;
        ASSERT_EQ(split_url(c.url, roomy, parts), 0u) << c.url;
        EXPECT_EQ(parts.scheme, c.scheme) << c.url;
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
        EXPECT_EQ(parts.path, c.path) << c.url;
        EXPECT_EQ(parts.extra, c.extra) << c.url;
        EXPECT_GE(parts.host.data(), c.url.data()) << "a view into the address";
        EXPECT_LE(parts.host.data() + parts.host.size(), c.url.data() + c.url.size());
    }
}

TEST(UrlSplit, APartLongerThanTheClientsLimitIsRefusedNotCut) {
    constexpr UrlLimits limits{20, 30, 10};
    struct Case {
        std::wstring url;
        DWORD error;
    };
    const Case cases[] = {
        {L"http://" + std::wstring(20, L'h') + L"/" + std::wstring(29, L'p') + L"?" + std::wstring(9, L'q'), 0},
        {L"http://" + std::wstring(21, L'h') + L"/", ERROR_INSUFFICIENT_BUFFER},
        {L"http://bank/" + std::wstring(30, L'p'), ERROR_INSUFFICIENT_BUFFER},  // with its slash: 31
        {L"http://bank/?" + std::wstring(10, L'q'), ERROR_INSUFFICIENT_BUFFER},
        {L"ftp://bank/file", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
        {L"http:///file", ERROR_WINHTTP_INVALID_URL},
    };
    for (const Case& c : cases) {
        UrlParts parts;
        EXPECT_EQ(split_url(c.url, limits, parts), c.error) << c.url;
        if (c.error) EXPECT_TRUE(parts.host.empty() && parts.path.empty()) << "a refused address leaves no parts";
    }
    UrlParts parts;
    EXPECT_NE(split_url(L"bank/config.xml", limits, parts), 0u);
    EXPECT_NE(split_url(L"", limits, parts), 0u);
}
