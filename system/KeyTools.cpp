/*
 * Chooses a tool's install path by process name and UI language. Each path starts with a
 * backslash, so it is meant to follow a folder name without a trailing one.
 */
#include "system/KeyTools.h"

#include "base/LanguageTexts.h"

namespace Selvarine::Assistant {

std::u16string key_tool_relative_path(const KeyTool& tool, std::uint16_t ui_language) {
    const TextLanguage language = text_language_for(ui_language);
    // Compares the text, not the pointers, so a KeyTool built elsewhere with the same name matches
    // too. A tool with another name gets the second set of paths.
    if (std::u16string(tool.process_name) == haitai_tool.process_name) {
        static const std::u16string cn = u"\\澄岚银行晟和盾\\海泰方圆\\HaiKey_CLBank.exe",
                                    tr = u"\\澄嵐銀行晟和盾\\海泰方圓\\HaiKey_CLBank.exe",
                                    en = u"\\Chenglan Bank Certificate Manager Tool\\Haitaifangyuan\\HaiKey_CLBank.exe";
        return language_texts(language, cn, tr, en);
    }
    static const std::u16string cn = u"\\澄岚银行二代USBKey\\澄岚银行晟和盾管理工具\\certd_I3000_CLBank.exe",
                                tr_hk = u"\\certd_I3000_CLBank.exe",
                                tr_tw = u"\\澄嵐銀行二代USBKey\\澄嵐銀行晟和盾管理工具\\certd_I3000_CLBank.exe",
                                en = u"\\CLBank USBKey(II)\\CLBank Manager Tool\\certd_I3000_CLBank.exe";
    // Language 0x0C04 has a traditional path of its own, with no folders between.
    return language_texts(language, cn, ui_language == 0x0C04 ? tr_hk : tr_tw, en);
}

}  // namespace Selvarine::Assistant
