#include "base/win/SystemLibrary.h"
#include "console/ConsoleTool.h"

#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    // Before anything loads a library: only the system folder is searched.
    Selvarine::restrict_library_search();
    std::vector<std::wstring> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return Selvarine::Assistant::run_console_tool(arguments);
}
