// What the content policy needs of a page: worked out by the build for the
// page resource, read at run time for a test page; both by these rules.
#include "ui/browserhost/PagePolicy.h"

#include <gtest/gtest.h>

#include <string>

using namespace Selvarine::UI;

namespace {

constexpr char bridge[] = "<script src=\"x.js\"></script>";

}  // namespace

TEST(PagePolicy, ScriptsHeadAndHandlersOfAPage) {
    struct Case {
        const char* what;
        std::string page;
        std::size_t head;
        std::vector<std::size_t> scripts;
        std::size_t hash_count;
    };
    const Case cases[] = {
        {"two scripts, one handler twice",
         "<html><head><script>a<b</script><SCRIPT src=\"s.js\"></script></head>"
         "<body onload=\"go()\"><a href=\"#\" onclick='go()'>x</a></body></html>",
         12,
         {19, 39},
         1},
        {"handlers of two kinds, blanks around the equals sign",
         "<head></head><div onclick = \"a()\" onkeydown=\"b()\"></div>",
         6,
         {},
         2},
        {"nothing in a comment counts", "<head><!-- <script> onclick=\"c()\" --></head><p>x</p>", 6, {}, 0},
        {"no head: our script goes first", "<body><script>x</script></body>", 0, {13}, 0},
        {"a tag named like script is none", "<head><scripts></scripts><script\n>y</script>", 6, {32}, 0},
        {"a handler name needs a blank before it and a quoted value",
         "<head><p xonclick=\"a()\" onclick=b() data-onx=\"c\"></head>",
         6,
         {},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PagePolicy policy = page_policy_of(c.page);
        EXPECT_EQ(policy.size, c.page.size());
        EXPECT_EQ(policy.head, c.head);
        EXPECT_EQ(policy.scripts, c.scripts);
        std::size_t hashes = 0;
        for (std::size_t at = policy.hashes.find("'sha256-"); at != std::string::npos;
             at = policy.hashes.find("'sha256-", at + 1))
            ++hashes;
        EXPECT_EQ(hashes, c.hash_count) << policy.hashes;
    }
    // The hash of the handler's text as the browser computes it: SHA-256 in Base64.
    EXPECT_EQ(page_policy_of("<head><a onclick=\"go()\">").hashes,
              " 'sha256-5KYv+PUboo5h+0+YAtGRPbwv5d/QxzHslP4YGnUaxRw='");
}

TEST(PagePolicy, TheAnsweredPageCarriesOurScriptAndTheNonce) {
    const std::string page = "<html><head><script src=\"a.js\"></script></head><body><script>b()</script></body>";
    const auto answered = apply_page_policy(page, page_policy_of(page), bridge, "N1");
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered,
              "<html><head><script nonce=\"N1\" src=\"x.js\"></script><script nonce=\"N1\" src=\"a.js\"></script>"
              "</head><body><script nonce=\"N1\">b()</script></body>");
    // Each answer its own nonce from the same policy.
    EXPECT_NE(apply_page_policy(page, page_policy_of(page), bridge, "N2")->find("nonce=\"N2\""), std::string::npos);
}

TEST(PagePolicy, ThePolicyAsWrittenAndAPolicyOfAnotherPage) {
    const std::string page = "<head><script>x</script><a onclick=\"go()\">";
    const auto parsed = parse_page_policy(
        "size 42\nhead 6\nscripts 13\nhashes 'sha256-5KYv+PUboo5h+0+YAtGRPbwv5d/QxzHslP4YGnUaxRw='\n");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, page_policy_of(page));
    const char* malformed[] = {
        "size 41\nhead 6\nscripts 13\n",                  // no hashes line
        "size 41\nhead x\nscripts 13\nhashes\n",          // not a number
        "size 41\nhead 6\nscripts 13 -1\nhashes\n",       // not a number
        "size 41\nhead 6\nscripts 13\nhashes\nmore 1\n",  // a line of no kind
    };
    for (const char* text : malformed) EXPECT_FALSE(parse_page_policy(text)) << text;
    EXPECT_TRUE(parse_page_policy("size 0\nhead 0\nscripts\nhashes\n"));

    // Not this page's: another length, or no "<script" before a place.
    PagePolicy other = page_policy_of(page);
    other.size += 1;
    EXPECT_FALSE(apply_page_policy(page, other, bridge, "N"));
    other = page_policy_of(page);
    other.scripts = {12};
    EXPECT_FALSE(apply_page_policy(page, other, bridge, "N"));
    other = page_policy_of(page);
    other.scripts = {13, 7};  // out of order
    EXPECT_FALSE(apply_page_policy(page, other, bridge, "N"));
}
