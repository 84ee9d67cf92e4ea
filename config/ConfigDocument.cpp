#include "config/ConfigDocument.h"

#include "base/ScriptValue.h"
#include "base/Text.h"

#include <pugixml.hpp>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <ostream>
#include <mutex>

namespace Selvarine::Assistant {
namespace {

bool same_name(std::string_view a, std::string_view b) { return ascii_equal_ignoring_case(a, b); }

bool same_text(const char* own, const char* name) {
    while (*own && *own == *name) ++own, ++name;
    return *own == *name;
}

bool named(const pugi::xml_node& node, const char* name) { return same_text(node.name(), name); }

// What a parse hands to the texts and attribute maps it makes outside the
// block of entries: the parsed document, kept alive by all of them together.
using Keep = std::shared_ptr<const void>;

AttributeMap attributes_of(const Keep& keep, const pugi::xml_node& node) {
    return AttributeMap(keep, node.internal_object());
}

ConfigString text_of(const Keep& keep, const pugi::xml_node& node) {
    return ConfigString(keep, node.internal_object());
}

ConfigEntry entry_of(const Keep& keep, const pugi::xml_node& node) {
    const pugi::xml_node_struct* const element = node.internal_object();
    return ConfigEntry{0, ConfigString(keep, element), AttributeMap(keep, element)};
}

// The entries a parse reads, made in place in one block that lends them its
// share of the document: each group's run, then each item's runs. They never
// move (a moved entry takes a share of its own).
class EntryBlock {
public:
    EntryBlock(Keep document, std::size_t size)
        : m_lender{std::move(document)}, m_entries(std::allocator<ConfigEntry>().allocate(size)), m_size(size) {}
    EntryBlock(const EntryBlock&) = delete;
    EntryBlock& operator=(const EntryBlock&) = delete;
    ~EntryBlock() {
        std::destroy_n(m_entries, m_made);
        std::allocator<ConfigEntry>().deallocate(m_entries, m_size);
    }

    // Makes the entry at `index` (each index once; the block is whole when
    // all are made, which nothing can interrupt).
    void make(std::size_t index, const pugi::xml_node& node) noexcept {
        if (index >= m_size) std::abort();  // the runs were counted from the same children
        const pugi::xml_node_struct* const element = node.internal_object();
        ::new (static_cast<void*>(m_entries + index))
            ConfigEntry{0, ConfigString(m_lender, element), AttributeMap(m_lender, element)};
        ++m_made;
    }
    ConfigEntry* at(std::size_t index) { return m_entries + index; }

private:
    DocumentLender m_lender;
    ConfigEntry* m_entries;
    std::size_t m_size, m_made = 0;
};

// The application record's children, added to what earlier records gave.
void append_app_info(const Keep& keep, const pugi::xml_node& node, ConfigItem& app_info) {
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        ConfigEntryList* list = named(child, "detect")      ? &app_info.detects
                                : named(child, "installer") ? &app_info.installers
                                                            : nullptr;
        if (list) list->push_back(entry_of(keep, child));
    }
}

// The kinds of an item's children that it lists.
constexpr const char* item_kinds[] = {"detect", "installer", "uninstaller"};

// The kind of an item's child, or none.
int item_kind_of(const pugi::xml_node& child) {
    // The first letter tells which of the three it can be.
    const char* name = child.name();
    const int kind = name[0] == 'd' ? 0 : name[0] == 'i' ? 1 : name[0] == 'u' ? 2 : -1;
    return kind >= 0 && same_text(name, item_kinds[kind]) ? kind : -1;
}

// The root's children that add to the document, read in one walk of the
// parsed tree: what each adds is counted before anything is made, so that
// every entry is made once in its place, and nothing is walked twice.
struct RootChild {
    enum Kind { config, data, item, app_info } kind;
    pugi::xml_node node;
    std::size_t group = 0;             // of a config element: the index of its group
    std::size_t first = 0, count = 0;  // its children in RootChildren::children
    std::size_t of_kind[3] = {};       // of an item: how many children of each kind
};
struct RootChildren {
    std::vector<RootChild> tops;
    // A config element's entries, an item's children of the three kinds (with the kind).
    std::vector<std::pair<pugi::xml_node, int>> children;
    std::vector<std::size_t> group_entries;  // per group of the document: the entries read
    std::size_t items = 0, item_entries = 0;
};

void read_root_children(const pugi::xml_node& root, ConfigDocument& document, RootChildren& read) {
    read.group_entries.assign(document.groups.size(), 0);
    // (Only elements have names.)
    for (pugi::xml_node node = root.first_child(); node; node = node.next_sibling()) {
        RootChild top{RootChild::config, node};
        top.first = read.children.size();
        const char* name = node.name();
        if (same_text(name, "item")) {
            top.kind = RootChild::item;
            ++read.items;
            for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
                if (const int kind = item_kind_of(child); kind >= 0) {
                    read.children.emplace_back(child, kind);
                    ++top.of_kind[kind];
                }
            }
            read.item_entries += read.children.size() - top.first;
        } else if (same_text(name, "config")) {
            const char* type = node.attribute("type").value();
            std::size_t group = 0;
            const std::string_view type_text(type);
            while (group < document.groups.size() && document.groups[group].name != type_text) ++group;
            if (group == document.groups.size()) {
                document.groups.push_back(ConfigGroup{type, {}});
                read.group_entries.push_back(0);
            }
            top.group = group;
            for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
                if (named(child, "entry")) read.children.emplace_back(child, 0);
            read.group_entries[group] += read.children.size() - top.first;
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
}

constexpr std::size_t own_entries = static_cast<std::size_t>(-1);

// Every entry of the block, made where its run puts it: `next` holds where
// each group's next entry goes (own_entries for a group whose entries are its
// own), then where the items' runs start.
void make_block_entries(EntryBlock& block, const RootChildren& read, std::vector<std::size_t>& next,
                        std::size_t item_next) noexcept {
    for (const RootChild& top : read.tops) {
        const auto* const children = read.children.data() + top.first;
        if (top.kind == RootChild::config && next[top.group] != own_entries) {
            for (std::size_t i = 0; i < top.count; ++i) block.make(next[top.group]++, children[i].first);
        } else if (top.kind == RootChild::item) {
            // Its runs of each kind, one after the other.
            std::size_t at[3] = {item_next, item_next + top.of_kind[0], item_next + top.of_kind[0] + top.of_kind[1]};
            for (std::size_t i = 0; i < top.count; ++i) block.make(at[children[i].second]++, children[i].first);
            item_next += top.count;
        }
    }
}

// Guards the shared pointer, not the contents of the document it points to.
std::mutex document_lock;
// Call only with document_lock held. It starts with an empty document, so the pointer is not null
// even before the first load.
std::shared_ptr<ConfigDocument>& published() {
    static std::shared_ptr<ConfigDocument> document = std::make_shared<ConfigDocument>();
    return document;
}

}  // namespace

// Gives the element's first text or CDATA child, or "" when it has none: an element holding "a", a
// child element and then "c" reads as "a". The cast is needed because pugixml's handle takes a
// non-const pointer; nothing is changed through it.
const char* ConfigString::element_text(const pugi::xml_node_struct* element) {
    return pugi::xml_node(const_cast<pugi::xml_node_struct*>(element)).text().get();
}

ConfigString ConfigString::own(std::string text) {
    if (text.empty()) return ConfigString();
    // The string goes to the heap before its address is taken: a short string keeps its characters
    // inside the object, so a pointer taken earlier would not survive the move.
    auto kept = std::make_shared<const std::string>(std::move(text));
    const char* data = kept->c_str();
    const std::size_t size = kept->size();
    return ConfigString(std::move(kept), data, size);
}

std::ostream& operator<<(std::ostream& out, const ConfigString& text) { return out << text.view(); }

// The copy shares the parsed element, but gets its own set values, so a later set on one map does
// not show in the other.
AttributeMap::AttributeMap(const AttributeMap& other)
    : m_keep(other.m_keep),
      m_element(other.m_element),
      m_set(other.m_set ? std::make_unique<Values>(*other.m_set) : nullptr) {}

AttributeMap& AttributeMap::operator=(const AttributeMap& other) {
    // The temporary makes this a move assignment, so the target stays as it was if copying throws.
    if (this != &other) *this = AttributeMap(other);
    return *this;
}

// A name can be visited twice, once from the element and once from the set values. The set values
// come last, so a visitor that lets later values win ends with what get returns.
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
    // A map that holds nothing takes over the other's element as it is, without copying strings.
    // Otherwise each of the other's attributes becomes a set value here, and an empty one clears
    // the value held under that name.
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
    // The loop runs on after a match, so name="a" NAME="b" gives "b", the same result as merging
    // those attributes one by one.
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
    // Distinct names are gathered first, then judged by get, so hidden values do not count: an
    // element with a="1" b="2" after set("b", "") has size 1.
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

// Needed before the list changes its length, since a run in the shared block has no room of its
// own. Moving the entries out is allowed because no other list uses this run. The block is
// released only after the move, and earlier pointers to entries no longer refer to this list.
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
    // The position is turned into an index first, because own() may relocate the entries and leave
    // `at` behind. `at` must lie between begin() and end(); end() appends.
    const std::size_t index = static_cast<std::size_t>(at - static_cast<const ConfigEntryList&>(*this).begin());
    std::vector<ConfigEntry>& entries = own();
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(index), std::move(entry));
}

const ConfigString* ConfigData::find(std::string_view name) const {
    // Searching backwards makes the last text of a name win. Names are compared exactly here,
    // unlike attribute names. The pointer holds until the next set, which may move the values.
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
    RootChildren read;
    read.children.reserve(text.size() / 64);
    read_root_children(root, document, read);
    document.root_attributes.merge(attributes_of(keep, root));
    document.items.reserve(document.items.size() + read.items);

    // A group without entries gets a run of the block; one that has some
    // (set before the parse) gets entries of its own after them.
    std::vector<std::size_t> group_first(document.groups.size(), own_entries);
    std::size_t in_block = 0;
    for (std::size_t group = 0; group < document.groups.size(); ++group) {
        if (!document.groups[group].entries.empty()) continue;
        group_first[group] = in_block;
        in_block += read.group_entries[group];
    }
    const std::size_t items_first = in_block;
    in_block += read.item_entries;
    std::shared_ptr<EntryBlock> block;
    if (in_block > 0) {
        block = std::make_shared<EntryBlock>(keep, in_block);
        std::vector<std::size_t> next = group_first;
        make_block_entries(*block, read, next, items_first);
    }

    std::size_t item_next = items_first;
    for (const RootChild& top : read.tops) {
        const auto* const children = read.children.data() + top.first;
        switch (top.kind) {
        case RootChild::config:
            if (group_first[top.group] == own_entries)
                for (std::size_t i = 0; i < top.count; ++i)
                    document.groups[top.group].entries.push_back(entry_of(keep, children[i].first));
            break;
        case RootChild::data: {
            const char* name = top.node.attribute("name").value();
            document.data.set(*name ? ConfigString(keep, name, std::strlen(name)) : ConfigString(),
                              text_of(keep, top.node));
            break;
        }
        case RootChild::item: {
            ConfigItem& item = document.items.emplace_back();
            item.attributes = attributes_of(keep, top.node);
            ConfigEntryList* const lists[] = {&item.detects, &item.installers, &item.uninstallers};
            for (int kind = 0; kind < 3; ++kind) {
                const std::size_t count = top.of_kind[kind];
                if (count > 0) *lists[kind] = ConfigEntryList(block, block->at(item_next), count);
                item_next += count;
            }
            break;
        }
        case RootChild::app_info:
            document.app_info.attributes.merge(attributes_of(keep, top.node));
            append_app_info(keep, top.node, document.app_info);
            break;
        }
    }
    for (std::size_t group = 0; group < document.groups.size(); ++group)
        if (group_first[group] != own_entries && read.group_entries[group] > 0)
            document.groups[group].entries =
                ConfigEntryList(block, block->at(group_first[group]), read.group_entries[group]);
    return true;
}

// The returned pointer is good until another group is appended, which may move them all.
ConfigGroup* find_config_group(ConfigDocument& document, const std::string& type, bool create) {
    for (ConfigGroup& group : document.groups)
        if (group.name == type) return &group;
    if (!create) return nullptr;
    document.groups.push_back(ConfigGroup{type, {}});
    return &document.groups.back();
}

std::string resolve_config_url(const ConfigDocument& document, const std::string& text) {
    if (text.empty() || text.find("://") != std::string::npos) return text;
    // Plain joining, no slash is added: base "x/y/" and "z.cab" give "x/y/z.cab". Without a base
    // the text comes back as it was.
    return std::string(document.root_attributes.get("base")) + text;
}

std::shared_ptr<ConfigDocument> current_config() {
    std::lock_guard<std::mutex> guard(document_lock);
    // Copies the pointer under the lock. The caller then reads without it, and a document replaced
    // meanwhile lives on until its last holder lets go.
    return published();
}

void publish_config(std::shared_ptr<ConfigDocument> document) {
    std::lock_guard<std::mutex> guard(document_lock);
    // Null is turned into an empty document, which lets the readers below use the pointer without
    // a test.
    published() = document ? std::move(document) : std::make_shared<ConfigDocument>();
}

void clear_config() { publish_config(std::make_shared<ConfigDocument>()); }

std::string get_config_data(const std::string& name) {
    const auto document = current_config();
    // Copied into a string of its own, because the view may point into a document that is released
    // on return.
    return std::string(document->data.get(name));
}

std::size_t config_item_count() { return current_config()->items.size(); }

// A null `item` only tests the index. The copied lists hold their own entries, while texts read
// from XML still keep the parsed tree alive.
bool get_config_item(std::size_t index, ConfigItem* item) {
    const auto document = current_config();
    if (index >= document->items.size()) return false;
    if (item) *item = document->items[index];
    return true;
}

}  // namespace Selvarine::Assistant
