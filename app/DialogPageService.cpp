#include "app/DialogPageService.h"

#include "app/AssistantApp.h"
#include "base/win/ComTypes.h"
#include "base/win/HostDialogs.h"
#include "base/win/VariantConvert.h"

namespace Selvarine::Assistant {

UI::IBSDialog* DialogPageService::dialog() const { return m_dialog ? m_dialog : main_dialog(); }

std::uint16_t DialogPageService::ui_language() { return GetUserDefaultUILanguage(); }

ScriptValue DialogPageService::call_page_function(const std::u16string& name,
                                                  const std::vector<ScriptValue>& arguments) {
    UI::IBSDialog* target = dialog();
    if (!target) return {};
    VariantArray variants(arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i) script_value_to_variant(arguments[i], variants[i].put());
    // Invoke takes a plain row of VARIANTs; Variant holds exactly one.
    static_assert(sizeof(Variant) == sizeof(VARIANT), "a Variant is laid out as a VARIANT");
    Variant answer;
    const std::wstring function(name.begin(), name.end());
    if (FAILED(target->CallScriptFunction(function.c_str(), variants.empty() ? nullptr : variants[0].get(),
                                          static_cast<UINT>(variants.size()), answer.put())))
        return {};
    return script_value_from_variant(*answer);
}

int DialogPageService::show_box(const HostText& text, const HostText& heading, BoxKind kind, BoxOwner owner) {
    return message_box(text, heading, kind, owner == BoxOwner::page ? static_cast<HWND>(owner_window()) : nullptr);
}

YesNo DialogPageService::ask_yes_no(const HostText& text, const HostText& heading, const HostText& first,
                                    const HostText& second) {
    const int answer = Assistant::ask_yes_no(text, heading, first, second, static_cast<HWND>(owner_window()));
    return answer == IDYES ? YesNo::yes : YesNo::no;
}

void* DialogPageService::owner_window() {
    UI::IBSDialog* target = dialog();
    return target ? target->GetHwnd() : nullptr;
}

void DialogPageService::quit() { quit_application(); }
void DialogPageService::restart() { restart_application(); }

}  // namespace Selvarine::Assistant
