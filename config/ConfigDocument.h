// The bank's configuration document in memory, and the rules that turn its
// XML text into it. Texts and attribute values are UTF-8.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Selvarine::Assistant {

// Attribute name (lower-cased) -> value; empty values are not stored.
class AttributeMap {
public:
    void set(const std::string& name, const std::string& value);
    void set(const char* name, const char* value);
    void reserve(std::size_t count) { m_values.reserve(count); }
    // Later values replace earlier ones.
    void merge(const AttributeMap& other);
    const std::string& get(const std::string& name) const;
    bool contains(const std::string& name) const;
    std::size_t size() const { return m_values.size(); }
    const std::vector<std::pair<std::string, std::string>>& values() const { return m_values; }

private:
    std::vector<std::pair<std::string, std::string>> m_values;  // in the order first stored
};

// The value or the empty string.
const std::string& get_attribute(const AttributeMap& attributes, const std::string& name);

struct ConfigEntry {
    std::int32_t status = 0;  // result code of the last check or fix
    std::string text;
    AttributeMap attributes;
};

struct ConfigGroup {
    std::string name;  // the check type, compared exactly
    std::vector<ConfigEntry> entries;
};

struct ConfigItem {
    AttributeMap attributes;
    std::vector<ConfigEntry> detects;
    std::vector<ConfigEntry> installers;
    std::vector<ConfigEntry> uninstallers;
};

struct ConfigDocument {
    AttributeMap root_attributes;
    std::map<std::string, std::string> data;
    std::vector<ConfigGroup> groups;
    std::vector<ConfigItem> items;
    ConfigItem app_info;
    // Accepted through the bank's signature (the program carries a signing
    // key): what runs from it must then be pinned by digest.
    bool signature_verified = false;
};

// Fills `document` (root attributes set beforehand, such as the loader's
// "base", are kept unless the text sets them). False, with the document left
// as it was, when the text is not well-formed XML or its root is not checkitems.
bool parse_config_text(const std::string& text, ConfigDocument& document);

// The group of exactly that name, or null; with `create` a missing group is appended.
ConfigGroup* find_config_group(ConfigDocument& document, const std::string& type, bool create);

// The text unchanged when empty or containing "://", else base + text.
std::string resolve_config_url(const ConfigDocument& document, const std::string& text);

// --- the process's one document -------------------------------------------------------
// A load builds its document aside and publishes it whole, so that no reader
// ever sees a half-filled one.
std::shared_ptr<ConfigDocument> current_config();
void publish_config(std::shared_ptr<ConfigDocument> document);
void clear_config();

std::string get_config_data(const std::string& name);
std::size_t config_item_count();
// A copy of the item (the document may be replaced meanwhile); false past the end.
bool get_config_item(std::size_t index, ConfigItem* item);

}  // namespace Selvarine::Assistant
