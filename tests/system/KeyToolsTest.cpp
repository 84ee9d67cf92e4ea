#include "system/KeyTools.h"

#include "base/ScriptValue.h"

#include <gtest/gtest.h>

using namespace Selvarine::Assistant;

TEST(KeyTools, PathsBelowProgramFilesByUserInterfaceLanguage) {
    struct Case {
        std::uint16_t language;
        const char16_t* haitai;
        const char16_t* feitian;
    };
    const Case cases[] = {
        {0x0804, u"\\澄岚银行晟和盾\\海泰方圆\\HaiKey_CLBank.exe",
         u"\\澄岚银行二代USBKey\\澄岚银行晟和盾管理工具\\certd_I3000_CLBank.exe"},
        {0x0404, u"\\澄嵐銀行晟和盾\\海泰方圓\\HaiKey_CLBank.exe",
         u"\\澄嵐銀行二代USBKey\\澄嵐銀行晟和盾管理工具\\certd_I3000_CLBank.exe"},
        // Hong Kong: the Feitian tool sits right below Program Files.
        {0x0C04, u"\\澄嵐銀行晟和盾\\海泰方圓\\HaiKey_CLBank.exe", u"\\certd_I3000_CLBank.exe"},
        {0x0409, u"\\Chenglan Bank Certificate Manager Tool\\Haitaifangyuan\\HaiKey_CLBank.exe",
         u"\\CLBank USBKey(II)\\CLBank Manager Tool\\certd_I3000_CLBank.exe"},
        {0x0411, u"\\Chenglan Bank Certificate Manager Tool\\Haitaifangyuan\\HaiKey_CLBank.exe",
         u"\\CLBank USBKey(II)\\CLBank Manager Tool\\certd_I3000_CLBank.exe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16_to_utf8(key_tool_relative_path(haitai_tool, c.language)), utf16_to_utf8(c.haitai))
            << c.language;
        EXPECT_EQ(utf16_to_utf8(key_tool_relative_path(feitian_tool, c.language)), utf16_to_utf8(c.feitian))
            << c.language;
    }
}
