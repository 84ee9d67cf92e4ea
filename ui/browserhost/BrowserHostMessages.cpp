#include "ui/browserhost/BrowserHostMessages.h"

#include <cstdint>

#include "base/ScriptValueJson.h"

namespace Selvarine::UI {

using Assistant::ScriptValue;
using nlohmann::json;

std::optional<PageRequest> read_page_request(std::string_view text) {
    json body = json::parse(text, nullptr, false);
    if (!body.is_object()) return std::nullopt;
    const auto page = body.find("page");
    if (page == body.end() || !page->is_number_unsigned()) return std::nullopt;
    PageRequest request;
    request.page = page->get<std::uint64_t>();
    const auto seen = body.find("seen");
    if (seen != body.end() && seen->is_number_integer()) request.seen = seen->get<std::int64_t>();
    request.body = std::move(body);
    return request;
}

std::optional<PageCommand> read_page_command(const json& body) {
    if (!body.is_object()) return std::nullopt;
    const auto command = body.find("command");
    const auto args = body.find("args");
    if (command == body.end() || args == body.end() || !args->is_array() || args->size() != 4) return std::nullopt;
    PageCommand read;
    std::optional<ScriptValue> value = Assistant::script_value_from_json(*command);
    if (!value) return std::nullopt;
    read.command = std::move(*value);
    for (std::size_t i = 0; i < 4; ++i) {
        value = Assistant::script_value_from_json((*args)[i]);
        if (!value) return std::nullopt;
        read.args[i] = std::move(*value);
    }
    return read;
}

std::optional<PageAsyncCall> read_page_async_call(const json& body) {
    std::optional<PageCommand> command = read_page_command(body);
    if (!command) return std::nullopt;
    const auto callback = body.find("callback");
    if (callback == body.end()) return std::nullopt;
    std::optional<ScriptValue> callback_value = Assistant::script_value_from_json(*callback);
    if (!callback_value) return std::nullopt;
    const auto queued = body.find("queued");
    if (queued != body.end() && !queued->is_boolean()) return std::nullopt;
    PageAsyncCall call;
    call.call = std::move(*command);
    call.callback = std::move(*callback_value);
    call.queued = queued == body.end() || queued->get<bool>();
    return call;
}

std::optional<std::string> read_chrome_id(const json& body) {
    if (!body.is_object()) return std::nullopt;
    const auto id = body.find("id");
    if (id == body.end() || !id->is_string()) return std::nullopt;
    return id->get<std::string>();
}

std::optional<PageBoxAnswer> read_box_answer(const json& body) {
    if (!body.is_object()) return std::nullopt;
    const auto box = body.find("box");
    const auto button = body.find("answer");
    if (box == body.end() || !box->is_number_integer() || button == body.end() || !button->is_number_integer())
        return std::nullopt;
    const auto number = box->get<std::int64_t>();
    const auto chosen = button->get<std::int64_t>();
    if (number <= 0 || chosen < INT32_MIN || chosen > INT32_MAX) return std::nullopt;
    return PageBoxAnswer{number, static_cast<int>(chosen)};
}

std::optional<PageAnswer> read_page_answer(std::string_view text) {
    json body = json::parse(text, nullptr, false);
    if (!body.is_object()) return std::nullopt;
    const auto seq = body.find("seq");
    const auto page = body.find("page");
    if (seq == body.end() || !seq->is_number_integer() || page == body.end() || !page->is_number_unsigned())
        return std::nullopt;
    PageAnswer answer;
    answer.seq = seq->get<std::int64_t>();
    answer.page = page->get<std::uint64_t>();
    answer.body = std::move(body);
    return answer;
}

PageCallOutcome read_page_call_outcome(const json& answer) {
    PageCallOutcome outcome;
    const auto failed = answer.find("failed");
    outcome.failed = failed != answer.end() && (!failed->is_boolean() || failed->get<bool>());
    const auto result = answer.find("result");
    outcome.has_result = result != answer.end();
    if (outcome.has_result) outcome.result = Assistant::script_value_from_json(*result);
    return outcome;
}

}  // namespace Selvarine::UI
