// The host side of the script bridge: the host-call message that wakes the UI
// thread for the page operations other threads ask for, calling a script
// callback through its "call" method, and the work item of an asynchronous
// page call.
#pragma once

#include "base/win/ComTypes.h"
#include "ui/bridge/AsyncCallQueue.h"
#include "ui/bridge/IBSDialog.h"
#include "ui/bridge/ThreadParameter.h"

#include <windows.h>
#include <oaidl.h>

#include <functional>
#include <memory>

namespace Selvarine::UI {

class HostCallGate;

// Posted to a dialog's window with host_run_waiting: the UI thread runs the
// calls waiting in the dialog's gate (ui/bridge/HostCallGate.h). The window refuses
// any other operation with E_FAIL; it never reads a block from a message.
constexpr UINT host_call_message = WM_USER + 1;  // 1025
// Posted to a dialog's window by the program itself when a second start asks
// for the assistant: the window comes to the front (the browser host opens its
// page again, with a new launch address).
constexpr UINT bring_forward_message = WM_USER + 2;  // 1026

// What every call that reaches a dialog after its end answers.
constexpr HRESULT dialog_ended = E_ABORT;

enum HostCallOp : WPARAM {
    host_call_function = 1,
    host_invoke_callback = 2,
    host_set_variable = 3,
    host_get_variable = 4,
    host_execute_script = 5,
    host_new_object = 6,
    host_run_waiting = 7,
};

// Parameter blocks; they live on the calling thread's stack.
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
    [[nodiscard]] virtual HRESULT call_function(const wchar_t* name, VARIANT* arguments, UINT count,
                                                VARIANT* result) = 0;
    [[nodiscard]] virtual HRESULT set_variable(const wchar_t* name, const VARIANT* value) = 0;
    [[nodiscard]] virtual HRESULT get_variable(const wchar_t* name, VARIANT* value) = 0;
    [[nodiscard]] virtual HRESULT execute_script(const wchar_t* code) = 0;
    [[nodiscard]] virtual HRESULT new_object(const wchar_t* constructor, IDispatch** object, IDispatch* callback) = 0;
};

// Performs one operation on the target, on the UI thread: E_FAIL for a null
// block or an unknown operation; the target's exceptions become results.
[[nodiscard]] HRESULT handle_host_call(ScriptTarget& target, WPARAM operation, void* block) noexcept;

// Performs the operation through the gate: directly on the UI thread, else
// carried there; E_ABORT once the gate has closed.
[[nodiscard]] HRESULT marshal_host_call(HostCallGate& gate, ScriptTarget& target, HostCallOp operation,
                                        void* block) noexcept;

// callback.call(callback, arguments...): the callback runs with itself as `this`.
[[nodiscard]] HRESULT InvokeCallback(IDispatch* function, VARIANT* arguments, UINT count) noexcept;

// Where an asynchronous call runs its command and delivers the result.
// Counted: an asynchronous call holds its site until it has delivered.
class AsyncCallSite : public IUnknown {
public:
    virtual IBSDialog* dialog() = 0;
    virtual CommandHandler command_handler() = 0;
    // Hands the result to the callback on the UI thread.
    [[nodiscard]] virtual HRESULT deliver(IDispatch* callback, VARIANT* result) = 0;
};

// One asynchronous page call: deep copies of the command and its arguments
// (the page's values are gone by the time the worker runs), a reference on
// the callback when it is a function, and one on the site.
class ExternalAsyncThread : public Model::IThreadParameter {
public:
    [[nodiscard]] static HRESULT create(bool queued, AsyncCallSite* site, const VARIANT* callback,
                                        const VARIANT* command, const VARIANT* argument1, const VARIANT* argument2,
                                        const VARIANT* argument3, const VARIANT* argument4,
                                        std::unique_ptr<ExternalAsyncThread>* item) noexcept;
    // Runs the command and delivers its result; never throws.
    void Run() noexcept override;
    bool queued() const { return m_queued; }

private:
    ExternalAsyncThread(bool queued, AsyncCallSite* site) noexcept : m_queued(queued), m_site(site) {}

    bool m_queued;
    ComPtr<AsyncCallSite> m_site;
    ComPtr<IDispatch> m_callback;
    Variant m_command;
    Variant m_arguments[4];
};

// asyncallc: the call joins the dialog's queue.
[[nodiscard]] HRESULT run_in_queue(AsyncCallQueue& queue, std::unique_ptr<ExternalAsyncThread> item) noexcept;
// asyncalld: the call gets a thread of its own, without COM initialisation.
[[nodiscard]] HRESULT run_on_own_thread(std::unique_ptr<ExternalAsyncThread> item) noexcept;

// The worker scope of both dialogs' call queues: each worker runs its calls in
// a single-threaded apartment of its own (without one when COM refuses it).
void run_in_com_apartment(const std::function<void()>& run);

}  // namespace Selvarine::UI

// {4f7b230f-5d62-4f2b-8c00-228ff9cc0faa}
__CRT_UUID_DECL(Selvarine::UI::AsyncCallSite, 0x4f7b230f, 0x5d62, 0x4f2b, 0x8c, 0x00, 0x22, 0x8f, 0xf9, 0xcc, 0x0f,
                0xaa)
