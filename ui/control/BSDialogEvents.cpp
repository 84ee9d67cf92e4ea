// What the dialog does on the browser control's events (navigation, new
// windows, the finished document) and on the page's (resize, window chrome).
#include "ui/control/BSDialog.h"

#include "base/win/Logging.h"
#include "base/win/Result.h"
#include "base/win/WinApplication.h"
#include "system/ProcessUtilities.h"
#include "ui/bridge/DialogRules.h"
#include "ui/control/BrowserControlSeam.h"
#include "ui/control/DomElements.h"

#include <exdispid.h>
#include <mshtmdid.h>
#include <oleauto.h>

namespace Selvarine::UI {
namespace {

// Interface ids the import libraries of this tool chain lack.
const IID diid_html_document_events2 = {0x3050f613, 0x98b5, 0x11cf, {0xbb, 0x82, 0x00, 0xaa, 0x00, 0xbd, 0xce, 0x0b}};
const IID diid_html_window_events2 = {0x3050f625, 0x98b5, 0x11cf, {0xbb, 0x82, 0x00, 0xaa, 0x00, 0xbd, 0xce, 0x0b}};

void log_failure(const char* what, HRESULT result) {
    Assistant::debug_printf("dialog: %s failed (0x%08lx)", what, static_cast<unsigned long>(result));
}

HRESULT open_as_desktop_user(const std::wstring& url) { return Assistant::open_url_as_desktop_user(url); }

NewWindowOpener g_new_window_opener = &open_as_desktop_user;

void open_url_as_desktop_user_text(const std::u16string& url) {
    const HRESULT opened = g_new_window_opener(std::wstring(url.begin(), url.end()));
    if (FAILED(opened)) log_failure("opening a new window's address", opened);
}

std::u16string to_u16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

// The ids from the element up to the title strip (none when it is not inside the strip).
std::vector<std::optional<std::u16string>> ids_up_to_title(IHTMLElement* element) {
    std::vector<std::optional<std::u16string>> ids;
    ComPtr<IHTMLElement> current(element);
    while (current) {
        auto id = element_id(current.Get());
        if (id && *id == u"ui_title") return ids;
        ids.push_back(std::move(id));
        ComPtr<IHTMLElement> parent;
        if (FAILED(current->get_parentElement(parent.GetAddressOf()))) parent.Reset();
        current = std::move(parent);
    }
    // Not inside the strip: no drag (an empty list would mean one).
    return {std::optional<std::u16string>(u"outside")};
}

}  // namespace

NewWindowOpener set_new_window_opener(NewWindowOpener opener) {
    const NewWindowOpener previous = g_new_window_opener;
    g_new_window_opener = opener ? opener : &open_as_desktop_user;
    return previous;
}

void CBSDialog::on_browser_event(DISPID id, DISPPARAMS* parameters, VARIANT*) {
    if (!parameters) return;
    VARIANTARG* v = parameters->rgvarg;
    const UINT count = parameters->cArgs;
    auto cancel = [](VARIANTARG& flag) {
        if (flag.vt == (VT_BYREF | VT_BOOL) && flag.pboolVal) *flag.pboolVal = VARIANT_TRUE;
    };
    auto text = [](const VARIANTARG& value) -> std::u16string {
        const VARIANT* read = &value;
        if (value.vt == (VT_BYREF | VT_VARIANT) && value.pvarVal) read = value.pvarVal;
        if (read->vt == VT_BSTR && read->bstrVal) return reinterpret_cast<const char16_t*>(read->bstrVal);
        return {};
    };
    // The event's browser is the control itself, not one of the page's frames.
    auto is_top_level = [this](const VARIANTARG& browser) {
        if (browser.vt != VT_DISPATCH || !browser.pdispVal || !m_browser) return false;
        ComPtr<IUnknown> event_browser, own;
        return SUCCEEDED(browser.pdispVal->QueryInterface(IID_IUnknown,
                                                          reinterpret_cast<void**>(event_browser.GetAddressOf()))) &&
               SUCCEEDED(m_browser.As(&own)) && event_browser.Get() == own.Get();
    };
    switch (id) {
    case DISPID_BEFORENAVIGATE2:  // (browser, URL, flags, frame, post data, headers, cancel)
        if (count != 7) break;
        if (!is_top_level(v[6])) {
            // The external object goes by the top-level address (the host's callback
            // is not told which frame asks): a frame loads only the program's own documents.
            if (!is_own_resource_url(text(v[5]), to_u16(module_file_path()))) cancel(v[0]);
        } else if (!m_page_url.empty() && same_page_url(normalise_page_url(text(v[5])), m_page_url)) {
            cancel(v[0]);
        }
        break;
    case DISPID_NEWWINDOW2:  // (browser out, cancel)
        if (count == 2) cancel(v[0]);
        break;
    case DISPID_NEWWINDOW3:  // (browser out, cancel, flags, context URL, URL)
        if (count == 5) {
            const std::u16string url = text(v[0]);
            open_url_as_desktop_user_text(url);
            cancel(v[3]);
        }
        break;
    case DISPID_DOCUMENTCOMPLETE:  // (browser, URL); a frame's document is not the page
        if (count == 2 && is_top_level(v[1])) document_complete(text(v[0]));
        break;
    default:
        break;
    }
}

void CBSDialog::document_complete(const std::u16string& url) {
    const bool first = m_page_url.empty();
    // The document is kept first (the framework's part): sizing measures its body.
    if (first) {
        ComPtr<IDispatch> document;
        if (m_browser && SUCCEEDED(m_browser->get_Document(document.GetAddressOf())) && document &&
            SUCCEEDED(document.As(&m_document))) {
            HRESULT hr = m_document_events->connect(m_document.Get(), diid_html_document_events2);
            if (FAILED(hr)) log_failure("connecting the document's events", hr);
            // The body's resize arrives as its window's resize event.
            ComPtr<IHTMLWindow2> window;
            if (SUCCEEDED(m_document->get_parentWindow(window.GetAddressOf())) && window &&
                FAILED(hr = m_window_events->connect(window.Get(), diid_html_window_events2)))
                log_failure("connecting the page window's events", hr);
        }
    }
    if (m_auto_size == 1) {
        const HRESULT sized = SetSize(-1, -1);
        if (FAILED(sized)) log_failure("sizing to the page", sized);
    }
    if (first) centre_window();
    m_page_url = normalise_page_url(url);
}

// Body resize (DISPID 1016): the window follows the page when it sizes itself.
void CBSDialog::on_window_event(DISPID id, DISPPARAMS*, VARIANT*) {
    if (id != DISPID_HTMLWINDOWEVENTS2_ONRESIZE || m_auto_size != 1) return;
    const HRESULT sized = SetSize(-1, -1);
    if (FAILED(sized)) log_failure("sizing to the page", sized);
}

// --- Document events: the page's window chrome -------------------------------------------
void CBSDialog::on_document_event(DISPID id, DISPPARAMS* parameters, VARIANT* result) {
    ComPtr<IHTMLEventObj> event;
    if (parameters && parameters->cArgs >= 1 && parameters->rgvarg && parameters->rgvarg[0].vt == VT_DISPATCH &&
        parameters->rgvarg[0].pdispVal)
        parameters->rgvarg[0].pdispVal->QueryInterface(IID_IHTMLEventObj,
                                                       reinterpret_cast<void**>(event.GetAddressOf()));
    if (!event) return;
    ComPtr<IHTMLElement> source;
    if (FAILED(event->get_srcElement(source.GetAddressOf()))) source.Reset();
    switch (id) {
    case DISPID_HTMLDOCUMENTEVENTS2_ONMOUSEDOWN:
        if (starts_window_drag(ids_up_to_title(source.Get()))) {
            POINT cursor;
            GetCursorPos(&cursor);
            if (!PostMessageW(m_window, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y)))
                log_failure("PostMessage(WM_NCLBUTTONDOWN)", last_error_result());
        }
        break;
    case DISPID_HTMLDOCUMENTEVENTS2_ONCLICK:
        // The chrome element itself or the one the pressed part (its image) is inside.
        if (const auto chrome = bound_element(
                source.Get(), {u"ui_close", u"ui_quit", u"ui_maximize", u"ui_restore", u"ui_minimize", u"ui_menu"}))
            if (auto id_text = element_id(chrome.Get())) chrome_click(*id_text);
        break;
    case static_cast<DISPID>(DISPID_HTMLDOCUMENTEVENTS2_ONDRAGSTART):
        if (inside_anchor(source.Get())) {
            Variant no;
            no.get()->vt = VT_BOOL;
            no.get()->boolVal = VARIANT_FALSE;
            const HRESULT hr = event->put_returnValue(*no);
            if (FAILED(hr)) log_failure("put_returnValue", hr);
            if (result) {
                VariantInit(result);
                no.detach(result);
            }
        }
        break;
    default:
        break;
    }
}

}  // namespace Selvarine::UI
