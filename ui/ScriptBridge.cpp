#include "ui/ScriptBridge.h"

#include <oleauto.h>

#include <initializer_list>

namespace Selvarine::UI {

LRESULT handle_host_call(ScriptTarget& target, WPARAM operation, LPARAM block) {
    if (!block) return E_FAIL;
    switch (operation) {
    case host_call_function: {
        auto* b = reinterpret_cast<CallFunctionBlock*>(block);
        return target.call_function(b->name, b->arguments, b->count, b->result);
    }
    case host_invoke_callback: {
        auto* b = reinterpret_cast<InvokeCallbackBlock*>(block);
        return InvokeCallback(b->function, b->arguments, b->count);
    }
    case host_set_variable: {
        auto* b = reinterpret_cast<SetVariableBlock*>(block);
        return target.set_variable(b->name, b->value);
    }
    case host_get_variable: {
        auto* b = reinterpret_cast<GetVariableBlock*>(block);
        return target.get_variable(b->name, b->value);
    }
    case host_execute_script:
        return target.execute_script(reinterpret_cast<ExecuteScriptBlock*>(block)->code);
    case host_new_object: {
        auto* b = reinterpret_cast<NewObjectBlock*>(block);
        return target.new_object(b->constructor, b->object, b->callback);
    }
    default:
        return E_FAIL;
    }
}

HRESULT marshal_host_call(DWORD ui_thread_id, HWND window, ScriptTarget& target, HostCallOp operation, void* block) {
    if (GetCurrentThreadId() == ui_thread_id)
        return static_cast<HRESULT>(handle_host_call(target, operation, reinterpret_cast<LPARAM>(block)));
    if (!window) return E_FAIL;
    return static_cast<HRESULT>(SendMessageW(window, host_call_message, operation, reinterpret_cast<LPARAM>(block)));
}

HRESULT InvokeCallback(IDispatch* function, VARIANT* arguments, UINT count) {
    if (!function) return E_POINTER;
    OLECHAR name[] = L"call";
    LPOLESTR names[] = {name};
    DISPID call = DISPID_UNKNOWN;
    HRESULT hr = function->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &call);
    if (FAILED(hr)) return hr;
    // Automation order: the callback itself is the last element, call's first parameter (this).
    VARIANT* all = new VARIANT[count + 1];
    for (UINT i = 0; i < count; ++i) all[i] = arguments[i];  // shallow: the caller owns them
    VariantInit(&all[count]);
    all[count].vt = VT_DISPATCH;
    all[count].pdispVal = function;
    DISPPARAMS parameters{all, nullptr, count + 1, 0};
    hr = function->Invoke(call, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters, nullptr, nullptr,
                          nullptr);
    delete[] all;
    return hr;
}

ExternalAsyncThread::ExternalAsyncThread(bool queued, AsyncCallSite* site, const VARIANT* callback,
                                         const VARIANT* command, const VARIANT* argument1, const VARIANT* argument2,
                                         const VARIANT* argument3, const VARIANT* argument4)
    : m_queued(queued), m_site(site) {
    if (callback && callback->vt == VT_DISPATCH && callback->pdispVal) {
        m_callback = callback->pdispVal;
        m_callback->AddRef();
    }
    VARIANT* copies[] = {&m_command, &m_argument1, &m_argument2, &m_argument3, &m_argument4};
    const VARIANT* sources[] = {command, argument1, argument2, argument3, argument4};
    for (int i = 0; i < 5; ++i) {
        VariantInit(copies[i]);
        // A deep copy: the page's values are gone by the time the worker runs.
        if (sources[i]) VariantCopyInd(copies[i], const_cast<VARIANT*>(sources[i]));
    }
}

ExternalAsyncThread::~ExternalAsyncThread() {
    if (m_callback) m_callback->Release();
    for (VARIANT* v : {&m_command, &m_argument1, &m_argument2, &m_argument3, &m_argument4}) VariantClear(v);
}

void ExternalAsyncThread::Run() {
    VARIANT result;
    VariantInit(&result);
    if (CommandHandler handler = m_site->command_handler())
        handler(&result, m_site->dialog(), &m_command, &m_argument1, &m_argument2, &m_argument3, &m_argument4);
    if (m_callback) m_site->deliver(m_callback, &result);
    VariantClear(&result);
}

}  // namespace Selvarine::UI
