// The answers of the engine's commands, as the page parses them with
// JSON.parse. Both fit the host's room of 256 UTF-16 units (terminator
// included) and are always valid JSON.
#pragma once

#include "engine/FailureCause.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Selvarine::Assistant {

// The room of an answer, terminator included.
constexpr std::size_t result_text_room = 256;

// { "type" : "<type>", "result" : true} (or false). The type text is escaped
// as a JSON string; one that does not fit is cut before the first character
// (or escape) that would not, so the whole answer stays within the room.
// A failure's cause goes before the closing brace: , "cause" : "<name>", and
// for a cause with a number , "number" : <n>.
std::u16string type_result_text(const std::u16string& type, bool result, FailureNote cause = {});
// { "index" : <index>, "result" : <status>}, with the cause as above.
std::u16string index_result_text(std::int32_t index, std::int32_t status, FailureNote cause = {});

}  // namespace Selvarine::Assistant
