#include "ui/control/ControlSite.h"

#include "base/win/Result.h"
#include "base/win/WinApplication.h"
#include "ui/bridge/ComBoundary.h"
#include "ui/bridge/DialogRules.h"
#include "ui/bridge/ScriptBridge.h"
#include "ui/control/BSDialog.h"

#include <string>

namespace Selvarine::UI {
namespace {

constexpr DISPID dispid_ambient_dlcontrol = -5512;

std::u16string to_u16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

HRESULT ControlSite::QueryInterface(REFIID iid, void** out) {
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
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG ControlSite::Release() {
    const ULONG left = --m_references;
    if (left == 0) delete this;
    return left;
}

HRESULT ControlSite::GetContainer(IOleContainer** container) {
    if (!container) return E_POINTER;
    *container = nullptr;
    return E_NOINTERFACE;
}

HRESULT ControlSite::GetWindow(HWND* window) {
    if (!window) return E_POINTER;
    *window = nullptr;
    const ComPtr<CBSDialog> owner = m_owner.get();
    if (!owner) return dialog_ended;
    *window = owner->m_window;
    return *window ? S_OK : E_FAIL;
}

HRESULT ControlSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                      LPRECT clip, LPOLEINPLACEFRAMEINFO info) {
    if (!frame || !document || !position || !clip || !info) return E_POINTER;
    *frame = nullptr;
    *document = nullptr;
    const ComPtr<CBSDialog> owner = m_owner.get();
    if (!owner) return dialog_ended;
    HWND window = owner->m_window;
    if (!GetClientRect(window, position)) return last_error_result();
    *clip = *position;
    info->fMDIApp = FALSE;
    info->hwndFrame = window;
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    *frame = static_cast<IOleInPlaceFrame*>(this);
    AddRef();
    return S_OK;
}

HRESULT ControlSite::OnPosRectChange(LPCRECT rect) {
    if (!rect) return E_POINTER;
    const ComPtr<CBSDialog> owner = m_owner.get();
    if (!owner) return dialog_ended;
    return owner->place_browser(*rect);
}

HRESULT ControlSite::SetActiveObject(IOleInPlaceActiveObject* active, LPCOLESTR) {
    const ComPtr<CBSDialog> owner = m_owner.get();
    if (!owner) return active ? dialog_ended : S_OK;
    owner->m_active = active;
    return S_OK;
}

HRESULT ControlSite::ShowContextMenu(DWORD kind, POINT*, IUnknown*, IDispatch*) {
    return shows_context_menu(kind) ? S_FALSE : S_OK;  // S_OK: handled, nothing shown
}

HRESULT ControlSite::GetHostInfo(DOCHOSTUIINFO* info) {
    if (!info) return E_POINTER;
    info->dwFlags = dialog_host_flags;
    info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    return S_OK;
}

HRESULT ControlSite::TranslateAccelerator(LPMSG message, const GUID*, DWORD) {
    if (!message) return S_FALSE;
    const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    const bool alt = (GetKeyState(VK_MENU) & 0x8000) != 0;
    return swallows_key(message->message, static_cast<unsigned>(message->wParam), ctrl, alt) ? S_OK : S_FALSE;
}

HRESULT ControlSite::GetOptionKeyPath(LPOLESTR* key, DWORD) {
    if (!key) return E_POINTER;
    *key = nullptr;
    return E_NOTIMPL;
}

HRESULT ControlSite::GetDropTarget(IDropTarget*, IDropTarget** target) {
    if (!target) return E_POINTER;
    *target = nullptr;
    return E_NOTIMPL;
}

HRESULT ControlSite::GetExternal(IDispatch** external) {
    if (!external) return E_POINTER;
    *external = nullptr;
    const ComPtr<CBSDialog> owner = m_owner.get();
    if (!owner) return dialog_ended;
    return com_boundary([&]() -> HRESULT {
        // Only the program's own pages get the external object.
        if (!is_own_resource_url(owner->current_url(), to_u16(module_file_path()))) return S_FALSE;
        if (!owner->m_external) return dialog_ended;
        return owner->m_external.CopyTo(external);
    });
}

HRESULT ControlSite::TranslateUrl(DWORD, LPWSTR, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return S_FALSE;
}

HRESULT ControlSite::FilterDataObject(IDataObject*, IDataObject** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return S_FALSE;
}

HRESULT ControlSite::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT ControlSite::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) {
    if (id != dispid_ambient_dlcontrol || !result) return DISP_E_MEMBERNOTFOUND;
    VariantInit(result);
    result->vt = VT_I4;
    result->lVal = ambient_download_control;
    return S_OK;
}

}  // namespace Selvarine::UI
