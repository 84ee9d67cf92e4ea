// The bank's configuration document in memory, and the rules that turn its
// XML text into it. Texts and attribute values are UTF-8.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pugi {
struct xml_node_struct;
}

namespace Selvarine::Assistant {

// A text of the configuration: either a piece of a parsed document, which it
// keeps alive (reading a document copies none of its texts), or a string of
// its own (texts set by the program or a test). Always null-terminated.
class ConfigString {
public:
    ConfigString() = default;
    ConfigString(std::string_view text) { *this = own(std::string(text)); }
    ConfigString(const std::string& text) : ConfigString(std::string_view(text)) {}
    ConfigString(std::string&& text) { *this = own(std::move(text)); }
    ConfigString(const char* text) : ConfigString(std::string_view(text)) {}
    // `text` null-terminated and kept alive by `keep`.
    ConfigString(std::shared_ptr<const void> keep, const char* text, std::size_t size)
        : m_keep(std::move(keep)), m_text(text), m_size(size) {}

    const char* c_str() const { return m_text; }
    std::string_view view() const { return std::string_view(m_text, m_size); }
    std::string str() const { return std::string(view()); }
    bool empty() const { return m_size == 0; }
    std::size_t size() const { return m_size; }
    operator std::string_view() const { return view(); }
    operator std::string() const { return str(); }

    // Compared and joined as their text (found only next to a ConfigString).
    friend bool operator==(const ConfigString& a, const ConfigString& b) { return a.view() == b.view(); }
    friend bool operator==(const ConfigString& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(std::string_view a, const ConfigString& b) { return a == b.view(); }
    friend bool operator==(const ConfigString& a, const char* b) { return a.view() == std::string_view(b); }
    friend bool operator==(const char* a, const ConfigString& b) { return std::string_view(a) == b.view(); }
    friend bool operator==(const ConfigString& a, const std::string& b) { return a.view() == std::string_view(b); }
    friend bool operator==(const std::string& a, const ConfigString& b) { return std::string_view(a) == b.view(); }
    template <typename Other>
    friend bool operator!=(const ConfigString& a, const Other& b) { return !(a == b); }
    template <typename Other>
    friend bool operator!=(const Other& a, const ConfigString& b) { return !(a == b); }
    friend bool operator!=(const ConfigString& a, const ConfigString& b) { return !(a == b); }
    friend std::string operator+(const std::string& a, const ConfigString& b) { return a + b.str(); }
    friend std::string operator+(const char* a, const ConfigString& b) { return a + b.str(); }
    friend std::string operator+(const ConfigString& a, const std::string& b) { return a.str() + b; }
    friend std::string operator+(const ConfigString& a, const char* b) { return a.str() + b; }

private:
    static ConfigString own(std::string text);

    std::shared_ptr<const void> m_keep;
    const char* m_text = "";
    std::size_t m_size = 0;
};

std::ostream& operator<<(std::ostream& out, const ConfigString& text);

// Attribute name (compared without regard to ASCII case) -> value; an empty
// value is the same as none. The attributes of a parsed element are read
// from the document itself; values set afterwards replace them.
class AttributeMap {
public:
    AttributeMap() = default;
    // The attributes of a parsed element, kept alive by `keep`.
    AttributeMap(std::shared_ptr<const void> keep, const pugi::xml_node_struct* element)
        : m_keep(std::move(keep)), m_element(element) {}

    void set(std::string_view name, std::string_view value);
    // Later values replace earlier ones.
    void merge(const AttributeMap& other);
    // The value, or empty; valid while the map lives and is not changed.
    std::string_view get(std::string_view name) const;
    bool contains(std::string_view name) const { return !get(name).empty(); }
    // How many attributes have a value.
    std::size_t size() const;

private:
    template <typename Visit>
    void each(Visit visit) const;  // every (name, value) as stored, element's first, in order

    std::shared_ptr<const void> m_keep;
    const pugi::xml_node_struct* m_element = nullptr;
    std::vector<std::pair<std::string, std::string>> m_set;  // lower-case names; "" removes
};

// The value or the empty string.
std::string_view get_attribute(const AttributeMap& attributes, std::string_view name);

struct ConfigEntry {
    std::int32_t status = 0;  // result code of the last check or fix
    ConfigString text;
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
    std::map<std::string, ConfigString> data;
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
