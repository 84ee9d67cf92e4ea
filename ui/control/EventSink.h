// An IDispatch that receives a connection point's events and hands them to
// the dialog. Counted by references (the source holds one while connected);
// after the dialog's end it takes events and does nothing with them.
#pragma once

#include "ui/bridge/BackPointer.h"

#include <windows.h>
#include <ocidl.h>
#include <oaidl.h>

#include <atomic>

namespace Selvarine::UI {

class CBSDialog;

class EventSink final : public IDispatch {
public:
    using Handler = void (CBSDialog::*)(DISPID, DISPPARAMS*, VARIANT*);
    // With one reference, for its dialog.
    EventSink(CBSDialog* owner, Handler handler) noexcept : m_owner(owner), m_handler(handler) {}
    EventSink(const EventSink&) = delete;
    EventSink& operator=(const EventSink&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO*,
                                     UINT*) override;

    // Connects to the source's connection point for `events` (once).
    [[nodiscard]] HRESULT connect(IUnknown* source, const IID& events) noexcept;
    void disconnect() noexcept;
    // The dialog's end: events from now on reach nobody.
    void detach() noexcept { m_owner.clear(); }

private:
    ~EventSink() = default;

    std::atomic<ULONG> m_references{1};
    BackPointer<CBSDialog> m_owner;
    Handler m_handler;
    IID m_events = IID_NULL;
    ComPtr<IConnectionPoint> m_point;
    DWORD m_cookie = 0;
};

}  // namespace Selvarine::UI
