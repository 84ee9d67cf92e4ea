// The open dialogs of the process. Removing the last one posts WM_QUIT (exit
// code 0) to the thread that added it, which ends the application's loop.
#pragma once

#include "ui/bridge/IBSDialog.h"

#include <vector>

namespace Selvarine::UI {

void add_live_dialog(IBSDialog* dialog);
// True when the dialog was in the list.
bool remove_live_dialog(IBSDialog* dialog);
std::vector<IBSDialog*> live_dialog_list();

}  // namespace Selvarine::UI
