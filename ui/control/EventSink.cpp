#include "ui/control/EventSink.h"

#include "base/win/Logging.h"
#include "base/win/Result.h"
#include "ui/bridge/ComBoundary.h"
#include "ui/control/BSDialog.h"

namespace Selvarine::UI {

HRESULT EventSink::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || (iid == m_events && m_events != IID_NULL)) {
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG EventSink::Release() {
    const ULONG left = --m_references;
    if (left == 0) delete this;
    return left;
}

HRESULT EventSink::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT EventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO*, UINT*) {
    const ComPtr<CBSDialog> owner = m_owner.get();
    if (!owner) return S_OK;
    return com_boundary([&] {
        (owner.Get()->*m_handler)(id, parameters, result);
        return S_OK;
    });
}

HRESULT EventSink::connect(IUnknown* source, const IID& events) noexcept {
    if (!source) return E_POINTER;
    if (m_point) return E_UNEXPECTED;
    m_events = events;
    ComPtr<IConnectionPointContainer> container;
    RETURN_IF_FAILED(
        source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.GetAddressOf())));
    ComPtr<IConnectionPoint> point;
    RETURN_IF_FAILED(container->FindConnectionPoint(events, point.GetAddressOf()));
    DWORD cookie = 0;
    RETURN_IF_FAILED(point->Advise(static_cast<IDispatch*>(this), &cookie));
    m_point = std::move(point);
    m_cookie = cookie;
    return S_OK;
}

void EventSink::disconnect() noexcept {
    if (!m_point) return;
    const HRESULT undone = m_point->Unadvise(m_cookie);
    if (FAILED(undone))
        Assistant::debug_printf("event sink: Unadvise failed (0x%08lx)", static_cast<unsigned long>(undone));
    m_point.Reset();
    m_cookie = 0;
}

}  // namespace Selvarine::UI
