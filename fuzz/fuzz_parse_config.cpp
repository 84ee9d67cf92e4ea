// Any text: parse_config_text either refuses it or fills a document whose
// lookups all work, and whose texts stay readable in copies that outlive it.
#include "config/ConfigDocument.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Selvarine::Assistant;

namespace {

// A text's every byte, read back: a view into freed memory shows under the sanitizers.
std::size_t touch(std::string_view text) {
    std::size_t sum = 0;
    for (char c : text) sum += static_cast<unsigned char>(c);
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<ConfigItem> kept;
    std::vector<ConfigEntry> kept_entries;
    std::string first_data;
    {
        ConfigDocument document;
        document.root_attributes.set("base", "https://base.example/");
        if (!parse_config_text(text, document)) return 0;
        for (auto& group : document.groups) {
            for (auto& entry : group.entries) {
                (void)resolve_config_url(document, entry.text);
                (void)get_attribute(entry.attributes, "name");
                if (std::strlen(entry.text.c_str()) != entry.text.size()) std::abort();
                kept_entries.push_back(entry);
            }
            (void)find_config_group(document, group.name, false);
        }
        for (auto& item : document.items) {
            for (auto& installer : item.installers) (void)resolve_config_url(document, installer.text);
            (void)get_attribute(item.attributes, "name_en");
            (void)item.attributes.size();
            kept.push_back(item);
        }
        first_data = std::string(document.data.get("bank_url"));
        if (!kept.empty()) {
            // Changing a copy leaves the document's item as it was.
            ConfigItem& copy = kept.front();
            const std::size_t before = document.items.front().detects.size();
            copy.detects.push_back(ConfigEntry{});
            copy.attributes.set("name", "");
            if (document.items.front().detects.size() != before) std::abort();
        }
    }
    std::size_t sum = touch(first_data);
    for (const ConfigItem& item : kept) {
        sum += touch(get_attribute(item.attributes, "type"));
        for (const ConfigEntry& entry : item.detects) sum += touch(entry.text) + touch(entry.attributes.get("dtype"));
        for (const ConfigEntry& entry : item.uninstallers) sum += touch(entry.text);
    }
    for (const ConfigEntry& entry : kept_entries) sum += touch(entry.text) + touch(entry.attributes.get("value"));
    volatile std::size_t sink = sum;
    (void)sink;
    return 0;
}
