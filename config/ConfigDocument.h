// The bank's configuration document in memory, and the rules that turn its
// XML text into it. Texts and attribute values are UTF-8.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pugi {
struct xml_node_struct;
}

namespace Selvarine::Assistant {

// What a parse's values share to keep its document alive. The values it
// makes in a block of its own (the entries) borrow the block's share instead
// of holding one each, so that making and dropping them costs no count; a
// copy or a move of a borrowed value takes a share of its own, since it may
// outlive the block.
struct DocumentLender {
    std::shared_ptr<const void> share;
};

class DocumentHold {
public:
    DocumentHold() = default;
    DocumentHold(std::shared_ptr<const void> share) noexcept : m_share(std::move(share)) {}
    // Borrowed from `lender`, which outlives the hold.
    explicit DocumentHold(const DocumentLender& lender) noexcept : m_share(std::shared_ptr<const void>(), &lender) {}
    DocumentHold(const DocumentHold& other) noexcept : m_share(other.share()) {}
    DocumentHold(DocumentHold&& other) noexcept
        : m_share(other.borrowed() ? other.share() : std::move(other.m_share)) {}
    DocumentHold& operator=(const DocumentHold& other) noexcept {
        m_share = other.share();
        return *this;
    }
    DocumentHold& operator=(DocumentHold&& other) noexcept {
        m_share = other.borrowed() ? other.share() : std::move(other.m_share);
        return *this;
    }
    ~DocumentHold() = default;

private:
    // A borrowed hold owns nothing and points at its lender.
    bool borrowed() const noexcept { return m_share.use_count() == 0 && m_share.get() != nullptr; }
    std::shared_ptr<const void> share() const noexcept {
        return borrowed() ? static_cast<const DocumentLender*>(m_share.get())->share : m_share;
    }

    std::shared_ptr<const void> m_share;
};

// A text of the configuration: either a piece of a parsed document, which it
// keeps alive (reading a document copies none of its texts; an element's text
// is looked up in it when asked for), or a string of its own (texts set by
// the program or a test). Always null-terminated.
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
    // The text of a parsed element, kept alive by `keep`.
    ConfigString(std::shared_ptr<const void> keep, const pugi::xml_node_struct* element)
        : m_keep(std::move(keep)), m_element(element) {}
    // The text of a parsed element, borrowing the share of `lender`, which outlives it.
    ConfigString(const DocumentLender& lender, const pugi::xml_node_struct* element)
        : m_keep(lender), m_element(element) {}

    const char* c_str() const { return m_element ? element_text(m_element) : m_text; }
    std::string_view view() const { return m_element ? std::string_view(c_str()) : std::string_view(m_text, m_size); }
    std::string str() const { return std::string(view()); }
    bool empty() const { return *c_str() == '\0'; }
    std::size_t size() const { return view().size(); }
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
    friend bool operator!=(const ConfigString& a, const Other& b) {
        return !(a == b);
    }
    template <typename Other>
    friend bool operator!=(const Other& a, const ConfigString& b) {
        return !(a == b);
    }
    friend bool operator!=(const ConfigString& a, const ConfigString& b) { return !(a == b); }
    friend std::string operator+(const std::string& a, const ConfigString& b) { return a + b.str(); }
    friend std::string operator+(const char* a, const ConfigString& b) { return a + b.str(); }
    friend std::string operator+(const ConfigString& a, const std::string& b) { return a.str() + b; }
    friend std::string operator+(const ConfigString& a, const char* b) { return a.str() + b; }

private:
    static ConfigString own(std::string text);
    static const char* element_text(const pugi::xml_node_struct* element);

    DocumentHold m_keep;
    const char* m_text = "";
    std::size_t m_size = 0;
    const pugi::xml_node_struct* m_element = nullptr;  // then the text is its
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
    // The attributes of a parsed element, borrowing the share of `lender`, which outlives them.
    AttributeMap(const DocumentLender& lender, const pugi::xml_node_struct* element)
        : m_keep(lender), m_element(element) {}
    AttributeMap(const AttributeMap& other);
    AttributeMap& operator=(const AttributeMap& other);
    AttributeMap(AttributeMap&&) noexcept = default;
    AttributeMap& operator=(AttributeMap&&) noexcept = default;
    ~AttributeMap() = default;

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

    DocumentHold m_keep;
    const pugi::xml_node_struct* m_element = nullptr;
    using Values = std::vector<std::pair<std::string, std::string>>;
    std::unique_ptr<Values> m_set;  // set afterwards, lower-case names; "" removes
};

// The value or the empty string.
std::string_view get_attribute(const AttributeMap& attributes, std::string_view name);

struct ConfigEntry {
    std::int32_t status = 0;  // result code of the last check or fix
    ConfigString text;
    AttributeMap attributes;
};

// The entries of a group or an item: a vector's but for where they live.
// Those read from a document lie in one block with all the others' (reading
// allocates nothing per list, and they borrow the block's share of the
// document), each run used by its list alone; a copy of a list has entries
// of its own, and so has a list that grows or shrinks.
class ConfigEntryList {
public:
    ConfigEntryList() = default;
    ConfigEntryList(std::vector<ConfigEntry> entries) : m_own(std::move(entries)) {}
    ConfigEntryList(std::initializer_list<ConfigEntry> entries) : m_own(entries) {}
    // `count` entries from `first` of a block kept alive by `keep`.
    ConfigEntryList(std::shared_ptr<void> keep, ConfigEntry* first, std::size_t count)
        : m_keep(std::move(keep)), m_first(first), m_count(count) {}
    ConfigEntryList(const ConfigEntryList& other) : m_own(other.begin(), other.end()) {}
    ConfigEntryList& operator=(const ConfigEntryList& other);
    ConfigEntryList(ConfigEntryList&&) noexcept = default;
    ConfigEntryList& operator=(ConfigEntryList&&) noexcept = default;
    ~ConfigEntryList() = default;

    std::size_t size() const { return m_keep ? m_count : m_own.size(); }
    bool empty() const { return size() == 0; }
    const ConfigEntry* begin() const { return m_keep ? m_first : m_own.data(); }
    const ConfigEntry* end() const { return begin() + size(); }
    ConfigEntry* begin() { return m_keep ? m_first : m_own.data(); }
    ConfigEntry* end() { return begin() + size(); }
    const ConfigEntry& operator[](std::size_t index) const { return begin()[index]; }
    ConfigEntry& operator[](std::size_t index) { return begin()[index]; }
    std::vector<ConfigEntry> to_vector() const { return std::vector<ConfigEntry>(begin(), end()); }

    void push_back(ConfigEntry entry) { own().push_back(std::move(entry)); }
    void insert(const ConfigEntry* at, ConfigEntry entry);
    void pop_back() { own().pop_back(); }

private:
    std::vector<ConfigEntry>& own();  // the entries moved out of the block first

    std::shared_ptr<void> m_keep;  // set while the entries lie in the block
    ConfigEntry* m_first = nullptr;
    std::size_t m_count = 0;
    std::vector<ConfigEntry> m_own;
};

struct ConfigGroup {
    std::string name;  // the check type, compared exactly
    ConfigEntryList entries;
};

struct ConfigItem {
    AttributeMap attributes;
    ConfigEntryList detects;
    ConfigEntryList installers;
    ConfigEntryList uninstallers;
};

// The document's named texts: the last text of a name counts.
class ConfigData {
public:
    void set(ConfigString name, ConfigString value) { m_values.emplace_back(std::move(name), std::move(value)); }
    // The text of that name, or null.
    const ConfigString* find(std::string_view name) const;
    // The text of that name, or empty.
    std::string_view get(std::string_view name) const;

private:
    std::vector<std::pair<ConfigString, ConfigString>> m_values;  // in the document's order
};

struct ConfigDocument {
    AttributeMap root_attributes;
    ConfigData data;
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
