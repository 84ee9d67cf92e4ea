// The dialog's script operations on its document, on the UI thread.
#include "ui/control/BSDialog.h"

#include "base/win/Logging.h"
#include "base/win/Result.h"
#include "ui/bridge/ScriptBridge.h"

#include <dispex.h>
#include <oleauto.h>

namespace Selvarine::UI {
namespace {

// Interface id the import libraries of this tool chain lack.
const IID iid_dispatch_ex = {0xa6ef9860, 0xc720, 0x11d0, {0x93, 0x37, 0x00, 0xa0, 0xc9, 0x0d, 0xca, 0xa9}};

}  // namespace

HRESULT CBSDialog::lookup(const wchar_t* name, LCID locale, ComPtr<IDispatch>& script, DISPID* id) {
    script.Reset();
    if (!m_document) return E_POINTER;
    RETURN_IF_FAILED(m_document->get_Script(script.GetAddressOf()));
    if (!script) return E_POINTER;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name ? name : L"")};
    const HRESULT found = script->GetIDsOfNames(IID_NULL, names, 1, locale, id);
    if (FAILED(found)) script.Reset();
    return found;
}

HRESULT CBSDialog::call_function(const wchar_t* name, VARIANT* arguments, UINT count, VARIANT* result) {
    ComPtr<IDispatch> script;
    DISPID id = DISPID_UNKNOWN;
    RETURN_IF_FAILED(lookup(name, LOCALE_SYSTEM_DEFAULT, script, &id));
    DISPPARAMS parameters{arguments, nullptr, count, 0};
    return script->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters, result, nullptr, nullptr);
}

HRESULT CBSDialog::set_variable(const wchar_t* name, const VARIANT* value) {
    if (!value) return E_POINTER;
    ComPtr<IDispatch> script;
    DISPID id = DISPID_UNKNOWN;
    RETURN_IF_FAILED(lookup(name, LOCALE_SYSTEM_DEFAULT, script, &id));
    Variant copy;
    RETURN_IF_FAILED(copy.copy_from(*value));
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS parameters{copy.get(), &named, 1, 1};
    return script->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &parameters, nullptr, nullptr,
                          nullptr);
}

HRESULT CBSDialog::get_variable(const wchar_t* name, VARIANT* value) {
    ComPtr<IDispatch> script;
    DISPID id = DISPID_UNKNOWN;
    RETURN_IF_FAILED(lookup(name, LOCALE_SYSTEM_DEFAULT, script, &id));
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return script->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value, nullptr, nullptr);
}

HRESULT CBSDialog::execute_script(const wchar_t* code) {
    if (!m_document) return E_POINTER;
    ComPtr<IHTMLWindow2> window;
    RETURN_IF_FAILED(m_document->get_parentWindow(window.GetAddressOf()));
    if (!window) return E_POINTER;
    const Bstr text(code ? code : L"");
    const Bstr language(L"javascript");
    if (!text || !language) return E_OUTOFMEMORY;
    Variant result;
    return window->execScript(text.get(), language.get(), result.get());
}

HRESULT CBSDialog::new_object(const wchar_t* constructor, IDispatch** object, IDispatch* callback) {
    if (object) *object = nullptr;
    ComPtr<IDispatch> script;
    DISPID id = DISPID_UNKNOWN;
    RETURN_IF_FAILED(lookup(constructor, LOCALE_USER_DEFAULT, script, &id));
    Variant function;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    RETURN_IF_FAILED(script->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, function.put(),
                                    nullptr, nullptr));
    if (function.type() != VT_DISPATCH || !function->pdispVal) return DISP_E_TYPEMISMATCH;
    ComPtr<IDispatchEx> maker;
    if (FAILED(function->pdispVal->QueryInterface(iid_dispatch_ex, reinterpret_cast<void**>(maker.GetAddressOf()))) ||
        !maker)
        return E_NOINTERFACE;
    Variant made;
    RETURN_IF_FAILED(
        maker->InvokeEx(DISPID_VALUE, LOCALE_USER_DEFAULT, DISPATCH_CONSTRUCT, &none, made.put(), nullptr, nullptr));
    if (made.type() != VT_DISPATCH || !made->pdispVal) return DISP_E_TYPEMISMATCH;
    ComPtr<IDispatchEx> dynamic;
    if (FAILED(made->pdispVal->QueryInterface(iid_dispatch_ex, reinterpret_cast<void**>(dynamic.GetAddressOf()))) ||
        !dynamic)
        return E_NOINTERFACE;
    if (object) {
        *object = made->pdispVal;
        (*object)->AddRef();
    }
    if (callback) {
        const HRESULT called = InvokeCallback(callback, made.get(), 1);
        if (FAILED(called))
            Assistant::debug_printf("dialog: the new object's callback failed (0x%08lx)",
                                    static_cast<unsigned long>(called));
    }
    return S_OK;
}

}  // namespace Selvarine::UI
