// The dialog's script operations on its document, on the UI thread.
#include "ui/BSDialog.h"

#include "ui/ScriptBridge.h"

#include <dispex.h>
#include <oleauto.h>

namespace Selvarine::UI {
namespace {

// Interface id the import libraries of this tool chain lack.
const IID iid_dispatch_ex = {0xa6ef9860, 0xc720, 0x11d0, {0x93, 0x37, 0x00, 0xa0, 0xc9, 0x0d, 0xca, 0xa9}};

}  // namespace
HRESULT CBSDialog::call_function(const wchar_t* name, VARIANT* arguments, UINT count, VARIANT* result) {
    IDispatch* script = nullptr;
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = lookup(name, LOCALE_SYSTEM_DEFAULT, &script, &id);
    if (FAILED(hr)) return hr;
    DISPPARAMS parameters{arguments, nullptr, count, 0};
    hr = script->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters, result, nullptr, nullptr);
    script->Release();
    return hr;
}

HRESULT CBSDialog::set_variable(const wchar_t* name, const VARIANT* value) {
    IDispatch* script = nullptr;
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = lookup(name, LOCALE_SYSTEM_DEFAULT, &script, &id);
    if (FAILED(hr)) return hr;
    VARIANT copy = *value;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS parameters{&copy, &named, 1, 1};
    hr =
        script->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &parameters, nullptr, nullptr, nullptr);
    script->Release();
    return hr;
}

HRESULT CBSDialog::get_variable(const wchar_t* name, VARIANT* value) {
    IDispatch* script = nullptr;
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = lookup(name, LOCALE_SYSTEM_DEFAULT, &script, &id);
    if (FAILED(hr)) return hr;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    hr = script->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value, nullptr, nullptr);
    script->Release();
    return hr;
}

HRESULT CBSDialog::execute_script(const wchar_t* code) {
    if (!m_document) return E_POINTER;
    IHTMLWindow2* window = nullptr;
    HRESULT hr = m_document->get_parentWindow(&window);
    if (FAILED(hr) || !window) return FAILED(hr) ? hr : E_POINTER;
    BSTR text = SysAllocString(code ? code : L"");
    BSTR language = SysAllocString(L"javascript");
    VARIANT result;
    VariantInit(&result);
    hr = window->execScript(text, language, &result);
    VariantClear(&result);
    SysFreeString(text);
    SysFreeString(language);
    window->Release();
    return hr;
}

HRESULT CBSDialog::new_object(const wchar_t* constructor, IDispatch** object, IDispatch* callback) {
    IDispatch* script = nullptr;
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = lookup(constructor, LOCALE_USER_DEFAULT, &script, &id);
    if (FAILED(hr)) return hr;
    VARIANT function;
    VariantInit(&function);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    hr = script->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &function, nullptr, nullptr);
    script->Release();
    if (FAILED(hr)) return hr;
    if (function.vt != VT_DISPATCH || !function.pdispVal) {
        VariantClear(&function);
        return DISP_E_TYPEMISMATCH;
    }
    IDispatchEx* maker = nullptr;
    hr = function.pdispVal->QueryInterface(iid_dispatch_ex, reinterpret_cast<void**>(&maker));
    VariantClear(&function);
    if (FAILED(hr) || !maker) return E_NOINTERFACE;
    VARIANT made;
    VariantInit(&made);
    hr = maker->InvokeEx(DISPID_VALUE, LOCALE_USER_DEFAULT, DISPATCH_CONSTRUCT, &none, &made, nullptr, nullptr);
    maker->Release();
    if (FAILED(hr)) return hr;
    if (made.vt != VT_DISPATCH || !made.pdispVal) {
        VariantClear(&made);
        return DISP_E_TYPEMISMATCH;
    }
    IDispatchEx* dynamic = nullptr;
    if (FAILED(made.pdispVal->QueryInterface(iid_dispatch_ex, reinterpret_cast<void**>(&dynamic))) || !dynamic) {
        VariantClear(&made);
        return E_NOINTERFACE;
    }
    dynamic->Release();
    if (object) {
        *object = made.pdispVal;
        (*object)->AddRef();
    }
    if (callback) InvokeCallback(callback, &made, 1);
    VariantClear(&made);
    return S_OK;
}

HRESULT CBSDialog::lookup(const wchar_t* name, LCID locale, IDispatch** script, DISPID* id) {
    if (!m_document) return E_POINTER;
    HRESULT hr = m_document->get_Script(script);
    if (FAILED(hr) || !*script) return FAILED(hr) ? hr : E_POINTER;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name ? name : L"")};
    hr = (*script)->GetIDsOfNames(IID_NULL, names, 1, locale, id);
    if (FAILED(hr)) {
        (*script)->Release();
        *script = nullptr;
    }
    return hr;
}

}  // namespace Selvarine::UI
