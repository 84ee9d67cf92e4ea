// ChenglanCheck: the assistant's checks, repairs and key listing from a
// console, over the assistant's own engine, configuration loading and
// commands.
#pragma once

#include <string>
#include <vector>

namespace Selvarine::Assistant {

// Runs the tool over its arguments (without the program's name); the exit
// code: 0 everything passes, 1 something needs repair, 2 the check could not run.
int run_console_tool(const std::vector<std::wstring>& arguments);

}  // namespace Selvarine::Assistant
