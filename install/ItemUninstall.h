// Item removal: the uninstaller checker ("uninstall") and the routine that
// runs an item's uninstallers.
#pragma once

#include "config/ConfigDocument.h"
#include "engine/ICheckFix.h"

#include <cstdint>
#include <string>

namespace Selvarine::Assistant {

// Starts one uninstaller: a "cmd" command line (variables from the system's
// own values only), or the "UninstallString" of a "regid" registration, with
// " /S" appended, waiting for its end. A registration found only under
// HKEY_CURRENT_USER was written with the user's rights, so it runs with the
// desktop user's token or not at all.
class ItemUninstall : public ICheckFix {
public:
    std::int32_t Check(ConfigEntry& entry) override;
    std::int32_t Fix(ConfigEntry& entry) override;
};

// The engine's uninstall_item routine: runs every uninstaller entry. True
// when one of them started; false when none did, the item has no
// uninstallers or there is no "uninstall" checker.
bool run_item_uninstallers(ConfigItem& item);

// %NAME% references replaced from the system's folders and the machine's
// environment (never the user's); empty when a name is unknown or the
// result is longer than 519 characters.
std::wstring expand_system_variables(const std::wstring& text);

}  // namespace Selvarine::Assistant
