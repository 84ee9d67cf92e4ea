// The console tool's page service: what the engine hands the page (items, key
// fields, progress) is kept for the report or written to standard error, boxes
// become lines on standard error, and consent questions are answered from the
// command line (--yes). There is no window.
#pragma once

#include "commands/PageService.h"
#include "console/CheckList.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Selvarine::Assistant {

class ConsolePageService : public PageService {
public:
    ConsolePageService(const CheckList& list, bool agree_to_consent);

    std::uint16_t ui_language() override;
    ScriptValue call_page_function(const std::u16string& name, const std::vector<ScriptValue>& arguments) override;
    int show_box(const HostText& text, const HostText& heading, BoxKind kind, BoxOwner owner) override;
    YesNo ask_yes_no(const HostText& text, const HostText& heading, const HostText& first,
                     const HostText& second) override;
    void* owner_window() override { return nullptr; }
    void quit() override;
    void restart() override;
    void write_log(const std::string& text) override;

    // What setItemInfo and setKeyInfo gave (UTF-8), by index and name.
    std::string item_value(std::size_t index, const std::string& name) const;
    std::string key_value(std::size_t index, const std::string& name) const;
    void forget_keys();
    // The program was asked to end (the configuration could not be loaded).
    bool quit_requested() const;
    // The text of the last box shown (UTF-8).
    std::string last_box_text() const;
    // Consent questions answered "no" so far (without --yes).
    int declined_consents() const;
    // While held, boxes are only kept (last_box_text), not written: the
    // caller reports them its own way.
    void hold_boxes(bool hold);
    // Ends a progress bar line on the console, if one is open.
    void end_progress();

private:
    std::u16string text_of(const HostText& text) const;
    void progress(int percent, int index, bool ok);

    const CheckList& m_list;
    const bool m_agree;
    mutable std::mutex m_lock;
    std::map<std::size_t, std::map<std::string, std::string>> m_items, m_keys;
    bool m_quit = false;
    std::string m_last_box;
    int m_declined = 0;
    int m_last_percent = -1;
    bool m_bar_open = false;
    bool m_hold_boxes = false;
};

}  // namespace Selvarine::Assistant
