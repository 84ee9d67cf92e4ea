// The page's external object: "getCom", "callc", "asyncallc", "asyncalld".
#pragma once

#include "ui/AsyncCallQueue.h"
#include "ui/ScriptBridge.h"

#include <oaidl.h>

#include <atomic>

namespace Selvarine::UI {

enum ExternalDispId : DISPID {
    dispid_getCom = 1,
    dispid_callc = 2,
    dispid_asyncallc = 3,
    dispid_asyncalld = 4,
};

class ExternalObject : public IDispatch {
public:
    ExternalObject(AsyncCallSite& site, AsyncCallQueue& queue) : m_site(site), m_queue(queue) {}
    virtual ~ExternalObject() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                                     EXCEPINFO*, UINT*) override;

private:
    AsyncCallSite& m_site;
    AsyncCallQueue& m_queue;
    std::atomic<ULONG> m_references{1};  // owned by its dialog; COM references come and go on top
};

// "getCom": a new object by class id ("{...}") or program id, as IDispatch; null on any failure.
IDispatch* create_com_object(const wchar_t* text);

}  // namespace Selvarine::UI
