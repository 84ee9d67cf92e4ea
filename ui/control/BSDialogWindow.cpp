// The dialog's window: creation from an in-memory template, its messages,
// size and position, the window actions of the page's chrome, the dialog's
// end, and the functions that make and end dialogs.
#include "ui/control/BSDialog.h"

#include "base/Text.h"
#include "base/win/ComObject.h"
#include "base/win/Dpi.h"
#include "base/win/Logging.h"
#include "base/win/Result.h"
#include "ui/bridge/DialogRules.h"
#include "ui/bridge/LiveDialogs.h"
#include "ui/bridge/ScriptBridge.h"

#include <oleauto.h>

#include <new>

namespace Selvarine::UI {
namespace {

constexpr UINT notify_forward_code = 0x8001;
// Sent to a per-monitor aware window moved to a monitor of another scaling
// (Windows 8.1 and later): the new DPI in wparam, the suggested rectangle in lparam.
constexpr UINT dpi_changed_message = 0x02E0;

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
      m_queue(AsyncCallQueue::Hooks{&run_in_com_apartment, nullptr}) {
    m_site = make_com<ControlSite>(this);
    m_browser_events = make_com<EventSink>(this, &CBSDialog::on_browser_event);
    m_document_events = make_com<EventSink>(this, &CBSDialog::on_document_event);
    m_window_events = make_com<EventSink>(this, &CBSDialog::on_window_event);
    m_external = make_com<ExternalObject>(this, &m_queue);
}

// Runs on the thread of the last reference; close() has ended everything
// that belongs to the UI thread by then.
CBSDialog::~CBSDialog() { tear_down(); }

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
    if (!CreateDialogIndirectParamW(instance, &layout.dialog, params.parent, &dialog_procedure,
                                    reinterpret_cast<LPARAM>(this)))
        LOG_FAILURE("CreateDialogIndirectParam", last_error_result());
    if (m_window && params.title && !SetWindowTextW(m_window, params.title))
        LOG_FAILURE("SetWindowText", last_error_result());
    // Without the browser control there is no page: the caller shows it another way.
    // Only a dialog that is handed out joins the live list, so that the end of
    // one that failed never ends the loop its replacement runs in.
    if (!m_browser) return false;
    add_live_dialog(this);
    return true;
}

void CBSDialog::close() noexcept {
    const ComPtr<CBSDialog> hold(this);  // the window's handlers may let go meanwhile
    if (HWND window = m_window) {
        // Its WM_DESTROY tears the dialog down.
        if (!DestroyWindow(window)) LOG_FAILURE("DestroyWindow", last_error_result());
    }
    tear_down();
}

void CBSDialog::tear_down() noexcept {
    if (m_torn_down) return;
    m_torn_down = true;
    m_gate.close();
    release_browser();
    if (m_external) m_external->detach();
    if (m_site) m_site->detach();
    for (const auto& sink : {m_browser_events, m_document_events, m_window_events})
        if (sink) sink->detach();
    remove_live_dialog(this);
}

// Sizes are the page's (CSS pixels): the window takes them at its monitor's DPI.
HRESULT CBSDialog::SetSize(int width, int height) {
    if (width <= 0 || height <= 0) {
        if (!m_document) return E_POINTER;
        ComPtr<IHTMLElement> body;
        RETURN_IF_FAILED(m_document->get_body(body.GetAddressOf()));
        if (!body) return E_POINTER;
        ComPtr<IHTMLElement2> measured;
        RETURN_IF_FAILED(body.As(&measured));
        long scroll = 0;
        if (width <= 0 && SUCCEEDED(measured->get_scrollWidth(&scroll))) width = scroll;
        if (height <= 0 && SUCCEEDED(measured->get_scrollHeight(&scroll))) {
            height = scroll;
            const bool border = (GetWindowLongW(m_window, GWL_STYLE) & WS_BORDER) != 0;
            height += border_height_allowance(border, dialog_host_flags);
        }
    }
    clamp_dialog_size(width, height, m_max_width, m_max_height);
    const UINT dpi = window_dpi(m_window);
    RETURN_IF_WIN32_BOOL_FALSE(SetWindowPos(m_window, nullptr, 0, 0, device_pixels(width, dpi),
                                            device_pixels(height, dpi), SWP_NOMOVE | SWP_NOZORDER));
    return S_OK;
}

void CBSDialog::set_icons() {
    if (!m_icon) return;
    const UINT dpi = window_dpi(m_window);
    // From the icon's resource at the size asked for, not the nearest image stretched.
    const auto copy = [&](int size) {
        const int pixels = device_pixels(size, dpi);
        return UniqueIcon(static_cast<HICON>(CopyImage(m_icon, IMAGE_ICON, pixels, pixels, LR_COPYFROMRESOURCE)));
    };
    UniqueIcon big = copy(32), small = copy(16);
    SendMessageW(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big ? big.get() : m_icon));
    SendMessageW(m_window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small ? small.get() : m_icon));
    // The window no longer shows the old ones: they may go now.
    m_big_icon = std::move(big);
    m_small_icon = std::move(small);
}

void CBSDialog::dpi_changed(UINT dpi, const RECT& suggested) {
    if (!SetWindowPos(m_window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                      suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE))
        LOG_FAILURE("SetWindowPos", last_error_result());
    set_icons();
    if (!m_browser) return;
    Variant zoom;
    zoom.get()->vt = VT_I4;
    zoom.get()->lVal = optical_zoom_percent(dpi, system_dpi());
    constexpr OLECMDID optical_zoom = static_cast<OLECMDID>(63);  // OLECMDID_OPTICAL_ZOOM
    const HRESULT zoomed = m_browser->ExecWB(optical_zoom, OLECMDEXECOPT_DONTPROMPTUSER, zoom.get(), nullptr);
    if (FAILED(zoomed)) LOG_FAILURE("ExecWB(optical zoom)", zoomed);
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
    // A handler may end the dialog and let go of it: it lives until the message is answered.
    const ComPtr<CBSDialog> hold(dialog);
    LRESULT answer = 0;
    bool handled = false;
    const HRESULT ran = com_boundary([&] {
        handled = dialog->handle_message(message, wparam, lparam, answer);
        return S_OK;
    });
    if (FAILED(ran)) LOG_FAILURE("a window message's handling", ran);
    if (!handled) return FALSE;
    SetWindowLongPtrW(window, DWLP_MSGRESULT, answer);
    return TRUE;
}

void CBSDialog::initialise() {
    m_gate.open(m_window, GetCurrentThreadId());
    create_browser();
    set_icons();
    allow_messages_from_lower_integrity();
}

void CBSDialog::allow_messages_from_lower_integrity() {
    m_notify_message = RegisterWindowMessageW(L"AssistantNotify");
    if (!m_notify_message) LOG_FAILURE("RegisterWindowMessage", last_error_result());
    HMODULE user32 = GetModuleHandleW(L"user32");
    using FilterEx = BOOL(WINAPI*)(HWND, UINT, DWORD, void*);
    using Filter = BOOL(WINAPI*)(UINT, DWORD);
    constexpr DWORD msgflt_allow = 1;
    constexpr DWORD msgflt_add = 1;
    using AnyFunction = void (*)(void);
    auto find = [&](const char* name) { return reinterpret_cast<AnyFunction>(GetProcAddress(user32, name)); };
    if (auto filter_ex = reinterpret_cast<FilterEx>(find("ChangeWindowMessageFilterEx"))) {
        if (!filter_ex(m_window, m_notify_message, msgflt_allow, nullptr) ||
            !filter_ex(m_window, WM_COPYDATA, msgflt_allow, nullptr))
            LOG_FAILURE("ChangeWindowMessageFilterEx", last_error_result());
    } else if (auto filter = reinterpret_cast<Filter>(find("ChangeWindowMessageFilter"))) {
        if (!filter(m_notify_message, msgflt_add) || !filter(WM_COPYDATA, msgflt_add))
            LOG_FAILURE("ChangeWindowMessageFilter", last_error_result());
    }
}

bool CBSDialog::handle_message(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& answer) {
    if (message == host_call_message) {
        answer = answer_host_call(wparam);
        return true;
    }
    if (message == bring_forward_message) {
        if (IsIconic(m_window)) ShowWindow(m_window, SW_RESTORE);
        if (!SetForegroundWindow(m_window)) LOG_FAILURE("SetForegroundWindow", last_error_result());
        answer = 0;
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
    case dpi_changed_message:
        if (lparam)
            dpi_changed(LOWORD(wparam) ? LOWORD(wparam) : window_dpi(m_window), *reinterpret_cast<const RECT*>(lparam));
        answer = 0;
        return true;
    case WM_TIMER:
        KillTimer(m_window, wparam);  // every timer is one-shot
        return true;
    case WM_COMMAND:
        // OK and cancel (Enter, Escape) close nothing.
        if (m_message_handler) m_message_handler(this, WM_COMMAND, 0, LOWORD(wparam));
        return true;
    case WM_CLOSE: {
        HWND window = m_window;
        if (!DestroyWindow(window)) LOG_FAILURE("DestroyWindow", last_error_result());
        if (m_message_handler) m_message_handler(this, WM_CLOSE, 0, 0);
        return true;
    }
    case WM_COPYDATA:
        answer = m_message_handler ? m_message_handler(this, WM_COPYDATA, wparam, lparam) : 0;
        return true;
    case WM_DESTROY:
        // No later message of this window reaches the dialog, which may be freed before them.
        SetWindowLongPtrW(m_window, DWLP_USER, 0);
        tear_down();
        m_window = nullptr;
        return true;
    default:
        return false;
    }
}

void CBSDialog::centre_window() {
    RECT window, around;
    if (!GetWindowRect(m_window, &window)) return;
    HWND owner = GetWindow(m_window, GW_OWNER);
    if ((!owner || !GetWindowRect(owner, &around)) && !SystemParametersInfoW(SPI_GETWORKAREA, 0, &around, 0)) return;
    const int width = window.right - window.left;
    const int height = window.bottom - window.top;
    if (!SetWindowPos(m_window, nullptr, around.left + (around.right - around.left - width) / 2,
                      around.top + (around.bottom - around.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER))
        LOG_FAILURE("SetWindowPos", last_error_result());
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
        if (menu && !TrackPopupMenu(menu, TPM_LEFTBUTTON, cursor.x, cursor.y, 0, m_window, nullptr))
            LOG_FAILURE("TrackPopupMenu", last_error_result());
        break;
    }
    case ChromeAction::cancel:  // the cancel action does nothing
    case ChromeAction::none:
        break;
    }
    if (m_command_handler) {
        Variant command, element, result;
        const Variant empty[3];
        command.get()->vt = VT_BSTR;
        command.get()->bstrVal = SysAllocString(L"ui_notify");
        element.get()->vt = VT_BSTR;
        element.get()->bstrVal = SysAllocString(as_wide(id.c_str()));
        if (!command->bstrVal || !element->bstrVal) throw std::bad_alloc();
        m_command_handler(result.get(), this, command.get(), element.get(), empty[0].get(), empty[1].get(),
                          empty[2].get());
    }
}

IBSDialog* create_bs_dialog(const DialogCreateParams* params) {
    if (!params || params->size != 64) return nullptr;
    ComPtr<CBSDialog> dialog;
    try {
        dialog = make_com<CBSDialog>(*params);
        if (dialog->create(*params)) return dialog.Detach();  // the creator's reference
    } catch (...) {
        LOG_FAILURE("making the dialog", E_OUTOFMEMORY);
    }
    if (dialog) dialog->close();
    return nullptr;
}

void destroy_bs_dialog(IBSDialog* dialog) {
    if (!dialog) return;
    if (auto* bridged = dynamic_cast<BridgedDialog*>(dialog)) {
        // The creator's reference goes with this scope; others may keep the object a while.
        const ComPtr<BridgedDialog> creator = adopt(bridged);
        creator->close();
        return;
    }
    delete dialog;  // a dialog of another kind
}

bool pretranslate_dialog_message(MSG* message) {
    // Every message of the loop passes here: only key messages look further.
    if (!message || message->message < WM_KEYFIRST || message->message > WM_KEYLAST) return false;
    try {
        for (IBSDialog* dialog : live_dialog_list())
            if (auto* html = dynamic_cast<CBSDialog*>(dialog))
                if (html->pretranslate(message)) return true;
    } catch (const std::bad_alloc&) {
        // Without the list the key goes the ordinary way.
    }
    return false;
}

}  // namespace Selvarine::UI
