// What both page hosts share: the page operations of IBSDialog, carried to the
// UI thread by the host-call message when called from another thread, and the
// delivery of an asynchronous call's result to its callback.
#pragma once

#include "ui/IBSDialog.h"
#include "ui/ScriptBridge.h"

namespace Selvarine::UI {

class BridgedDialog : public IBSDialog, public ScriptTarget, public AsyncCallSite {
public:
    HRESULT CallScriptFunction(const wchar_t* name, VARIANT* arguments, UINT count, VARIANT* result) override {
        CallFunctionBlock block{name, arguments, count, result};
        return marshal(host_call_function, &block);
    }
    HRESULT SetScriptVariable(const wchar_t* name, const VARIANT* value) override {
        SetVariableBlock block{name, value};
        return marshal(host_set_variable, &block);
    }
    HRESULT GetScriptVariable(const wchar_t* name, VARIANT* value) override {
        GetVariableBlock block{name, value};
        return marshal(host_get_variable, &block);
    }
    HRESULT ExecScript(const wchar_t* code) override {
        ExecuteScriptBlock block{code};
        return marshal(host_execute_script, &block);
    }
    HRESULT NewScriptObject(const wchar_t* constructor, IDispatch** object, IDispatch* callback) override {
        NewObjectBlock block{constructor, object, callback};
        return marshal(host_new_object, &block);
    }

    IBSDialog* dialog() override { return this; }
    HRESULT deliver(IDispatch* callback, VARIANT* result) override {
        VARIANT arguments[1];
        arguments[0] = *result;  // shallow: the caller owns it
        InvokeCallbackBlock block{callback, arguments, 1};
        return marshal(host_invoke_callback, &block);
    }

protected:
    // The thread that runs the window (set when the window is made).
    DWORD m_ui_thread = 0;

    HRESULT marshal(HostCallOp operation, void* block) {
        return marshal_host_call(m_ui_thread, GetHwnd(), *this, operation, block);
    }
};

}  // namespace Selvarine::UI
