#include "ui/BrowserSite.h"

#include "base/win/WinApplication.h"
#include "ui/BSDialog.h"
#include "ui/DialogRules.h"

#include <string>

namespace Selvarine::UI {
namespace {

constexpr DISPID dispid_ambient_dlcontrol = -5512;

std::u16string to_u16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

HRESULT BrowserSite::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IOleClientSite)
        *out = static_cast<IOleClientSite*>(this);
    else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceSite)
        *out = static_cast<IOleInPlaceSite*>(this);
    else if (iid == IID_IOleInPlaceUIWindow || iid == IID_IOleInPlaceFrame)
        *out = static_cast<IOleInPlaceFrame*>(this);
    else if (iid == IID_IDocHostUIHandler)
        *out = static_cast<IDocHostUIHandler*>(this);
    else if (iid == IID_IDispatch)
        *out = static_cast<IDispatch*>(this);  // ambient properties
    return *out ? S_OK : E_NOINTERFACE;
}

HRESULT BrowserSite::GetContainer(IOleContainer** container) {
    *container = nullptr;
    return E_NOINTERFACE;
}

HRESULT BrowserSite::GetWindow(HWND* window) {
    *window = m_owner.m_window;
    return S_OK;
}

HRESULT BrowserSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                      LPRECT clip, LPOLEINPLACEFRAMEINFO info) {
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

HRESULT BrowserSite::OnPosRectChange(LPCRECT rect) {
    IOleInPlaceObject* in_place = nullptr;
    if (m_owner.m_object &&
        SUCCEEDED(m_owner.m_object->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&in_place)))) {
        in_place->SetObjectRects(rect, rect);
        in_place->Release();
    }
    return S_OK;
}

HRESULT BrowserSite::SetActiveObject(IOleInPlaceActiveObject* active, LPCOLESTR) {
    if (m_owner.m_active) m_owner.m_active->Release();
    m_owner.m_active = active;
    if (active) active->AddRef();
    return S_OK;
}

HRESULT BrowserSite::ShowContextMenu(DWORD kind, POINT*, IUnknown*, IDispatch*) {
    return shows_context_menu(kind) ? S_FALSE : S_OK;  // S_OK: handled, nothing shown
}

HRESULT BrowserSite::GetHostInfo(DOCHOSTUIINFO* info) {
    if (!info) return E_POINTER;
    info->dwFlags = dialog_host_flags;
    info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    return S_OK;
}

HRESULT BrowserSite::TranslateAccelerator(LPMSG message, const GUID*, DWORD) {
    if (!message) return S_FALSE;
    const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    const bool alt = (GetKeyState(VK_MENU) & 0x8000) != 0;
    // S_OK tells the control the key is dealt with, so it is dropped; S_FALSE lets the control
    // process it.
    return swallows_key(message->message, static_cast<unsigned>(message->wParam), ctrl, alt) ? S_OK : S_FALSE;
}

HRESULT BrowserSite::GetOptionKeyPath(LPOLESTR* key, DWORD) {
    *key = nullptr;
    return E_NOTIMPL;
}

HRESULT BrowserSite::GetDropTarget(IDropTarget*, IDropTarget** target) {
    *target = nullptr;
    return E_NOTIMPL;
}

HRESULT BrowserSite::GetExternal(IDispatch** external) {
    *external = nullptr;
    // Only the program's own pages get the external object.
    if (!is_own_resource_url(m_owner.current_url(), to_u16(module_file_path()))) return S_FALSE;
    *external = &m_owner.m_external;
    (*external)->AddRef();
    return S_OK;
}

HRESULT BrowserSite::TranslateUrl(DWORD, LPWSTR, LPWSTR* out) {
    *out = nullptr;
    return S_FALSE;
}

HRESULT BrowserSite::FilterDataObject(IDataObject*, IDataObject** out) {
    *out = nullptr;
    return S_FALSE;
}

HRESULT BrowserSite::GetTypeInfoCount(UINT* count) {
    *count = 0;
    return S_OK;
}

HRESULT BrowserSite::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) {
    if (id != dispid_ambient_dlcontrol || !result) return DISP_E_MEMBERNOTFOUND;
    result->vt = VT_I4;
    result->lVal = ambient_download_control;
    return S_OK;
}

}  // namespace Selvarine::UI
