#include "ui/IBSDialog.h"

namespace Selvarine::UI {

// The HTML dialog window over the browser control is not in this build yet:
// creation reports failure, and startup then takes its window-less path
// (the tray hand-over still happens).
IBSDialog* create_bs_dialog(const DialogCreateParams* params) {
    if (!params || params->size != 64) return nullptr;
    return nullptr;
}

void destroy_bs_dialog(IBSDialog* dialog) { delete dialog; }

}  // namespace Selvarine::UI
