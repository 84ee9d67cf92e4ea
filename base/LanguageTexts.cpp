/*
 * Maps a Windows language id to one of three text languages, and that to a string-table id or page
 * code.
 */
#include "base/LanguageTexts.h"

namespace Selvarine::Assistant {

TextLanguage text_language_for(std::uint16_t ui_language) {
    switch (ui_language) {
    case 0x0804:
        return TextLanguage::simplified;
    case 0x0404:
    case 0x0C04:
        return TextLanguage::traditional;
    default:
        return TextLanguage::english;
    }
}

std::uint16_t resource_language_for(TextLanguage language) {
    return language_texts<std::uint16_t>(language, 2052, 1028, 1033);
}

const char16_t* page_language_code(TextLanguage language) {
    // Named pointers make the template's Text a pointer type; the literals are static, so the
    // returned pointer stays valid.
    static const char16_t* const cn = u"cn";
    static const char16_t* const tr = u"tr";
    static const char16_t* const en = u"en";
    return language_texts(language, cn, tr, en);
}

}  // namespace Selvarine::Assistant
