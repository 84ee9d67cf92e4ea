// A value passed between the page's scripts and the host: exactly the
// automation value kinds the commands use. Commands compare kinds and never
// convert between them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Selvarine::Assistant {

enum class ScriptType {
    empty,    // VT_EMPTY: the page sees undefined
    string,   // VT_BSTR
    i4,       // VT_I4: the page's integers
    boolean,  // VT_BOOL: true is -1
    ui4,      // VT_UI4: indexes the host passes to the page
    int_,     // VT_INT: indexes of setProgress
    object,   // VT_DISPATCH: a script object (for example a callback)
    other,    // any other kind (a fractional number, null, ...): never accepted
};

// A script object the value refers to; the host that made it knows what it is.
class ScriptObject {
public:
    virtual ~ScriptObject() = default;
};

class ScriptValue {
public:
    ScriptValue() = default;
    static ScriptValue from_string(std::u16string text);
    static ScriptValue from_i4(std::int32_t value);
    static ScriptValue from_bool(bool value);
    // The 16-bit value as stored: -1 is true, 0 false, anything else non-canonical.
    static ScriptValue from_bool_bits(std::int16_t bits);
    static ScriptValue from_ui4(std::uint32_t value);
    static ScriptValue from_int(std::int32_t value);
    static ScriptValue from_object(std::shared_ptr<ScriptObject> object);
    // Another kind, identified by its automation type tag (for example 5 for a double).
    static ScriptValue from_other(std::uint16_t type_tag, double number = 0);

    ScriptType type() const { return m_type; }
    bool is(ScriptType type) const { return m_type == type; }
    const std::u16string& text() const { return m_text; }
    [[nodiscard]] std::int32_t i4() const { return static_cast<std::int32_t>(m_number); }
    std::uint32_t ui4() const { return static_cast<std::uint32_t>(m_number); }
    std::int16_t bool_bits() const { return static_cast<std::int16_t>(m_number); }
    bool truthy_bool() const { return bool_bits() != 0; }
    const std::shared_ptr<ScriptObject>& object() const { return m_object; }
    std::uint16_t other_type_tag() const { return m_other_tag; }
    double other_number() const { return m_real; }

    bool operator==(const ScriptValue& other) const;
    bool operator!=(const ScriptValue& other) const { return !(*this == other); }

private:
    ScriptType m_type = ScriptType::empty;
    std::u16string m_text;
    std::int64_t m_number = 0;
    double m_real = 0;
    std::uint16_t m_other_tag = 0;
    std::shared_ptr<ScriptObject> m_object;
};

// Arguments 1 to 4 of a command; missing ones are empty.
struct ScriptArgs {
    ScriptValue a1{}, a2{}, a3{}, a4{};
};

// Readable form for test messages and traces: kind and value.
std::string describe(const ScriptValue& value);

// UTF-8 <-> UTF-16 for page texts inside the portable core.
std::u16string utf8_to_utf16(const std::string& text);
std::string utf16_to_utf8(const std::u16string& text);

}  // namespace Selvarine::Assistant
