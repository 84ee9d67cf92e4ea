// The JSON messages the page sends the browser host, read without a Windows
// call: every request names the page that sends it; a command carries its
// name and four arguments as tagged script values; an answer to a host call
// names the call. Each reader answers nothing for a message that is not of
// its form, and the request is then refused.
#pragma once

#include "base/ScriptValue.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Selvarine::UI {

// A request of the page: a JSON object with an unsigned "page"; "seen" (the
// last host call it has taken) when it is an integer, else 0.
struct PageRequest {
    std::uint64_t page = 0;
    std::int64_t seen = 0;
    nlohmann::json body;
};
std::optional<PageRequest> read_page_request(std::string_view text);

// "command" and "args" (an array of exactly four), each a tagged script value.
struct PageCommand {
    Assistant::ScriptValue command;
    std::array<Assistant::ScriptValue, 4> args;
};
std::optional<PageCommand> read_page_command(const nlohmann::json& body);

// A command with its "callback" (a tagged script value) and "queued" (a
// boolean when present; true when absent).
struct PageAsyncCall {
    PageCommand call;
    Assistant::ScriptValue callback;
    bool queued = true;
};
std::optional<PageAsyncCall> read_page_async_call(const nlohmann::json& body);

// The element "id" (a string) of a window-chrome request.
std::optional<std::string> read_chrome_id(const nlohmann::json& body);

// The page's answer to a box that came with the answer of its request: the
// box's number ("box", a positive integer) and the button chosen ("answer",
// an integer; which buttons the box has is the host's to check).
struct PageBoxAnswer {
    std::int64_t box = 0;
    int button = 0;
};
std::optional<PageBoxAnswer> read_box_answer(const nlohmann::json& body);

// The page's answer to a host call: a JSON object with an integer "seq" (the
// call's) and an unsigned "page".
struct PageAnswer {
    std::int64_t seq = 0;
    std::uint64_t page = 0;
    nlohmann::json body;
};
std::optional<PageAnswer> read_page_answer(std::string_view text);

// What an answer says of its call: "failed" anything but false fails it;
// "result", when present, is a tagged value (nothing in `result` when it is
// not one).
struct PageCallOutcome {
    bool failed = false;
    bool has_result = false;
    std::optional<Assistant::ScriptValue> result;
};
PageCallOutcome read_page_call_outcome(const nlohmann::json& answer);

}  // namespace Selvarine::UI
