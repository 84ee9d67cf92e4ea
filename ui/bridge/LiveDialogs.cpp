#include "ui/bridge/LiveDialogs.h"

#include <algorithm>
#include <mutex>

namespace Selvarine::UI {
namespace {

struct LiveDialogs {
    std::mutex lock;
    std::vector<std::pair<IBSDialog*, DWORD>> dialogs;  // with the thread that added each
};

LiveDialogs& live() {
    static LiveDialogs list;
    return list;
}

}  // namespace

void add_live_dialog(IBSDialog* dialog) {
    std::lock_guard<std::mutex> hold(live().lock);
    live().dialogs.emplace_back(dialog, GetCurrentThreadId());
}

bool remove_live_dialog(IBSDialog* dialog) {
    DWORD ui_thread = 0;
    bool last = false;
    {
        std::lock_guard<std::mutex> hold(live().lock);
        auto& dialogs = live().dialogs;
        auto found =
            std::find_if(dialogs.begin(), dialogs.end(), [&](const auto& entry) { return entry.first == dialog; });
        if (found == dialogs.end()) return false;
        ui_thread = found->second;
        dialogs.erase(found);
        last = dialogs.empty();
    }
    if (last) PostThreadMessageW(ui_thread, WM_QUIT, 0, 0);
    return true;
}

std::vector<IBSDialog*> live_dialog_list() {
    std::lock_guard<std::mutex> hold(live().lock);
    std::vector<IBSDialog*> dialogs;
    for (const auto& entry : live().dialogs) dialogs.push_back(entry.first);
    return dialogs;
}

}  // namespace Selvarine::UI
