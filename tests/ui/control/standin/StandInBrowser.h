// The stand-in browser control's test side: what a test asks of the control
// that the dialog made (its steering interface) and the DLL's own exports.
// The control itself is reached through the WebBrowser class id, as the
// dialog reaches it; tests register the DLL for that class id in their own
// activation context (StandInRegistration.h).
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace Selvarine::StandIn {

// What the control has seen of its host.
struct ControlState {
    LONG completed_documents;  // top-level documents completed
    LONG in_place_active;      // 1 after in-place activation, 0 after deactivation
    LONG silent;               // put_Silent's last value (-1 never set)
    LONG drop_target;          // put_RegisterAsDropTarget's last value (-1 never set)
    LONG ambient_download;     // the site's ambient DLCONTROL (-1 when the site has none)
    DWORD host_flags;          // the host's DOCHOSTUIINFO flags
    HWND window;               // the control's own window, a child of the host's
};

// {6E2A7C41-9D3B-4F1E-A8C5-2B7D90E41F63}
inline constexpr IID iid_stand_in_browser = {
    0x6e2a7c41, 0x9d3b, 0x4f1e, {0xa8, 0xc5, 0x2b, 0x7d, 0x90, 0xe4, 0x1f, 0x63}};

struct IStandInBrowser : public IUnknown {
    // A page event on the element with that id (or "parent>tag", the first
    // element of that tag inside the one with that id): "click", "mousedown",
    // "dragstart" (cancelled: the page's handler refused it), or "resize" of
    // the page's window (no element).
    virtual HRESULT STDMETHODCALLTYPE Fire(const wchar_t* event, const wchar_t* element_id, BOOL* cancelled) = 0;
    // Script in the page, as the page's own code would run it.
    virtual HRESULT STDMETHODCALLTYPE RunScript(const wchar_t* code, VARIANT* result) = 0;
    // How the control reports res: addresses from now on: 0 as navigated,
    // 1 with spaces as "%20", 2 with every character outside letters, digits
    // and ":/\\.-_" percent-escaped.
    virtual HRESULT STDMETHODCALLTYPE SetAddressForm(int form) = 0;
    // The scroll size of the body of the documents loaded from now on and of the current one.
    virtual HRESULT STDMETHODCALLTYPE SetBodySize(LONG width, LONG height) = 0;
    // A link of the page to that address: BeforeNavigate2, then, when not
    // cancelled, the new document.
    virtual HRESULT STDMETHODCALLTYPE FollowLink(const wchar_t* url, BOOL* cancelled) = 0;
    // A frame of the page asks for that address; loaded when BeforeNavigate2 let it.
    virtual HRESULT STDMETHODCALLTYPE LoadFrame(const wchar_t* url, BOOL* loaded) = 0;
    // The page opens a window: NewWindow2 (kind 2) or NewWindow3 (kind 3, with the address).
    virtual HRESULT STDMETHODCALLTYPE OpenWindow(int kind, const wchar_t* url, BOOL* cancelled) = 0;
    // The user asks for a context menu of that kind; shown when the host left it to the browser.
    virtual HRESULT STDMETHODCALLTYPE ContextMenu(DWORD kind, BOOL* browser_menu_shown) = 0;
    // What happened in the page, one line each: "navigate <url>",
    // "cancelled <url>", "complete <url>", "key <virtual key>" (a key that
    // reached the page), "note <texts>" (the page script's note()).
    virtual HRESULT STDMETHODCALLTYPE Journal(BSTR* lines) = 0;
    virtual HRESULT STDMETHODCALLTYPE State(ControlState* state) = 0;
};

// The DLL's exports (undecorated).
using LatestControlFunction = HRESULT(WINAPI*)(IStandInBrowser** control);  // StandInLatestControl
using LiveObjectsFunction = LONG(WINAPI*)();                                // StandInLiveObjects
using FailCreationFunction = void(WINAPI*)(HRESULT result);                 // StandInFailCreation (S_OK: succeed)

}  // namespace Selvarine::StandIn
