// Script values in the JSON messages of the browser host's bridge. Each value
// is tagged with its kind, so that the host sees the same kinds as from the
// browser control: {"type":"string","value":"..."}, {"type":"i4","value":5},
// {"type":"boolean","value":true}, {"type":"empty"}, {"type":"object","ref":3},
// {"type":"other","tag":5,"value":1.5}, {"type":"ui4",...}, {"type":"int",...}.
#pragma once

#include "base/ScriptValue.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace Selvarine::Assistant {

// A script object of the page, known to the host by the number the bridge gave it.
class PageObjectRef : public ScriptObject {
public:
    explicit PageObjectRef(std::int64_t id) : m_id(id) {}
    std::int64_t id() const { return m_id; }

private:
    std::int64_t m_id;
};

nlohmann::json script_value_to_json(const ScriptValue& value);
// Nothing when the JSON is not a tagged script value of a known kind or its
// value does not fit the kind.
std::optional<ScriptValue> script_value_from_json(const nlohmann::json& json);

}  // namespace Selvarine::Assistant
