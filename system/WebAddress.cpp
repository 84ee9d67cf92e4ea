#include "system/WebAddress.h"

#include "base/Text.h"

namespace Selvarine::Assistant {

bool is_openable_web_address(const std::u16string& address) {
    if (address.empty() || address.size() > max_web_address_length) return false;
    std::size_t host = 0;
    if (ascii_starts_with_ignoring_case(address, "https://"))
        host = 8;
    else if (ascii_starts_with_ignoring_case(address, "http://"))
        host = 7;
    else
        return false;
    // A host must follow: "http:///x" and "http://\\server" are no web pages.
    if (host >= address.size() || address[host] == u'/' || address[host] == u'\\') return false;
    for (char16_t c : address) {
        if (c <= 0x20 || c == 0x7F || c == u'"' || (c >= 0x80 && c <= 0x9F)) return false;
        // Line and paragraph separators, byte-order and other invisible marks.
        if (c == 0x2028 || c == 0x2029 || c == 0xFEFF || c == 0x00A0) return false;
    }
    return true;
}

std::u16string quoted_argument(const std::u16string& address) { return u"\"" + address + u"\""; }

}  // namespace Selvarine::Assistant
