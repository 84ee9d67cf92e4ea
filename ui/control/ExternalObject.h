// The page's external object: "getCom", "callc", "asyncallc", "asyncalld".
// Counted by references: the page may keep it after its dialog has ended;
// from then on every call answers E_ABORT and runs nothing.
#pragma once

#include "ui/bridge/AsyncCallQueue.h"
#include "ui/bridge/BackPointer.h"
#include "ui/bridge/ScriptBridge.h"

#include <oaidl.h>

#include <atomic>

namespace Selvarine::UI {

enum ExternalDispId : DISPID {
    dispid_getCom = 1,
    dispid_callc = 2,
    dispid_asyncallc = 3,
    dispid_asyncalld = 4,
};

class ExternalObject final : public IDispatch {
public:
    // With one reference, for its dialog. The queue is the site's owner's and
    // is used only while the site is held.
    ExternalObject(AsyncCallSite* site, AsyncCallQueue* queue) noexcept : m_site(site), m_queue(queue) {}
    ExternalObject(const ExternalObject&) = delete;
    ExternalObject& operator=(const ExternalObject&) = delete;

    // The dialog's end: later calls answer E_ABORT.
    void detach() noexcept { m_site.clear(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                                     EXCEPINFO*, UINT*) override;

private:
    ~ExternalObject() = default;

    std::atomic<ULONG> m_references{1};
    BackPointer<AsyncCallSite> m_site;
    AsyncCallQueue* m_queue;
};

// "getCom": a new object by class id ("{...}") or program id, as IDispatch.
[[nodiscard]] HRESULT create_com_object(const wchar_t* text, IDispatch** object) noexcept;

}  // namespace Selvarine::UI
