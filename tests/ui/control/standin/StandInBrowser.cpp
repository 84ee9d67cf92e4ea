// A stand-in for the WebBrowser control, for the dialog's tests under Wine
// (whose own control has no HTML engine). It offers what the dialog uses of
// the control: in-place activation with the host's site, IWebBrowser2
// (Navigate, LocationURL, Document and the settings), the DWebBrowserEvents2
// connection point firing BeforeNavigate2, NewWindow2, NewWindow3 and
// DocumentComplete with their arguments in automation order (the last
// argument first), and a minimal document: its elements with their ids and
// parents read from the page's HTML, the body's size, the document's and the
// window's event connection points and script through StandInScript.
// Written from the interfaces' public definitions and documented behaviour.
#include "InterfaceStubs.h"
#include "base/win/Handles.h"
#include "tests/ui/control/standin/LiveObjects.h"
#include "tests/ui/control/standin/StandInBrowser.h"
#include "tests/ui/control/standin/StandInScript.h"

#include <exdispid.h>
#include <mshtmdid.h>
#include <mshtmhst.h>
#include <ocidl.h>
#include <oleidl.h>

#include <cwctype>
#include <string>
#include <utility>
#include <vector>

namespace Selvarine::StandIn {
namespace {

HINSTANCE g_module = nullptr;
HRESULT g_fail_creation = S_OK;
const wchar_t window_class[] = L"SelvarineStandInBrowser";
constexpr UINT complete_message = WM_APP + 1;
constexpr DISPID dispid_ambient_dlcontrol = -5512;

const IID diid_document_events2 = {0x3050f613, 0x98b5, 0x11cf, {0xbb, 0x82, 0x00, 0xaa, 0x00, 0xbd, 0xce, 0x0b}};
const IID diid_window_events2 = {0x3050f625, 0x98b5, 0x11cf, {0xbb, 0x82, 0x00, 0xaa, 0x00, 0xbd, 0xce, 0x0b}};
const IID iid_html_document2 = {0x332c4425, 0x26cb, 0x11d0, {0xb4, 0x83, 0x00, 0xc0, 0x4f, 0xd9, 0x01, 0x19}};
const IID iid_html_document = {0x626fc520, 0xa41e, 0x11cf, {0xa7, 0x31, 0x00, 0xa0, 0xc9, 0x08, 0x26, 0x37}};
const IID iid_html_element = {0x3050f1ff, 0x98b5, 0x11cf, {0xbb, 0x82, 0x00, 0xaa, 0x00, 0xbd, 0xce, 0x0b}};
const IID iid_html_element2 = {0x3050f434, 0x98b5, 0x11cf, {0xbb, 0x82, 0x00, 0xaa, 0x00, 0xbd, 0xce, 0x0b}};
const IID iid_html_window2 = {0x332c4427, 0x26cb, 0x11d0, {0xb4, 0x83, 0x00, 0xc0, 0x4f, 0xd9, 0x01, 0x19}};
const IID iid_html_frames2 = {0x332c4426, 0x26cb, 0x11d0, {0xb4, 0x83, 0x00, 0xc0, 0x4f, 0xd9, 0x01, 0x19}};
const IID iid_html_event = {0x3050f32d, 0x98b5, 0x11cf, {0xbb, 0x82, 0x00, 0xaa, 0x00, 0xbd, 0xce, 0x0b}};
const GUID cgid_mshtml = {0xde4ba900, 0x59ca, 0x11cf, {0x95, 0x92, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

template <class T>
ComPtr<T> adopt(T* made) {
    ComPtr<T> owner;
    *owner.GetAddressOf() = made;
    return owner;
}

HRESULT copy_text(const std::wstring& text, BSTR* out) {
    if (!out) return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

std::wstring upper(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(std::towupper(c));
    return text;
}
std::wstring lower(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// IUnknown for a class with one interface list; `Self` answers `find`.
#define STAND_IN_UNKNOWN                                                        \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { \
        if (!out) return E_POINTER;                                             \
        *out = find(iid);                                                       \
        if (!*out) return E_NOINTERFACE;                                        \
        AddRef();                                                               \
        return S_OK;                                                            \
    }                                                                           \
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }        \
    ULONG STDMETHODCALLTYPE Release() override {                                \
        const ULONG left = --m_references;                                      \
        if (left == 0) delete this;                                             \
        return left;                                                            \
    }                                                                           \
    ULONG m_references = 1;

#define STAND_IN_NO_TYPES                                                                                             \
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {                                                \
        if (!count) return E_POINTER;                                                                                 \
        *count = 0;                                                                                                   \
        return S_OK;                                                                                                  \
    }                                                                                                                 \
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }                     \
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {                        \
        return DISP_E_UNKNOWNNAME;                                                                                    \
    }                                                                                                                 \
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { \
        return DISP_E_MEMBERNOTFOUND;                                                                                 \
    }

// --- Connection points ------------------------------------------------------------------
// A part of its container: counted with it, as a document's points are.
class EventPoint final : public IConnectionPoint {
public:
    EventPoint(IUnknown& owner, const IID& events) : m_owner(owner), m_events(events) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IConnectionPoint) return E_NOINTERFACE;
        *out = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return m_owner.AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return m_owner.Release(); }
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
        if (!iid) return E_POINTER;
        *iid = m_events;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
        if (!sink || !cookie) return E_POINTER;
        *cookie = 0;
        // The sink is asked for the outgoing interface, as a connection point does.
        ComPtr<IDispatch> events;
        if (FAILED(sink->QueryInterface(m_events, reinterpret_cast<void**>(events.GetAddressOf()))) || !events)
            return CONNECT_E_CANNOTCONNECT;
        m_sinks.push_back({++m_last_cookie, std::move(events)});
        *cookie = m_last_cookie;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
        for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it)
            if (it->first == cookie) {
                auto sink = std::move(it->second);
                m_sinks.erase(it);
                return S_OK;
            }
        return CONNECT_E_NOCONNECTION;
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

    const IID& events() const { return m_events; }
    // Calls every sink with the arguments (automation order).
    void fire(DISPID id, std::vector<VARIANT> arguments, VARIANT* result = nullptr) {
        auto sinks = m_sinks;  // a sink may disconnect while it is called
        for (auto& sink : sinks) {
            DISPPARAMS parameters{arguments.empty() ? nullptr : arguments.data(), nullptr,
                                  static_cast<UINT>(arguments.size()), 0};
            (void)sink.second->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters, result, nullptr,
                                      nullptr);
        }
    }
    std::size_t connections() const { return m_sinks.size(); }

private:
    IUnknown& m_owner;
    IID m_events;
    DWORD m_last_cookie = 0;
    std::vector<std::pair<DWORD, ComPtr<IDispatch>>> m_sinks;
};

HRESULT find_point(EventPoint& point, REFIID iid, IConnectionPoint** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != point.events()) return CONNECT_E_NOCONNECTION;
    *out = &point;
    point.AddRef();
    return S_OK;
}

// --- Elements ---------------------------------------------------------------------------
class Element final : public HtmlElementStubs, public HtmlElement2Stubs, private Counted {
public:
    Element(std::wstring tag, std::wstring id, ComPtr<Element> parent)
        : m_tag(upper(std::move(tag))), m_id(std::move(id)), m_parent(std::move(parent)) {}
    STAND_IN_UNKNOWN
    STAND_IN_NO_TYPES

    HRESULT STDMETHODCALLTYPE get_id(BSTR* p) override { return copy_text(m_id, p); }
    HRESULT STDMETHODCALLTYPE get_tagName(BSTR* p) override { return copy_text(m_tag, p); }
    HRESULT STDMETHODCALLTYPE get_parentElement(IHTMLElement** p) override {
        if (!p) return E_POINTER;
        *p = m_parent ? static_cast<IHTMLElement*>(m_parent.Get()) : nullptr;
        if (*p) (*p)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_scrollWidth(LONG* p) override {
        if (!p) return E_POINTER;
        *p = m_width;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_scrollHeight(LONG* p) override {
        if (!p) return E_POINTER;
        *p = m_height;
        return S_OK;
    }

    const std::wstring& id() const { return m_id; }
    const std::wstring& tag() const { return m_tag; }
    Element* parent() const { return m_parent.Get(); }
    void set_size(LONG width, LONG height) {
        m_width = width;
        m_height = height;
    }

private:
    ~Element() = default;
    void* find(REFIID iid) {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == iid_html_element)
            return static_cast<IHTMLElement*>(this);
        if (iid == iid_html_element2) return static_cast<IHTMLElement2*>(this);
        return nullptr;
    }
    std::wstring m_tag, m_id;
    ComPtr<Element> m_parent;
    LONG m_width = 0, m_height = 0;
};

class EventObject final : public HtmlEventStubs, private Counted {
public:
    explicit EventObject(ComPtr<Element> source) : m_source(std::move(source)) {}
    STAND_IN_UNKNOWN
    STAND_IN_NO_TYPES
    HRESULT STDMETHODCALLTYPE get_srcElement(IHTMLElement** p) override {
        if (!p) return E_POINTER;
        *p = m_source ? static_cast<IHTMLElement*>(m_source.Get()) : nullptr;
        if (*p) (*p)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_returnValue(VARIANT v) override { return m_return.copy_from(v); }
    HRESULT STDMETHODCALLTYPE get_returnValue(VARIANT* p) override {
        if (!p) return E_POINTER;
        VariantInit(p);
        return VariantCopy(p, m_return.get());
    }
    bool refused() const { return m_return.type() == VT_BOOL && m_return->boolVal == VARIANT_FALSE; }

private:
    ~EventObject() = default;
    void* find(REFIID iid) {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == iid_html_event)
            return static_cast<IHTMLEventObj*>(this);
        return nullptr;
    }
    ComPtr<Element> m_source;
    Variant m_return;
};

// --- The page's HTML, read for its elements -----------------------------------------------
std::wstring attribute(const std::wstring& tag_text, const std::wstring& name) {
    std::size_t at = 0;
    const std::wstring text = lower(tag_text);
    while ((at = text.find(name, at)) != std::wstring::npos) {
        const bool starts = at > 0 && std::iswspace(text[at - 1]);
        std::size_t i = at + name.size();
        while (i < text.size() && std::iswspace(text[i])) ++i;
        if (!starts || i >= text.size() || text[i] != L'=') {
            at += name.size();
            continue;
        }
        ++i;
        while (i < text.size() && std::iswspace(text[i])) ++i;
        if (i < text.size() && (text[i] == L'"' || text[i] == L'\'')) {
            const std::size_t end = tag_text.find(text[i], i + 1);
            return tag_text.substr(i + 1, end == std::wstring::npos ? std::wstring::npos : end - i - 1);
        }
        std::size_t end = i;
        while (end < text.size() && !std::iswspace(text[end]) && text[end] != L'>' && text[end] != L'/') ++end;
        return tag_text.substr(i, end - i);
    }
    return {};
}

std::vector<ComPtr<Element>> elements_of(const std::wstring& html) {
    static const std::vector<std::wstring> empty_tags = {L"img", L"br",    L"input", L"meta", L"link",
                                                         L"hr",  L"param", L"area",  L"base", L"col"};
    std::vector<ComPtr<Element>> all, open;
    std::size_t i = 0;
    while ((i = html.find(L'<', i)) != std::wstring::npos) {
        if (html.compare(i, 4, L"<!--") == 0) {
            const std::size_t end = html.find(L"-->", i);
            i = end == std::wstring::npos ? html.size() : end + 3;
            continue;
        }
        const std::size_t end = html.find(L'>', i);
        if (end == std::wstring::npos) break;
        const std::wstring inside = html.substr(i + 1, end - i - 1);
        i = end + 1;
        if (inside.empty() || inside[0] == L'!' || inside[0] == L'?') continue;
        if (inside[0] == L'/') {
            const std::wstring name = upper(inside.substr(1, inside.find_first_of(L" \t\r\n>", 1) - 1));
            for (std::size_t k = open.size(); k > 0; --k)
                if (open[k - 1]->tag() == name) {
                    open.resize(k - 1);
                    break;
                }
            continue;
        }
        std::size_t name_end = 0;
        while (name_end < inside.size() && !std::iswspace(inside[name_end]) && inside[name_end] != L'/') ++name_end;
        const std::wstring name = lower(inside.substr(0, name_end));
        auto element =
            adopt(new Element(name, attribute(inside, L"id"), open.empty() ? ComPtr<Element>() : open.back()));
        all.push_back(element);
        if (name == L"script" || name == L"style") {
            const std::size_t close = lower(html).find(L"</" + name, i);
            i = close == std::wstring::npos ? html.size() : close;
            open.push_back(element);
            continue;
        }
        const bool empty = !inside.empty() && inside.back() == L'/';
        bool is_empty_tag = false;
        for (const auto& t : empty_tags) is_empty_tag = is_empty_tag || t == name;
        if (!empty && !is_empty_tag) open.push_back(element);
    }
    return all;
}

std::wstring utf8_to_wide(const char* data, int size) {
    if (size <= 0) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, data, size, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, data, size, text.data(), length);
    return text;
}

std::wstring percent_decoded(const std::wstring& text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'%' && i + 2 < text.size() && std::iswxdigit(text[i + 1]) && std::iswxdigit(text[i + 2])) {
            bytes += static_cast<char>(std::stoi(std::wstring(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            const wchar_t c[2] = {text[i], 0};
            char out[8];
            const int n = WideCharToMultiByte(CP_UTF8, 0, c, 1, out, sizeof(out), nullptr, nullptr);
            bytes.append(out, static_cast<std::size_t>(n > 0 ? n : 0));
        }
    }
    return utf8_to_wide(bytes.data(), static_cast<int>(bytes.size()));
}

// The HTML of a res: address ("res://<file>/<id or name>" or "res://<file>/<type>/<name>"), or nothing.
bool resource_html(const std::wstring& url, std::wstring& html) {
    if (lower(url).rfind(L"res://", 0) != 0) return false;
    std::wstring rest = percent_decoded(url.substr(6));
    const std::size_t hash = rest.find(L'#');
    if (hash != std::wstring::npos) rest.erase(hash);
    const std::size_t last = rest.rfind(L'/');
    if (last == std::wstring::npos) return false;
    std::wstring file = rest.substr(0, last), name = rest.substr(last + 1), type = L"23";  // RT_HTML
    const std::size_t type_at = file.rfind(L'/');
    if (type_at != std::wstring::npos) {
        type = file.substr(type_at + 1);
        file.erase(type_at);
    }
    const UniqueModule owner(LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    HMODULE module = owner.get();
    if (!module) return false;
    auto by = [](const std::wstring& part) {
        return !part.empty() && std::iswdigit(part[0]) ? MAKEINTRESOURCEW(std::stoi(part)) : part.c_str();
    };
    bool found = false;
    if (HRSRC resource = FindResourceW(module, by(name), by(type)))
        if (HGLOBAL loaded = LoadResource(module, resource)) {
            html = utf8_to_wide(static_cast<const char*>(LockResource(loaded)),
                                static_cast<int>(SizeofResource(module, resource)));
            found = true;
        }
    return found;
}

// --- The document and its window ------------------------------------------------------------
class Control;
class Document;

class PageWindow final : public HtmlWindowStubs, public IConnectionPointContainer, private Counted {
public:
    explicit PageWindow(ComPtr<ScriptEngine> script) : m_script(std::move(script)) {}
    STAND_IN_UNKNOWN
    STAND_IN_NO_TYPES
    HRESULT STDMETHODCALLTYPE execScript(BSTR code, BSTR language, VARIANT* result) override {
        if (!language || lower(language) != L"javascript") return E_INVALIDARG;
        if (!m_script) return E_UNEXPECTED;
        return m_script->run(code ? code : L"", result);
    }
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
        return find_point(m_events, iid, out);
    }
    EventPoint& events() { return m_events; }
    void end() { m_script.Reset(); }

private:
    ~PageWindow() = default;
    void* find(REFIID iid) {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == iid_html_window2 || iid == iid_html_frames2)
            return static_cast<IHTMLWindow2*>(this);
        if (iid == IID_IConnectionPointContainer) return static_cast<IConnectionPointContainer*>(this);
        return nullptr;
    }
    ComPtr<ScriptEngine> m_script;
    EventPoint m_events{static_cast<IHTMLWindow2&>(*this), diid_window_events2};
};

class Document final : public HtmlDocumentStubs, public IConnectionPointContainer, private Counted {
public:
    Document(std::wstring url, const std::wstring& html, ScriptHost host, LONG width, LONG height)
        : m_url(std::move(url)), m_elements(elements_of(html)) {
        for (auto& element : m_elements)
            if (element->tag() == L"BODY" && !m_body) m_body = element;
        if (!m_body) {
            m_body = adopt(new Element(L"body", L"", nullptr));
            m_elements.push_back(m_body);
        }
        m_body->set_size(width, height);
        m_script = adopt(new ScriptEngine(std::move(host)));
        m_window = adopt(new PageWindow(m_script));
    }
    STAND_IN_UNKNOWN
    STAND_IN_NO_TYPES
    HRESULT STDMETHODCALLTYPE get_Script(IDispatch** p) override {
        if (!p) return E_POINTER;
        *p = nullptr;
        if (!m_script) return E_UNEXPECTED;
        return m_script.CopyTo(p);
    }
    HRESULT STDMETHODCALLTYPE get_body(IHTMLElement** p) override {
        if (!p) return E_POINTER;
        *p = static_cast<IHTMLElement*>(m_body.Get());
        (*p)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_parentWindow(IHTMLWindow2** p) override {
        if (!p) return E_POINTER;
        *p = nullptr;
        if (!m_window) return E_UNEXPECTED;
        return m_window.CopyTo(p);
    }
    HRESULT STDMETHODCALLTYPE get_URL(BSTR* p) override { return copy_text(m_url, p); }
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
        return find_point(m_events, iid, out);
    }

    // By id, or "parent>tag": the first element of that tag inside the one with that id.
    ComPtr<Element> element(const std::wstring& id) {
        const std::size_t inside = id.find(L'>');
        for (auto& e : m_elements) {
            if (inside == std::wstring::npos) {
                if (!id.empty() && e->id() == id) return e;
            } else if (e->tag() == upper(id.substr(inside + 1)) && e->parent() &&
                       e->parent()->id() == id.substr(0, inside)) {
                return e;
            }
        }
        return nullptr;
    }
    void set_body_size(LONG width, LONG height) { m_body->set_size(width, height); }
    ScriptEngine* script() { return m_script.Get(); }
    PageWindow* window() { return m_window.Get(); }
    EventPoint& events() { return m_events; }
    // The document is replaced or its control ends: its script stops and lets go.
    void end() {
        if (m_script) m_script->close();
        if (m_window) m_window->end();
    }

private:
    ~Document() = default;
    void* find(REFIID iid) {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == iid_html_document2 || iid == iid_html_document)
            return static_cast<IHTMLDocument2*>(this);
        if (iid == IID_IConnectionPointContainer) return static_cast<IConnectionPointContainer*>(this);
        return nullptr;
    }
    std::wstring m_url;
    std::vector<ComPtr<Element>> m_elements;
    ComPtr<Element> m_body;
    ComPtr<ScriptEngine> m_script;
    ComPtr<PageWindow> m_window;
    EventPoint m_events{static_cast<IHTMLDocument2&>(*this), diid_document_events2};
};

// A frame's browser object: what BeforeNavigate2 and DocumentComplete name for a frame.
class FrameBrowser final : public WebBrowserStubs, private Counted {
public:
    explicit FrameBrowser(std::wstring url) : m_url(std::move(url)) {}
    STAND_IN_UNKNOWN
    STAND_IN_NO_TYPES
    HRESULT STDMETHODCALLTYPE get_LocationURL(BSTR* p) override { return copy_text(m_url, p); }

private:
    ~FrameBrowser() = default;
    void* find(REFIID iid) {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IWebBrowser2 || iid == IID_IWebBrowserApp ||
            iid == IID_IWebBrowser)
            return static_cast<IWebBrowser2*>(this);
        return nullptr;
    }
    std::wstring m_url;
};

Control* g_latest = nullptr;

// Automation arguments of an event, built in page order and handed over reversed.
class EventArguments {
public:
    VARIANT& add() {
        m_values.emplace_back();
        return *m_values.back().get();
    }
    void add_dispatch(IDispatch* object) {
        VARIANT& v = add();
        v.vt = VT_DISPATCH;
        v.pdispVal = object;
        if (object) object->AddRef();
    }
    void add_text(const std::wstring& text) {
        VARIANT& v = add();
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    }
    // A VARIANT* argument (VT_BYREF | VT_VARIANT).
    void add_by_reference(VARIANT* value) {
        VARIANT& v = add();
        v.vt = VT_BYREF | VT_VARIANT;
        v.pvarVal = value;
    }
    void add_bool_reference(VARIANT_BOOL* flag) {
        VARIANT& v = add();
        v.vt = VT_BYREF | VT_BOOL;
        v.pboolVal = flag;
    }
    void add_dispatch_reference(IDispatch** object) {
        VARIANT& v = add();
        v.vt = VT_BYREF | VT_DISPATCH;
        v.ppdispVal = object;
    }
    void add_long(LONG value) {
        VARIANT& v = add();
        v.vt = VT_I4;
        v.lVal = value;
    }
    // The values themselves (still owned here), the last one first.
    std::vector<VARIANT> automation_order() const {
        std::vector<VARIANT> order;
        for (auto it = m_values.rbegin(); it != m_values.rend(); ++it) order.push_back(*it->get());
        return order;
    }

private:
    std::vector<Variant> m_values;
};

// --- The control --------------------------------------------------------------------------------
class Control final : public IOleObject,
                      public IOleInPlaceObject,
                      public IOleInPlaceActiveObject,
                      public WebBrowserStubs,
                      public IConnectionPointContainer,
                      public IStandInBrowser,
                      private Counted {
public:
    Control() { g_latest = this; }
    STAND_IN_UNKNOWN
    STAND_IN_NO_TYPES

    // IOleObject
    HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override {
        m_site = site;
        m_ui_handler.Reset();
        if (!site) return S_OK;
        site->QueryInterface(IID_IDocHostUIHandler, reinterpret_cast<void**>(m_ui_handler.GetAddressOf()));
        if (m_ui_handler) {
            DOCHOSTUIINFO info{};
            info.cbSize = sizeof(info);
            if (SUCCEEDED(m_ui_handler->GetHostInfo(&info))) m_host_flags = info.dwFlags;
        }
        ComPtr<IDispatch> ambient;
        Variant download;
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        if (SUCCEEDED(site->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(ambient.GetAddressOf()))) &&
            SUCCEEDED(ambient->Invoke(dispid_ambient_dlcontrol, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                                      &none, download.put(), nullptr, nullptr)) &&
            download.type() == VT_I4)
            m_ambient_download = download->lVal;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) override {
        if (!site) return E_POINTER;
        *site = m_site.Get();
        if (*site) (*site)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close(DWORD) override {
        deactivate();
        replace_document(nullptr);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent, LPCRECT) override {
        if (verb != OLEIVERB_INPLACEACTIVATE && verb != OLEIVERB_SHOW && verb != OLEIVERB_UIACTIVATE)
            return OLEOBJ_S_INVALIDVERB;
        if (m_window) return S_OK;
        ComPtr<IOleInPlaceSite> in_place;
        IOleClientSite* from = site ? site : m_site.Get();
        if (!from ||
            FAILED(from->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(in_place.GetAddressOf()))))
            return E_NOINTERFACE;
        if (in_place->CanInPlaceActivate() != S_OK) return E_FAIL;
        if (FAILED(in_place->OnInPlaceActivate())) return E_FAIL;
        ComPtr<IOleInPlaceFrame> frame;
        ComPtr<IOleInPlaceUIWindow> document;
        RECT position{}, clip{};
        OLEINPLACEFRAMEINFO info{};
        info.cb = sizeof(info);
        const HRESULT context =
            in_place->GetWindowContext(frame.GetAddressOf(), document.GetAddressOf(), &position, &clip, &info);
        if (FAILED(context)) return context;
        HWND host = nullptr;
        if (FAILED(in_place->GetWindow(&host)) || !host) host = parent;
        m_window = CreateWindowExW(0, window_class, L"", WS_CHILD | WS_VISIBLE, position.left, position.top,
                                   position.right - position.left, position.bottom - position.top, host, nullptr,
                                   g_module, nullptr);
        if (!m_window) return HRESULT_FROM_WIN32(GetLastError());
        SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        m_in_place_site = in_place;
        m_frame = frame;
        m_active_state = 1;
        if (m_frame) (void)m_frame->SetActiveObject(static_cast<IOleInPlaceActiveObject*>(this), L"");
        (void)in_place->OnUIActivate();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Update() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsUpToDate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* id) override {
        if (!id) return E_POINTER;
        *id = CLSID_WebBrowser;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetUserType(DWORD, LPOLESTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetExtent(DWORD, SIZEL*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Advise(IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD, DWORD* status) override {
        if (!status) return E_POINTER;
        *status = OLEMISC_INSIDEOUT | OLEMISC_ACTIVATEWHENVISIBLE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

    // IOleWindow, IOleInPlaceObject, IOleInPlaceActiveObject
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
        if (!window) return E_POINTER;
        *window = m_window;
        return m_window ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override {
        deactivate();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UIDeactivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT position, LPCRECT) override {
        if (!position) return E_POINTER;
        if (m_window)
            MoveWindow(m_window, position->left, position->top, position->right - position->left,
                       position->bottom - position->top, TRUE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override { return E_NOTIMPL; }
    // A key message goes to the host's filter first, as the document does; what it leaves reaches the page.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message) override {
        if (!message) return E_POINTER;
        if (m_ui_handler && m_ui_handler->TranslateAccelerator(message, &cgid_mshtml, 0) == S_OK) return S_OK;
        if (message->message == WM_KEYDOWN) note(L"key " + std::to_wstring(message->wParam));
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }

    // IWebBrowser2
    HRESULT STDMETHODCALLTYPE Navigate(BSTR url, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override {
        const std::wstring target = url ? std::wstring(url, SysStringLen(url)) : L"";
        note(L"navigate " + target);
        if (before_navigate(this_browser(), target)) return S_OK;
        m_pending = target;
        // The document arrives later, as a loaded page's does.
        if (!m_window || !PostMessageW(m_window, complete_message, 0, 0)) complete();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_LocationURL(BSTR* p) override { return copy_text(m_location, p); }
    // A command the host asks for, as the journal's "exec <id> <number argument>".
    HRESULT STDMETHODCALLTYPE ExecWB(OLECMDID command, OLECMDEXECOPT, VARIANT* in, VARIANT*) override {
        note(L"exec " + std::to_wstring(static_cast<int>(command)) + L" " +
             (in && in->vt == VT_I4 ? std::to_wstring(in->lVal) : L"-"));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Document(IDispatch** p) override {
        if (!p) return E_POINTER;
        *p = m_document ? static_cast<IHTMLDocument2*>(m_document.Get()) : nullptr;
        if (*p) (*p)->AddRef();
        return *p ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE put_Silent(VARIANT_BOOL v) override {
        m_silent = v ? 1 : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_RegisterAsDropTarget(VARIANT_BOOL v) override {
        m_drop_target = v ? 1 : 0;
        return S_OK;
    }

    // IConnectionPointContainer
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
        return find_point(m_events, iid, out);
    }

    // IStandInBrowser
    HRESULT STDMETHODCALLTYPE Fire(const wchar_t* event, const wchar_t* element_id, BOOL* cancelled) override {
        if (cancelled) *cancelled = FALSE;
        if (!event || !m_document) return E_UNEXPECTED;
        const std::wstring name = event;
        if (name == L"resize") {
            auto object = adopt(new EventObject(nullptr));
            EventArguments arguments;
            arguments.add_dispatch(static_cast<IHTMLEventObj*>(object.Get()));
            m_document->window()->events().fire(DISPID_HTMLWINDOWEVENTS2_ONRESIZE, arguments.automation_order());
            return S_OK;
        }
        DISPID id = 0;
        if (name == L"click")
            id = DISPID_HTMLDOCUMENTEVENTS2_ONCLICK;
        else if (name == L"mousedown")
            id = DISPID_HTMLDOCUMENTEVENTS2_ONMOUSEDOWN;
        else if (name == L"dragstart")
            id = static_cast<DISPID>(DISPID_HTMLDOCUMENTEVENTS2_ONDRAGSTART);
        else
            return E_INVALIDARG;
        ComPtr<Element> source = m_document->element(element_id ? element_id : L"");
        if (!source) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        auto object = adopt(new EventObject(source));
        EventArguments arguments;
        arguments.add_dispatch(static_cast<IHTMLEventObj*>(object.Get()));
        Variant result;
        m_document->events().fire(id, arguments.automation_order(), result.get());
        if (cancelled) *cancelled = object->refused() || (result.type() == VT_BOOL && result->boolVal == VARIANT_FALSE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RunScript(const wchar_t* code, VARIANT* result) override {
        if (result) VariantInit(result);
        if (!m_document) return E_UNEXPECTED;
        const ComPtr<ScriptEngine> script(m_document->script());
        return script->run(code ? code : L"", result);
    }
    HRESULT STDMETHODCALLTYPE SetAddressForm(int form) override {
        m_address_form = form;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetBodySize(LONG width, LONG height) override {
        m_width = width;
        m_height = height;
        if (m_document) m_document->set_body_size(width, height);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FollowLink(const wchar_t* url, BOOL* cancelled) override {
        const std::wstring target = url ? url : L"";
        const bool refused = before_navigate(this_browser(), target);
        if (cancelled) *cancelled = refused;
        if (!refused) {
            m_pending = target;
            complete();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE LoadFrame(const wchar_t* url, BOOL* loaded) override {
        const std::wstring target = url ? url : L"";
        auto frame = adopt(new FrameBrowser(reported(target)));
        const bool refused = before_navigate(static_cast<IWebBrowser2*>(frame.Get()), target, L"frame");
        if (loaded) *loaded = !refused;
        if (!refused) {
            note(L"frame " + target);
            fire_document_complete(static_cast<IWebBrowser2*>(frame.Get()), reported(target));
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenWindow(int kind, const wchar_t* url, BOOL* cancelled) override {
        VARIANT_BOOL cancel = VARIANT_FALSE;
        IDispatch* opened = nullptr;
        EventArguments arguments;
        arguments.add_dispatch_reference(&opened);
        arguments.add_bool_reference(&cancel);
        DISPID id = DISPID_NEWWINDOW2;
        if (kind == 3) {
            id = DISPID_NEWWINDOW3;
            arguments.add_long(0x4);  // NWMF_USERINITED
            arguments.add_text(m_location);
            arguments.add_text(url ? url : L"");
        } else if (kind != 2) {
            return E_INVALIDARG;
        }
        m_events.fire(id, arguments.automation_order());
        const ComPtr<IDispatch> given = adopt(opened);  // a host's window, never used here
        if (cancelled) *cancelled = cancel == VARIANT_TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContextMenu(DWORD kind, BOOL* browser_menu_shown) override {
        if (!browser_menu_shown) return E_POINTER;
        *browser_menu_shown = TRUE;
        POINT where{10, 10};
        if (m_ui_handler) *browser_menu_shown = m_ui_handler->ShowContextMenu(kind, &where, nullptr, nullptr) != S_OK;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Journal(BSTR* lines) override { return copy_text(m_journal, lines); }
    HRESULT STDMETHODCALLTYPE State(ControlState* state) override {
        if (!state) return E_POINTER;
        *state = {m_completed, m_active_state, m_silent, m_drop_target, m_ambient_download, m_host_flags, m_window};
        return S_OK;
    }

    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        auto* self = reinterpret_cast<Control*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == complete_message && self) {
            const ComPtr<IOleObject> hold(static_cast<IOleObject*>(self));
            self->complete();
            return 0;
        }
        if (message == WM_NCDESTROY && self) {
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            self->m_window = nullptr;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

private:
    ~Control() {
        if (g_latest == this) g_latest = nullptr;
        deactivate();
        replace_document(nullptr);
    }
    void* find(REFIID iid) {
        if (iid == IID_IUnknown || iid == IID_IOleObject) return static_cast<IOleObject*>(this);
        if (iid == IID_IOleWindow || iid == IID_IOleInPlaceObject) return static_cast<IOleInPlaceObject*>(this);
        if (iid == IID_IOleInPlaceActiveObject) return static_cast<IOleInPlaceActiveObject*>(this);
        if (iid == IID_IDispatch || iid == IID_IWebBrowser2 || iid == IID_IWebBrowserApp || iid == IID_IWebBrowser)
            return static_cast<IWebBrowser2*>(this);
        if (iid == IID_IConnectionPointContainer) return static_cast<IConnectionPointContainer*>(this);
        if (iid == iid_stand_in_browser) return static_cast<IStandInBrowser*>(this);
        return nullptr;
    }
    IDispatch* this_browser() { return static_cast<IWebBrowser2*>(this); }

    void note(const std::wstring& line) { m_journal += line + L"\n"; }

    // The address as this control reports it (see SetAddressForm).
    std::wstring reported(const std::wstring& url) const {
        if (m_address_form == 0 || lower(url).rfind(L"res://", 0) != 0) return url;
        std::wstring out;
        for (wchar_t c : url) {
            const bool plain = m_address_form == 1 ? c != L' '
                                                   : (std::iswalnum(c) && c < 0x80) ||
                                                         std::wstring(L":/\\.-_").find(c) != std::wstring::npos;
            if (plain) {
                out += c;
            } else {
                char bytes[8];
                const wchar_t text[2] = {c, 0};
                const int n = WideCharToMultiByte(CP_UTF8, 0, text, 1, bytes, sizeof(bytes), nullptr, nullptr);
                for (int i = 0; i < n; ++i) {
                    wchar_t escaped[4];
                    swprintf(escaped, 4, L"%%%02X", static_cast<unsigned char>(bytes[i]));
                    out += escaped;
                }
            }
        }
        return out;
    }

    // BeforeNavigate2(browser, URL, flags, target frame, post data, headers, cancel); true when cancelled.
    bool before_navigate(IDispatch* browser, const std::wstring& url, const std::wstring& frame_name = L"") {
        VARIANT_BOOL cancel = VARIANT_FALSE;
        Variant address, flags, frame, post_data, headers;
        address.get()->vt = VT_BSTR;
        address.get()->bstrVal = SysAllocString(url.c_str());
        flags.get()->vt = VT_I4;
        flags.get()->lVal = 0;
        frame.get()->vt = VT_BSTR;
        frame.get()->bstrVal = SysAllocString(frame_name.c_str());
        headers.get()->vt = VT_BSTR;
        headers.get()->bstrVal = SysAllocString(L"");
        EventArguments arguments;
        arguments.add_dispatch(browser);
        arguments.add_by_reference(address.get());
        arguments.add_by_reference(flags.get());
        arguments.add_by_reference(frame.get());
        arguments.add_by_reference(post_data.get());
        arguments.add_by_reference(headers.get());
        arguments.add_bool_reference(&cancel);
        m_events.fire(DISPID_BEFORENAVIGATE2, arguments.automation_order());
        if (cancel == VARIANT_TRUE) note(L"cancelled " + url);
        return cancel == VARIANT_TRUE;
    }

    void fire_document_complete(IDispatch* browser, const std::wstring& url) {
        Variant address;
        address.get()->vt = VT_BSTR;
        address.get()->bstrVal = SysAllocString(url.c_str());
        EventArguments arguments;
        arguments.add_dispatch(browser);
        arguments.add_by_reference(address.get());
        m_events.fire(DISPID_DOCUMENTCOMPLETE, arguments.automation_order());
    }

    void complete() {
        if (m_pending.empty()) return;
        const std::wstring target = std::exchange(m_pending, L"");
        std::wstring html;
        (void)resource_html(target, html);
        ScriptHost host;
        host.external = [this]() -> ComPtr<IDispatch> {
            ComPtr<IDispatch> external;
            if (!m_ui_handler || m_ui_handler->GetExternal(external.GetAddressOf()) != S_OK) external.Reset();
            return external;
        };
        host.note = [this](const std::wstring& line) { note(L"note " + line); };
        m_location = reported(target);
        replace_document(adopt(new Document(m_location, html, std::move(host), m_width, m_height)));
        ++m_completed;
        note(L"complete " + m_location);
        fire_document_complete(this_browser(), m_location);
    }

    void replace_document(ComPtr<Document> document) {
        if (m_document) m_document->end();
        m_document = std::move(document);
    }

    void deactivate() {
        if (m_frame) (void)m_frame->SetActiveObject(nullptr, nullptr);
        m_frame.Reset();
        if (m_in_place_site) (void)m_in_place_site->OnInPlaceDeactivate();
        m_in_place_site.Reset();
        if (m_window) {
            HWND window = std::exchange(m_window, nullptr);
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            DestroyWindow(window);
        }
        if (m_active_state == 1) m_active_state = 0;
    }

    ComPtr<IOleClientSite> m_site;
    ComPtr<IDocHostUIHandler> m_ui_handler;
    ComPtr<IOleInPlaceSite> m_in_place_site;
    ComPtr<IOleInPlaceFrame> m_frame;
    ComPtr<Document> m_document;
    HWND m_window = nullptr;
    std::wstring m_location, m_pending, m_journal;
    int m_address_form = 0;
    LONG m_width = 802, m_height = 582;
    LONG m_completed = 0, m_active_state = -1, m_silent = -1, m_drop_target = -1, m_ambient_download = -1;
    DWORD m_host_flags = 0;
    EventPoint m_events{static_cast<IOleObject&>(*this), DIID_DWebBrowserEvents2};
};

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // one for the module's life
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        if (FAILED(g_fail_creation)) return g_fail_creation;
        auto control = adopt(new Control);
        return control->QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        m_locks += lock ? 1 : -1;
        return S_OK;
    }
    LONG locks() const { return m_locks; }

private:
    std::atomic<LONG> m_locks{0};
};
Factory g_factory;

}  // namespace

std::atomic<LONG>& live_objects() {
    static std::atomic<LONG> count{0};
    return count;
}

}  // namespace Selvarine::StandIn

using namespace Selvarine::StandIn;

extern "C" {

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = module;
        DisableThreadLibraryCalls(module);
        WNDCLASSW type{};
        type.lpfnWndProc = &Control::window_procedure;
        type.hInstance = module;
        type.lpszClassName = window_class;
        RegisterClassW(&type);
    } else if (reason == DLL_PROCESS_DETACH) {
        UnregisterClassW(window_class, module);
    }
    return TRUE;
}

HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (clsid != CLSID_WebBrowser) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, out);
}

HRESULT WINAPI DllCanUnloadNow() { return live_objects() == 0 && g_factory.locks() == 0 ? S_OK : S_FALSE; }

HRESULT WINAPI StandInLatestControl(IStandInBrowser** control) {
    if (!control) return E_POINTER;
    *control = g_latest;
    if (!g_latest) return E_FAIL;
    g_latest->AddRef();
    return S_OK;
}

LONG WINAPI StandInLiveObjects() { return live_objects(); }

void WINAPI StandInFailCreation(HRESULT result) { g_fail_creation = result; }

}  // extern "C"
