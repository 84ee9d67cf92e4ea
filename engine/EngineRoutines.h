// Routines the engine calls that other subsystems supply: item installation
// and removal, the browser's security level and cache, and the connection
// test. Each subsystem hands its routine over at startup; until it has, the
// call answers as a failed routine would (CHECK_ERROR or false) and nothing
// is done. Also the process-wide index of the item being installed.
#pragma once

#include "config/ConfigDocument.h"

#include <cstdint>

namespace Selvarine::Assistant {

// The three modes of the engine's commands.
enum class CheckMode { check, fix, uninstall };

// Installs the item (its installers, then the repair of its detect entries),
// reporting progress to the page for current_install_index; returns a result code.
using InstallItemRoutine = std::int32_t (*)(ConfigItem& item);
// Removes the item; true when its removal ran.
using UninstallItemRoutine = bool (*)(ConfigItem& item);
// "level": tests (check mode) or applies (fix and uninstall modes) the
// recommended security templates of the browser's zones.
using SecurityLevelRoutine = bool (*)(CheckMode mode);
// "cache" in fix and uninstall modes: clears the SSL state and the browser cache.
using CacheCleaningRoutine = void (*)();
// "connection": the computer has an Internet connection.
using ConnectionRoutine = bool (*)();

void set_item_installation_routines(InstallItemRoutine install, UninstallItemRoutine uninstall);
void set_browser_setting_routines(SecurityLevelRoutine level, CacheCleaningRoutine cache);
void set_connection_routine(ConnectionRoutine connection);

// The calls. Without a routine: CHECK_ERROR, or false (and nothing is done).
std::int32_t install_item(ConfigItem& item);
bool uninstall_item(ConfigItem& item);
bool apply_security_level(CheckMode mode);
// True once the routine ran.
bool clean_browser_cache();
bool internet_connected();

// The index of the last item given to "do_fix" or "do_install"; -1 during the self-update.
std::int32_t current_install_index();
void set_current_install_index(std::int32_t index);

}  // namespace Selvarine::Assistant
