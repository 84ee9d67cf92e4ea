// The assistant's own update: "check_update" asks whether the configuration's
// app info finds the running assistant current, offers or announces the
// update, and installs it on a thread of its own through the ordinary item
// installation, then restarts into the new version.
#pragma once

#include "commands/PageService.h"
#include "config/ConfigDocument.h"
#include "network/Download.h"

#include <cstdint>

namespace Selvarine::Assistant {

// Whether the app info's detect entries (stopping at the first failure) find
// the assistant current, and whether its update is mandatory.
struct UpdateOffer {
    bool available = false;
    bool mandatory = false;
};
UpdateOffer update_offer(const ConfigItem& app_info);

// "check_update": host is the command's host (its boxes), announce is true
// when the user asked. Returns at once once an update thread is started.
// While an update or an item installation runs it starts nothing and says so.
void check_update(PageService& host, bool announce);

// The update thread's body: installs the app info record and restarts on success;
// otherwise the page is told that the update failed, and the assistant stays.
void run_self_update(ConfigItem app_info);

// Reports the update's progress to the page for index -1, throttled.
void update_progress(const Network::DownloadProgress* progress);

// True while an update thread runs.
bool self_update_running();

// Registers "check_update".
void register_self_update_command();

}  // namespace Selvarine::Assistant
