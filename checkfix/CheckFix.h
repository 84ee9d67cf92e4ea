// The Windows side of the check and fix engine: its checkers, the system
// facts its commands need, and the commands "do_check", "do_fix",
// "do_install" and "do_uninstall".
#pragma once

#include "engine/CheckerFactory.h"
#include "engine/EngineCommands.h"

namespace Selvarine::Assistant {

// The checkers of this folder, one line each (the factory's source).
void add_checkfix_checkers(CheckerRegistrar& registrar);
// Offers them to the factory.
void register_checkfix_checkers();
// The engine's four commands.
void register_checkfix_commands();

// Bit width of Windows and the user-interface language, for the detect entries.
DetectFilter windows_detect_filter();
// The system as the engine's commands see it.
EngineHost& windows_engine_host();

}  // namespace Selvarine::Assistant
