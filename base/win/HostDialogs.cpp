#include "base/win/HostDialogs.h"

#include "base/LanguageTexts.h"
#include "base/win/WinApplication.h"
#include "resources/resource.h"

#include <commctrl.h>

#include <atomic>
#include <cstdint>

namespace Selvarine::Assistant {
namespace {

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

std::atomic<bool> message_boxes_only{false};
std::atomic<TaskDialogIndirectFn> task_dialog_replacement{nullptr};

TaskDialogIndirectFn find_task_dialog() {
    if (message_boxes_only.load()) return nullptr;
    if (TaskDialogIndirectFn replacement = task_dialog_replacement.load()) return replacement;
    // Looked up once, at run time: Windows XP has no task dialogs. The
    // common controls are in the import table, bound by the manifest to
    // version 6 (a full path would bypass that binding and lose the task
    // dialogs), so the loaded module is asked, and nothing is loaded here.
    static const TaskDialogIndirectFn found = [] {
        HMODULE comctl = GetModuleHandleW(L"comctl32.dll");
        // A program that imports none of it: by name, so that the manifest's
        // binding still applies (the search itself is restricted at startup).
        if (!comctl) comctl = LoadLibraryW(L"comctl32.dll");
        return comctl ? reinterpret_cast<TaskDialogIndirectFn>(
                            reinterpret_cast<void*>(GetProcAddress(comctl, "TaskDialogIndirect")))
                      : nullptr;
    }();
    return found;
}

// A host text as the dialog functions take it: the text, or a resource id.
class TextArgument {
public:
    explicit TextArgument(const HostText& text) : m_text(text.text.begin(), text.text.end()), m_id(text.resource_id) {}
    const wchar_t* get() const { return m_id ? MAKEINTRESOURCEW(m_id) : m_text.c_str(); }

private:
    std::wstring m_text;
    std::uint16_t m_id;
};

std::wstring resolve(const wchar_t* text) {
    if (!text) return {};
    if (is_string_resource_id(text)) return load_host_string(static_cast<UINT>(reinterpret_cast<std::uintptr_t>(text)));
    return text;
}

HINSTANCE resource_module() {
    WinApplication* application = current_application();
    return application && application->resource_module() ? application->resource_module() : GetModuleHandleW(nullptr);
}

PCWSTR task_dialog_icon(BoxKind kind) {
    switch (kind) {
    case BoxKind::information:
        return TD_INFORMATION_ICON;
    case BoxKind::warning:
        return TD_WARNING_ICON;
    case BoxKind::shield:
        return TD_SHIELD_ICON;
    case BoxKind::error:
        return TD_ERROR_ICON;
    default:
        return nullptr;
    }
}

UINT message_box_icon(BoxKind kind) {
    switch (kind) {
    case BoxKind::information:
        return MB_ICONINFORMATION;
    case BoxKind::warning:
        return MB_ICONWARNING;
    case BoxKind::question:
        return MB_ICONQUESTION;
    case BoxKind::error:
        return MB_ICONERROR;
    default:
        return 0;
    }
}

TASKDIALOGCONFIG task_dialog_config(const std::wstring& text, const std::wstring& heading, const std::wstring& title,
                                    HWND owner) {
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    config.hwndParent = owner;
    config.hInstance = resource_module();
    config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_USE_COMMAND_LINKS | TDF_EXPAND_FOOTER_AREA;
    config.dwCommonButtons = 0;
    config.pszWindowTitle = title.c_str();
    config.pszMainInstruction = heading.c_str();
    config.pszContent = text.c_str();
    config.pszFooter = L"";
    return config;
}

}  // namespace

bool is_string_resource_id(const wchar_t* text) {
    const auto value = reinterpret_cast<std::uintptr_t>(text);
    return value != 0 && value < 0x10000;
}

std::wstring load_host_string(UINT id) {
    const WORD language = resource_language_for(text_language_for(GetUserDefaultUILanguage()));
    HMODULE module = resource_module();
    HRSRC found = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module, found);
    const auto* entry = static_cast<const WCHAR*>(loaded ? LockResource(loaded) : nullptr);
    if (!entry) return {};
    const WCHAR* end = entry + SizeofResource(module, found) / sizeof(WCHAR);
    // A block holds 16 counted strings; skip to the one asked for.
    for (UINT i = 0; i < id % 16; ++i) {
        if (entry >= end) return {};
        entry += 1 + *entry;
    }
    if (entry >= end || entry + 1 + *entry > end) return {};
    return std::wstring(entry + 1, *entry);
}

void use_message_boxes_only(bool only) { message_boxes_only = only; }

TaskDialogFunction set_task_dialog_function(TaskDialogFunction function) {
    return task_dialog_replacement.exchange(function);
}

int message_box(const wchar_t* text, const wchar_t* heading, const wchar_t* title, BoxKind kind, HWND owner) {
    const std::wstring content = resolve(text), instruction = resolve(heading), caption = resolve(title);
    // No owner given: the calling thread's main window, and the application registers none.
    if (TaskDialogIndirectFn task_dialog = find_task_dialog()) {
        TASKDIALOGCONFIG config = task_dialog_config(content, instruction, caption, owner);
        config.pszMainIcon = task_dialog_icon(kind);
        int button = 0;
        if (SUCCEEDED(task_dialog(&config, &button, nullptr, nullptr))) return button;
        // A task dialog that could not be shown: the message box says it instead.
    }
    return MessageBoxW(owner, content.c_str(), caption.c_str(), MB_OK | message_box_icon(kind));
}

int ask_yes_no(const wchar_t* text, const wchar_t* heading, const wchar_t* title, const wchar_t* first_button,
               const wchar_t* second_button, HWND owner) {
    const std::wstring content = resolve(text), instruction = resolve(heading), caption = resolve(title);
    if (TaskDialogIndirectFn task_dialog = find_task_dialog()) {
        const std::wstring yes = resolve(first_button), no = resolve(second_button);
        const TASKDIALOG_BUTTON buttons[] = {{IDYES, yes.c_str()}, {IDNO, no.c_str()}};
        TASKDIALOGCONFIG config = task_dialog_config(content, instruction, caption, owner);
        config.cButtons = 2;
        config.pButtons = buttons;
        int button = 0;
        if (SUCCEEDED(task_dialog(&config, &button, nullptr, nullptr))) return button;
        // A task dialog that could not be shown: the message box asks instead.
    }
    return MessageBoxW(owner, content.c_str(), caption.c_str(), MB_YESNO);
}

int message_box(const HostText& text, const HostText& heading, BoxKind kind, HWND owner) {
    return message_box(TextArgument(text).get(), TextArgument(heading).get(), MAKEINTRESOURCEW(IDS_APP_TITLE), kind,
                       owner);
}

int ask_yes_no(const HostText& text, const HostText& heading, const HostText& first_button,
               const HostText& second_button, HWND owner) {
    return ask_yes_no(TextArgument(text).get(), TextArgument(heading).get(), MAKEINTRESOURCEW(IDS_APP_TITLE),
                      TextArgument(first_button).get(), TextArgument(second_button).get(), owner);
}

}  // namespace Selvarine::Assistant
