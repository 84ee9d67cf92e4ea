// The one split of web addresses that both HTTP clients use, by the system's parser.
#include "base/win/UrlSplit.h"

#include <gtest/gtest.h>

#include <string>

using namespace Selvarine;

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
        ASSERT_EQ(split_url(c.url, parts), 0u) << c.url;
        EXPECT_EQ(parts.scheme, c.scheme) << c.url;
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
        EXPECT_EQ(parts.path, c.path) << c.url;
        EXPECT_EQ(parts.extra, c.extra) << c.url;
        EXPECT_GE(parts.host.data(), c.url.data()) << "a view into the address";
        EXPECT_LE(parts.host.data() + parts.host.size(), c.url.data() + c.url.size());
    }
}

TEST(UrlSplit, RefusesWhatNeitherClientTakes) {
    const std::wstring long_host = L"http://" + std::wstring(url_host_limit + 1, L'h') + L"/";
    const std::wstring longest_host = L"http://" + std::wstring(url_host_limit, L'h') + L"/";
    const std::wstring long_path = L"http://bank/" + std::wstring(url_path_limit, L'p');  // with its slash: one more
    const std::wstring long_query =
        L"http://bank/" + std::wstring(url_path_limit - 10, L'p') + L"?" + std::wstring(10, L'q');
    const std::wstring longest_path = L"http://bank/" + std::wstring(url_path_limit - 1, L'p');
    UrlParts parts;
    EXPECT_EQ(split_url(long_host, parts), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(split_url(long_path, parts), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(split_url(long_query, parts), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(split_url(longest_host, parts), 0u);
    EXPECT_EQ(parts.host.size(), url_host_limit);
    EXPECT_EQ(split_url(longest_path, parts), 0u);
    EXPECT_EQ(parts.path.size(), url_path_limit);
    EXPECT_NE(split_url(L"ftp://bank/file", parts), 0u);
    EXPECT_NE(split_url(L"bank/config.xml", parts), 0u);
    EXPECT_NE(split_url(L"", parts), 0u);
    EXPECT_TRUE(parts.host.empty()) << "a refused address leaves no parts";
}
