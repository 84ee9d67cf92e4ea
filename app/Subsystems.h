// The one place that knows every subsystem: registers their commands and
// checkers. Both programs of the build call it before their first command.
#pragma once

namespace Selvarine::Assistant {

// Registers every subsystem's commands and checkers, once per process
// (later calls do nothing); safe from any thread.
void register_subsystems();

}  // namespace Selvarine::Assistant
