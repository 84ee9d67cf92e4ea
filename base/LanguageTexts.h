// The one rule that picks among the three texts of every host message: the
// Windows user-interface language 0x0804 gives Simplified Chinese, 0x0404 and
// 0x0C04 Traditional Chinese, anything else English.
#pragma once

#include <cstdint>

namespace Selvarine::Assistant {

enum class TextLanguage { simplified, traditional, english };

TextLanguage text_language_for(std::uint16_t ui_language);

template <class Text>
const Text& language_texts(TextLanguage language, const Text& simplified, const Text& traditional,
                           const Text& english) {
    switch (language) {
    case TextLanguage::simplified:
        return simplified;
    case TextLanguage::traditional:
        return traditional;
    default:
        return english;
    }
}

// The string-table language the host's own strings are read in: 2052, 1028 or 1033.
std::uint16_t resource_language_for(TextLanguage language);

// The page's language code: "cn", "tr" or "en".
const char16_t* page_language_code(TextLanguage language);

}  // namespace Selvarine::Assistant
