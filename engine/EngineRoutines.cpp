/*
 * Keeps one atomic function pointer for each supplied routine and forwards the engine's calls
 * through it. The setters store the pointers, and a later call replaces them, with null putting
 * the unset answer back. The install index is shared in the same way, but no routine call here
 * reads or changes it.
 */
#include "engine/EngineRoutines.h"

#include "engine/CheckResult.h"

#include <atomic>

namespace Selvarine::Assistant {
namespace {

std::atomic<InstallItemRoutine> install_routine{nullptr};
std::atomic<UninstallItemRoutine> uninstall_routine{nullptr};
std::atomic<SecurityLevelRoutine> level_routine{nullptr};
std::atomic<CacheCleaningRoutine> cache_routine{nullptr};
std::atomic<ConnectionRoutine> connection_routine{nullptr};
std::atomic<std::int32_t> install_index{-1};

}  // namespace

void set_item_installation_routines(InstallItemRoutine install, UninstallItemRoutine uninstall) {
    install_routine = install;
    uninstall_routine = uninstall;
}

void set_browser_setting_routines(SecurityLevelRoutine level, CacheCleaningRoutine cache) {
    level_routine = level;
    cache_routine = cache;
}

void set_connection_routine(ConnectionRoutine connection) { connection_routine = connection; }

std::int32_t install_item(ConfigItem& item) {
    // Loaded once into a local, here and in the calls below: testing and calling the atomic itself
    // would be two reads, and a setter running between them could make the second one null.
    const InstallItemRoutine routine = install_routine;
    return routine ? routine(item) : CHECK_ERROR;
}

bool uninstall_item(ConfigItem& item) {
    const UninstallItemRoutine routine = uninstall_routine;
    return routine && routine(item);
}

bool apply_security_level(CheckMode mode) {
    const SecurityLevelRoutine routine = level_routine;
    return routine && routine(mode);
}

bool clean_browser_cache() {
    const CacheCleaningRoutine routine = cache_routine;
    if (!routine) return false;
    // The routine reports nothing back, so true says that it was called, not that it succeeded.
    routine();
    return true;
}

bool internet_connected() {
    const ConnectionRoutine routine = connection_routine;
    return routine && routine();
}

std::int32_t current_install_index() { return install_index; }
void set_current_install_index(std::int32_t index) { install_index = index; }

}  // namespace Selvarine::Assistant
