#include "ui/browserhost/BrowserHostAccess.h"

#include <gtest/gtest.h>

#include <set>

using namespace Selvarine::UI;

TEST(BrowserHostAccess, TokensAreFreshLongAndHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string token = make_access_token();
        ASSERT_EQ(token.size(), 64u);  // 256 bits
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(BrowserHostAccess, OnlyTheTokenTheHostAndThePagesOriginGetThrough) {
    BrowserHostAccess access{std::string(64, 'a'), 41234, 4096};
    const std::string token = access.token;
    const std::string host = "127.0.0.1:41234";
    EXPECT_EQ(page_address(access, "200"), "http://127.0.0.1:41234/" + token + "/200");

    struct Case {
        const char* what;
        IncomingRequest request;
        bool allowed;
        const char* resource;
    };
    const Case cases[] = {
        {"the page", {"/" + token + "/200", host, std::nullopt, std::nullopt, 0}, true, "200"},
        {"an asset with a query",
         {"/" + token + "/css/main.css?v=2", host, std::nullopt, std::nullopt, 0},
         true,
         "css/main.css"},
        {"a call from the page",
         {"/" + token + "/callc", host, std::string("http://127.0.0.1:41234"), std::string("same-origin"), 4096},
         true,
         "callc"},
        {"no token", {"/200", host, std::nullopt, std::nullopt, 0}, false, ""},
        {"wrong token", {"/" + std::string(64, 'b') + "/200", host, std::nullopt, std::nullopt, 0}, false, ""},
        {"token prefix only", {"/" + token.substr(0, 63) + "/200", host, std::nullopt, std::nullopt, 0}, false, ""},
        {"token without separator", {"/" + token + "200", host, std::nullopt, std::nullopt, 0}, false, ""},
        {"token in the query", {"/200?t=" + token, host, std::nullopt, std::nullopt, 0}, false, ""},
        {"foreign Host", {"/" + token + "/200", "evil.example:41234", std::nullopt, std::nullopt, 0}, false, ""},
        {"localhost by name", {"/" + token + "/200", "localhost:41234", std::nullopt, std::nullopt, 0}, false, ""},
        {"other port in Host", {"/" + token + "/200", "127.0.0.1:80", std::nullopt, std::nullopt, 0}, false, ""},
        {"foreign Origin",
         {"/" + token + "/callc", host, std::string("http://evil.example"), std::nullopt, 0},
         false,
         ""},
        {"null Origin", {"/" + token + "/callc", host, std::string("null"), std::nullopt, 0}, false, ""},
        {"cross-site fetch", {"/" + token + "/callc", host, std::nullopt, std::string("cross-site"), 0}, false, ""},
        {"oversized body", {"/" + token + "/callc", host, std::nullopt, std::nullopt, 4097}, false, ""},
    };
    for (const auto& c : cases) {
        std::string resource = "untouched";
        EXPECT_EQ(request_allowed(c.request, access, &resource), c.allowed) << c.what;
        if (c.allowed) {
            EXPECT_EQ(resource, c.resource) << c.what;
        }
    }
    BrowserHostAccess no_token{"", 41234, 4096};
    EXPECT_FALSE(request_allowed({"//200", host, std::nullopt, std::nullopt, 0}, no_token, nullptr));
}
