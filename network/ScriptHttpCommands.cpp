#include "network/ScriptHttpCommands.h"

#include "base/Text.h"
#include "commands/CommandTable.h"
#include "commands/Commands.h"
#include "network/HttpQuery.h"
#include "network/ScriptHttpClient.h"
#include "network/ScriptHttpRules.h"

#ifndef SELVARINE_SCRIPT_HTTP_HOST
#define SELVARINE_SCRIPT_HTTP_HOST "ebank.chenglanbank.example"
#endif

namespace Selvarine::Network {
namespace {

using Assistant::CommandContext;
using Assistant::ScriptArgs;
using Assistant::ScriptType;
using Assistant::ScriptValue;

// (url, data, method): GET with redirects followed for the method "GET"
// exactly, a POST with redirects disabled for anything else.
ScriptValue http_request_command(CommandContext&, const ScriptArgs& args) {
    if (!args.a1.is(ScriptType::string) || !args.a2.is(ScriptType::string)) return {};
    if (args.a1.text().empty()) return {};
    ScriptHttpClient client(std::wstring(as_wide(args.a1.text())));
    const std::string data = Assistant::utf16_to_utf8(args.a2.text());
    if (!data.empty()) client.SetData(data.data(), data.size());
    static const std::u16string host = Assistant::utf8_to_utf16(SELVARINE_SCRIPT_HTTP_HOST);
    client.SetExtraHeaders(std::wstring(as_wide(script_request_headers(host, data.size()))));
    const bool get = args.a3.is(ScriptType::string) && args.a3.text() == u"GET";
    // The text goes to the page whatever the send answered.
    (void)client.Send(get ? L"GET" : L"POST", !get);
    return ScriptValue::from_string(std::u16string(as_u16(client.ResponseText())));
}

ScriptValue http_post_command(CommandContext&, const ScriptArgs& args) {
    if (!args.a1.is(ScriptType::string)) return {};
    return ScriptValue::from_string(std::u16string(as_u16(http_post_text(std::wstring(as_wide(args.a1.text()))))));
}

}  // namespace

void register_script_http_commands() {
    Assistant::set_command_function(Assistant::cmd_http_request, &http_request_command);
    Assistant::set_command_function(Assistant::cmd_http_post, &http_post_command);
}

}  // namespace Selvarine::Network
