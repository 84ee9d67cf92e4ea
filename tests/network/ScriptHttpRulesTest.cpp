/*
 * Exercises the text and buffer rules behind the page's HTTP requests without any network: the
 * request header block, the reading of response headers, the charset and cut-page decisions, the
 * capped body and the splitting of a URL. The rules work on UTF-16 text, and results are turned
 * into UTF-8 before most comparisons so that expectations can be plain strings. Most tests walk a
 * table of independent cases. The body test is the exception: its appends build on each other, so
 * their order and sizes matter.
 */
#include "network/ScriptHttpRules.h"

#include "base/ScriptValue.h"

#include <gtest/gtest.h>

using namespace Selvarine::Network;
using Selvarine::Assistant::utf16_to_utf8;

namespace {
// A UTF-16 string cannot be streamed into a gtest message, so this conversion serves the failure
// texts as well as the comparisons.
std::string u8(const std::u16string& text) { return utf16_to_utf8(text); }
}  // namespace

TEST(ScriptHttpRules, HeaderBlockInOrderWithTheFixedHostAndTheDataLength) {
    // The block ends with the line break of its last header. There is no empty line after it, and
    // comparing the whole text would show one.
    const std::u16string expected =
        u"Accept: application/x-ms-application, image/jpeg, application/xaml+xml, image/gif, image/pjpeg, "
        u"application/x-ms-xbap, */*\r\n"
        u"User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.1; WOW64; Trident/7.0; SLCC2; .NET CLR "
        u"2.0.50727; .NET CLR 3.5.30729; .NET CLR 3.0.30729; Media Center PC 6.0; .NET4.0C; .NET4.0E)\r\n"
        u"Content-Type: application/x-www-form-urlencoded\r\n"
        u"Host: ebank.example\r\n"
        u"Content-Length: 0\r\n"
        u"Connection: Keep-Alive\r\n"
        u"Pragma: no-cache\r\n";
    EXPECT_EQ(u8(script_request_headers(u"ebank.example", 0)), u8(expected));
    const std::u16string with_data = script_request_headers(u"ebank.example", 1234567);
    // The line breaks on both sides belong to the search, so a longer number or a name with
    // something in front of it would not match.
    EXPECT_NE(with_data.find(u"\r\nContent-Length: 1234567\r\n"), std::u16string::npos);
}

TEST(ScriptHttpRules, HeaderLinesSkipTheStatusLineAndKeepValuesToTheLineEnd) {
    // Nine lines go in and four entries come out. The status line, the line without a colon, the
    // one with an empty name and the blank one give nothing, and the folded line joins the value
    // before it with a single space.
    const auto lines = split_header_lines(
        u"HTTP/1.1 200 OK\r\n"
        u"Content-Type:  text/html; charset=GBK \r\n"
        u"no colon here\r\n"
        u"X-Folded: first\r\n"
        u"\t second\r\n"
        u"Set-Cookie:a=1; Path=/\n"  // a bare LF ends a line too
        u": no name\r\n"
        u"Empty:\r\n"
        u"\r\n");
    // Stops here on a wrong count, because the checks below index up to lines[3].
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(u8(lines[0].name), "Content-Type");
    EXPECT_EQ(u8(lines[0].value), "text/html; charset=GBK");
    EXPECT_EQ(u8(lines[1].name), "X-Folded");
    EXPECT_EQ(u8(lines[1].value), "first second");
    EXPECT_EQ(u8(lines[2].value), "a=1; Path=/");
    EXPECT_EQ(u8(lines[3].name), "Empty");
    EXPECT_EQ(u8(lines[3].value), "");
}

TEST(ScriptHttpRules, ResponseHeaderFields) {
    // The optional length keeps "no usable Content-Length" apart from a length of zero.
    struct Case {
        const char* what;
        std::u16string raw;
        std::string charset;
        std::optional<std::uint64_t> length;
        std::string cookies;
    };
    const std::u16string status = u"HTTP/1.1 200 OK\r\n";
    // In the cookie case four lines give three cookies: the repeated "a=1; Path=/" is dropped as a
    // whole line's value, and "c=3;" gets no second semicolon. In the length case "12a" is passed
    // over, not read as 12, and the next line's 7 counts.
    const std::vector<Case> cases = {
        {"nothing", status + u"Server: x\r\n\r\n", "", std::nullopt, ""},
        {"charset and length", status + u"content-type: text/html;CHARSET=Utf-8\r\nCONTENT-LENGTH: 42\r\n\r\n", "Utf-8",
         42, ""},
        {"quoted charset, token characters only", status + u"Content-Type: text/plain; charset=\"gb_2312-80\"\r\n",
         "gb_2312-80", std::nullopt, ""},
        {"first Content-Type naming a charset wins",
         status + u"Content-Type: text/html\r\nContent-Type: text/html; charset=GBK\r\n"
                  u"Content-Type: text/html; charset=UTF-8\r\n",
         "GBK", std::nullopt, ""},
        {"charset with nothing usable", status + u"Content-Type: text/html; charset=;\r\n", "", std::nullopt, ""},
        {"a length that is no number is not one", status + u"Content-Length: 12a\r\nContent-Length: 7\r\n", "", 7, ""},
        {"cookies: distinct, in order, spaces removed, final semicolon",
         status + u"Set-Cookie: a=1; Path=/\r\nset-cookie:b=2\r\nSet-Cookie: a=1; Path=/\r\nSet-Cookie: c=3;\r\n", "",
         std::nullopt, "a=1;Path=/;b=2;c=3;"},
        {"one cookie", status + u"Set-Cookie: JSESSIONID=abc\r\n", "", std::nullopt, "JSESSIONID=abc;"},
        {"a header block without a status line loses only its first line",
         u"Set-Cookie: lost=1\r\nSet-Cookie: kept=1\r\n", "", std::nullopt, "kept=1;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ResponseHeaderFields fields = read_response_headers(c.raw);
        EXPECT_EQ(u8(fields.charset), c.charset);
        EXPECT_EQ(fields.content_length, c.length);
        EXPECT_EQ(u8(fields.cookies), c.cookies);
    }
}

TEST(ScriptHttpRules, Utf8CharsetInAnyCaseAndNothingElse) {
    // "utf-" ends one character too early and "utf8" already differs at the fourth, so both are
    // refused.
    const std::pair<std::u16string, bool> cases[] = {
        {u"utf-8", true}, {u"UTF-8", true}, {u"Utf-8", true}, {u"utf-8x", true},  // five characters decide
        {u"utf8", false}, {u"GBK", false},  {u"", false},     {u"utf-", false},
    };
    for (const auto& [charset, utf8] : cases) EXPECT_EQ(charset_is_utf8(charset), utf8) << u8(charset);
}

TEST(ScriptHttpRules, CutShortHtmlOpensAnHtmlElementAndNeverClosesIt) {
    // The opening tag must be "<html>" without attributes, in either case. A page opened with
    // "<html lang=...>" is therefore not taken as cut short even though it has no closing tag.
    const std::pair<std::u16string, bool> cases[] = {
        {u"<html><body>half", true},
        {u"<HTML><body>half", true},
        {u"<html><body>whole</body></HTML>", false},
        {u"{\"certDN\":\"CN=1\"}", false},
        {u"<html lang=\"en\"><body>no plain opening tag", false},
        {u"", false},
    };
    for (const auto& [text, cut] : cases) EXPECT_EQ(is_cut_short_html(text), cut) << u8(text);
}

TEST(ScriptHttpRules, BodyGrowsByDoublingFrom10240AndRefusesToPassItsLimit) {
    // 6000 bytes fit the first 10240; 12000 need one doubling to 20480; 50000 would take two more,
    // to 40960 and 81920, and the limit holds the last step at 50000.
    CappedBody body(50000);
    const std::string chunk(6000, 'x');
    ASSERT_TRUE(body.append(chunk.data(), chunk.size()));
    EXPECT_EQ(body.reserved(), 10240u);
    ASSERT_TRUE(body.append(chunk.data(), chunk.size()));
    EXPECT_EQ(body.reserved(), 20480u);
    ASSERT_TRUE(body.append(std::string(38000, 'y').data(), 38000));  // exactly the limit
    EXPECT_EQ(body.size(), 50000u);
    EXPECT_EQ(body.reserved(), 50000u);  // never more than the limit
    // A refused append must leave the body as it was: same size, and the last byte still 'y'.
    EXPECT_FALSE(body.append("z", 1));
    EXPECT_EQ(body.size(), 50000u);
    EXPECT_EQ(body.bytes().back(), 'y');

    // Without an argument the limit is script_response_limit, again reached exactly and then
    // exceeded by one byte.
    CappedBody standard;
    EXPECT_TRUE(standard.append(std::string(script_response_limit, 'a').data(), script_response_limit));
    EXPECT_FALSE(standard.append("a", 1));
}

TEST(ScriptHttpRules, PostUrlSplit) {
    struct Case {
        std::u16string url;
        std::string host;
        std::uint16_t port;
        std::string path;
        bool secure;
    };
    const std::vector<Case> cases = {
        {u"http://bank.example/a/b?c=1", "bank.example", 80, "/a/b?c=1", false},
        {u"HTTPS://bank.example/x", "bank.example", 443, "/x", true},
        {u"https://bank.example:8443/", "bank.example", 8443, "/", true},
        {u"http://127.0.0.1:5/p:q", "127.0.0.1", 5, "/p:q", false},
        // no path, another scheme, no host, or a port that is not 1 to 65535: nothing
        {u"http://bank.example", "", 0, "", false},
        {u"http://bank.example:80", "", 0, "", false},
        {u"ftp://bank.example/x", "", 0, "", false},
        {u"bank.example/x", "", 0, "", false},
        {u"http:///x", "", 0, "", false},
        {u"http://:80/x", "", 0, "", false},
        {u"http://bank.example:/x", "", 0, "", false},
        {u"http://bank.example:0/x", "", 0, "", false},
        {u"http://bank.example:65536/x", "", 0, "", false},
        {u"http://bank.example:8o/x", "", 0, "", false},
        {u"", "", 0, "", false},
    };
    // Host and path are compared for refused URLs too, so a refusal must leave both empty. The 0
    // and false in those rows are fillers, as port and secure are compared just for valid targets.
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.url));
        const PostTarget target = split_post_url(c.url);
        EXPECT_EQ(u8(target.host), c.host);
        EXPECT_EQ(u8(target.path), c.path);
        EXPECT_EQ(target.valid(), !c.host.empty());
        if (target.valid()) {
            EXPECT_EQ(target.port, c.port);
            EXPECT_EQ(target.secure, c.secure);
        }
    }
}
