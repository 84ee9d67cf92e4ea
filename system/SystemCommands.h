// The page commands of the system environment: get_version, open_ie,
// IsExistProcess and open_client.
#pragma once

namespace Selvarine::Assistant {

void register_system_commands();

}  // namespace Selvarine::Assistant
