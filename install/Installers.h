// What this folder offers the engine: its checkers ("install", "uninstall",
// "service", "file")
// and the item installation and removal routines.
#pragma once

#include "engine/CheckerFactory.h"

namespace Selvarine::Assistant {

void add_install_checkers(CheckerRegistrar& registrar);
// Offers the checkers to the factory and hands the routines to the engine.
void register_installers();

}  // namespace Selvarine::Assistant
