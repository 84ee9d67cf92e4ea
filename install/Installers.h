// What this folder offers the engine: its checkers ("install", "uninstall",
// "service", "file")
// and the item installation and removal routines.
#pragma once

#include "engine/CheckerFactory.h"

namespace Selvarine::Assistant {

void add_install_checkers(CheckerRegistrar& registrar);
// Offers the checkers to the factory, hands the routines to the engine and
// registers "check_update".
void register_installers();

}  // namespace Selvarine::Assistant
