#include "ui/browserhost/PageObject.h"

#include "ui/browserhost/BrowserHost.h"

#include <cwchar>

namespace Selvarine::UI {

const IID IID_PageObject = {0xd3c1b0e2, 0x5a7f, 0x4c1e, {0x9b, 0x8a, 0x2f, 0x6e, 0x4d, 0x1c, 0x7a, 0x90}};

PageObject::PageObject(BrowserHost* host, std::int64_t ref, std::uint64_t page) noexcept
    : m_host(host), m_ref(ref), m_page(page) {}

// Out of line: the host's reference goes where BrowserHost is complete.
PageObject::~PageObject() { m_host->release_page_object(m_ref, m_page); }

HRESULT PageObject::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_PageObject) {
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG PageObject::Release() {
    const ULONG left = --m_references;
    if (left == 0) delete this;
    return left;
}

HRESULT PageObject::GetTypeInfoCount(UINT* count) {
    if (count) *count = 0;
    return S_OK;
}

HRESULT PageObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (count == 1 && names && names[0] && ids && std::wcscmp(names[0], L"call") == 0) {
        ids[0] = 1;
        return S_OK;
    }
    if (ids)
        for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

HRESULT PageObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO*,
                           UINT*) {
    if (id != 1 || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    return m_host->call_page_object(m_ref, m_page, parameters, result);
}

}  // namespace Selvarine::UI
