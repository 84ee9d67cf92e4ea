#include "config/ConfigDocument.h"

#include "base/ScriptValue.h"

#include <pugixml.hpp>

#include <cstring>
#include <ostream>
#include <mutex>

namespace Selvarine::Assistant {
namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}

bool named(const pugi::xml_node& node, const char* name) { return std::strcmp(node.name(), name) == 0; }

// What a parse hands to the texts and attribute maps it makes: the parsed
// document, kept alive by all of them together.
using Keep = std::shared_ptr<const void>;

AttributeMap attributes_of(const Keep& keep, const pugi::xml_node& node) {
    if (!node.first_attribute()) return AttributeMap();
    return AttributeMap(keep, node.internal_object());
}

ConfigString text_of(const Keep& keep, const pugi::xml_node& node) {
    const char* text = node.text().get();
    if (*text == '\0') return ConfigString();
    return ConfigString(keep, text, std::strlen(text));
}

// Appends the entry of `node` to `list`, made in place.
void append_entry(const Keep& keep, const pugi::xml_node& node, std::vector<ConfigEntry>& list) {
    ConfigEntry& entry = list.emplace_back();
    entry.text = text_of(keep, node);
    entry.attributes = attributes_of(keep, node);
}

// The element children of an item (or the application record) in one pass;
// each list keeps the document's order. `uninstallers` may be null (not read).
void append_item_children(const Keep& keep, const pugi::xml_node& parent, std::vector<ConfigEntry>& detects,
                          std::vector<ConfigEntry>& installers, std::vector<ConfigEntry>* uninstallers) {
    std::size_t counts[3] = {0, 0, 0};
    for (const pugi::xml_node& child : parent.children()) {
        if (child.type() != pugi::node_element) continue;
        if (named(child, "detect"))
            ++counts[0];
        else if (named(child, "installer"))
            ++counts[1];
        else if (named(child, "uninstaller"))
            ++counts[2];
    }
    detects.reserve(detects.size() + counts[0]);
    installers.reserve(installers.size() + counts[1]);
    if (uninstallers) uninstallers->reserve(uninstallers->size() + counts[2]);
    for (const pugi::xml_node& child : parent.children()) {
        if (child.type() != pugi::node_element) continue;
        if (named(child, "detect"))
            append_entry(keep, child, detects);
        else if (named(child, "installer"))
            append_entry(keep, child, installers);
        else if (uninstallers && named(child, "uninstaller"))
            append_entry(keep, child, *uninstallers);
    }
}

std::mutex document_lock;
std::shared_ptr<ConfigDocument>& published() {
    static std::shared_ptr<ConfigDocument> document = std::make_shared<ConfigDocument>();
    return document;
}

}  // namespace

ConfigString ConfigString::own(std::string text) {
    if (text.empty()) return ConfigString();
    auto kept = std::make_shared<const std::string>(std::move(text));
    const char* data = kept->c_str();
    const std::size_t size = kept->size();
    return ConfigString(std::move(kept), data, size);
}

std::ostream& operator<<(std::ostream& out, const ConfigString& text) { return out << text.view(); }

template <typename Visit>
void AttributeMap::each(Visit visit) const {
    if (m_element) {
        const pugi::xml_node element(const_cast<pugi::xml_node_struct*>(m_element));
        for (pugi::xml_attribute attribute = element.first_attribute(); attribute;
             attribute = attribute.next_attribute())
            visit(std::string_view(attribute.name()), std::string_view(attribute.value()));
    }
    for (const auto& [name, value] : m_set) visit(std::string_view(name), std::string_view(value));
}

void AttributeMap::set(std::string_view name, std::string_view value) {
    std::string key(name);
    for (char& c : key) c = lower_ascii(c);
    for (auto& [stored, stored_value] : m_set) {
        if (stored == key) {
            stored_value.assign(value);
            return;
        }
    }
    // An empty value matters only where it hides one of the element's.
    if (value.empty() && !m_element) return;
    m_set.emplace_back(std::move(key), std::string(value));
}

void AttributeMap::merge(const AttributeMap& other) {
    if (!m_element && m_set.empty()) {
        *this = other;
        return;
    }
    other.each([this](std::string_view name, std::string_view value) { set(name, value); });
}

std::string_view AttributeMap::get(std::string_view name) const {
    // Values set afterwards first, then the element's last of that name.
    for (const auto& [stored, value] : m_set)
        if (same_name(stored, name)) return value;
    std::string_view found;
    if (m_element) {
        const pugi::xml_node element(const_cast<pugi::xml_node_struct*>(m_element));
        for (pugi::xml_attribute attribute = element.first_attribute(); attribute;
             attribute = attribute.next_attribute())
            if (same_name(attribute.name(), name)) found = attribute.value();
    }
    return found;
}

std::size_t AttributeMap::size() const {
    std::vector<std::string_view> names;
    each([&names](std::string_view name, std::string_view) {
        for (std::string_view seen : names)
            if (same_name(seen, name)) return;
        names.push_back(name);
    });
    std::size_t count = 0;
    for (std::string_view name : names)
        if (!get(name).empty()) ++count;
    return count;
}

std::string_view get_attribute(const AttributeMap& attributes, std::string_view name) {
    return attributes.get(name);
}

bool parse_config_text(const std::string& text, ConfigDocument& document) {
    // As a fragment, so that text outside the root element is kept and seen:
    // a well-formed document has one element at its top and nothing but
    // white space, comments and processing instructions beside it.
    auto xml = std::make_shared<pugi::xml_document>();
    const pugi::xml_parse_result parsed =
        xml->load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_fragment, pugi::encoding_utf8);
    if (!parsed) return false;
    int elements = 0;
    for (const pugi::xml_node& top : xml->children()) {
        if (top.type() == pugi::node_element) ++elements;
        if (top.type() == pugi::node_pcdata || top.type() == pugi::node_cdata) return false;
    }
    const pugi::xml_node root = xml->document_element();
    if (elements != 1 || std::strcmp(root.name(), "checkitems") != 0) return false;

    // From here on parsing cannot fail: fill the document in place. Its
    // texts stay in the parsed document, which they keep alive.
    const Keep keep = std::move(xml);
    // One pass over the root's children: groups, data, items and the
    // application record each keep the document's order.
    document.root_attributes.merge(attributes_of(keep, root));
    for (const pugi::xml_node& node : root.children()) {
        if (node.type() != pugi::node_element) continue;
        if (named(node, "config")) {
            ConfigGroup* group = find_config_group(document, node.attribute("type").value(), true);
            for (const pugi::xml_node& child : node.children("entry")) append_entry(keep, child, group->entries);
        } else if (named(node, "data")) {
            document.data[node.attribute("name").value()] = text_of(keep, node);
        } else if (named(node, "item")) {
            ConfigItem& item = document.items.emplace_back();
            item.attributes = attributes_of(keep, node);
            append_item_children(keep, node, item.detects, item.installers, &item.uninstallers);
        } else if (named(node, "appinfo")) {
            document.app_info.attributes.merge(attributes_of(keep, node));
            append_item_children(keep, node, document.app_info.detects, document.app_info.installers, nullptr);
        }
    }
    return true;
}

ConfigGroup* find_config_group(ConfigDocument& document, const std::string& type, bool create) {
    for (ConfigGroup& group : document.groups)
        if (group.name == type) return &group;
    if (!create) return nullptr;
    document.groups.push_back(ConfigGroup{type, {}});
    return &document.groups.back();
}

std::string resolve_config_url(const ConfigDocument& document, const std::string& text) {
    if (text.empty() || text.find("://") != std::string::npos) return text;
    return std::string(document.root_attributes.get("base")) + text;
}

std::shared_ptr<ConfigDocument> current_config() {
    std::lock_guard<std::mutex> guard(document_lock);
    return published();
}

void publish_config(std::shared_ptr<ConfigDocument> document) {
    std::lock_guard<std::mutex> guard(document_lock);
    published() = document ? std::move(document) : std::make_shared<ConfigDocument>();
}

void clear_config() { publish_config(std::make_shared<ConfigDocument>()); }

std::string get_config_data(const std::string& name) {
    const auto document = current_config();
    auto found = document->data.find(name);
    return found == document->data.end() ? std::string() : found->second.str();
}

std::size_t config_item_count() { return current_config()->items.size(); }

bool get_config_item(std::size_t index, ConfigItem* item) {
    const auto document = current_config();
    if (index >= document->items.size()) return false;
    if (item) *item = document->items[index];
    return true;
}

}  // namespace Selvarine::Assistant
