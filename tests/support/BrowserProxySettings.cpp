/*
 * Packs numbers as raw DWORD bytes in memory order and texts as a byte count followed by
 * unterminated bytes.
 */
#include "tests/support/BrowserProxySettings.h"

namespace Selvarine::Testing::proxy_settings_detail {

extern const wchar_t kConnections[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

void append_dword(std::string& bytes, DWORD value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

void append_text(std::string& bytes, const std::string& text) {
    // "abc" becomes 03 00 00 00 61 62 63.
    append_dword(bytes, static_cast<DWORD>(text.size()));
    bytes += text;
}

}  // namespace Selvarine::Testing::proxy_settings_detail
