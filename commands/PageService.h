// What code outside the application reaches of it for the whole life of the
// process: page calls from any thread (with the page's answer), the host's
// boxes, the user-interface language, and the ends of the program. The
// application installs its own; a program without a page (the console tool)
// installs another. Until one is installed, page calls answer nothing and
// boxes show nothing.
#pragma once

#include "base/HostBox.h"
#include "base/ScriptValue.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Selvarine::Assistant {

// Who owns a box: the page's window, or nobody (a box of its own on the taskbar).
enum class BoxOwner { page, none };

// The answers of ask_yes_no.
enum class YesNo : int { yes = 6, no = 7 };

class PageService {
public:
    virtual ~PageService() = default;
    virtual std::uint16_t ui_language() = 0;
    // Calls a page function on the UI thread, from any thread; the arguments in
    // automation order (last first). The page's answer; empty without a page.
    virtual ScriptValue call_page_function(const std::u16string& name, const std::vector<ScriptValue>& arguments) = 0;
    // The same for a call whose answer nobody reads: it may run later, in
    // order, where the page cannot answer at once (the browser host while the
    // page waits in a synchronous request), which a call that needs its answer cannot.
    virtual void run_page_function(const std::u16string& name, const std::vector<ScriptValue>& arguments) {
        (void)call_page_function(name, arguments);
    }
    // A box titled with the program's name; returns the button chosen (0 when none shows).
    virtual int show_box(const HostText& text, const HostText& heading, BoxKind kind, BoxOwner owner) = 0;
    // Two command links, first and second; the page's window owns it.
    virtual YesNo ask_yes_no(const HostText& text, const HostText& heading, const HostText& first,
                             const HostText& second) = 0;
    // The page's window as a native handle (null without one).
    virtual void* owner_window() = 0;
    // Both may be called from any thread; neither waits for the program to end.
    virtual void quit() = 0;
    virtual void restart() = 0;
    // A line for whoever looks after the program (the assistant's log file,
    // the console tool's standard error), from any thread: what was refused.
    virtual void write_log(const std::string& text) { (void)text; }
};

// The installed service, or one that does nothing.
PageService& page_service();
// Installs the process's service (null: the one that does nothing). The
// service must outlive every caller.
void set_page_service(PageService* service);

}  // namespace Selvarine::Assistant
