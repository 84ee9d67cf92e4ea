// The HTML dialog window over the Internet Explorer WebBrowser control, with a
// small COM host of its own (ControlSite, EventSink). Its jobs live in files of
// their own: the window (BSDialogWindow.cpp), the control (BSDialogControl.cpp),
// the control's and the page's events (BSDialogEvents.cpp) and the script
// operations (BSDialogScript.cpp).
//
// The COM objects it hands out (site, sinks, external object) are counted
// apart from the dialog and point back to it; its end clears those pointers,
// so what the control or the page keeps of them never reaches a freed dialog.
#pragma once

#include "base/win/ComTypes.h"
#include "base/win/Handles.h"
#include "ui/bridge/AsyncCallQueue.h"
#include "ui/bridge/BridgedDialog.h"
#include "ui/bridge/IBSDialog.h"
#include "ui/control/ControlSite.h"
#include "ui/control/EventSink.h"
#include "ui/control/ExternalObject.h"

#include <exdisp.h>
#include <mshtml.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Selvarine::UI {

class CBSDialog final : public BridgedDialog {
public:
    explicit CBSDialog(const DialogCreateParams& params);
    ~CBSDialog() override;

    // A key message for this dialog's window or one of its children goes to
    // the active browser object, which asks the host's accelerator filter.
    bool pretranslate(MSG* message);
    // The window and the control; false without the control (no page).
    bool create(const DialogCreateParams& params);
    void close() noexcept override;

    // --- IBSDialog ------------------------------------------------------------------
    HWND GetHwnd() override { return m_window; }
    HRESULT SetSize(int width, int height) override;

    // --- ScriptTarget: the direct forms, on the UI thread ------------------------------
    HRESULT call_function(const wchar_t* name, VARIANT* arguments, UINT count, VARIANT* result) override;
    HRESULT set_variable(const wchar_t* name, const VARIANT* value) override;
    HRESULT get_variable(const wchar_t* name, VARIANT* value) override;
    HRESULT execute_script(const wchar_t* code) override;
    HRESULT new_object(const wchar_t* constructor, IDispatch** object, IDispatch* callback) override;

    // --- AsyncCallSite ------------------------------------------------------------------
    CommandHandler command_handler() override { return m_command_handler; }

private:
    friend class ControlSite;

    // Window (BSDialogWindow.cpp)
    static INT_PTR CALLBACK dialog_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void initialise();
    void allow_messages_from_lower_integrity();
    bool handle_message(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& answer);
    void centre_window();
    // The window's icons at the sizes of its monitor's DPI.
    void set_icons();
    // Moved to a monitor of another scaling: the suggested rectangle, and the
    // rest of the page's zoom that the control does not do itself.
    void dpi_changed(UINT dpi, const RECT& suggested);
    void chrome_click(const std::u16string& id);
    // Everything that ends with the window, once: the gate, the control, the
    // back pointers of the COM objects handed out, the live list.
    void tear_down() noexcept;

    // Control (BSDialogControl.cpp)
    void create_browser();
    void navigate();
    void release_browser() noexcept;
    [[nodiscard]] HRESULT place_browser(const RECT& area) noexcept;
    void resize_browser();
    std::u16string current_url();

    // Events (BSDialogEvents.cpp)
    void on_browser_event(DISPID id, DISPPARAMS* parameters, VARIANT* result);
    void document_complete(const std::u16string& url);
    void on_window_event(DISPID id, DISPPARAMS* parameters, VARIANT* result);
    void on_document_event(DISPID id, DISPPARAMS* parameters, VARIANT* result);

    // Script (BSDialogScript.cpp)
    [[nodiscard]] HRESULT lookup(const wchar_t* name, LCID locale, ComPtr<IDispatch>& script, DISPID* id);

    CommandHandler m_command_handler;
    MessageHandler m_message_handler;
    MenuProvider m_menu_provider;
    HICON m_icon;
    UniqueIcon m_big_icon, m_small_icon;  // m_icon's sizes for the window's DPI
    HMENU m_menu;
    int m_max_width, m_max_height, m_auto_size;
    HINSTANCE m_resource_module;
    std::uint32_t m_html_resource_id;
    std::wstring m_html_resource_name;
    std::wstring m_url;
    std::u16string m_page_url;

    std::atomic<HWND> m_window{nullptr};
    UINT m_notify_message = 0;
    bool m_torn_down = false;  // UI thread only
    ComPtr<IOleObject> m_object;
    ComPtr<IWebBrowser2> m_browser;
    ComPtr<IOleInPlaceActiveObject> m_active;
    ComPtr<IHTMLDocument2> m_document;
    ComPtr<ControlSite> m_site;
    ComPtr<EventSink> m_browser_events;
    ComPtr<EventSink> m_document_events;
    ComPtr<EventSink> m_window_events;
    AsyncCallQueue m_queue;
    ComPtr<ExternalObject> m_external;
};

}  // namespace Selvarine::UI
