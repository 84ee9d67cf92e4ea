// An IDispatch that receives a connection point's events and hands them to the dialog.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <oaidl.h>

namespace Selvarine::UI {

class CBSDialog;

class EventSink : public IDispatch {
public:
    using Handler = void (CBSDialog::*)(DISPID, DISPPARAMS*, VARIANT*);
    EventSink(CBSDialog& owner, Handler handler) : m_owner(owner), m_handler(handler) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    // A member object whose lifetime is the dialog's.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO*,
                                     UINT*) override;

    // Connects to a connection point of the source; false when it offers none.
    bool connect(IUnknown* source, const IID& events);
    void disconnect();

private:
    CBSDialog& m_owner;
    Handler m_handler;
    IID m_events = IID_NULL;
    IConnectionPoint* m_point = nullptr;
    DWORD m_cookie = 0;
};

}  // namespace Selvarine::UI
