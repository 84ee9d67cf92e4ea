// Any address the page or the configuration asks to open: only a whole web
// address passes, and quoting it keeps it one argument.
#include "system/WebAddress.h"
#include "FuzzInput.h"

using namespace Selvarine::Assistant;
using namespace Selvarine::Fuzzing;

namespace {
bool starts_no_case(const std::u16string& text, const char* prefix) {
    for (std::size_t i = 0; prefix[i]; ++i) {
        if (i >= text.size()) return false;
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != static_cast<char16_t>(prefix[i])) return false;
    }
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::u16string address = data[0] & 1 ? units_of(bytes) : widened(bytes);
    if (!is_openable_web_address(address)) return 0;
    require(starts_no_case(address, "http://") || starts_no_case(address, "https://"));
    require(address.size() <= max_web_address_length);
    for (char16_t c : address) require(c > u' ' && c != u'"' && c != 0x7F && c != 0x2028 && c != 0x2029);
    const std::u16string quoted = quoted_argument(address);
    require(quoted.size() == address.size() + 2 && quoted.front() == u'"' && quoted.back() == u'"');
    return 0;
}
