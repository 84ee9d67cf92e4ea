// The page service over an HTML dialog: page calls through the dialog's
// bridge, the host's boxes owned by its window.
#pragma once

#include "commands/PageService.h"
#include "ui/bridge/IBSDialog.h"

namespace Selvarine::Assistant {

// Whether a box of the host's own is shown (by any page service of the program).
bool host_box_open();

class DialogPageService : public PageService {
public:
    // Null: the main dialog of the moment, looked up at every call.
    explicit DialogPageService(UI::IBSDialog* dialog = nullptr) : m_dialog(dialog) {}

    std::uint16_t ui_language() override;
    ScriptValue call_page_function(const std::u16string& name, const std::vector<ScriptValue>& arguments) override;
    void run_page_function(const std::u16string& name, const std::vector<ScriptValue>& arguments) override;
    int show_box(const HostText& text, const HostText& heading, BoxKind kind, BoxOwner owner) override;
    YesNo ask_yes_no(const HostText& text, const HostText& heading, const HostText& first,
                     const HostText& second) override;
    void* owner_window() override;
    void quit() override;
    void restart() override;
    void write_log(const std::string& text) override;

private:
    UI::IBSDialog* dialog() const;
    UI::IBSDialog* m_dialog;
};

}  // namespace Selvarine::Assistant
