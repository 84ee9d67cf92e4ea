#include "ui/EventSink.h"

#include "ui/BSDialog.h"

namespace Selvarine::UI {

HRESULT EventSink::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == m_events) {
        *out = static_cast<IDispatch*>(this);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT EventSink::GetTypeInfoCount(UINT* count) {
    *count = 0;
    return S_OK;
}

HRESULT EventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO*, UINT*) {
    (m_owner.*m_handler)(id, parameters, result);
    return S_OK;
}

bool EventSink::connect(IUnknown* source, const IID& events) {
    m_events = events;
    IConnectionPointContainer* container = nullptr;
    if (FAILED(source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))))
        return false;
    HRESULT hr = container->FindConnectionPoint(events, &m_point);
    container->Release();
    if (FAILED(hr)) return false;
    return SUCCEEDED(m_point->Advise(static_cast<IDispatch*>(this), &m_cookie));
}

void EventSink::disconnect() {
    if (m_point) {
        m_point->Unadvise(m_cookie);
        m_point->Release();
        m_point = nullptr;
    }
}

}  // namespace Selvarine::UI
