// Any message text of the browser host's bridge: a value read from it is
// written back as a tagged value that reads back to the same kind.
#include "base/ScriptValueJson.h"
#include "FuzzInput.h"

#include <nlohmann/json.hpp>

using namespace Selvarine::Assistant;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const nlohmann::json json = nlohmann::json::parse(data, data + size, nullptr, false);
    if (json.is_discarded()) return 0;
    const std::optional<ScriptValue> value = script_value_from_json(json);
    if (!value) return 0;
    const nlohmann::json written = script_value_to_json(*value);
    const std::optional<ScriptValue> again = script_value_from_json(written);
    require(again.has_value());
    require(again->type() == value->type());
    require(script_value_to_json(*again) == written);
    return 0;
}
