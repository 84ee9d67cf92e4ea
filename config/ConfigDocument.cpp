#include "config/ConfigDocument.h"

#include "base/ScriptValue.h"

#include <pugixml.hpp>

#include <cstring>
#include <iterator>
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

bool same_text(const char* own, const char* name) {
    while (*own && *own == *name) ++own, ++name;
    return *own == *name;
}

bool named(const pugi::xml_node& node, const char* name) { return same_text(node.name(), name); }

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
    const pugi::xml_node_struct* const element = node.internal_object();
    entry.text = ConfigString(keep, element);
    entry.attributes = AttributeMap(keep, element);
}

void append_entry(const Keep& keep, const pugi::xml_node& node, std::vector<ConfigEntry>& list) {
    fill_entry(keep, node, list.emplace_back());
}

// The entries of the parsed items, in one block: each item's detect,
// installer and uninstaller children, each kind in the document's order.
class ItemEntries {
public:
    static constexpr const char* kinds[] = {"detect", "installer", "uninstaller"};
    // The kind of an item's child, or none.
    static int kind_of(const pugi::xml_node& child) {
        // The first letter tells which of the three it can be.
        const char* name = child.name();
        const int kind = name[0] == 'd' ? 0 : name[0] == 'i' ? 1 : name[0] == 'u' ? 2 : -1;
        return kind >= 0 && same_text(name, kinds[kind]) ? kind : -1;
    }

    // The item's children of a kind, with their kinds, in the document's order.
    void add(const Keep& keep, const std::pair<pugi::xml_node, int>* children, std::size_t count, std::size_t item) {
        for (int kind = 0; kind < 3; ++kind) {
            const std::size_t first = m_entries.size();
            for (std::size_t i = 0; i < count; ++i)
                if (children[i].second == kind) append_entry(keep, children[i].first, m_entries);
            if (m_entries.size() > first)
                m_runs.push_back(Run{item, static_cast<std::size_t>(kind), first, m_entries.size() - first});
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

// The root's children that add to the document, read in one walk of the
// parsed tree: what each adds is known before anything is made, so that the
// lists get their room first (no list grows by copying what it holds; large
// blocks come fresh from the system each time), and nothing is walked twice.
struct RootChild {
    enum Kind { config, data, item, app_info } kind;
    pugi::xml_node node;
    std::size_t group = 0;             // of a config element: the index of its group
    std::size_t first = 0, count = 0;  // its children in RootChildren::children
};
struct RootChildren {
    std::vector<RootChild> tops;
    // A config element's entries, an item's children of the three kinds (with the kind).
    std::vector<std::pair<pugi::xml_node, int>> children;
};

void read_root_children(const pugi::xml_node& root, ConfigDocument& document, RootChildren& read,
                        ItemEntries& item_entries) {
    std::size_t items = 0, item_children = 0;
    std::vector<std::size_t> group_entries(document.groups.size());
    // (Only elements have names.)
    for (pugi::xml_node node = root.first_child(); node; node = node.next_sibling()) {
        RootChild top{RootChild::config, node};
        top.first = read.children.size();
        const char* name = node.name();
        if (same_text(name, "item")) {
            top.kind = RootChild::item;
            ++items;
            for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
                if (const int kind = ItemEntries::kind_of(child); kind >= 0) read.children.emplace_back(child, kind);
            item_children += read.children.size() - top.first;
        } else if (same_text(name, "config")) {
            const char* type = node.attribute("type").value();
            std::size_t group = 0;
            const std::string_view type_text(type);
            while (group < document.groups.size() && document.groups[group].name != type_text) ++group;
            if (group == document.groups.size()) {
                document.groups.push_back(ConfigGroup{type, {}});
                group_entries.push_back(0);
            }
            top.group = group;
            for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
                if (named(child, "entry")) read.children.emplace_back(child, 0);
            group_entries[group] += read.children.size() - top.first;
        } else if (same_text(name, "data")) {
            top.kind = RootChild::data;
        } else if (same_text(name, "appinfo")) {
            top.kind = RootChild::app_info;
        } else {
            continue;
        }
        top.count = read.children.size() - top.first;
        read.tops.push_back(top);
    }
    document.items.reserve(document.items.size() + items);
    item_entries.reserve(item_children);
    for (std::size_t group = 0; group < group_entries.size(); ++group)
        document.groups[group].entries.reserve(document.groups[group].entries.size() + group_entries[group]);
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
    std::string key(name);
    for (char& c : key) c = lower_ascii(c);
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
    // The root's children read in one walk, then made: groups, data, items
    // and the application record each keep the document's order.
    ItemEntries item_entries;
    RootChildren read;
    read.children.reserve(text.size() / 64);
    read_root_children(root, document, read, item_entries);
    document.root_attributes.merge(attributes_of(keep, root));
    for (const RootChild& top : read.tops) {
        const auto* const children = read.children.data() + top.first;
        switch (top.kind) {
        case RootChild::config: {
            std::vector<ConfigEntry>& entries = document.groups[top.group].entries;
            for (std::size_t i = 0; i < top.count; ++i) append_entry(keep, children[i].first, entries);
            break;
        }
        case RootChild::data: {
            const char* name = top.node.attribute("name").value();
            document.data.set(*name ? ConfigString(keep, name, std::strlen(name)) : ConfigString(),
                              text_of(keep, top.node));
            break;
        }
        case RootChild::item:
            item_entries.add(keep, children, top.count, document.items.size());
            document.items.emplace_back().attributes = attributes_of(keep, top.node);
            break;
        case RootChild::app_info:
            document.app_info.attributes.merge(attributes_of(keep, top.node));
            append_app_info(keep, top.node, document.app_info);
            break;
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
