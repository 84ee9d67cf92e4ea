// dispatch_command: the command handler the main window calls for every
// script command of the page.
#pragma once

#include "app/DialogPageService.h"
#include "commands/Commands.h"
#include "ui/bridge/IBSDialog.h"

namespace Selvarine::Assistant {

// The host's services for the commands, for one call on the dialog.
class WinCommandContext : public CommandContext {
public:
    explicit WinCommandContext(UI::IBSDialog* dialog) : m_dialog(dialog), m_page(dialog) {}
    std::uint16_t ui_language() override { return m_page.ui_language(); }
    // The dialog the command came from; without one, the main dialog.
    ScriptValue call_page_function(const std::u16string& name, const std::vector<ScriptValue>& arguments) override {
        return m_page.call_page_function(name, arguments);
    }
    void run_page_function(const std::u16string& name, const std::vector<ScriptValue>& arguments) override {
        m_page.run_page_function(name, arguments);
    }
    int show_box(const HostText& text, const HostText& heading, BoxKind kind, BoxOwner owner) override {
        return m_page.show_box(text, heading, kind, owner);
    }
    YesNo ask_yes_no(const HostText& text, const HostText& heading, const HostText& first,
                     const HostText& second) override {
        return m_page.ask_yes_no(text, heading, first, second);
    }
    void* owner_window() override { return m_page.owner_window(); }
    void quit() override { m_page.quit(); }
    void restart() override { m_page.restart(); }
    void delay(int milliseconds) override;
    std::vector<std::u16string> command_line_arguments() override;
    void minimise_window() override;
    SettingsStore& settings() override;
    void write_log(const std::string& text) override;
    std::u16string config_value(const std::u16string& name) override;

private:
    UI::IBSDialog* m_dialog;
    DialogPageService m_page;
};

// The settings section "Settings" of the application's profile.
class RegistrySettingsStore : public SettingsStore {
public:
    bool write_dword(const std::u16string& key, std::uint32_t value) override;
    bool write_string(const std::u16string& key, const std::u16string& value) override;
    std::optional<std::uint32_t> read_dword(const std::u16string& key) override;
    std::optional<std::u16string> read_string(const std::u16string& key) override;
};

// Pumps the calling thread's messages for that many milliseconds; a quit
// message ends the wait at once and is posted again for the main loop.
void pump_messages_for(int milliseconds);

int lookup_command_id(const VARIANT* command);

// Whether a repair, an installation or a removal runs at the moment.
bool repair_running();

// The names of the commands running now, on any thread, separated by ", ".
std::string running_commands_text();

void dispatch_command(VARIANT* result, UI::IBSDialog* dialog, const VARIANT* command, const VARIANT* argument1,
                      const VARIANT* argument2, const VARIANT* argument3, const VARIANT* argument4);

}  // namespace Selvarine::Assistant
