#include "config/ConfigDocument.h"

#include "base/ScriptValue.h"

#include <pugixml.hpp>

#include <cstring>
#include <mutex>

namespace Selvarine::Assistant {
namespace {

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

const std::string empty_text;

bool named(const pugi::xml_node& node, const char* name) { return std::strcmp(node.name(), name) == 0; }

AttributeMap attributes_of(const pugi::xml_node& node) {
    AttributeMap map;
    std::size_t count = 0;
    for (pugi::xml_attribute attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute())
        ++count;
    map.reserve(count);
    for (const pugi::xml_attribute& attribute : node.attributes()) map.set(attribute.name(), attribute.value());
    return map;
}

ConfigEntry entry_of(const pugi::xml_node& node) {
    ConfigEntry entry;
    entry.text = node.text().get();
    entry.attributes = attributes_of(node);
    return entry;
}

void append_children(const pugi::xml_node& parent, const char* name, std::vector<ConfigEntry>& list) {
    for (const pugi::xml_node& child : parent.children(name)) list.push_back(entry_of(child));
}

// The element children of an item (or the application record) in one pass;
// each list keeps the document's order. `uninstallers` may be null (not read).
void append_item_children(const pugi::xml_node& parent, std::vector<ConfigEntry>& detects,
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
    // Fresh lists (the application record's may have grown before: their growth stays amortised).
    if (detects.empty()) detects.reserve(counts[0]);
    if (installers.empty()) installers.reserve(counts[1]);
    if (uninstallers && uninstallers->empty()) uninstallers->reserve(counts[2]);
    for (const pugi::xml_node& child : parent.children()) {
        if (child.type() != pugi::node_element) continue;
        if (named(child, "detect"))
            detects.push_back(entry_of(child));
        else if (named(child, "installer"))
            installers.push_back(entry_of(child));
        else if (uninstallers && named(child, "uninstaller"))
            uninstallers->push_back(entry_of(child));
    }
}

std::mutex document_lock;
std::shared_ptr<ConfigDocument>& published() {
    static std::shared_ptr<ConfigDocument> document = std::make_shared<ConfigDocument>();
    return document;
}

}  // namespace

void AttributeMap::set(const std::string& name, const std::string& value) { set(name.c_str(), value.c_str()); }

void AttributeMap::set(const char* name, const char* value) {
    std::string key(name);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (auto it = m_values.begin(); it != m_values.end(); ++it) {
        if (it->first == key) {
            if (*value == '\0')
                m_values.erase(it);
            else
                it->second = value;
            return;
        }
    }
    if (*value != '\0') m_values.emplace_back(std::move(key), value);
}

void AttributeMap::merge(const AttributeMap& other) {
    for (const auto& [name, value] : other.m_values) set(name, value);
}

const std::string& AttributeMap::get(const std::string& name) const {
    const std::string key = lower_ascii(name);
    for (const auto& [stored, value] : m_values)
        if (stored == key) return value;
    return empty_text;
}

bool AttributeMap::contains(const std::string& name) const { return !get(name).empty(); }

const std::string& get_attribute(const AttributeMap& attributes, const std::string& name) {
    return attributes.get(name);
}

bool parse_config_text(const std::string& text, ConfigDocument& document) {
    // As a fragment, so that text outside the root element is kept and seen:
    // a well-formed document has one element at its top and nothing but
    // white space, comments and processing instructions beside it.
    pugi::xml_document xml;
    const pugi::xml_parse_result parsed =
        xml.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_fragment, pugi::encoding_utf8);
    if (!parsed) return false;
    int elements = 0;
    for (const pugi::xml_node& top : xml.children()) {
        if (top.type() == pugi::node_element) ++elements;
        if (top.type() == pugi::node_pcdata || top.type() == pugi::node_cdata) return false;
    }
    const pugi::xml_node root = xml.document_element();
    if (elements != 1 || std::string(root.name()) != "checkitems") return false;

    // From here on parsing cannot fail: fill the document in place.
    // One pass over the root's children: groups, data, items and the
    // application record each keep the document's order.
    document.root_attributes.merge(attributes_of(root));
    for (const pugi::xml_node& node : root.children()) {
        if (node.type() != pugi::node_element) continue;
        if (named(node, "config")) {
            ConfigGroup* group = find_config_group(document, node.attribute("type").value(), true);
            append_children(node, "entry", group->entries);
        } else if (named(node, "data")) {
            document.data[node.attribute("name").value()] = node.text().get();
        } else if (named(node, "item")) {
            ConfigItem& item = document.items.emplace_back();
            item.attributes = attributes_of(node);
            append_item_children(node, item.detects, item.installers, &item.uninstallers);
        } else if (named(node, "appinfo")) {
            document.app_info.attributes.merge(attributes_of(node));
            append_item_children(node, document.app_info.detects, document.app_info.installers, nullptr);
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
    return document.root_attributes.get("base") + text;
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
    return found == document->data.end() ? std::string() : found->second;
}

std::size_t config_item_count() { return current_config()->items.size(); }

bool get_config_item(std::size_t index, ConfigItem* item) {
    const auto document = current_config();
    if (index >= document->items.size()) return false;
    if (item) *item = document->items[index];
    return true;
}

}  // namespace Selvarine::Assistant
