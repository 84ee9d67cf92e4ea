#include "ui/browserhost/BrowserHostAccess.h"

#include <gtest/gtest.h>

#include <set>

using namespace Selvarine::UI;
using Clock = BrowserHostSession::Clock;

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

TEST(BrowserHostAccess, ALaunchTokenIsGoodForOneUseWithinItsTime) {
    const Clock::time_point start = Clock::now();
    const auto in_time = start + BrowserHostSession::launch_validity - std::chrono::milliseconds(1);
    const auto too_late = start + BrowserHostSession::launch_validity;
    struct Case {
        const char* what;
        bool use_right_token;
        Clock::time_point when;
        bool redeemed;
    };
    const Case cases[] = {
        {"right token in time", true, in_time, true},
        {"right token too late", true, too_late, false},
        {"wrong token", false, start, false},
    };
    for (const auto& c : cases) {
        BrowserHostSession session;
        const std::string token = session.new_launch(start);
        ASSERT_EQ(token.size(), 64u) << c.what;
        const std::string tried = c.use_right_token ? token : std::string(64, '0');
        const auto secret = session.redeem(tried, c.when);
        EXPECT_EQ(secret.has_value(), c.redeemed) << c.what;
        if (secret) {
            EXPECT_EQ(secret->size(), 64u);
            EXPECT_NE(*secret, token) << "the cookie is not the address's token";
        }
    }

    // Spent by its use, and by a late try (a token is tried once).
    BrowserHostSession session;
    const std::string token = session.new_launch(start);
    ASSERT_TRUE(session.redeem(token, start));
    EXPECT_FALSE(session.redeem(token, start)) << "second use";
    const std::string late = session.new_launch(start);
    EXPECT_FALSE(session.redeem(late, too_late));
    EXPECT_FALSE(session.redeem(late, start)) << "tried late, then again in time";
    // A wrong token does not spend the right one.
    const std::string kept = session.new_launch(start);
    EXPECT_FALSE(session.redeem(std::string(64, 'f'), start));
    EXPECT_FALSE(session.redeem("", start));
    EXPECT_TRUE(session.redeem(kept, start));
    // Before any launch there is nothing to redeem.
    BrowserHostSession fresh;
    EXPECT_FALSE(fresh.redeem("", start));
}

TEST(BrowserHostAccess, OneSessionAtATimeTheNewestLaunchWins) {
    const Clock::time_point now = Clock::now();
    const std::string name = BrowserHostSession::cookie_name(41234);
    EXPECT_EQ(name, "session-41234");
    BrowserHostSession session;
    const std::string first_launch = session.new_launch(now);
    const std::string first = *session.redeem(first_launch, now);
    EXPECT_TRUE(session.admits(name + "=" + first, name));

    // A new launch voids the unused token before it, and the session stays
    // until the new token is used.
    const std::string unused = session.new_launch(now);
    const std::string second_launch = session.new_launch(now);
    EXPECT_FALSE(session.redeem(unused, now));
    EXPECT_TRUE(session.admits(name + "=" + first, name));
    const std::string second = *session.redeem(second_launch, now);
    EXPECT_FALSE(session.admits(name + "=" + first, name)) << "the old session ended";
    EXPECT_TRUE(session.admits(name + "=" + second, name));
}

TEST(BrowserHostAccess, TheCookieMustCarryTheSessionUnderItsName) {
    const Clock::time_point now = Clock::now();
    BrowserHostSession session;
    const std::string name = BrowserHostSession::cookie_name(41234);
    const std::string secret = *session.redeem(session.new_launch(now), now);
    struct Case {
        const char* what;
        std::optional<std::string> header;
        bool admitted;
    };
    const Case cases[] = {
        {"the cookie alone", name + "=" + secret, true},
        {"among others, with spaces", "a=1;  " + name + " = " + secret + " ; b=2", true},
        {"a planted one of the same name first", name + "=" + std::string(64, '0') + "; " + name + "=" + secret, true},
        {"no cookie header", std::nullopt, false},
        {"empty", std::string(), false},
        {"another port's name", BrowserHostSession::cookie_name(41235) + "=" + secret, false},
        {"a longer name", "x" + name + "=" + secret, false},
        {"the secret cut", name + "=" + secret.substr(0, 63), false},
        {"the secret lengthened", name + "=" + secret + "0", false},
        {"no value", name + "=", false},
        {"the name only", name, false},
    };
    for (const auto& c : cases) EXPECT_EQ(session.admits(c.header, name), c.admitted) << c.what;
    // Before any session, not even an empty value passes.
    BrowserHostSession fresh;
    EXPECT_FALSE(fresh.admits(name + "=", name));
}

TEST(BrowserHostAccess, OnlyTheSessionTheHostAndThePagesOriginGetThrough) {
    const Clock::time_point now = Clock::now();
    BrowserHostAccess access{41234, 4096};
    BrowserHostSession session;
    const std::string launch = session.new_launch(now);
    const std::string cookie = BrowserHostSession::cookie_name(41234) + "=" + *session.redeem(launch, now);
    const std::string host = "127.0.0.1:41234";
    const std::string origin = "http://127.0.0.1:41234";
    EXPECT_EQ(launch_address(access, "ab12"), "http://127.0.0.1:41234/launch/ab12");
    EXPECT_EQ(own_origin(access), origin);

    struct Case {
        const char* what;
        IncomingRequest request;
        Admission admission;
        const char* resource_or_token;
    };
    const std::optional<std::string> none;
    const Case cases[] = {
        {"the page", {"/", host, none, none, cookie, 0}, Admission::page, ""},
        {"an asset with a query", {"/css/main.css?v=2", host, none, none, cookie, 0}, Admission::page, "css/main.css"},
        {"a call from the page",
         {"/__bridge/callc", host, origin, std::string("same-origin"), cookie, 4096},
         Admission::page,
         "__bridge/callc"},
        {"a launch typed or started by the shell",
         {"/launch/ab12", host, none, std::string("none"), none, 0},
         Admission::launch,
         "ab12"},
        {"a launch with a query", {"/launch/ab12?x=1", host, none, none, none, 0}, Admission::launch, "ab12"},
        {"no cookie", {"/__bridge/callc", host, none, none, none, 0}, Admission::refused, ""},
        {"an old session's cookie",
         {"/__bridge/callc", host, none, none, BrowserHostSession::cookie_name(41234) + "=" + std::string(64, 'a'), 0},
         Admission::refused,
         ""},
        {"the launch token as a path", {"/" + launch + "/", host, none, none, none, 0}, Admission::refused, ""},
        {"foreign Host", {"/", "evil.example:41234", none, none, cookie, 0}, Admission::refused, ""},
        {"localhost by name", {"/", "localhost:41234", none, none, cookie, 0}, Admission::refused, ""},
        {"other port in Host", {"/", "127.0.0.1:80", none, none, cookie, 0}, Admission::refused, ""},
        {"foreign Origin with the cookie",
         {"/__bridge/callc", host, std::string("http://evil.example"), none, cookie, 0},
         Admission::refused,
         ""},
        {"another port's origin with the cookie",
         {"/__bridge/callc", host, std::string("http://127.0.0.1:41235"), none, cookie, 0},
         Admission::refused,
         ""},
        {"null Origin", {"/__bridge/callc", host, std::string("null"), none, cookie, 0}, Admission::refused, ""},
        {"cross-site fetch",
         {"/__bridge/callc", host, none, std::string("cross-site"), cookie, 0},
         Admission::refused,
         ""},
        {"same-site fetch (another port)",
         {"/__bridge/callc", host, none, std::string("same-site"), cookie, 0},
         Admission::refused,
         ""},
        {"a launch from another site",
         {"/launch/ab12", host, none, std::string("cross-site"), none, 0},
         Admission::refused,
         ""},
        {"a launch to a foreign Host", {"/launch/ab12", "evil.example", none, none, none, 0}, Admission::refused, ""},
        {"oversized body", {"/__bridge/callc", host, none, none, cookie, 4097}, Admission::refused, ""},
        {"not a path", {"__bridge/callc", host, none, none, cookie, 0}, Admission::refused, ""},
    };
    for (const auto& c : cases) {
        std::string token = "untouched", resource = "untouched";
        EXPECT_EQ(admit_request(c.request, access, session, &token, &resource), c.admission) << c.what;
        if (c.admission == Admission::page) {
            EXPECT_EQ(resource, c.resource_or_token) << c.what;
        }
        if (c.admission == Admission::launch) {
            EXPECT_EQ(token, c.resource_or_token) << c.what;
        }
    }
    BrowserHostAccess no_port{0, 4096};
    EXPECT_EQ(admit_request({"/", "127.0.0.1:0", none, none, cookie, 0}, no_port, session, nullptr, nullptr),
              Admission::refused);
}
