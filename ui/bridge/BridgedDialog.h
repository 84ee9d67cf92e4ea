// What both page hosts share: a dialog object counted by references, the
// page operations of IBSDialog, carried to the UI thread through the dialog's
// gate when called from another thread, and the delivery of an asynchronous
// call's result to its callback.
//
// Lifetime: the creator's reference ends with destroy_bs_dialog, which closes
// the dialog (its window goes, waiting and later page calls fail with
// E_ABORT) and lets go; asynchronous calls, page-object proxies and the
// window's own message handling hold references of their own, so the object
// is freed, on whichever thread, when the last of them goes.
#pragma once

#include "ui/bridge/HostCallGate.h"
#include "ui/bridge/IBSDialog.h"
#include "ui/bridge/ScriptBridge.h"

#include <atomic>
#include <cstddef>

namespace Selvarine::UI {

class BridgedDialog : public IBSDialog, public ScriptTarget, public AsyncCallSite {
public:
    BridgedDialog() noexcept;
    ~BridgedDialog() override;
    BridgedDialog(const BridgedDialog&) = delete;
    BridgedDialog& operator=(const BridgedDialog&) = delete;

    ULONG AddRef() noexcept override { return ++m_references; }
    ULONG Release() noexcept override;

    // The dialog's end for its owner, on the UI thread: the window goes and
    // every page call from then on fails with E_ABORT. Does not wait for any
    // other thread. Ending twice is harmless.
    virtual void close() noexcept = 0;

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
        InvokeCallbackBlock block{callback, result, 1};
        return marshal(host_invoke_callback, &block);
    }

protected:
    // The window procedure's answer to the host-call message.
    LRESULT answer_host_call(WPARAM operation) noexcept {
        if (operation != host_run_waiting) return E_FAIL;
        m_gate.run_waiting();
        return S_OK;
    }

    HostCallGate m_gate;

private:
    [[nodiscard]] HRESULT marshal(HostCallOp operation, void* block) noexcept {
        return marshal_host_call(m_gate, *this, operation, block);
    }

    std::atomic<ULONG> m_references{1};  // the creator's
};

// Dialog objects of both hosts that exist (made and not yet freed): tests
// prove with it that a dialog is freed when its last reference goes.
std::size_t dialog_objects_alive() noexcept;

}  // namespace Selvarine::UI
