#include "app/DialogPageService.h"

#include "app/AssistantApp.h"
#include "base/win/ComTypes.h"
#include "base/win/HostDialogs.h"
#include "base/win/Logging.h"
#include "base/win/VariantConvert.h"
#include "base/ScopedCount.h"
#include "base/LanguageTexts.h"
#include "resources/resource.h"
#include "ui/bridge/PageBoxes.h"

#include <atomic>

namespace Selvarine::Assistant {

UI::IBSDialog* DialogPageService::dialog() const { return m_dialog ? m_dialog : main_dialog(); }

std::uint16_t DialogPageService::ui_language() { return GetUserDefaultUILanguage(); }

namespace {

// The page call, with its answer when `answer` is given.
HRESULT call_dialog_function(UI::IBSDialog* target, const std::u16string& name,
                             const std::vector<ScriptValue>& arguments, VARIANT* answer) {
    // With no dialog the call fails here: call_page_function then returns a default value, and
    // run_page_function ignores the failure.
    if (!target) return E_POINTER;
    VariantArray variants(arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i) script_value_to_variant(arguments[i], variants[i].put());
    // Invoke takes a plain row of VARIANTs; Variant holds exactly one.
    static_assert(sizeof(Variant) == sizeof(VARIANT), "a Variant is laid out as a VARIANT");
    const std::wstring function(name.begin(), name.end());
    // An empty array has no element 0 to take an address from, so null is passed with a count of
    // 0.
    return target->CallScriptFunction(function.c_str(), variants.empty() ? nullptr : variants[0].get(),
                                      static_cast<UINT>(variants.size()), answer);
}

// Host dialogs shown at the moment (the program does not end on its own meanwhile).
std::atomic<int> g_boxes_open{0};

std::wstring host_text(const HostText& text) {
    if (text.is_resource()) return load_host_string(text.resource_id);
    return std::wstring(text.text.begin(), text.text.end());
}

// The notice's one button, as the desktop box labels it.
std::wstring ok_label(std::uint16_t ui_language) {
    static const std::u16string simplified = u"确定", traditional = u"確定", english = u"OK";
    const std::u16string& label = language_texts(text_language_for(ui_language), simplified, traditional, english);
    return std::wstring(label.begin(), label.end());
}

// Shows the box in the dialog's page where its host can: true with the answer
// in `button`; false when the desktop box must show it.
bool show_in_page(UI::IBSDialog* target, UI::PageBox box, int* button) {
    auto* page = dynamic_cast<UI::PageBoxHost*>(target);
    if (!page) return false;
    box.title = load_host_string(IDS_APP_TITLE);
    const HRESULT shown = page->show_in_page(box, button);
    if (shown == S_OK) return true;
    if (FAILED(shown))
        debug_printf("page box: not shown in the page (0x%08lx); the desktop shows it",
                     static_cast<unsigned long>(shown));
    return false;
}

}  // namespace

bool host_box_open() { return g_boxes_open.load() > 0; }

ScriptValue DialogPageService::call_page_function(const std::u16string& name,
                                                  const std::vector<ScriptValue>& arguments) {
    Variant answer;
    // A failed call returns the same default value that a page function without an answer may
    // give.
    if (FAILED(call_dialog_function(dialog(), name, arguments, answer.put()))) return {};
    return script_value_from_variant(*answer);
}

void DialogPageService::run_page_function(const std::u16string& name, const std::vector<ScriptValue>& arguments) {
    (void)call_dialog_function(dialog(), name, arguments, nullptr);
}

int DialogPageService::show_box(const HostText& text, const HostText& heading, BoxKind kind, BoxOwner owner) {
    const ScopedCount open(g_boxes_open);
    UI::PageBox box;
    box.heading = host_text(heading);
    box.text = host_text(text);
    box.kind = static_cast<int>(kind);
    box.buttons = {{IDOK, ok_label(ui_language())}};
    int button = 0;
    if (show_in_page(dialog(), std::move(box), &button)) return button;
    return message_box(text, heading, kind, owner == BoxOwner::page ? static_cast<HWND>(owner_window()) : nullptr);
}

YesNo DialogPageService::ask_yes_no(const HostText& text, const HostText& heading, const HostText& first,
                                    const HostText& second) {
    const ScopedCount open(g_boxes_open);
    UI::PageBox box;
    box.heading = host_text(heading);
    box.text = host_text(text);
    box.kind = static_cast<int>(BoxKind::question);
    box.question = true;
    box.buttons = {{IDYES, host_text(first)}, {IDNO, host_text(second)}};
    int button = 0;
    if (show_in_page(dialog(), std::move(box), &button)) return button == IDYES ? YesNo::yes : YesNo::no;
    const int answer = Assistant::ask_yes_no(text, heading, first, second, static_cast<HWND>(owner_window()));
    return answer == IDYES ? YesNo::yes : YesNo::no;
}

void* DialogPageService::owner_window() {
    UI::IBSDialog* target = dialog();
    return target ? target->GetHwnd() : nullptr;
}

void DialogPageService::quit() { quit_application(); }
void DialogPageService::restart() { restart_application(); }
void DialogPageService::write_log(const std::string& text) { write_log_line(text); }

}  // namespace Selvarine::Assistant
