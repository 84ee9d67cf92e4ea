// The Compatibility View list reader and writer on any bytes: reading never
// leaves the value, and appending to whatever was read gives a list that
// reads back with the new domain last.
#include "engine/BrowserSettingsRules.h"

#include <cstdlib>
#include <string_view>

using namespace Selvarine::Assistant;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto list = read_compatibility_list(bytes);
    if (list) {
        if (list->entries_end > size) std::abort();
        compatibility_list_covers(*list, u"bank.example");
    }
    const auto appended = append_to_compatibility_list(bytes, u"bank.example");
    if (appended) {
        const auto again = read_compatibility_list(*appended);
        if (!again || again->domains.empty() || again->domains.back() != u"bank.example") std::abort();
        if (!compatibility_list_covers(*again, u"bank.example.cn")) std::abort();
    }
    return 0;
}
