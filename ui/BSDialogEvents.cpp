// What the dialog does on the browser control's events (navigation, new
// windows, the finished document) and on the page's (resize, window chrome).
#include "ui/BSDialog.h"

#include "system/ProcessUtilities.h"
#include "ui/DialogRules.h"
#include "ui/DomElements.h"

#include <exdispid.h>
#include <mshtmdid.h>
#include <oleauto.h>

namespace Selvarine::UI {
namespace {

// Interface ids the import libraries of this tool chain lack.
const IID diid_html_document_events2 = {0x3050f613, 0x98b5, 0x11cf, {0xbb, 0x82, 0x00, 0xaa, 0x00, 0xbd, 0xce, 0x0b}};
const IID diid_html_window_events2 = {0x3050f625, 0x98b5, 0x11cf, {0xbb, 0x82, 0x00, 0xaa, 0x00, 0xbd, 0xce, 0x0b}};

void open_url_as_desktop_user_text(const std::u16string& url) {
    Assistant::open_url_as_desktop_user(std::wstring(url.begin(), url.end()));
}

}  // namespace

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
    switch (id) {
    case DISPID_BEFORENAVIGATE2:  // (browser, URL, flags, frame, post data, headers, cancel)
        if (count == 7 && !m_page_url.empty() && same_page_url(normalise_page_url(text(v[5])), m_page_url))
            cancel(v[0]);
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
    case DISPID_DOCUMENTCOMPLETE:  // (browser, URL)
        if (count == 2) document_complete(text(v[0]));
        break;
    default:
        break;
    }
}

void CBSDialog::document_complete(const std::u16string& url) {
    if (m_auto_size == 1) SetSize(-1, -1);
    if (m_page_url.empty()) {
        centre_window();
        IDispatch* document = nullptr;
        if (m_browser && SUCCEEDED(m_browser->get_Document(&document)) && document) {
            document->QueryInterface(IID_IHTMLDocument2, reinterpret_cast<void**>(&m_document));
            document->Release();
            if (m_document) {
                m_document_events.connect(m_document, diid_html_document_events2);
                // The body's resize arrives as its window's resize event.
                IHTMLWindow2* window = nullptr;
                if (SUCCEEDED(m_document->get_parentWindow(&window)) && window) {
                    m_window_events.connect(window, diid_html_window_events2);
                    window->Release();
                }
            }
        }
    }
    m_page_url = normalise_page_url(url);
}

// Body resize (DISPID 1016): the window follows the page when it sizes itself.
void CBSDialog::on_window_event(DISPID id, DISPPARAMS*, VARIANT*) {
    if (id == DISPID_HTMLWINDOWEVENTS2_ONRESIZE && m_auto_size == 1) SetSize(-1, -1);
}

// --- Document events: the page's window chrome -------------------------------------------
void CBSDialog::on_document_event(DISPID id, DISPPARAMS* parameters, VARIANT* result) {
    IHTMLEventObj* event = nullptr;
    if (parameters && parameters->cArgs >= 1 && parameters->rgvarg[0].vt == VT_DISPATCH &&
        parameters->rgvarg[0].pdispVal)
        parameters->rgvarg[0].pdispVal->QueryInterface(IID_IHTMLEventObj, reinterpret_cast<void**>(&event));
    if (!event) return;
    IHTMLElement* source = nullptr;
    event->get_srcElement(&source);
    switch (id) {
    case DISPID_HTMLDOCUMENTEVENTS2_ONMOUSEDOWN:
        if (IHTMLElement* strip = bound_element(source, {u"ui_title"})) {
            strip->Release();
            if (starts_window_drag(element_id(source))) {
                POINT cursor;
                GetCursorPos(&cursor);
                PostMessageW(m_window, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
            }
        }
        break;
    case DISPID_HTMLDOCUMENTEVENTS2_ONCLICK:
        if (IHTMLElement* button = bound_element(
                source, {u"ui_close", u"ui_quit", u"ui_maximize", u"ui_restore", u"ui_minimize", u"ui_menu"})) {
            button->Release();
            if (auto id_text = element_id(source)) chrome_click(*id_text);
        }
        break;
    case static_cast<DISPID>(DISPID_HTMLDOCUMENTEVENTS2_ONDRAGSTART):
        if (inside_anchor(source)) {
            VARIANT no;
            VariantInit(&no);
            no.vt = VT_BOOL;
            no.boolVal = VARIANT_FALSE;
            event->put_returnValue(no);
            if (result) *result = no;
        }
        break;
    default:
        break;
    }
    if (source) source->Release();
    event->Release();
}

}  // namespace Selvarine::UI
