#include "base/Text.h"

#include <gtest/gtest.h>

#include <string>

using namespace Selvarine;

TEST(Text, FoldingTouchesOnlyAsciiLettersOfEveryCharacterType) {
    EXPECT_EQ(ascii_lowered(std::string("Content-Type: TEXT/Html; \xC3\x89")), "content-type: text/html; \xC3\x89");
    EXPECT_EQ(ascii_uppered(std::string("con.exe @[`{")), "CON.EXE @[`{");
    // Non-ASCII letters stay: the capital E with acute, the dotted capital I, the Kelvin sign.
    EXPECT_EQ(ascii_lowered(std::u16string(u"HTTP\u00C9\u0130\u212A")), u"http\u00C9\u0130\u212A");
    EXPECT_EQ(ascii_lowered(std::wstring(L"Res://C:\\A.EXE/")), L"res://c:\\a.exe/");
    EXPECT_EQ(ascii_upper(u'z'), u'Z');
    EXPECT_EQ(ascii_lower('@'), '@');
    EXPECT_EQ(ascii_lower('['), '[');
}

TEST(Text, EqualAndPrefixIgnoringAsciiCase) {
    struct Case {
        std::u16string text;
        const char* other;
        bool equal;
        bool starts;
    };
    const Case cases[] = {
        {u"GET", "get", true, true},
        {u"Post", "POST", true, true},
        {u"HTTPS://bank/", "https://", false, true},
        {u"http:/", "http://", false, false},  // shorter than the prefix
        {u"", "", true, true},
        {u"x", "", false, true},                        // every text starts with nothing
        {u"\u00E9tag", "\xC3\xA9tag", false, false},    // no code unit of a non-ASCII letter matches another
        {u"gET\u0130", "geti", false, false},           // the dotted capital I is no "i"
        {u"\u00C9T\u00C9", "\xE9t\xE9", false, false},  // no Latin-1 folding: the capital E with acute is no 0xE9
        {u"utf-8;q", "UTF-8", false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ascii_equal_ignoring_case(c.text, c.other), c.equal) << c.other;
        EXPECT_EQ(ascii_starts_with_ignoring_case(c.text, c.other), c.starts) << c.other;
    }
    // A char above 0x7f is a code unit of its own, not a negative number equal to nothing else.
    EXPECT_TRUE(ascii_equal_ignoring_case(std::string("\xFF"), std::string("\xFF")));
    EXPECT_FALSE(ascii_equal_ignoring_case(std::string("\xFF"), std::u16string(u"\u00FF\u00FF")));
    const wchar_t* none = nullptr;
    EXPECT_TRUE(ascii_equal_ignoring_case(none, L""));
}

#if WCHAR_MAX == 0xFFFF
TEST(Text, WideAndU16ViewsShowTheSameUnitsWithoutACopy) {
    const std::u16string page = u"\u6F84\u5C9A bank";
    const std::wstring_view wide = as_wide(page);
    EXPECT_EQ(static_cast<const void*>(wide.data()), static_cast<const void*>(page.data()));
    EXPECT_EQ(std::wstring(wide), L"\u6F84\u5C9A bank");
    const std::wstring system = L"C:\\Program Files";
    const std::u16string_view u16 = as_u16(system);
    EXPECT_EQ(static_cast<const void*>(u16.data()), static_cast<const void*>(system.data()));
    EXPECT_EQ(std::u16string(u16), u"C:\\Program Files");
    EXPECT_EQ(std::wstring(as_wide(page.c_str())), L"\u6F84\u5C9A bank");  // the terminated form
}
#endif
