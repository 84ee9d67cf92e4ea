// The HTML dialog window over the Internet Explorer WebBrowser control, with a
// small COM host of its own: client site, in-place site and frame, document
// host UI handler, ambient properties, the browser's event sink and the
// document's event sink.
#include "ui/IBSDialog.h"

#include "base/win/WinApplication.h"
#include "system/ProcessUtilities.h"
#include "ui/AsyncCallQueue.h"
#include "ui/BridgedDialog.h"
#include "ui/DialogRules.h"
#include "ui/ExternalObject.h"
#include "ui/LiveDialogs.h"
#include "ui/ScriptBridge.h"

#include <exdisp.h>
#include <exdispid.h>
#include <mshtmdid.h>
#include <mshtmhst.h>
#include <mshtml.h>
#include <oleauto.h>
#include <dispex.h>

#include <atomic>
#include <initializer_list>
#include <optional>
#include <string>

namespace Selvarine::UI {
namespace {

// The code under which handle_message passes the registered notify message to the message handler.
// The registered number is only assigned at run time, so a handler could not compare against it as
// a constant.
constexpr UINT notify_forward_code = 0x8001;
// Interface ids the import libraries of this tool chain lack.
const IID iid_dispatch_ex = {0xa6ef9860, 0xc720, 0x11d0, {0x93, 0x37, 0x00, 0xa0, 0xc9, 0x0d, 0xca, 0xa9}};
// These two ids name the event interfaces that document_complete asks the document and its window
// for. EventSink::connect also keeps the id, because the source asks the sink for that same
// interface.
const IID diid_html_document_events2 = {0x3050f613, 0x98b5, 0x11cf, {0xbb, 0x82, 0x00, 0xaa, 0x00, 0xbd, 0xce, 0x0b}};
const IID diid_html_window_events2 = {0x3050f625, 0x98b5, 0x11cf, {0xbb, 0x82, 0x00, 0xaa, 0x00, 0xbd, 0xce, 0x0b}};
// The one ambient property Site::Invoke answers. Every other id gets a member-not-found result
// there.
constexpr DISPID dispid_ambient_dlcontrol = -5512;

// Copies unit by unit, which is exact on Windows, where wchar_t is 16 bits wide; a surrogate pair
// stays two units.
std::u16string to_u16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

// IUnknown over a member object whose lifetime is the dialog's.
#define SELVARINE_FORWARD_REFCOUNT                                                   \
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }                         \
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

class CBSDialog;

// Element id of an HTML element, when it has a readable one.
std::optional<std::u16string> element_id(IHTMLElement* element) {
    // No value means the element is null or its id could not be read. An element that simply has
    // no id gives an empty string instead, so callers can tell the two apart.
    if (!element) return std::nullopt;
    BSTR id = nullptr;
    if (FAILED(element->get_id(&id))) return std::nullopt;
    std::u16string text = id ? std::u16string(reinterpret_cast<const char16_t*>(id)) : std::u16string();
    SysFreeString(id);
    return text;
}

// The element itself or its nearest ancestor that matches, or null (with a reference).
template <typename Match>
IHTMLElement* self_or_ancestor(IHTMLElement* element, Match matches) {
    // The walk owns exactly one reference at a time. For a span inside a button, the span is
    // referenced and tested, its parent is fetched with a reference of its own, the span is
    // released and the button becomes current. A null element passes straight through and gives
    // null.
    IHTMLElement* current = element;
    if (current) current->AddRef();
    while (current && !matches(current)) {
        // Must start as null on each round: when the parent cannot be read, it stays null and ends
        // the loop instead of leaving a stale pointer.
        IHTMLElement* parent = nullptr;
        current->get_parentElement(&parent);
        current->Release();
        current = parent;
    }
    // The caller has to release a non-null result, even one it only wants as a yes or no.
    return current;
}

// The element or the nearest ancestor whose id is one of `ids`.
IHTMLElement* bound_element(IHTMLElement* element, std::initializer_list<const char16_t*> ids) {
    // Ids are compared exactly, case included. An element whose id cannot be read matches nothing,
    // and the walk goes on to its parent.
    return self_or_ancestor(element, [&](IHTMLElement* candidate) {
        const auto id = element_id(candidate);
        for (const char16_t* wanted : ids)
            if (id && *id == wanted) return true;
        return false;
    });
}

// True for a link and for whatever is nested in one, such as an image inside an anchor. The tag
// comparison ignores case because HTML documents report tag names in upper case.
bool inside_anchor(IHTMLElement* element) {
    IHTMLElement* anchor = self_or_ancestor(element, [](IHTMLElement* candidate) {
        BSTR tag = nullptr;
        const bool is_anchor = SUCCEEDED(candidate->get_tagName(&tag)) && tag && _wcsicmp(tag, L"a") == 0;
        SysFreeString(tag);
        return is_anchor;
    });
    // Only the answer matters here, so the reference is given back at once; the pointer is merely
    // compared with null afterwards.
    if (anchor) anchor->Release();
    return anchor != nullptr;
}

// One dialog window and the browser control in it. create makes the window, whose WM_INITDIALOG
// builds the browser and starts the navigation; the first completed document then supplies
// m_document, on which the script calls and SetSize's measuring depend. WM_DESTROY takes the
// browser down again while the object itself lives on until destroy_bs_dialog, so the methods must
// cope with null window, browser and document pointers.
class CBSDialog : public BridgedDialog {
public:
    // Only stores the parameters; the window and the browser come later, in create. Null strings
    // become empty ones, so create_browser can choose the address with empty() alone. The site and
    // the event sinks keep a reference to this object and are its members, so none of them
    // outlives it.
    explicit CBSDialog(const DialogCreateParams& params)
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
          m_browser_events(*this),
          m_document_events(*this),
          m_window_events(*this),
          m_queue(AsyncCallQueue::Hooks{[] { CoInitialize(nullptr); }, [] { CoUninitialize(); }, nullptr}),
          m_external(*this, m_queue) {}

    ~CBSDialog() override {
        // DestroyWindow sends WM_DESTROY before it returns, and that handler clears m_window,
        // hence the local copy. Windows lets only the creating thread destroy a window, so the
        // dialog must be deleted on its UI thread.
        if (HWND window = m_window) DestroyWindow(window);
        // Covers a dialog whose window was never made. After a WM_DESTROY this finds null pointers
        // and does nothing.
        release_browser();
        remove_live_dialog(this);
    }

    // A key message for this dialog's window or one of its children goes to
    // the active browser object, which asks the host's accelerator filter.
    bool pretranslate(MSG* message) {
        // Until the page has an active object, and after the window is gone, keys take the normal
        // route through the message loop.
        if (!m_active || !m_window) return false;
        // The focus usually sits in a window nested deep inside the browser control; IsChild
        // accepts descendants at any depth.
        if (message->hwnd != m_window && !IsChild(m_window, message->hwnd)) return false;
        // Only S_OK means the key was used up. S_FALSE and failures alike leave the message to be
        // translated and dispatched as usual.
        return m_active->TranslateAccelerator(message) == S_OK;
    }

    // Builds the window from a template in memory and returns whether the browser control came up.
    // A false result still leaves a registered dialog, and possibly a window, which the destructor
    // clears away when create_bs_dialog deletes the object.
    bool create(const DialogCreateParams& params) {
        // The template: no controls, at (0, 0), with the style of the table.
        struct Template {
            // A dialog template is followed in memory by its menu, window class and title. Zeroed
            // words there mean no menu, the standard dialog class and an empty title, and the
            // zeroed item count means no controls.
            DLGTEMPLATE dialog;
            WORD menu, window_class, title;
        } layout{};
        layout.dialog.style = dialog_template_style(params.caption != 0, params.auto_size == 1);
        layout.dialog.dwExtendedStyle = WS_EX_APPWINDOW;
        // A starting size only. Values below 1 become 0, and Windows reads template measures as
        // dialog units, whereas SetSize works in pixels.
        layout.dialog.cx = static_cast<short>(params.max_width >= 1 ? params.max_width : 0);
        layout.dialog.cy = static_cast<short>(params.max_height >= 1 ? params.max_height : 0);
        HINSTANCE instance = m_resource_module ? m_resource_module : GetModuleHandleW(nullptr);
        // WM_INITDIALOG is handled inside this call and receives this object through the last
        // parameter. By the time it returns, m_window and m_browser are already set or have
        // failed, which is why the members are tested below and not the return value.
        CreateDialogIndirectParamW(instance, &layout.dialog, params.parent, &dialog_procedure,
                                   reinterpret_cast<LPARAM>(this));
        if (m_window && params.title) SetWindowTextW(m_window, params.title);
        add_live_dialog(this);
        // Without the browser control there is no page: the caller shows it another way.
        return m_browser != nullptr;
    }

    // --- IBSDialog ------------------------------------------------------------------
    HWND GetHwnd() override { return m_window; }

    // A width or height of zero or less asks for that side to be measured from the page. With
    // SetSize(-1, -1) and a body of 400 by 300, the width becomes 400 and the height 300 plus the
    // border allowance, before both are limited by the maximum sizes. SetSize(500, 0) measures the
    // height only.
    HRESULT SetSize(int width, int height) override {
        if (width <= 0 || height <= 0) {
            IHTMLElement* body = nullptr;
            // Measuring needs the document that document_complete fetches. Without it the window
            // keeps its size and the caller gets an error; two positive sizes never come this way.
            if (!m_document) return E_POINTER;
            HRESULT hr = m_document->get_body(&body);
            if (FAILED(hr) || !body) return FAILED(hr) ? hr : E_POINTER;
            // The scroll sizes belong to IHTMLElement2, so the body is asked for that interface
            // and its first pointer is dropped at once.
            IHTMLElement2* measured = nullptr;
            hr = body->QueryInterface(IID_IHTMLElement2, reinterpret_cast<void**>(&measured));
            body->Release();
            if (FAILED(hr)) return hr;
            long scroll = 0;
            if (width <= 0 && SUCCEEDED(measured->get_scrollWidth(&scroll))) width = scroll;
            if (height <= 0 && SUCCEEDED(measured->get_scrollHeight(&scroll))) {
                height = scroll;
                // The allowance depends on the border style the window has now, and on the same
                // host flags that GetHostInfo gives the browser.
                const bool border = (GetWindowLongW(m_window, GWL_STYLE) & WS_BORDER) != 0;
                height += border_height_allowance(border, dialog_host_flags);
            }
            measured->Release();
        }
        // Limits explicit sizes as well as measured ones, so it has to come after both.
        clamp_dialog_size(width, height, m_max_width, m_max_height);
        // The size is that of the whole window, frame and caption included. The zero position is
        // ignored because of SWP_NOMOVE; the change reaches the browser through WM_SIZE and
        // resize_browser.
        if (!SetWindowPos(m_window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER))
            return HRESULT_FROM_WIN32(GetLastError());
        return S_OK;
    }


    // --- ScriptTarget: the direct forms, on the UI thread ------------------------------
    HRESULT call_function(const wchar_t* name, VARIANT* arguments, UINT count, VARIANT* result) override {
        // A successful lookup hands over a reference to the script object, released after the
        // call; a failed one leaves nothing to release. The other script methods follow the same
        // pattern.
        IDispatch* script = nullptr;
        DISPID id = DISPID_UNKNOWN;
        HRESULT hr = lookup(name, LOCALE_SYSTEM_DEFAULT, &script, &id);
        if (FAILED(hr)) return hr;
        // The array goes to Invoke as it is, and Invoke expects the arguments last to first. For
        // f(a, b) the caller must therefore place b at index 0 and a at index 1.
        DISPPARAMS parameters{arguments, nullptr, count, 0};
        hr = script->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters, result, nullptr, nullptr);
        script->Release();
        return hr;
    }
    // Assigns to a name the script object already knows. An unknown name fails in lookup, so this
    // does not declare new variables.
    HRESULT set_variable(const wchar_t* name, const VARIANT* value) override {
        IDispatch* script = nullptr;
        DISPID id = DISPID_UNKNOWN;
        HRESULT hr = lookup(name, LOCALE_SYSTEM_DEFAULT, &script, &id);
        if (FAILED(hr)) return hr;
        // DISPPARAMS wants a writable VARIANT. This is a shallow copy that shares any string or
        // object with the caller's value, so it must not be cleared here.
        VARIANT copy = *value;
        // A property put has to label its single argument with this id; without it Invoke does not
        // see which argument is the new value.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS parameters{&copy, &named, 1, 1};
        hr = script->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &parameters, nullptr, nullptr,
                            nullptr);
        script->Release();
        return hr;
    }
    // Reads the name as a property with no arguments. Whatever lands in value belongs to the
    // caller, who has to clear it.
    HRESULT get_variable(const wchar_t* name, VARIANT* value) override {
        IDispatch* script = nullptr;
        DISPID id = DISPID_UNKNOWN;
        HRESULT hr = lookup(name, LOCALE_SYSTEM_DEFAULT, &script, &id);
        if (FAILED(hr)) return hr;
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        hr = script->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value, nullptr, nullptr);
        script->Release();
        return hr;
    }
    // Runs code as a script in the page's window. A null pointer runs as empty text, and only
    // success or failure is returned: the result variant is cleared unread. get_variable is the
    // way to fetch a value the code has left behind.
    HRESULT execute_script(const wchar_t* code) override {
        if (!m_document) return E_POINTER;
        IHTMLWindow2* window = nullptr;
        HRESULT hr = m_document->get_parentWindow(&window);
        if (FAILED(hr) || !window) return FAILED(hr) ? hr : E_POINTER;
        BSTR text = SysAllocString(code ? code : L"");
        BSTR language = SysAllocString(L"javascript");
        VARIANT result;
        VariantInit(&result);
        hr = window->execScript(text, language, &result);
        VariantClear(&result);
        SysFreeString(text);
        SysFreeString(language);
        window->Release();
        return hr;
    }
    // Does what `new Name()` does in script, without arguments: read the constructor function as a
    // property value, then invoke that function in construct mode. The new object can go out
    // through object, to callback, or to both.
    HRESULT new_object(const wchar_t* constructor, IDispatch** object, IDispatch* callback) override {
        IDispatch* script = nullptr;
        DISPID id = DISPID_UNKNOWN;
        HRESULT hr = lookup(constructor, LOCALE_USER_DEFAULT, &script, &id);
        if (FAILED(hr)) return hr;
        VARIANT function;
        VariantInit(&function);
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        hr = script->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &function, nullptr,
                            nullptr);
        script->Release();
        if (FAILED(hr)) return hr;
        // The name may exist and yet hold a number, a string or undefined, none of which can be
        // constructed.
        if (function.vt != VT_DISPATCH || !function.pdispVal) {
            VariantClear(&function);
            return DISP_E_TYPEMISMATCH;
        }
        // Plain IDispatch has no construct call; only IDispatchEx offers it.
        IDispatchEx* maker = nullptr;
        hr = function.pdispVal->QueryInterface(iid_dispatch_ex, reinterpret_cast<void**>(&maker));
        // maker holds a reference of its own by now, so the function value can go whether or not
        // the query succeeded.
        VariantClear(&function);
        if (FAILED(hr) || !maker) return E_NOINTERFACE;
        VARIANT made;
        VariantInit(&made);
        // DISPID_VALUE addresses the function object itself rather than one of its members.
        hr = maker->InvokeEx(DISPID_VALUE, LOCALE_USER_DEFAULT, DISPATCH_CONSTRUCT, &none, &made, nullptr, nullptr);
        maker->Release();
        if (FAILED(hr)) return hr;
        if (made.vt != VT_DISPATCH || !made.pdispVal) {
            VariantClear(&made);
            return DISP_E_TYPEMISMATCH;
        }
        // Queried only as a test that the new object supports IDispatchEx; the extra reference is
        // dropped again right away.
        IDispatchEx* dynamic = nullptr;
        if (FAILED(made.pdispVal->QueryInterface(iid_dispatch_ex, reinterpret_cast<void**>(&dynamic))) || !dynamic) {
            VariantClear(&made);
            return E_NOINTERFACE;
        }
        dynamic->Release();
        // The caller's pointer gets its own reference because made gives up its reference below. A
        // null object is allowed.
        if (object) {
            *object = made.pdispVal;
            (*object)->AddRef();
        }
        // Runs before this method returns, with *object already filled in. made has to stay
        // uncleared until the callback is done with it.
        if (callback) InvokeCallback(callback, &made, 1);
        VariantClear(&made);
        return S_OK;
    }

    // --- AsyncCallSite ------------------------------------------------------------------
    CommandHandler command_handler() override { return m_command_handler; }

private:
    // --- COM sites ----------------------------------------------------------------------
    class Site : public IOleClientSite,
                 public IOleInPlaceSite,
                 public IOleInPlaceFrame,
                 public IDocHostUIHandler,
                 public IDispatch {
    public:
        // One object plays every host role the browser asks for, and it answers from the dialog's
        // current members, so a call that arrives during teardown sees pointers already cleared.
        explicit Site(CBSDialog& owner) : m_owner(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
            if (!out) return E_POINTER;
            *out = nullptr;
            // Each base has its own address inside the object, so every id needs its matching
            // cast. IUnknown must give the same pointer each time, as COM compares objects by it.
            // IOleWindow is reachable through both the in-place site and the frame, so one of them
            // has to be chosen.
            if (iid == IID_IUnknown || iid == IID_IOleClientSite) *out = static_cast<IOleClientSite*>(this);
            else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceSite) *out = static_cast<IOleInPlaceSite*>(this);
            else if (iid == IID_IOleInPlaceUIWindow || iid == IID_IOleInPlaceFrame)
                *out = static_cast<IOleInPlaceFrame*>(this);
            else if (iid == IID_IDocHostUIHandler) *out = static_cast<IDocHostUIHandler*>(this);
            else if (iid == IID_IDispatch) *out = static_cast<IDispatch*>(this);  // ambient properties
            return *out ? S_OK : E_NOINTERFACE;
        }
        // The fixed counts mean that releases by the browser never free this member. Its lifetime
        // is the dialog's, which is why release_browser must detach the site before the dialog
        // goes.
        SELVARINE_FORWARD_REFCOUNT

        // IOleClientSite
        HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override {
            *container = nullptr;
            return E_NOINTERFACE;
        }
        HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
        HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

        // IOleWindow (both sites)
        HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
            *window = m_owner.m_window;
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

        // IOleInPlaceSite
        HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
        HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
        HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
        // Offers the whole client area, visible in full. The null document window tells the
        // control that the frame window serves as document window too, and zero accelerator
        // entries mean there is no host table to consult.
        HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                                   LPRECT position, LPRECT clip,
                                                   LPOLEINPLACEFRAMEINFO info) override {
            *frame = static_cast<IOleInPlaceFrame*>(this);
            *document = nullptr;
            GetClientRect(m_owner.m_window, position);
            *clip = *position;
            info->fMDIApp = FALSE;
            info->hwndFrame = m_owner.m_window;
            info->haccel = nullptr;
            info->cAccelEntries = 0;
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
        HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
        // Grants whatever rectangle the control asks for. The control does not move by itself: it
        // waits for the SetObjectRects call made here.
        HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT rect) override {
            IOleInPlaceObject* in_place = nullptr;
            if (m_owner.m_object &&
                SUCCEEDED(m_owner.m_object->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&in_place)))) {
                in_place->SetObjectRects(rect, rect);
                in_place->Release();
            }
            return S_OK;
        }

        // IOleInPlaceUIWindow / IOleInPlaceFrame
        HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
        HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
        HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
        // Keeps the object that pretranslate sends keys to, holding one reference. A null active
        // object means nothing is active any more and stops that forwarding.
        HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject* active, LPCOLESTR) override {
            if (m_owner.m_active) m_owner.m_active->Release();
            m_owner.m_active = active;
            if (active) active->AddRef();
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

        // IDocHostUIHandler
        HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD kind, POINT*, IUnknown*, IDispatch*) override {
            return shows_context_menu(kind) ? S_FALSE : S_OK;  // S_OK: handled, nothing shown
        }
        HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) override {
            if (!info) return E_POINTER;
            // SetSize uses the same constant for its border allowance, so the measured height
            // follows a change of these flags.
            info->dwFlags = dialog_host_flags;
            info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                                         IOleInPlaceUIWindow*) override {
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE HideUI() override { return S_OK; }
        HRESULT STDMETHODCALLTYPE UpdateUI() override { return S_OK; }
        HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
        // The last stop of a key that began in pretranslate: the active object asks here before
        // acting on it. S_OK makes the key vanish, S_FALSE lets the browser treat it in its usual
        // way.
        HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message, const GUID*, DWORD) override {
            if (!message) return S_FALSE;
            // The high bit of GetKeyState says the key was down when the message being handled was
            // generated, not at this very instant.
            const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
            const bool alt = (GetKeyState(VK_MENU) & 0x8000) != 0;
            return swallows_key(message->message, static_cast<unsigned>(message->wParam), ctrl, alt) ? S_OK
                                                                                                      : S_FALSE;
        }
        HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* key, DWORD) override {
            *key = nullptr;
            return E_NOTIMPL;
        }
        HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget*, IDropTarget** target) override {
            *target = nullptr;
            return E_NOTIMPL;
        }
        // The check uses the browser's address at the moment of the request, so the answer can
        // change as the browser moves to another page. A refused page gets a null pointer.
        HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** external) override {
            *external = nullptr;
            // Only the program's own pages get the external object.
            if (!is_own_resource_url(m_owner.current_url(), to_u16(module_file_path()))) return S_FALSE;
            *external = &m_owner.m_external;
            (*external)->AddRef();
            return S_OK;
        }
        // S_FALSE with a null result means the address is used unchanged.
        HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD, LPWSTR, LPWSTR* out) override {
            *out = nullptr;
            return S_FALSE;
        }
        HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject*, IDataObject** out) override {
            *out = nullptr;
            return S_FALSE;
        }

        // IDispatch: ambient properties
        HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
            *count = 0;
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
            return DISP_E_UNKNOWNNAME;
        }
        HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                         UINT*) override {
            // The browser reads ambient properties by invoking ids on its client site. An id
            // reported as not found makes it fall back to its own default.
            if (id != dispid_ambient_dlcontrol || !result) return DISP_E_MEMBERNOTFOUND;
            result->vt = VT_I4;
            result->lVal = ambient_download_control;
            return S_OK;
        }

    private:
        CBSDialog& m_owner;
    };

    // An IDispatch that receives events and hands them to the dialog.
    class EventSink : public IDispatch {
    public:
        using Handler = void (CBSDialog::*)(DISPID, DISPPARAMS*, VARIANT*);
        // The stored member function is what lets one sink class serve the browser, the document
        // and the window, each with its own handler.
        EventSink(CBSDialog& owner, Handler handler) : m_owner(owner), m_handler(handler) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
            if (!out) return E_POINTER;
            // A source may ask for its event interface by that id rather than for IDispatch, so
            // the id given to connect is accepted as well.
            if (iid == IID_IUnknown || iid == IID_IDispatch || iid == m_events) {
                *out = static_cast<IDispatch*>(this);
                return S_OK;
            }
            *out = nullptr;
            return E_NOINTERFACE;
        }
        SELVARINE_FORWARD_REFCOUNT
        HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
            *count = 0;
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
            return DISP_E_UNKNOWNNAME;
        }
        // Passes on every event and reports success, so the handlers simply ignore the ids they do
        // not know.
        HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT* result,
                                         EXCEPINFO*, UINT*) override {
            (m_owner.*m_handler)(id, parameters, result);
            return S_OK;
        }

        // Connects to a connection point of the source; false when it offers none.
        bool connect(IUnknown* source, const IID& events) {
            // Has to be set before Advise, during which the source may query this sink for the
            // interface.
            m_events = events;
            IConnectionPointContainer* container = nullptr;
            if (FAILED(source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))))
                return false;
            // The point is kept for disconnect, which needs it together with the cookie. It also
            // stays held when Advise fails, and disconnect then gives it back. A sink has room for
            // one connection, so disconnect it before connecting it again.
            HRESULT hr = container->FindConnectionPoint(events, &m_point);
            container->Release();
            if (FAILED(hr)) return false;
            return SUCCEEDED(m_point->Advise(static_cast<IDispatch*>(this), &m_cookie));
        }
        // Clearing m_point makes a second call do nothing, which release_browser relies on because
        // it can run on WM_DESTROY and again in the destructor.
        void disconnect() {
            if (m_point) {
                m_point->Unadvise(m_cookie);
                m_point->Release();
                m_point = nullptr;
            }
        }

    private:
        CBSDialog& m_owner;
        Handler m_handler;
        IID m_events = IID_NULL;
        IConnectionPoint* m_point = nullptr;
        DWORD m_cookie = 0;
    };

    // Finds one name on the page's script object. On success the caller owns a reference to
    // *script. The name is looked up whole, so a path such as "a.b" is not taken apart into object
    // and member.
    HRESULT lookup(const wchar_t* name, LCID locale, IDispatch** script, DISPID* id) {
        if (!m_document) return E_POINTER;
        HRESULT hr = m_document->get_Script(script);
        if (FAILED(hr) || !*script) return FAILED(hr) ? hr : E_POINTER;
        // GetIDsOfNames takes non-const names although it only reads them. A null name is looked
        // up as an empty one.
        LPOLESTR names[] = {const_cast<LPOLESTR>(name ? name : L"")};
        hr = (*script)->GetIDsOfNames(IID_NULL, names, 1, locale, id);
        if (FAILED(hr)) {
            (*script)->Release();
            *script = nullptr;
        }
        return hr;
    }

    // Gives empty text when there is no browser or no address, so callers cannot tell a failure
    // from an empty location.
    std::u16string current_url() {
        if (!m_browser) return {};
        BSTR location = nullptr;
        if (FAILED(m_browser->get_LocationURL(&location)) || !location) return {};
        std::u16string url(reinterpret_cast<const char16_t*>(location));
        SysFreeString(location);
        return url;
    }

    static INT_PTR CALLBACK dialog_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_INITDIALOG) {
            auto* dialog = reinterpret_cast<CBSDialog*>(lparam);
            // Later messages find the dialog through this slot. Those that arrive before
            // WM_INITDIALOG see null in it and get the default treatment below.
            SetWindowLongPtrW(window, DWLP_USER, lparam);
            // Must come before initialise: the browser is created inside this window, and the site
            // reports the window while the control is being activated.
            dialog->m_window = window;
            dialog->initialise();
            return TRUE;
        }
        auto* dialog = reinterpret_cast<CBSDialog*>(GetWindowLongPtrW(window, DWLP_USER));
        if (!dialog) return FALSE;
        LRESULT answer = 0;
        if (!dialog->handle_message(message, wparam, lparam, answer)) return FALSE;
        // A dialog procedure's return value only says whether the message was handled. The actual
        // result, such as the answer to WM_COPYDATA, has to be stored in this slot.
        SetWindowLongPtrW(window, DWLP_MSGRESULT, answer);
        return TRUE;
    }

    // Runs within WM_INITDIALOG, on the thread that creates the dialog; that thread id is recorded
    // before the browser exists. A failed browser does not stop the remaining steps, since create
    // reports it afterwards.
    void initialise() {
        m_ui_thread = GetCurrentThreadId();
        create_browser();
        if (m_icon) {
            SendMessageW(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
            SendMessageW(m_window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));
        }
        allow_messages_from_lower_integrity();
    }

    // Any early return before m_browser is set makes create fail. An empty address does not: the
    // dialog then exists with a browser that shows no page.
    void create_browser() {
        if (FAILED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                    reinterpret_cast<void**>(&m_object))))
            return;
        // The site must be in place before the activation below, because the control asks it for
        // the window, the frame and the rectangle to occupy.
        m_object->SetClientSite(static_cast<IOleClientSite*>(&m_site));
        RECT client;
        GetClientRect(m_window, &client);
        m_object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, static_cast<IOleClientSite*>(&m_site), 0, m_window,
                         &client);
        if (FAILED(m_object->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&m_browser)))) return;
        // Silent mode keeps the control from opening dialog boxes of its own, script error
        // messages among them.
        m_browser->put_Silent(VARIANT_TRUE);
        m_browser->put_RegisterAsDropTarget(VARIANT_FALSE);
        // Connected before Navigate, so that the first page's completion, which sets up the
        // document, is not missed.
        m_browser_events.connect(m_browser, DIID_DWebBrowserEvents2);

        std::wstring address;
        if (m_html_resource_id)
            address = L"res://" + module_file_path() + L"/" + std::to_wstring(m_html_resource_id);
        else if (!m_html_resource_name.empty())
            address = L"res://" + module_file_path() + L"/" + m_html_resource_name;
        else
            address = m_url;
        if (address.empty()) return;
        BSTR target = SysAllocString(address.c_str());
        // Empty variants stand for omitted optional arguments. Navigate only starts the load; the
        // rest follows through the browser events.
        VARIANT empty;
        VariantInit(&empty);
        m_browser->Navigate(target, &empty, &empty, &empty, &empty);
        SysFreeString(target);
    }

    // Sinks go first so that no event arrives while the pointers are being dropped. Every pointer
    // is cleared once released, which makes the method repeatable.
    void release_browser() {
        m_document_events.disconnect();
        m_window_events.disconnect();
        m_browser_events.disconnect();
        if (m_document) m_document->Release();
        m_document = nullptr;
        if (m_active) m_active->Release();
        m_active = nullptr;
        if (m_browser) m_browser->Release();
        m_browser = nullptr;
        if (m_object) {
            // Close deactivates the control and may still call the site, so the site is detached
            // only afterwards. Skipping the detachment would leave the control with a pointer into
            // a dialog that is about to go.
            m_object->Close(OLECLOSE_NOSAVE);
            m_object->SetClientSite(nullptr);
            m_object->Release();
            m_object = nullptr;
        }
    }

    // Windows keeps most messages from lower-integrity processes away from a window of a higher
    // one. This lets two through: the registered notify message and WM_COPYDATA.
    void allow_messages_from_lower_integrity() {
        // Every process that registers this same string gets the same number for the session, so
        // sender and receiver need no shared constant.
        m_notify_message = RegisterWindowMessageW(L"AssistantNotify");
        HMODULE user32 = GetModuleHandleW(L"user32");
        using FilterEx = BOOL(WINAPI*)(HWND, UINT, DWORD, void*);
        using Filter = BOOL(WINAPI*)(UINT, DWORD);
        // Equal values, but they belong to different functions: the first is an action of the
        // per-window filter, the second of the process-wide one.
        constexpr DWORD msgflt_allow = 1;
        constexpr DWORD msgflt_add = 1;
        using AnyFunction = void (*)(void);
        auto find = [&](const char* name) { return reinterpret_cast<AnyFunction>(GetProcAddress(user32, name)); };
        // The per-window function is preferred. Where user32 lacks it, the older one opens the
        // filter for the whole process, and where both are missing nothing is done. The run-time
        // lookup lets the program start on systems without them.
        if (auto filter_ex = reinterpret_cast<FilterEx>(find("ChangeWindowMessageFilterEx"))) {
            filter_ex(m_window, m_notify_message, msgflt_allow, nullptr);
            filter_ex(m_window, WM_COPYDATA, msgflt_allow, nullptr);
        } else if (auto filter = reinterpret_cast<Filter>(find("ChangeWindowMessageFilter"))) {
            filter(m_notify_message, msgflt_add);
            filter(WM_COPYDATA, msgflt_add);
        }
    }

    // True means the message is dealt with and answer goes back to the sender; false leaves it to
    // the default dialog handling. answer comes in as 0, so cases that do not set it reply 0.
    bool handle_message(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& answer) {
        if (message == host_call_message) {
            // Window messages are handled on the thread that owns the window, so a call sent from
            // another thread ends up on the one where the page may be used.
            answer = handle_host_call(*this, wparam, lparam);
            return true;
        }
        // The number is 0 until it has been registered, and also if registration fails. Without
        // the first test, WM_NULL, which is message 0, would then pass for a notification.
        if (m_notify_message && message == m_notify_message) {
            if (m_message_handler) m_message_handler(this, notify_forward_code, wparam, lparam);
            answer = 0;
            return true;
        }
        switch (message) {
        case WM_SIZE:
            resize_browser();
            // False on purpose: the browser has been fitted, and the default handling still takes
            // place.
            return false;
        case WM_TIMER:
            KillTimer(m_window, wparam);  // every timer is one-shot
            return true;
        case WM_COMMAND:
            // OK and cancel (Enter, Escape) close nothing.
            if (m_message_handler) m_message_handler(this, WM_COMMAND, 0, LOWORD(wparam));
            return true;
        case WM_CLOSE: {
            // WM_DESTROY is handled within the DestroyWindow call and clears m_window. The handler
            // is told only after that, so GetHwnd already returns null when it runs.
            HWND window = m_window;
            DestroyWindow(window);
            if (m_message_handler) m_message_handler(this, WM_CLOSE, 0, 0);
            return true;
        }
        case WM_COPYDATA:
            // The handler must take what it needs before returning, because WM_COPYDATA data is
            // valid only during the message. Without a handler the sender gets 0.
            answer = m_message_handler ? m_message_handler(this, WM_COPYDATA, wparam, lparam) : 0;
            return true;
        case WM_DESTROY:
            // A window gets WM_DESTROY before its children are destroyed, so the control can still
            // close in an orderly way here. m_window is cleared only afterwards, as the site may
            // be asked for it during the closing.
            release_browser();
            m_window = nullptr;
            remove_live_dialog(this);
            return true;
        default:
            return false;
        }
    }

    void resize_browser() {
        // WM_SIZE can arrive before the control exists or after it was released.
        if (!m_object) return;
        IOleInPlaceObject* in_place = nullptr;
        if (SUCCEEDED(m_object->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&in_place)))) {
            RECT client;
            GetClientRect(m_window, &client);
            in_place->SetObjectRects(&client, &client);
            in_place->Release();
        }
    }

    // --- Browser events ------------------------------------------------------------------
    void on_browser_event(DISPID id, DISPPARAMS* parameters, VARIANT*) {
        if (!parameters) return;
        // Event arguments are stored last to first. Of the seven for BeforeNavigate2, cancel is
        // v[0], the URL v[5] and the browser v[6].
        VARIANTARG* v = parameters->rgvarg;
        const UINT count = parameters->cArgs;
        // The flag is a pointer to the browser's own variable, read once the event returns. Any
        // other type is left alone, and the navigation or window then goes ahead.
        auto cancel = [](VARIANTARG& flag) {
            if (flag.vt == (VT_BYREF | VT_BOOL) && flag.pboolVal) *flag.pboolVal = VARIANT_TRUE;
        };
        auto text = [](const VARIANTARG& value) -> std::u16string {
            // Some events wrap the URL in a variant passed by reference, so one such level is
            // unwrapped first. Anything that is not a string gives empty text.
            const VARIANT* read = &value;
            if (value.vt == (VT_BYREF | VT_VARIANT) && value.pvarVal) read = value.pvarVal;
            if (read->vt == VT_BSTR && read->bstrVal) return reinterpret_cast<const char16_t*>(read->bstrVal);
            return {};
        };
        switch (id) {
        case DISPID_BEFORENAVIGATE2:  // (browser, URL, flags, frame, post data, headers, cancel)
            // Refuses a navigation to the page already shown. m_page_url is empty until the first
            // page has completed, so the initial load passes.
            if (count == 7 && !m_page_url.empty() && same_page_url(normalise_page_url(text(v[5])), m_page_url))
                cancel(v[0]);
            break;
        case DISPID_NEWWINDOW2:  // (browser out, cancel)
            // This event carries no URL, so the new window can only be refused.
            if (count == 2) cancel(v[0]);
            break;
        case DISPID_NEWWINDOW3:  // (browser out, cancel, flags, context URL, URL)
            if (count == 5) {
                // The URL is the last of five arguments, hence v[0], and cancel the second, hence
                // v[3]. The address is handed on to be opened elsewhere, and the browser's own new
                // window is refused.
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

    static void open_url_as_desktop_user_text(const std::u16string& url) {
        Assistant::open_url_as_desktop_user(std::wstring(url.begin(), url.end()));
    }

    void document_complete(const std::u16string& url) {
        if (m_auto_size == 1) SetSize(-1, -1);
        // An empty m_page_url marks the first completed page. Centring and connecting the sinks
        // belong to that page alone, so a later page neither moves the window nor connects a sink
        // twice.
        if (m_page_url.empty()) {
            centre_window();
            IDispatch* document = nullptr;
            if (m_browser && SUCCEEDED(m_browser->get_Document(&document)) && document) {
                // A document that is not HTML leaves m_document null; script calls then return
                // E_POINTER and no document events are connected.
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
        // Set last, because the test above depends on the old value. From here on it is also what
        // BeforeNavigate2 compares new addresses with.
        m_page_url = normalise_page_url(url);
    }

    void centre_window() {
        RECT window, around;
        GetWindowRect(m_window, &window);
        HWND owner = GetWindow(m_window, GW_OWNER);
        // Without an owner, or when its rectangle cannot be read, the primary monitor's work area
        // is used, which leaves out the taskbar.
        if (!owner || !GetWindowRect(owner, &around)) SystemParametersInfoW(SPI_GETWORKAREA, 0, &around, 0);
        const int width = window.right - window.left;
        const int height = window.bottom - window.top;
        // Half of the spare room goes on each side. An owner from 100 to 900 and a window 200 wide
        // give 100 + (800 - 200) / 2 = 400 as the left edge. A window larger than its owner sticks
        // out equally on both sides.
        SetWindowPos(m_window, nullptr, around.left + (around.right - around.left - width) / 2,
                     around.top + (around.bottom - around.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }

    // Body resize (DISPID 1016): the window follows the page when it sizes itself.
    void on_window_event(DISPID id, DISPPARAMS*, VARIANT*) {
        // With any m_auto_size other than 1 the window keeps its size whatever the page does.
        if (id == DISPID_HTMLWINDOWEVENTS2_ONRESIZE && m_auto_size == 1) SetSize(-1, -1);
    }

    // --- Document events: the page's window chrome -------------------------------------------
    void on_document_event(DISPID id, DISPPARAMS* parameters, VARIANT* result) {
        // The event object arrives as the first argument; without it the event is ignored. From
        // here on every path must reach the two releases at the end, so the cases break and do not
        // return.
        IHTMLEventObj* event = nullptr;
        if (parameters && parameters->cArgs >= 1 && parameters->rgvarg[0].vt == VT_DISPATCH && parameters->rgvarg[0].pdispVal)
            parameters->rgvarg[0].pdispVal->QueryInterface(IID_IHTMLEventObj, reinterpret_cast<void**>(&event));
        if (!event) return;
        IHTMLElement* source = nullptr;
        event->get_srcElement(&source);
        switch (id) {
        case DISPID_HTMLDOCUMENTEVENTS2_ONMOUSEDOWN:
            // Two tests: the press must lie within the title strip, and the id of the element
            // actually pressed must allow a drag. source may be null, which the helpers accept and
            // which matches nothing.
            if (IHTMLElement* strip = bound_element(source, {u"ui_title"})) {
                strip->Release();
                if (starts_window_drag(element_id(source))) {
                    POINT cursor;
                    GetCursorPos(&cursor);
                    // Makes Windows believe the caption was pressed, so it runs its own window
                    // move. Posting rather than sending lets this event handler return to the
                    // browser before the move begins.
                    PostMessageW(m_window, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
                }
            }
            break;
        case DISPID_HTMLDOCUMENTEVENTS2_ONCLICK:
            if (IHTMLElement* button = bound_element(
                    source, {u"ui_close", u"ui_quit", u"ui_maximize", u"ui_restore", u"ui_minimize", u"ui_menu"})) {
                // The match is needed only as a yes or no, so its reference is dropped before the
                // click is acted on.
                button->Release();
                if (auto id_text = element_id(source)) chrome_click(*id_text);
            }
            break;
        case static_cast<DISPID>(DISPID_HTMLDOCUMENTEVENTS2_ONDRAGSTART):
            // Stops links, and things inside them, from being dragged. The refusal is given both
            // on the event object and as the event's return value.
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

    // Carries out the window action first and then reports the click to the command handler. The
    // report is made for every id that gets here, including those whose action does nothing.
    void chrome_click(const std::u16string& id) {
        switch (chrome_action_for(id)) {
        case ChromeAction::quit:
            // Ends the thread's whole message loop, not just this dialog. It only posts the
            // request, so the command handler below is still called.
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
            // A provider takes precedence over the fixed menu and is asked on each click, so it
            // can return a different menu every time. If it returns null, no menu appears, even
            // when m_menu is set.
            HMENU menu = m_menu_provider ? m_menu_provider(this) : m_menu;
            // Returns only when the menu has closed. The chosen item is not returned here but
            // arrives as WM_COMMAND for this window.
            if (menu) TrackPopupMenu(menu, TPM_LEFTBUTTON, cursor.x, cursor.y, 0, m_window, nullptr);
            break;
        }
        case ChromeAction::cancel:  // the cancel action does nothing
        case ChromeAction::none:
            break;
        }
        if (m_command_handler) {
            // Imitates a command call with the name "ui_notify", the element's id and three unused
            // arguments. The strings are allocated and cleared here, so a handler that wants to
            // keep one must copy it.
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

    CommandHandler m_command_handler;
    MessageHandler m_message_handler;
    MenuProvider m_menu_provider;
    HICON m_icon;
    HMENU m_menu;
    // The maximum sizes limit what SetSize does. m_auto_size counts as switched on only when it is
    // exactly 1.
    int m_max_width, m_max_height, m_auto_size;
    HINSTANCE m_resource_module;
    std::uint32_t m_html_resource_id;
    std::wstring m_html_resource_name;
    std::wstring m_url;
    // The normalised address of the last completed page. Being empty also serves as the sign that
    // no page has completed yet.
    std::u16string m_page_url;
    IHTMLDocument2* m_document = nullptr;

    // Atomic so that GetHwnd can be called on another thread while WM_DESTROY clears it. Code that
    // uses it more than once around a DestroyWindow needs a local copy.
    std::atomic<HWND> m_window{nullptr};
    UINT m_notify_message = 0;
    // This and the next two pointers lead to the same control or its page through different
    // interfaces. Each holds its own reference, and release_browser gives them back.
    IOleObject* m_object = nullptr;
    IWebBrowser2* m_browser = nullptr;
    IOleInPlaceActiveObject* m_active = nullptr;
    Site m_site;
    // This and the two structs below add no state; they only tie a sink to its handler in the
    // dialog.
    struct BrowserEvents : EventSink {
        explicit BrowserEvents(CBSDialog& owner) : EventSink(owner, &CBSDialog::on_browser_event) {}
    } m_browser_events;
    struct DocumentEvents : EventSink {
        explicit DocumentEvents(CBSDialog& owner) : EventSink(owner, &CBSDialog::on_document_event) {}
    } m_document_events;
    struct WindowEvents : EventSink {
        explicit WindowEvents(CBSDialog& owner) : EventSink(owner, &CBSDialog::on_window_event) {}
    } m_window_events;
    // Must stay declared before m_external, which receives it in the constructor. Members are
    // destroyed in reverse order, so the external object goes first and the queue then waits for
    // its worker.
    AsyncCallQueue m_queue;
    ExternalObject m_external;

    friend class Site;
};

}  // namespace

// Returns a dialog that the caller owns and passes to destroy_bs_dialog, or null when the
// parameters are refused or the browser control is not available.
IBSDialog* create_bs_dialog(const DialogCreateParams* params) {
    // The caller has to set size to exactly 64; with any other value no further field is read.
    if (!params || params->size != 64) return nullptr;
    auto* dialog = new CBSDialog(*params);
    if (!dialog->create(*params)) {
        delete dialog;
        return nullptr;
    }
    return dialog;
}

// Must run on the thread that created the dialog, since the destructor destroys the window. Null
// is accepted, as delete ignores it.
void destroy_bs_dialog(IBSDialog* dialog) { delete dialog; }

// Meant for the message loop, before it translates and dispatches: true says that a dialog has
// used the key up, and the loop should then drop the message.
bool pretranslate_dialog_message(MSG* message) {
    // Every message of the loop passes here: only key messages look further.
    if (!message || message->message < WM_KEYFIRST || message->message > WM_KEYLAST) return false;
    // The list holds dialogs by their interface, so the cast picks out the kind made here and
    // skips others. The first dialog to use the key ends the search.
    for (IBSDialog* dialog : live_dialog_list())
        if (auto* html = dynamic_cast<CBSDialog*>(dialog))
            if (html->pretranslate(message)) return true;
    return false;
}

}  // namespace Selvarine::UI
