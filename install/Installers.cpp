#include "install/Installers.h"

#include "commands/CommandTable.h"
#include "commands/Commands.h"
#include "engine/EngineRoutines.h"
#include "install/CheckFixFile.h"
#include "install/CheckFixService.h"
#include "install/ItemInstall.h"
#include "install/ItemUninstall.h"
#include "install/SelfUpdate.h"

#include <memory>
#include <mutex>

namespace Selvarine::Assistant {
namespace {

// The engine's command thread waits here while the assistant updates itself.
std::int32_t install_item_routine(ConfigItem& item) {
    std::lock_guard<std::mutex> hold(installation_lock());
    begin_item_installation();
    const std::int32_t result = install_item(item, &install_progress, 0);
    end_item_installation();
    return result;
}

// "cancel_install": true when an item's installation was running and is now
// asked to end (the page then reports it as cancelled), else false.
ScriptValue cancel_install_code(CommandContext&, const ScriptArgs&) {
    return ScriptValue::from_bool(cancel_item_installation());
}

bool uninstall_item_routine(ConfigItem& item) {
    std::lock_guard<std::mutex> hold(installation_lock());
    return run_item_uninstallers(item);
}

}  // namespace

void add_install_checkers(CheckerRegistrar& registrar) {
    registrar.add("install", std::make_unique<ItemInstall>());
    registrar.add("uninstall", std::make_unique<ItemUninstall>());
    registrar.add("service", std::make_unique<CheckFixService>());
    registrar.add("file", std::make_unique<CheckFixFile>());
}

void register_installers() {
    add_checker_source(&add_install_checkers);
    set_item_installation_routines(&install_item_routine, &uninstall_item_routine);
    register_self_update_command();
    set_command_function(cmd_cancel_install, &cancel_install_code);
}

}  // namespace Selvarine::Assistant
