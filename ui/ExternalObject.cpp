#include "ui/ExternalObject.h"

#include <objbase.h>
#include <oleauto.h>

#include <string>
#include <thread>

namespace Selvarine::UI {
namespace {

struct NamedMethod {
    const wchar_t* name;
    DISPID id;
};
// Names are compared with case, so "getcom" is unknown.
constexpr NamedMethod methods[] = {
    {L"getCom", dispid_getCom},
    {L"callc", dispid_callc},
    {L"asyncallc", dispid_asyncallc},
    {L"asyncalld", dispid_asyncalld},
};

// Parameter i of the call (0 = first), or an empty VARIANT when the page passed fewer.
const VARIANT* parameter(const DISPPARAMS* parameters, UINT i, const VARIANT* empty) {
    if (!parameters || i >= parameters->cArgs) return empty;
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

ULONG ExternalObject::AddRef() { return ++m_references; }
ULONG ExternalObject::Release() { return --m_references; }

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
        for (const auto& method : methods)
            if (i == 0 && std::wstring(names[0]) == method.name) ids[0] = method.id;
        if (ids[i] == DISPID_UNKNOWN) result = DISP_E_UNKNOWNNAME;
    }
    return result;
}

HRESULT ExternalObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                               EXCEPINFO*, UINT*) {
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    VARIANT empty;
    VariantInit(&empty);
    auto p = [&](UINT i) { return parameter(parameters, i, &empty); };
    switch (id) {
    case dispid_getCom: {
        const VARIANT* text = p(0);
        IDispatch* object = text->vt == VT_BSTR && text->bstrVal ? create_com_object(text->bstrVal) : nullptr;
        if (result) {
            VariantInit(result);
            result->vt = VT_DISPATCH;
            result->pdispVal = object;
        } else if (object) {
            object->Release();
        }
        return S_OK;
    }
    case dispid_callc: {
        VARIANT answer;
        VariantInit(&answer);
        if (CommandHandler handler = m_site.command_handler())
            handler(&answer, m_site.dialog(), p(0), p(1), p(2), p(3), p(4));
        if (result) *result = answer;  // handed over to the caller
        else VariantClear(&answer);
        return S_OK;
    }
    case dispid_asyncallc:
        m_queue.enqueue(new ExternalAsyncThread(true, &m_site, p(0), p(1), p(2), p(3), p(4), p(5)));
        return S_OK;
    case dispid_asyncalld: {
        auto* item = new ExternalAsyncThread(false, &m_site, p(0), p(1), p(2), p(3), p(4), p(5));
        // A thread of its own, without COM initialisation.
        std::thread([item] {
            item->Run();
            item->Delete();
        }).detach();
        return S_OK;
    }
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

IDispatch* create_com_object(const wchar_t* text) {
    CLSID clsid{};
    const HRESULT found = text[0] == L'{' ? CLSIDFromString(text, &clsid) : CLSIDFromProgID(text, &clsid);
    if (FAILED(found)) return nullptr;
    IDispatch* object = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(&object))))
        return nullptr;
    return object;
}

}  // namespace Selvarine::UI
