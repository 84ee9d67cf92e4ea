// The HTML dialog window over the Internet Explorer WebBrowser control, with a
// small COM host of its own (BrowserSite, EventSink). Its jobs live in files of
// their own: the window (BSDialogWindow.cpp), the control (BSDialogControl.cpp),
// the control's and the page's events (BSDialogEvents.cpp) and the script
// operations (BSDialogScript.cpp).
#pragma once

#include "ui/AsyncCallQueue.h"
#include "ui/BridgedDialog.h"
#include "ui/BrowserSite.h"
#include "ui/EventSink.h"
#include "ui/ExternalObject.h"
#include "ui/IBSDialog.h"

#include <exdisp.h>
#include <mshtml.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Selvarine::UI {

class CBSDialog : public BridgedDialog {
public:
    explicit CBSDialog(const DialogCreateParams& params);
    ~CBSDialog() override;

    // A key message for this dialog's window or one of its children goes to
    // the active browser object, which asks the host's accelerator filter.
    bool pretranslate(MSG* message);
    bool create(const DialogCreateParams& params);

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
    friend class BrowserSite;

    // Window (BSDialogWindow.cpp)
    static INT_PTR CALLBACK dialog_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void initialise();
    void allow_messages_from_lower_integrity();
    bool handle_message(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& answer);
    void resize_browser();
    void centre_window();
    void chrome_click(const std::u16string& id);

    // Control (BSDialogControl.cpp)
    void create_browser();
    void release_browser();
    std::u16string current_url();

    // Events (BSDialogEvents.cpp)
    void on_browser_event(DISPID id, DISPPARAMS* parameters, VARIANT* result);
    void document_complete(const std::u16string& url);
    void on_window_event(DISPID id, DISPPARAMS* parameters, VARIANT* result);
    void on_document_event(DISPID id, DISPPARAMS* parameters, VARIANT* result);

    // Script (BSDialogScript.cpp)
    HRESULT lookup(const wchar_t* name, LCID locale, IDispatch** script, DISPID* id);

    CommandHandler m_command_handler;
    MessageHandler m_message_handler;
    MenuProvider m_menu_provider;
    HICON m_icon;
    HMENU m_menu;
    int m_max_width, m_max_height, m_auto_size;
    HINSTANCE m_resource_module;
    std::uint32_t m_html_resource_id;
    std::wstring m_html_resource_name;
    std::wstring m_url;
    std::u16string m_page_url;
    IHTMLDocument2* m_document = nullptr;

    std::atomic<HWND> m_window{nullptr};
    UINT m_notify_message = 0;
    IOleObject* m_object = nullptr;
    IWebBrowser2* m_browser = nullptr;
    IOleInPlaceActiveObject* m_active = nullptr;
    BrowserSite m_site;
    EventSink m_browser_events;
    EventSink m_document_events;
    EventSink m_window_events;
    AsyncCallQueue m_queue;
    ExternalObject m_external;
};

}  // namespace Selvarine::UI
