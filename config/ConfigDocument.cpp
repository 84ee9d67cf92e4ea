#include "config/ConfigDocument.h"

#include "base/ScriptValue.h"
#include "base/Text.h"

#include <pugixml.hpp>

#include <cstring>
#include <iterator>
#include <ostream>
#include <mutex>

namespace Selvarine::Assistant {
namespace {

bool same_name(std::string_view a, std::string_view b) { return ascii_equal_ignoring_case(a, b); }

bool named(const pugi::xml_node& node, const char* name) {
    const char* own = node.name();
    while (*own && *own == *name) ++own, ++name;
    return *own == *name;
}

// What a parse hands to the texts and attribute maps it makes: the parsed
// document, kept alive by all of them together.
using Keep = std::shared_ptr<const void>;

AttributeMap attributes_of(const Keep& keep, const pugi::xml_node& node) {
    return AttributeMap(keep, node.internal_object());
}

ConfigString text_of(const Keep& keep, const pugi::xml_node& node) {
    return ConfigString(keep, node.internal_object());
}

// The entry of `node`, made in place.
void fill_entry(const Keep& keep, const pugi::xml_node& node, ConfigEntry& entry) {
    entry.text = text_of(keep, node);
    entry.attributes = attributes_of(keep, node);
}

void append_entry(const Keep& keep, const pugi::xml_node& node, std::vector<ConfigEntry>& list) {
    fill_entry(keep, node, list.emplace_back());
}

// The entries of the parsed items, in one block: each item's detect,
// installer and uninstaller children, each kind in the document's order.
class ItemEntries {
public:
    static constexpr const char* kinds[] = {"detect", "installer", "uninstaller"};

    void add(const Keep& keep, const pugi::xml_node& item_node, std::size_t item) {
        // One pass sorts the children by kind, then each kind is made in turn.
        for (auto& nodes : m_nodes) nodes.clear();
        for (pugi::xml_node child = item_node.first_child(); child; child = child.next_sibling())
            for (std::size_t kind = 0; kind < 3; ++kind)
                if (named(child, kinds[kind])) {
                    m_nodes[kind].push_back(child);
                    break;
                }
        for (std::size_t kind = 0; kind < 3; ++kind) {
            if (m_nodes[kind].empty()) continue;
            m_runs.push_back(Run{item, kind, m_entries.size(), m_nodes[kind].size()});
            for (const pugi::xml_node& node : m_nodes[kind]) append_entry(keep, node, m_entries);
        }
    }

    void reserve(std::size_t entries) { m_entries.reserve(entries); }

    // Hands each item its lists.
    void give_to(std::vector<ConfigItem>& items) {
        if (m_runs.empty()) return;
        const auto block = std::make_shared<std::vector<ConfigEntry>>(std::move(m_entries));
        for (const Run& run : m_runs) {
            ConfigItem& item = items[run.item];
            ConfigEntryList& list = run.kind == 0 ? item.detects : run.kind == 1 ? item.installers : item.uninstallers;
            list = ConfigEntryList(block, block->data() + run.first, run.count);
        }
    }

private:
    struct Run {
        std::size_t item, kind, first, count;
    };
    std::vector<ConfigEntry> m_entries;
    std::vector<Run> m_runs;
    std::vector<pugi::xml_node> m_nodes[3];  // of the item being added, by kind
};

// The application record's children, added to what earlier records gave.
void append_app_info(const Keep& keep, const pugi::xml_node& node, ConfigItem& app_info) {
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        ConfigEntryList* list = named(child, "detect")      ? &app_info.detects
                                : named(child, "installer") ? &app_info.installers
                                                            : nullptr;
        if (!list) continue;
        ConfigEntry entry;
        fill_entry(keep, child, entry);
        list->push_back(std::move(entry));
    }
}

// Room for everything the root's children add, so that no list grows by
// copying what it holds (large blocks come fresh from the system each time).
void reserve_for(const pugi::xml_node& root, ConfigDocument& document, ItemEntries& item_entries) {
    std::size_t items = 0, item_children = 0;
    std::vector<std::pair<const char*, std::size_t>> groups;  // type, entries
    // (Only elements have names.)
    for (pugi::xml_node node = root.first_child(); node; node = node.next_sibling()) {
        if (named(node, "item")) {
            ++items;
            for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) ++item_children;
        } else if (named(node, "config")) {
            const char* type = node.attribute("type").value();
            std::size_t entries = 0;
            // At most this many: the children are seldom anything else.
            for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) ++entries;
            auto known = groups.begin();
            while (known != groups.end() && std::strcmp(known->first, type) != 0) ++known;
            if (known == groups.end())
                groups.emplace_back(type, entries);
            else
                known->second += entries;
        }
    }
    document.items.reserve(document.items.size() + items);
    item_entries.reserve(item_children);
    for (const auto& [type, entries] : groups) {
        ConfigGroup* group = find_config_group(document, type, true);
        group->entries.reserve(group->entries.size() + entries);
    }
}

std::mutex document_lock;
std::shared_ptr<ConfigDocument>& published() {
    static std::shared_ptr<ConfigDocument> document = std::make_shared<ConfigDocument>();
    return document;
}

}  // namespace

const char* ConfigString::element_text(const pugi::xml_node_struct* element) {
    return pugi::xml_node(const_cast<pugi::xml_node_struct*>(element)).text().get();
}

ConfigString ConfigString::own(std::string text) {
    if (text.empty()) return ConfigString();
    auto kept = std::make_shared<const std::string>(std::move(text));
    const char* data = kept->c_str();
    const std::size_t size = kept->size();
    return ConfigString(std::move(kept), data, size);
}

std::ostream& operator<<(std::ostream& out, const ConfigString& text) { return out << text.view(); }

AttributeMap::AttributeMap(const AttributeMap& other)
    : m_keep(other.m_keep),
      m_element(other.m_element),
      m_set(other.m_set ? std::make_unique<Values>(*other.m_set) : nullptr) {}

AttributeMap& AttributeMap::operator=(const AttributeMap& other) {
    if (this != &other) *this = AttributeMap(other);
    return *this;
}

template <typename Visit>
void AttributeMap::each(Visit visit) const {
    if (m_element) {
        const pugi::xml_node element(const_cast<pugi::xml_node_struct*>(m_element));
        for (pugi::xml_attribute attribute = element.first_attribute(); attribute;
             attribute = attribute.next_attribute())
            visit(std::string_view(attribute.name()), std::string_view(attribute.value()));
    }
    if (m_set)
        for (const auto& [name, value] : *m_set) visit(std::string_view(name), std::string_view(value));
}

void AttributeMap::set(std::string_view name, std::string_view value) {
    const std::string key = ascii_lowered(name);
    if (!m_set) m_set = std::make_unique<Values>();
    for (auto& [stored, stored_value] : *m_set) {
        if (stored == key) {
            stored_value.assign(value);
            return;
        }
    }
    // An empty value matters only where it hides one of the element's.
    if (value.empty() && !m_element) return;
    m_set->emplace_back(std::move(key), std::string(value));
}

void AttributeMap::merge(const AttributeMap& other) {
    if (!m_element && (!m_set || m_set->empty())) {
        *this = other;
        return;
    }
    other.each([this](std::string_view name, std::string_view value) { set(name, value); });
}

std::string_view AttributeMap::get(std::string_view name) const {
    // Values set afterwards first, then the element's last of that name.
    if (m_set)
        for (const auto& [stored, value] : *m_set)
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

ConfigEntryList& ConfigEntryList::operator=(const ConfigEntryList& other) {
    if (this != &other) *this = ConfigEntryList(other);
    return *this;
}

std::vector<ConfigEntry>& ConfigEntryList::own() {
    if (m_keep) {
        m_own.assign(std::make_move_iterator(m_first), std::make_move_iterator(m_first + m_count));
        m_keep.reset();
        m_first = nullptr;
        m_count = 0;
    }
    return m_own;
}

void ConfigEntryList::insert(const ConfigEntry* at, ConfigEntry entry) {
    const std::size_t index = static_cast<std::size_t>(at - static_cast<const ConfigEntryList&>(*this).begin());
    std::vector<ConfigEntry>& entries = own();
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(index), std::move(entry));
}

const ConfigString* ConfigData::find(std::string_view name) const {
    for (auto it = m_values.rbegin(); it != m_values.rend(); ++it)
        if (it->first == name) return &it->second;
    return nullptr;
}

std::string_view ConfigData::get(std::string_view name) const {
    const ConfigString* found = find(name);
    return found ? found->view() : std::string_view();
}

std::string_view get_attribute(const AttributeMap& attributes, std::string_view name) { return attributes.get(name); }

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
    ItemEntries item_entries;
    reserve_for(root, document, item_entries);
    document.root_attributes.merge(attributes_of(keep, root));
    // (Only elements have names.)
    for (pugi::xml_node node = root.first_child(); node; node = node.next_sibling()) {
        if (named(node, "config")) {
            ConfigGroup* group = find_config_group(document, node.attribute("type").value(), true);
            for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
                if (named(child, "entry")) append_entry(keep, child, group->entries);
        } else if (named(node, "data")) {
            const char* name = node.attribute("name").value();
            document.data.set(*name ? ConfigString(keep, name, std::strlen(name)) : ConfigString(),
                              text_of(keep, node));
        } else if (named(node, "item")) {
            item_entries.add(keep, node, document.items.size());
            document.items.emplace_back().attributes = attributes_of(keep, node);
        } else if (named(node, "appinfo")) {
            document.app_info.attributes.merge(attributes_of(keep, node));
            append_app_info(keep, node, document.app_info);
        }
    }
    item_entries.give_to(document.items);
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
    return std::string(document->data.get(name));
}

std::size_t config_item_count() { return current_config()->items.size(); }

bool get_config_item(std::size_t index, ConfigItem* item) {
    const auto document = current_config();
    if (index >= document->items.size()) return false;
    if (item) *item = document->items[index];
    return true;
}

}  // namespace Selvarine::Assistant
