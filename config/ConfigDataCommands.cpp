/*
 * Registers the code of "get_data", which converts the name to UTF-8, looks it up in the loaded
 * configuration and returns the value as UTF-16.
 */
#include "config/ConfigDataCommands.h"

#include "commands/CommandTable.h"
#include "commands/Commands.h"
#include "config/ConfigDocument.h"

namespace Selvarine::Assistant {
namespace {

ScriptValue get_data_command(CommandContext&, const ScriptArgs& args) {
    if (!args.a1.is(ScriptType::string)) return {};
    return ScriptValue::from_string(utf8_to_utf16(get_config_data(utf16_to_utf8(args.a1.text()))));
}

}  // namespace

void register_config_data_commands() { set_command_function(cmd_get_data, &get_data_command); }

}  // namespace Selvarine::Assistant
