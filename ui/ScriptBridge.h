// The host side of the script bridge: the host-call message that carries page
// operations to the UI thread, calling a script callback through its "call"
// method, and the work item of an asynchronous page call.
#pragma once

#include "ui/IBSDialog.h"
#include "ui/ThreadParameter.h"

#include <windows.h>
#include <oaidl.h>

namespace Selvarine::UI {

constexpr UINT host_call_message = WM_USER + 1;  // 1025

enum HostCallOp : WPARAM {
    host_call_function = 1,
    host_invoke_callback = 2,
    host_set_variable = 3,
    host_get_variable = 4,
    host_execute_script = 5,
    host_new_object = 6,
};

// Parameter blocks; they live on the sending thread's stack.
struct CallFunctionBlock {
    const wchar_t* name;
    VARIANT* arguments;  // automation order
    UINT count;
    VARIANT* result;  // may be null
};
struct InvokeCallbackBlock {
    IDispatch* function;
    VARIANT* arguments;
    UINT count;
};
struct SetVariableBlock {
    const wchar_t* name;
    const VARIANT* value;
};
struct GetVariableBlock {
    const wchar_t* name;
    VARIANT* value;
};
struct ExecuteScriptBlock {
    const wchar_t* code;
};
struct NewObjectBlock {
    const wchar_t* constructor;
    IDispatch** object;
    IDispatch* callback;
};

// What performs the operations, on the UI thread (the dialog's page).
class ScriptTarget {
public:
    virtual ~ScriptTarget() = default;
    virtual HRESULT call_function(const wchar_t* name, VARIANT* arguments, UINT count, VARIANT* result) = 0;
    virtual HRESULT set_variable(const wchar_t* name, const VARIANT* value) = 0;
    virtual HRESULT get_variable(const wchar_t* name, VARIANT* value) = 0;
    virtual HRESULT execute_script(const wchar_t* code) = 0;
    virtual HRESULT new_object(const wchar_t* constructor, IDispatch** object, IDispatch* callback) = 0;
};

// The window procedure's answer to the host-call message: E_FAIL for a null
// block or an unknown operation.
LRESULT handle_host_call(ScriptTarget& target, WPARAM operation, LPARAM block);

// Runs the operation directly on the UI thread, else sends the host-call
// message to the window and waits for its answer.
HRESULT marshal_host_call(DWORD ui_thread_id, HWND window, ScriptTarget& target, HostCallOp operation, void* block);

// callback.call(callback, arguments...): the callback runs with itself as `this`.
HRESULT InvokeCallback(IDispatch* function, VARIANT* arguments, UINT count);

// Where an asynchronous call runs its command and delivers the result.
class AsyncCallSite {
public:
    virtual ~AsyncCallSite() = default;
    virtual IBSDialog* dialog() = 0;
    virtual CommandHandler command_handler() = 0;
    // Hands the result to the callback on the UI thread (through the host-call message).
    virtual HRESULT deliver(IDispatch* callback, VARIANT* result) = 0;
};

// One asynchronous page call: deep copies of the command and its arguments
// and the callback held with one reference, run later on a worker.
class ExternalAsyncThread : public Model::IThreadParameter {
public:
    ExternalAsyncThread(bool queued, AsyncCallSite* site, const VARIANT* callback, const VARIANT* command,
                        const VARIANT* argument1, const VARIANT* argument2, const VARIANT* argument3,
                        const VARIANT* argument4);
    ~ExternalAsyncThread() override;
    void Run() override;
    bool queued() const { return m_queued; }

private:
    bool m_queued;
    AsyncCallSite* m_site;
    IDispatch* m_callback = nullptr;
    VARIANT m_command, m_argument1, m_argument2, m_argument3, m_argument4;
};

}  // namespace Selvarine::UI
