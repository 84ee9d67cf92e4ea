/*
 * Keeps one process-wide pointer to the installed page service and falls back to an object that
 * does nothing, so callers get a usable reference even before installation.
 */
#include "commands/PageService.h"

#include <atomic>

namespace Selvarine::Assistant {
namespace {

class NoPageService : public PageService {
public:
    // The Windows language id of US English.
    std::uint16_t ui_language() override { return 0x0409; }
    ScriptValue call_page_function(const std::u16string&, const std::vector<ScriptValue>&) override { return {}; }
    int show_box(const HostText&, const HostText&, BoxKind, BoxOwner) override { return 0; }
    YesNo ask_yes_no(const HostText&, const HostText&, const HostText&, const HostText&) override { return YesNo::no; }
    void* owner_window() override { return nullptr; }
    void quit() override {}
    void restart() override {}
};

NoPageService no_page_service;
// Atomic because threads may fetch the service while another installs one. The pointer is not
// owned here.
std::atomic<PageService*> installed{nullptr};

}  // namespace

PageService& page_service() {
    PageService* service = installed.load();
    return service ? *service : no_page_service;
}

void set_page_service(PageService* service) { installed = service; }

}  // namespace Selvarine::Assistant
