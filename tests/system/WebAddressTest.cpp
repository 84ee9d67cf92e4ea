#include "system/WebAddress.h"

#include <gtest/gtest.h>

using namespace Selvarine::Assistant;

TEST(WebAddress, OnlyWholeWebPagesAreOpened) {
    struct Case {
        std::u16string address;
        bool opened;
    };
    const Case cases[] = {
        {u"https://ebank.chenglanbank.example/", true},
        {u"HTTPS://Ebank.Example/login?x=1&y=%20", true},
        {u"http://bank.example", true},
        {u"https://银行.example/页面", true},
        {u"", false},
        {u"https://", false},
        {u"https:///etc/passwd", false},
        {u"http://\\\\server\\share\\file.exe", false},
        {u"file:///C:/Windows/System32/cmd.exe", false},
        {u"\\\\server\\share\\page.html", false},
        {u"C:\\Windows\\System32\\cmd.exe", false},
        {u"javascript:alert(1)", false},
        {u"ftp://bank.example/", false},
        {u"https://bank.example/ -new-window file:///C:/x", false},
        {u"https://bank.example/\" --load-extension=x", false},
        {u"https://bank.example/\tx", false},
        {u"https://bank.example/\nx", false},
        {u" https://bank.example/", false},
        {u"https://bank.example/\u2028x", false},
        {u"https://bank.example/" + std::u16string(max_web_address_length, u'a'), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_openable_web_address(c.address), c.opened) << std::string(c.address.begin(), c.address.end());
    }
}

TEST(WebAddress, AnAddressIsOneQuotedArgument) {
    EXPECT_EQ(quoted_argument(u"https://bank.example/a b"), u"\"https://bank.example/a b\"");
}
