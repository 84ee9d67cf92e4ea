#include "base/win/ProcessStartup.h"
#include "console/ConsoleTool.h"

#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    // First of all: library search, environment, the file options made
    // absolute before the current folder becomes the system folder, COM.
    Selvarine::ProcessStartup startup(&arguments, {L"--config", L"--output"});
    return Selvarine::Assistant::run_console_tool(arguments);
}
