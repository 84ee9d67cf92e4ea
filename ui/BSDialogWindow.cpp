// The dialog's window: creation from an in-memory template, its messages,
// size and position, the window actions of the page's chrome, and the
// functions that make and end dialogs.
#include "ui/BSDialog.h"

#include "ui/DialogRules.h"
#include "ui/LiveDialogs.h"
#include "ui/ScriptBridge.h"

#include <oleauto.h>

namespace Selvarine::UI {
namespace {

// The message handler gets this fixed code in place of the registered notify message, whose number
// Windows picks at run time from 0xC000 to 0xFFFF.
constexpr UINT notify_forward_code = 0x8001;

}  // namespace

CBSDialog::CBSDialog(const DialogCreateParams& params)
    : m_command_handler(params.command_handler),
      m_message_handler(params.message_handler),
      m_menu_provider(params.menu_provider),
      m_icon(params.icon),
      m_menu(params.menu),
      m_max_width(params.max_width),
      m_max_height(params.max_height),
      m_auto_size(params.auto_size),
      m_resource_module(params.resource_module),
      m_html_resource_id(params.html_resource_id),
      m_html_resource_name(params.html_resource_name ? params.html_resource_name : L""),
      m_url(params.url ? params.url : L""),
      m_site(*this),
      m_browser_events(*this, &CBSDialog::on_browser_event),
      m_document_events(*this, &CBSDialog::on_document_event),
      m_window_events(*this, &CBSDialog::on_window_event),
      m_queue(AsyncCallQueue::Hooks{[] { CoInitialize(nullptr); }, [] { CoUninitialize(); }, nullptr}),
      m_external(*this, m_queue) {}

CBSDialog::~CBSDialog() {
    if (HWND window = m_window) DestroyWindow(window);
    release_browser();
    remove_live_dialog(this);
}

// Only messages for the dialog's window or a window inside it are offered. S_OK means m_active
// used the key up, and the loop must not dispatch it again.
bool CBSDialog::pretranslate(MSG* message) {
    if (!m_active || !m_window) return false;
    if (message->hwnd != m_window && !IsChild(m_window, message->hwnd)) return false;
    return m_active->TranslateAccelerator(message) == S_OK;
}

bool CBSDialog::create(const DialogCreateParams& params) {
    // The template: no controls, at (0, 0), with the style of the table.
    struct Template {
        DLGTEMPLATE dialog;
        WORD menu, window_class, title;
    } layout{};
    layout.dialog.style = dialog_template_style(params.caption != 0, params.auto_size == 1);
    layout.dialog.dwExtendedStyle = WS_EX_APPWINDOW;
    layout.dialog.cx = static_cast<short>(params.max_width >= 1 ? params.max_width : 0);
    layout.dialog.cy = static_cast<short>(params.max_height >= 1 ? params.max_height : 0);
    HINSTANCE instance = m_resource_module ? m_resource_module : GetModuleHandleW(nullptr);
    CreateDialogIndirectParamW(instance, &layout.dialog, params.parent, &dialog_procedure,
                               reinterpret_cast<LPARAM>(this));
    if (m_window && params.title) SetWindowTextW(m_window, params.title);
    add_live_dialog(this);
    // Without the browser control there is no page: the caller shows it another way.
    return m_browser != nullptr;
}

HRESULT CBSDialog::SetSize(int width, int height) {
    if (width <= 0 || height <= 0) {
        IHTMLElement* body = nullptr;
        if (!m_document) return E_POINTER;
        HRESULT hr = m_document->get_body(&body);
        if (FAILED(hr) || !body) return FAILED(hr) ? hr : E_POINTER;
        IHTMLElement2* measured = nullptr;
        hr = body->QueryInterface(IID_IHTMLElement2, reinterpret_cast<void**>(&measured));
        body->Release();
        if (FAILED(hr)) return hr;
        long scroll = 0;
        if (width <= 0 && SUCCEEDED(measured->get_scrollWidth(&scroll))) width = scroll;
        if (height <= 0 && SUCCEEDED(measured->get_scrollHeight(&scroll))) {
            height = scroll;
            const bool border = (GetWindowLongW(m_window, GWL_STYLE) & WS_BORDER) != 0;
            height += border_height_allowance(border, dialog_host_flags);
        }
        measured->Release();
    }
    clamp_dialog_size(width, height, m_max_width, m_max_height);
    if (!SetWindowPos(m_window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER))
        return HRESULT_FROM_WIN32(GetLastError());
    return S_OK;
}

INT_PTR CALLBACK CBSDialog::dialog_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
        auto* dialog = reinterpret_cast<CBSDialog*>(lparam);
        SetWindowLongPtrW(window, DWLP_USER, lparam);
        dialog->m_window = window;
        dialog->initialise();
        return TRUE;
    }
    auto* dialog = reinterpret_cast<CBSDialog*>(GetWindowLongPtrW(window, DWLP_USER));
    if (!dialog) return FALSE;
    LRESULT answer = 0;
    if (!dialog->handle_message(message, wparam, lparam, answer)) return FALSE;
    SetWindowLongPtrW(window, DWLP_MSGRESULT, answer);
    return TRUE;
}

void CBSDialog::initialise() {
    m_ui_thread = GetCurrentThreadId();
    create_browser();
    if (m_icon) {
        SendMessageW(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
        SendMessageW(m_window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));
    }
    allow_messages_from_lower_integrity();
}

void CBSDialog::allow_messages_from_lower_integrity() {
    m_notify_message = RegisterWindowMessageW(L"AssistantNotify");
    HMODULE user32 = GetModuleHandleW(L"user32");
    using FilterEx = BOOL(WINAPI*)(HWND, UINT, DWORD, void*);
    using Filter = BOOL(WINAPI*)(UINT, DWORD);
    constexpr DWORD msgflt_allow = 1;
    constexpr DWORD msgflt_add = 1;
    using AnyFunction = void (*)(void);
    auto find = [&](const char* name) { return reinterpret_cast<AnyFunction>(GetProcAddress(user32, name)); };
    if (auto filter_ex = reinterpret_cast<FilterEx>(find("ChangeWindowMessageFilterEx"))) {
        filter_ex(m_window, m_notify_message, msgflt_allow, nullptr);
        filter_ex(m_window, WM_COPYDATA, msgflt_allow, nullptr);
    } else if (auto filter = reinterpret_cast<Filter>(find("ChangeWindowMessageFilter"))) {
        filter(m_notify_message, msgflt_add);
        filter(WM_COPYDATA, msgflt_add);
    }
}

bool CBSDialog::handle_message(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& answer) {
    if (message == host_call_message) {
        answer = handle_host_call(*this, wparam, lparam);
        return true;
    }
    if (m_notify_message && message == m_notify_message) {
        if (m_message_handler) m_message_handler(this, notify_forward_code, wparam, lparam);
        answer = 0;
        return true;
    }
    switch (message) {
    case WM_SIZE:
        resize_browser();
        return false;
    case WM_TIMER:
        KillTimer(m_window, wparam);  // every timer is one-shot
        return true;
    case WM_COMMAND:
        // OK and cancel (Enter, Escape) close nothing.
        if (m_message_handler) m_message_handler(this, WM_COMMAND, 0, LOWORD(wparam));
        return true;
    case WM_CLOSE: {
        HWND window = m_window;
        DestroyWindow(window);
        if (m_message_handler) m_message_handler(this, WM_CLOSE, 0, 0);
        return true;
    }
    case WM_COPYDATA:
        answer = m_message_handler ? m_message_handler(this, WM_COPYDATA, wparam, lparam) : 0;
        return true;
    case WM_DESTROY:
        release_browser();
        m_window = nullptr;
        remove_live_dialog(this);
        return true;
    default:
        return false;
    }
}

void CBSDialog::resize_browser() {
    if (!m_object) return;
    IOleInPlaceObject* in_place = nullptr;
    if (SUCCEEDED(m_object->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&in_place)))) {
        RECT client;
        GetClientRect(m_window, &client);
        in_place->SetObjectRects(&client, &client);
        in_place->Release();
    }
}

void CBSDialog::centre_window() {
    RECT window, around;
    GetWindowRect(m_window, &window);
    HWND owner = GetWindow(m_window, GW_OWNER);
    if (!owner || !GetWindowRect(owner, &around)) SystemParametersInfoW(SPI_GETWORKAREA, 0, &around, 0);
    const int width = window.right - window.left;
    const int height = window.bottom - window.top;
    SetWindowPos(m_window, nullptr, around.left + (around.right - around.left - width) / 2,
                 around.top + (around.bottom - around.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void CBSDialog::chrome_click(const std::u16string& id) {
    switch (chrome_action_for(id)) {
    case ChromeAction::quit:
        PostQuitMessage(0);
        break;
    case ChromeAction::maximize:
        ShowWindow(m_window, SW_SHOWMAXIMIZED);
        break;
    case ChromeAction::restore:
        ShowWindow(m_window, SW_RESTORE);
        break;
    case ChromeAction::minimize:
        ShowWindow(m_window, SW_MINIMIZE);
        break;
    case ChromeAction::menu: {
        POINT cursor;
        GetCursorPos(&cursor);
        HMENU menu = m_menu_provider ? m_menu_provider(this) : m_menu;
        if (menu) TrackPopupMenu(menu, TPM_LEFTBUTTON, cursor.x, cursor.y, 0, m_window, nullptr);
        break;
    }
    case ChromeAction::cancel:  // the cancel action does nothing
    case ChromeAction::none:
        break;
    }
    if (m_command_handler) {
        VARIANT command, element, empty[3], result;
        VariantInit(&command);
        VariantInit(&element);
        VariantInit(&result);
        for (VARIANT& v : empty) VariantInit(&v);
        command.vt = VT_BSTR;
        command.bstrVal = SysAllocString(L"ui_notify");
        element.vt = VT_BSTR;
        element.bstrVal = SysAllocString(reinterpret_cast<const wchar_t*>(id.c_str()));
        m_command_handler(&result, this, &command, &element, &empty[0], &empty[1], &empty[2]);
        VariantClear(&command);
        VariantClear(&element);
        VariantClear(&result);
    }
}

IBSDialog* create_bs_dialog(const DialogCreateParams* params) {
    if (!params || params->size != 64) return nullptr;
    auto* dialog = new CBSDialog(*params);
    if (!dialog->create(*params)) {
        delete dialog;
        return nullptr;
    }
    return dialog;
}

void destroy_bs_dialog(IBSDialog* dialog) { delete dialog; }

bool pretranslate_dialog_message(MSG* message) {
    // Every message of the loop passes here: only key messages look further.
    if (!message || message->message < WM_KEYFIRST || message->message > WM_KEYLAST) return false;
    for (IBSDialog* dialog : live_dialog_list())
        if (auto* html = dynamic_cast<CBSDialog*>(dialog))
            if (html->pretranslate(message)) return true;
    return false;
}

}  // namespace Selvarine::UI
