// The configuration's commands that need no Windows call.
#pragma once

namespace Selvarine::Assistant {

// "get_data": a data value of the loaded configuration, by name.
void register_config_data_commands();

}  // namespace Selvarine::Assistant
