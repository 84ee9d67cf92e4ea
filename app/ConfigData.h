// The configuration's data values as other subsystems read them. The
// configuration subsystem installs its lookup; until a document is loaded
// every value is empty.
#pragma once

#include <string>

namespace Selvarine::Assistant {

using ConfigDataLookup = std::u16string (*)(const std::u16string& name);
void set_config_data_lookup(ConfigDataLookup lookup);
std::u16string config_data_value(const std::u16string& name);

}  // namespace Selvarine::Assistant
