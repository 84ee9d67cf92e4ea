// Any installer entry of the configuration: its `command` (first line) with
// a quoted path, the uninstaller's command line, and the name its address (the
// rest) is saved under, which must be one plain file name of the download
// folder or nothing.
#include "install/InstallRules.h"
#include "FuzzInput.h"

using namespace Selvarine::Assistant;
using namespace Selvarine::Fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> fields = fields_of(data, size, 2);
    const std::string quoted = "\"C:\\Program Files\\Download\\setup.exe\"";
    const std::string command = installer_command_line(fields[0], quoted);
    if (fields[0].find("%1") != std::string::npos) require(command.find(quoted) != std::string::npos);
    (void)uninstaller_command_line(fields[0]);

    const std::optional<std::string> name = safe_installer_name(fields[1]);
    if (name) {
        require(!name->empty());
        require(name->find_first_of("\\/:*?\"<>|") == std::string::npos);
        for (unsigned char c : *name) require(c >= 0x20);
        require(name->find_first_not_of('.') != std::string::npos);
    }
    return 0;
}
