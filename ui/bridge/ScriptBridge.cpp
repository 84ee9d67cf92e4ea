#include "ui/bridge/ScriptBridge.h"

#include "base/win/ComScope.h"
#include "base/win/Logging.h"
#include "base/win/Result.h"
#include "ui/bridge/ComBoundary.h"
#include "ui/bridge/HostCallGate.h"

#include <oleauto.h>

#include <thread>
#include <type_traits>

namespace Selvarine::UI {
namespace {

// A row of Variants is a row of VARIANTs, as Invoke takes its arguments.
static_assert(sizeof(Variant) == sizeof(VARIANT) && std::is_standard_layout_v<Variant>);

}  // namespace

void run_in_com_apartment(const std::function<void()>& run) {
    const ComScope com;
    if (!com.started())
        Assistant::debug_printf("call queue: COM initialisation failed (0x%08lx)",
                                static_cast<unsigned long>(com.result()));
    run();
}

HRESULT handle_host_call(ScriptTarget& target, WPARAM operation, void* block) noexcept {
    if (!block) return E_FAIL;
    return com_boundary([&]() -> HRESULT {
        switch (operation) {
        case host_call_function: {
            auto* b = static_cast<CallFunctionBlock*>(block);
            return target.call_function(b->name, b->arguments, b->count, b->result);
        }
        case host_invoke_callback: {
            auto* b = static_cast<InvokeCallbackBlock*>(block);
            return InvokeCallback(b->function, b->arguments, b->count);
        }
        case host_set_variable: {
            auto* b = static_cast<SetVariableBlock*>(block);
            return target.set_variable(b->name, b->value);
        }
        case host_get_variable: {
            auto* b = static_cast<GetVariableBlock*>(block);
            return target.get_variable(b->name, b->value);
        }
        case host_execute_script:
            return target.execute_script(static_cast<ExecuteScriptBlock*>(block)->code);
        case host_new_object: {
            auto* b = static_cast<NewObjectBlock*>(block);
            return target.new_object(b->constructor, b->object, b->callback);
        }
        default:
            return E_FAIL;
        }
    });
}

HRESULT marshal_host_call(HostCallGate& gate, ScriptTarget& target, HostCallOp operation, void* block) noexcept {
    return gate.call([&] { return handle_host_call(target, operation, block); });
}

HRESULT InvokeCallback(IDispatch* function, VARIANT* arguments, UINT count) noexcept {
    if (!function) return E_POINTER;
    if (count > 0 && !arguments) return E_INVALIDARG;
    return com_boundary([&]() -> HRESULT {
        OLECHAR name[] = L"call";
        LPOLESTR names[] = {name};
        DISPID call = DISPID_UNKNOWN;
        RETURN_IF_FAILED(function->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &call));
        // Automation order: the callback itself is the last element, call's first parameter (this).
        VariantArray all(count + 1);
        for (UINT i = 0; i < count; ++i) RETURN_IF_FAILED(all[i].copy_from(arguments[i]));
        VARIANT* self = all[count].get();
        self->vt = VT_DISPATCH;
        self->pdispVal = function;
        function->AddRef();
        DISPPARAMS parameters{all.front().get(), nullptr, count + 1, 0};
        return function->Invoke(call, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters, nullptr, nullptr,
                                nullptr);
    });
}

HRESULT ExternalAsyncThread::create(bool queued, AsyncCallSite* site, const VARIANT* callback, const VARIANT* command,
                                    const VARIANT* argument1, const VARIANT* argument2, const VARIANT* argument3,
                                    const VARIANT* argument4, std::unique_ptr<ExternalAsyncThread>* item) noexcept {
    if (!item) return E_POINTER;
    item->reset();
    if (!site) return E_INVALIDARG;
    std::unique_ptr<ExternalAsyncThread> made(new (std::nothrow) ExternalAsyncThread(queued, site));
    if (!made) return E_OUTOFMEMORY;
    if (callback && callback->vt == VT_DISPATCH && callback->pdispVal) made->m_callback = callback->pdispVal;
    Variant* copies[] = {&made->m_command, &made->m_arguments[0], &made->m_arguments[1], &made->m_arguments[2],
                         &made->m_arguments[3]};
    const VARIANT* sources[] = {command, argument1, argument2, argument3, argument4};
    for (int i = 0; i < 5; ++i)
        if (sources[i]) RETURN_IF_FAILED(copies[i]->copy_from(*sources[i]));
    *item = std::move(made);
    return S_OK;
}

void ExternalAsyncThread::Run() noexcept {
    const HRESULT ran = com_boundary([this]() -> HRESULT {
        Variant result;
        if (CommandHandler handler = m_site->command_handler())
            handler(result.get(), m_site->dialog(), m_command.get(), m_arguments[0].get(), m_arguments[1].get(),
                    m_arguments[2].get(), m_arguments[3].get());
        if (!m_callback) return S_OK;
        return m_site->deliver(m_callback.Get(), result.get());
    });
    if (FAILED(ran))
        Assistant::debug_printf("asynchronous call: no result for the page (0x%08lx)", static_cast<unsigned long>(ran));
}

HRESULT run_in_queue(AsyncCallQueue& queue, std::unique_ptr<ExternalAsyncThread> item) noexcept {
    if (!item) return E_POINTER;
    return queue.enqueue(item.release()) ? S_OK : E_OUTOFMEMORY;
}

HRESULT run_on_own_thread(std::unique_ptr<ExternalAsyncThread> item) noexcept {
    if (!item) return E_POINTER;
    return com_boundary([&]() -> HRESULT {
        std::thread([call = std::move(item)] { call->Run(); }).detach();
        return S_OK;
    });
}

}  // namespace Selvarine::UI
