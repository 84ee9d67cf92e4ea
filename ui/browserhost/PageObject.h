// A function or object of the page, as the browser host holds it: calling its
// "call" method calls it in the page. It holds a reference on its host, so a
// command may keep it after the host's end; its calls then fail with E_ABORT.
// It belongs to the page that named it: once another page has replaced that
// one its calls fail, and its end lets that page forget the object.
#pragma once

#include "base/win/ComTypes.h"

#include <windows.h>
#include <oaidl.h>

#include <atomic>
#include <cstdint>

namespace Selvarine::UI {

class BrowserHost;

// {d3c1b0e2-5a7f-4c1e-9b8a-2f6e4d1c7a90}: identifies our own page-object proxies.
extern const IID IID_PageObject;

class PageObject final : public IDispatch {
public:
    // With one reference, for whoever asked for it.
    PageObject(BrowserHost* host, std::int64_t ref, std::uint64_t page) noexcept;
    PageObject(const PageObject&) = delete;
    PageObject& operator=(const PageObject&) = delete;
    std::int64_t ref() const { return m_ref; }
    std::uint64_t page() const { return m_page; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                                     EXCEPINFO*, UINT*) override;

private:
    ~PageObject();

    ComPtr<BrowserHost> m_host;
    std::int64_t m_ref;
    std::uint64_t m_page;
    std::atomic<ULONG> m_references{1};
};

}  // namespace Selvarine::UI
