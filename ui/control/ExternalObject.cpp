#include "ui/control/ExternalObject.h"

#include "base/win/Result.h"
#include "ui/bridge/ComBoundary.h"

#include <objbase.h>
#include <oleauto.h>

#include <cwchar>
#include <memory>

namespace Selvarine::UI {
namespace {

struct NamedMethod {
    const wchar_t* name;
    DISPID id;
};
constexpr NamedMethod methods[] = {
    {L"getCom", dispid_getCom},
    {L"callc", dispid_callc},
    {L"asyncallc", dispid_asyncallc},
    {L"asyncalld", dispid_asyncalld},
};

// Parameter i of the call (0 = first), or an empty VARIANT when the page passed fewer.
const VARIANT* parameter(const DISPPARAMS* parameters, UINT i, const VARIANT* empty) {
    if (!parameters || !parameters->rgvarg || i >= parameters->cArgs) return empty;
    return &parameters->rgvarg[parameters->cArgs - 1 - i];
}

}  // namespace

HRESULT ExternalObject::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG ExternalObject::Release() {
    const ULONG left = --m_references;
    if (left == 0) delete this;
    return left;
}

HRESULT ExternalObject::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT ExternalObject::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info) *info = nullptr;
    return E_NOTIMPL;
}

HRESULT ExternalObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    HRESULT result = S_OK;
    for (UINT i = 0; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
        // Only the method's own name is known; none of its parameters have names.
        if (i == 0 && names[0])
            for (const auto& method : methods)
                if (std::wcscmp(names[0], method.name) == 0) ids[0] = method.id;
        if (ids[i] == DISPID_UNKNOWN) result = DISP_E_UNKNOWNNAME;
    }
    return result;
}

HRESULT ExternalObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO*,
                               UINT*) {
    return com_boundary([&]() -> HRESULT {
        if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
        if (id < dispid_getCom || id > dispid_asyncalld) return DISP_E_MEMBERNOTFOUND;
        const ComPtr<AsyncCallSite> site = m_site.get();
        if (!site) return dialog_ended;
        const Variant empty;
        auto p = [&](UINT i) { return parameter(parameters, i, empty.get()); };
        switch (id) {
        case dispid_getCom: {
            // Any failure gives the page a null object.
            const VARIANT* text = p(0);
            ComPtr<IDispatch> object;
            if (text->vt == VT_BSTR && text->bstrVal && FAILED(create_com_object(text->bstrVal, &object)))
                object.Reset();
            if (result) {
                VariantInit(result);
                result->vt = VT_DISPATCH;
                result->pdispVal = object.Detach();
            }
            return S_OK;
        }
        case dispid_callc: {
            Variant answer;
            if (CommandHandler handler = site->command_handler())
                handler(answer.get(), site->dialog(), p(0), p(1), p(2), p(3), p(4));
            if (result) answer.detach(result);  // handed over to the caller
            return S_OK;
        }
        case dispid_asyncallc:
        case dispid_asyncalld: {
            const bool queued = id == dispid_asyncallc;
            std::unique_ptr<ExternalAsyncThread> item;
            RETURN_IF_FAILED(
                ExternalAsyncThread::create(queued, site.Get(), p(0), p(1), p(2), p(3), p(4), p(5), &item));
            return queued ? run_in_queue(*m_queue, std::move(item)) : run_on_own_thread(std::move(item));
        }
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    });
}

HRESULT create_com_object(const wchar_t* text, IDispatch** object) noexcept {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!text) return E_INVALIDARG;
    CLSID clsid{};
    RETURN_IF_FAILED(text[0] == L'{' ? CLSIDFromString(text, &clsid) : CLSIDFromProgID(text, &clsid));
    return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(object));
}

}  // namespace Selvarine::UI
