#include "app/Subsystems.h"

#include "checkfix/BrowserSettings.h"
#include "checkfix/CheckFix.h"
#include "config/ConfigCommands.h"
#include "config/ConfigDataCommands.h"
#include "install/Installers.h"
#include "network/ScriptHttpCommands.h"
#include "network/checks/NetworkChecks.h"
#include "system/BrowserCache.h"
#include "system/SystemCommands.h"
#include "usbkey/KeyCommands.h"

#include <mutex>

namespace Selvarine::Assistant {

void register_subsystems() {
    static std::once_flag registered;
    // If a registration throws, the flag stays unset and the next call runs the list again from
    // the start.
    std::call_once(registered, [] {
        register_system_commands();
        register_config_data_commands();
        register_config_loading_commands();
        Network::register_script_http_commands();
        Network::register_network_checkers();
        register_checkfix_checkers();
        set_browser_setting_routines(&security_level_routine, &clean_browser_cache_routine);
        register_checkfix_commands();
        register_installers();
        register_usbkey_commands();
    });
}

}  // namespace Selvarine::Assistant
