// dispatch_command: the command handler the main window calls for every
// script command of the page.
#pragma once

#include "ui/IBSDialog.h"

namespace Selvarine::Assistant {

// An integer (VT_I4) command is its own id; a string (VT_BSTR) is looked up
// in the command table; anything else, or an unknown name, gives -1.
int lookup_command_id(const VARIANT* command);

void dispatch_command(VARIANT* result, UI::IBSDialog* dialog, const VARIANT* command, const VARIANT* argument1,
                      const VARIANT* argument2, const VARIANT* argument3, const VARIANT* argument4);

}  // namespace Selvarine::Assistant
