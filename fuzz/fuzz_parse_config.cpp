// Any text: parse_config_text either refuses it or fills a document whose
// lookups all work.
#include "config/ConfigDocument.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace Selvarine::Assistant;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ConfigDocument document;
    document.root_attributes.set("base", "https://base.example/");
    if (!parse_config_text(text, document)) return 0;
    for (auto& group : document.groups) {
        for (auto& entry : group.entries) {
            (void)resolve_config_url(document, entry.text);
            (void)get_attribute(entry.attributes, "name");
        }
        (void)find_config_group(document, group.name, false);
    }
    for (auto& item : document.items) {
        for (auto& installer : item.installers) (void)resolve_config_url(document, installer.text);
        (void)get_attribute(item.attributes, "name_en");
    }
    return 0;
}
