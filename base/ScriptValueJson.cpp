/*
 * Translates script values to and from the tagged JSON of the bridge. Writing switches on the
 * kind; reading looks at "type" first and then demands the members that kind needs, with
 * integer_member checking the whole numbers. Values out of range are refused, not wrapped or cut.
 * The kind names tie both directions together, so a new kind needs a branch in each.
 */
#include "base/ScriptValueJson.h"

#include <limits>

namespace Selvarine::Assistant {

nlohmann::json script_value_to_json(const ScriptValue& value) {
    switch (value.type()) {
    case ScriptType::empty:
        return {{"type", "empty"}};
    case ScriptType::string:
        // nlohmann::json expects UTF-8 and by default throws on invalid bytes when dumping;
        // utf16_to_utf8 has already replaced lone surrogates.
        return {{"type", "string"}, {"value", utf16_to_utf8(value.text())}};
    case ScriptType::i4:
        return {{"type", "i4"}, {"value", value.i4()}};
    case ScriptType::boolean:
        // A non-canonical boolean keeps its bits so that nothing is lost on the way.
        if (value.bool_bits() == -1 || value.bool_bits() == 0)
            return {{"type", "boolean"}, {"value", value.bool_bits() != 0}};
        // Bits of 1, for example, go out as value true with "bits" 1, and reading restores the 1.
        return {{"type", "boolean"}, {"value", value.bool_bits() != 0}, {"bits", value.bool_bits()}};
    case ScriptType::ui4:
        return {{"type", "ui4"}, {"value", value.ui4()}};
    case ScriptType::int_:
        return {{"type", "int"}, {"value", value.i4()}};
    case ScriptType::object:
        if (auto ref = std::dynamic_pointer_cast<PageObjectRef>(value.object()))
            return {{"type", "object"}, {"ref", ref->id()}};
        // An object that is not a PageObjectRef has no number to send.
        return {{"type", "object"}, {"ref", nullptr}};
    case ScriptType::other:
        return {{"type", "other"}, {"tag", value.other_type_tag()}, {"value", value.other_number()}};
    }
    return {{"type", "empty"}};
}

namespace {

// Gives the named member only when it is a whole number within low and high; a missing member, a
// fraction such as 1.5 or a string gives nothing.
std::optional<std::int64_t> integer_member(const nlohmann::json& json, const char* name, std::int64_t low,
                                           std::int64_t high) {
    auto found = json.find(name);
    if (found == json.end() || !found->is_number_integer()) return std::nullopt;
    // The parser stores non-negative integers as unsigned. They are compared as unsigned first,
    // because a number above the int64 range would turn negative in the cast. low is not tested
    // here, so it must be zero or less, as it is in the calls below.
    if (found->is_number_unsigned()) {
        const std::uint64_t number = found->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(high)) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    const std::int64_t number = found->get<std::int64_t>();
    if (number < low || number > high) return std::nullopt;
    return number;
}

}  // namespace

// Each object read gets a new PageObjectRef, so two values read with the same ref are not equal
// under ScriptValue's ==; compare their id() instead.
std::optional<ScriptValue> script_value_from_json(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    auto type_member = json.find("type");
    if (type_member == json.end() || !type_member->is_string()) return std::nullopt;
    const std::string type = type_member->get<std::string>();
    constexpr std::int64_t i32_min = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t i32_max = std::numeric_limits<std::int32_t>::max();

    if (type == "empty") return ScriptValue();
    if (type == "string") {
        auto text = json.find("value");
        if (text == json.end() || !text->is_string()) return std::nullopt;
        return ScriptValue::from_string(utf8_to_utf16(text->get<std::string>()));
    }
    if (type == "i4" || type == "int") {
        // 2147483648 is one too many for both kinds and gives nothing.
        auto number = integer_member(json, "value", i32_min, i32_max);
        if (!number) return std::nullopt;
        return type == "i4" ? ScriptValue::from_i4(static_cast<std::int32_t>(*number))
                            : ScriptValue::from_int(static_cast<std::int32_t>(*number));
    }
    if (type == "ui4") {
        auto number = integer_member(json, "value", 0, std::numeric_limits<std::uint32_t>::max());
        if (!number) return std::nullopt;
        return ScriptValue::from_ui4(static_cast<std::uint32_t>(*number));
    }
    if (type == "boolean") {
        auto flag = json.find("value");
        if (flag == json.end() || !flag->is_boolean()) return std::nullopt;
        // When present, "bits" decides the stored value, but "value" must still be a boolean. Bits
        // that do not fit 16 bits refuse the whole value.
        if (json.contains("bits")) {
            auto bits = integer_member(json, "bits", std::numeric_limits<std::int16_t>::min(),
                                       std::numeric_limits<std::int16_t>::max());
            if (!bits) return std::nullopt;
            return ScriptValue::from_bool_bits(static_cast<std::int16_t>(*bits));
        }
        return ScriptValue::from_bool(flag->get<bool>());
    }
    if (type == "object") {
        auto ref = integer_member(json, "ref", 0, std::numeric_limits<std::int64_t>::max());
        if (!ref) return std::nullopt;
        return ScriptValue::from_object(std::make_shared<PageObjectRef>(*ref));
    }
    if (type == "other") {
        auto tag = integer_member(json, "tag", 0, 0xFFFF);
        if (!tag) return std::nullopt;
        // The number is optional here, unlike the tag: a missing or non-numeric "value" reads as
        // 0.
        double number = 0;
        auto value = json.find("value");
        if (value != json.end() && value->is_number()) number = value->get<double>();
        return ScriptValue::from_other(static_cast<std::uint16_t>(*tag), number);
    }
    return std::nullopt;
}

}  // namespace Selvarine::Assistant
