#include "app/CommandDispatcher.h"

#include "app/AssistantApp.h"
#include "app/CommandTable.h"

#include <oleauto.h>

#include <string_view>

namespace Selvarine::Assistant {

int lookup_command_id(const VARIANT* command) {
    if (!command) return -1;
    if (command->vt == VT_I4) return command->lVal;
    if (command->vt == VT_BSTR) {
        if (!command->bstrVal) return lookup_command_name(std::u16string_view());
        return lookup_command_name(std::u16string_view(reinterpret_cast<const char16_t*>(command->bstrVal),
                                                       SysStringLen(command->bstrVal)));
    }
    return -1;
}

void dispatch_command(VARIANT* result, UI::IBSDialog* /*dialog*/, const VARIANT* command,
                      const VARIANT* /*argument1*/, const VARIANT* /*argument2*/, const VARIANT* /*argument3*/,
                      const VARIANT* /*argument4*/) {
    if (result) {
        VariantClear(result);
        result->vt = VT_EMPTY;
    }
    switch (lookup_command_id(command)) {
    case cmd_quit:
        quit_application();
        break;
    case cmd_restart_app:
        restart_application();
        break;
    default:
        // Commands whose code is not in this build yet answer with an empty
        // result, as does any id outside the table.
        break;
    }
}

}  // namespace Selvarine::Assistant
