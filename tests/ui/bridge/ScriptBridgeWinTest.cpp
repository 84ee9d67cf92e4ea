// The bridge's host side under Wine: asynchronous calls run on the queue's
// worker in order, their results reach the script callbacks on the UI thread
// through the host-call message, and page calls made by a queued command run
// on the UI thread before that command's own callback.
#include "base/win/ComObject.h"
#include "base/win/ComScope.h"
#include "ui/bridge/AsyncCallQueue.h"
#include "ui/bridge/HostCallGate.h"
#include "ui/bridge/ScriptBridge.h"
#include "ui/control/ExternalObject.h"

#include "app/CommandDispatcher.h"

#include "base/win/TextConvert.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <oleauto.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

using namespace Selvarine;
using namespace Selvarine::UI;

namespace {

DWORD ui_thread = 0;
HWND bridge_window = nullptr;
HostCallGate gate;  // the bridge window's

struct Journal {
    std::mutex lock;
    std::vector<std::string> events;  // in the order they happened
    void add(const std::string& event) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(event + (GetCurrentThreadId() == ui_thread ? " @ui" : " @worker"));
    }
    std::size_t size() {
        std::lock_guard<std::mutex> guard(lock);
        return events.size();
    }
};
Journal journal;

// A script function object: answers "call" and records how it was called.
class FakeCallback : public IDispatch {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
        if (std::wstring(names[0]) != L"call") return DISP_E_UNKNOWNNAME;
        ids[0] = 7;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* parameters, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        if (id != 7 || !(flags & DISPATCH_METHOD) || parameters->cArgs != 2) return DISP_E_MEMBERNOTFOUND;
        const VARIANT& self = parameters->rgvarg[1];  // call's first parameter: `this`
        const VARIANT& result = parameters->rgvarg[0];
        const bool this_is_me = self.vt == VT_DISPATCH && self.pdispVal == this;
        std::string text = result.vt == VT_BSTR ? wide_to_utf8(result.bstrVal) : "(not a string)";
        journal.add("callback " + text + (this_is_me ? "" : " (wrong this)"));
        return S_OK;
    }
    std::atomic<ULONG> references{1};
};

class FakePage : public ScriptTarget {
public:
    HRESULT call_function(const wchar_t* name, VARIANT* arguments, UINT count, VARIANT*) override {
        std::string line = "page " + wide_to_utf8(name);
        for (UINT i = count; i > 0; --i)
            if (arguments[i - 1].vt == VT_BSTR) line += " " + wide_to_utf8(arguments[i - 1].bstrVal);
        journal.add(line);
        return S_OK;
    }
    HRESULT set_variable(const wchar_t*, const VARIANT*) override { return S_OK; }
    HRESULT get_variable(const wchar_t*, VARIANT*) override { return S_OK; }
    HRESULT execute_script(const wchar_t* code) override {
        journal.add("page exec " + wide_to_utf8(code));
        return S_OK;
    }
    HRESULT new_object(const wchar_t*, IDispatch**, IDispatch*) override { return S_OK; }
};
FakePage page;

// A window of a gate (its user data), answering the host-call message as the dialogs do.
LRESULT CALLBACK bridge_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == host_call_message) {
        auto* owner = reinterpret_cast<HostCallGate*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (!owner || wparam != host_run_waiting) return E_FAIL;
        owner->run_waiting();
        return S_OK;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

HWND make_gate_window(HostCallGate& owner) {
    HWND window = CreateWindowExW(0, L"BridgeProbe", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&owner));
    owner.open(window, GetCurrentThreadId());
    return window;
}

// The command handler: echoes its command; "page" first calls a page function.
void echo_handler(VARIANT* result, IBSDialog*, const VARIANT* command, const VARIANT* argument1, const VARIANT*,
                  const VARIANT*, const VARIANT*) {
    const std::wstring name = command->vt == VT_BSTR ? command->bstrVal : L"?";
    const std::wstring arg = argument1->vt == VT_BSTR ? argument1->bstrVal : L"";
    journal.add("command " + wide_to_utf8(name + L" " + arg));
    if (name == L"page") {
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_BSTR;
        value.bstrVal = SysAllocString(L"from-worker");
        CallFunctionBlock block{L"setItemInfo", &value, 1, nullptr};
        if (FAILED(marshal_host_call(gate, page, host_call_function, &block))) journal.add("page call failed");
        VariantClear(&value);
    }
    result->vt = VT_BSTR;
    result->bstrVal = SysAllocString((L"done " + arg).c_str());
}

// A site on the test's stack, counted so that the test sees every call let go of it.
class Site : public AsyncCallSite {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    IBSDialog* dialog() override { return nullptr; }
    CommandHandler command_handler() override { return &echo_handler; }
    HRESULT deliver(IDispatch* callback, VARIANT* result) override {
        InvokeCallbackBlock block{callback, result, 1};
        return marshal_host_call(gate, page, host_invoke_callback, &block);
    }
    std::atomic<ULONG> references{1};
};

// An asynchronous call of the page, queued as asyncallc queues it.
void enqueue_call(AsyncCallQueue& queue, Site& site, const VARIANT* callback, const VARIANT* command,
                  const VARIANT* argument) {
    VARIANT empty;
    VariantInit(&empty);
    std::unique_ptr<ExternalAsyncThread> item;
    ASSERT_EQ(ExternalAsyncThread::create(true, &site, callback, command, argument, &empty, &empty, &empty, &item),
              S_OK);
    EXPECT_EQ(run_in_queue(queue, std::move(item)), S_OK);
}

VARIANT text(const wchar_t* value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(value);
    return v;
}

class Bridge : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_com.emplace();
        ui_thread = GetCurrentThreadId();
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = &bridge_proc;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"BridgeProbe";
        RegisterClassW(&window_class);
        bridge_window = make_gate_window(gate);
    }
    void SetUp() override {
        ASSERT_TRUE(bridge_window);
        std::lock_guard<std::mutex> guard(journal.lock);
        journal.events.clear();
    }
    // The UI thread's loop while the worker runs: messages until `count` events.
    static bool pump_until(std::size_t count) {
        const DWORD start = GetTickCount();
        while (journal.size() < count) {
            if (GetTickCount() - start > 30000) return false;
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        }
        return true;
    }

    // The UI thread's COM, for the whole run.
    static inline std::optional<ComScope> s_com;
};

}  // namespace

TEST_F(Bridge, TenCallsGiveTenCallbacksInOrderOnTheUiThread) {
    Site site;
    FakeCallback callback;
    VARIANT callback_value;
    VariantInit(&callback_value);
    callback_value.vt = VT_DISPATCH;
    callback_value.pdispVal = &callback;
    {
        AsyncCallQueue queue({&run_in_com_apartment, nullptr});
        VARIANT command = text(L"echo");
        for (int i = 0; i < 10; ++i) {
            VARIANT argument = text(std::to_wstring(i).c_str());
            enqueue_call(queue, site, &callback_value, &command, &argument);
            VariantClear(&argument);  // the item keeps its own copy
        }
        VariantClear(&command);
        ASSERT_TRUE(pump_until(20));
        queue.wait_until_idle();
    }
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) {
        expected.push_back("command echo " + std::to_string(i) + " @worker");
        expected.push_back("callback done " + std::to_string(i) + " @ui");
    }
    EXPECT_EQ(journal.events, expected);
    EXPECT_EQ(callback.references.load(), 1u);  // every item released its references
    EXPECT_EQ(site.references.load(), 1u);
}

TEST_F(Bridge, PageCallsOfAQueuedCommandRunOnTheUiThreadBeforeItsCallback) {
    Site site;
    FakeCallback callback;
    VARIANT callback_value, not_a_function, command = text(L"page"), argument = text(L"x");
    VariantInit(&callback_value);
    callback_value.vt = VT_DISPATCH;
    callback_value.pdispVal = &callback;
    VariantInit(&not_a_function);
    not_a_function.vt = VT_I4;
    not_a_function.lVal = 3;
    {
        AsyncCallQueue queue({&run_in_com_apartment, nullptr});
        enqueue_call(queue, site, &callback_value, &command, &argument);
        // A callback that is not a function: the command still runs, nothing is called back.
        VARIANT second = text(L"y");
        enqueue_call(queue, site, &not_a_function, &command, &second);
        VariantClear(&second);
        ASSERT_TRUE(pump_until(5));
        queue.wait_until_idle();
    }
    VariantClear(&command);
    VariantClear(&argument);
    const std::vector<std::string> expected = {
        "command page x @worker", "page setItemInfo from-worker @ui", "callback done x @ui",
        "command page y @worker", "page setItemInfo from-worker @ui",
    };
    EXPECT_EQ(journal.events, expected);
    EXPECT_EQ(site.references.load(), 1u);
}

TEST_F(Bridge, HostCallsRefuseANullBlockAndUnknownOperationsAndTheMessageCarriesNoBlock) {
    ExecuteScriptBlock block{L"x = 1"};
    // On the UI thread.
    EXPECT_EQ(handle_host_call(page, host_call_function, nullptr), E_FAIL);
    EXPECT_EQ(handle_host_call(page, 9, &block), E_FAIL);
    EXPECT_EQ(handle_host_call(page, host_execute_script, &block), S_OK);
    // From a worker, through the gate; the window takes no block from a message.
    std::atomic<HRESULT> null_block{S_OK}, unknown{S_OK}, known{E_FAIL};
    std::atomic<LRESULT> raw{S_OK};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        null_block = marshal_host_call(gate, page, host_call_function, nullptr);
        unknown = marshal_host_call(gate, page, static_cast<HostCallOp>(9), &block);
        known = marshal_host_call(gate, page, host_execute_script, &block);
        raw = SendMessageW(bridge_window, host_call_message, host_execute_script, reinterpret_cast<LPARAM>(&block));
        done = true;
    });
    // The calls run while this thread takes its messages.
    const DWORD start = GetTickCount();
    while (!done.load() && GetTickCount() - start < 10000) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    worker.join();
    EXPECT_EQ(null_block.load(), E_FAIL);
    EXPECT_EQ(unknown.load(), E_FAIL);
    EXPECT_EQ(known.load(), S_OK);
    EXPECT_EQ(raw.load(), static_cast<LRESULT>(E_FAIL));
}

TEST_F(Bridge, AClosedGateFailsTheWaitingCallAndEveryLaterOneAtOnce) {
    HostCallGate own;
    HWND window = make_gate_window(own);
    ASSERT_TRUE(window);
    std::atomic<HRESULT> waiting{S_OK}, later{S_OK};
    std::atomic<bool> done{false};
    ExecuteScriptBlock block{L"x = 2"};
    std::thread worker([&] {
        waiting = marshal_host_call(own, page, host_execute_script, &block);
        later = marshal_host_call(own, page, host_execute_script, &block);
        done = true;
    });
    // The worker waits in the gate once its host-call message is in this thread's queue.
    bool queued = false;
    for (DWORD start = GetTickCount(); !queued && GetTickCount() - start < 10000; Sleep(5)) {
        MSG message;
        queued = PeekMessageW(&message, window, host_call_message, host_call_message, PM_NOREMOVE) != FALSE;
    }
    ASSERT_TRUE(queued);
    own.close();  // without taking a message
    const DWORD closed = GetTickCount();
    while (!done.load() && GetTickCount() - closed < 10000) Sleep(5);
    worker.join();
    EXPECT_EQ(waiting.load(), E_ABORT);
    EXPECT_EQ(later.load(), E_ABORT);
    EXPECT_EQ(marshal_host_call(own, page, host_execute_script, &block), E_ABORT) << "on the UI thread too";
    EXPECT_EQ(journal.size(), 0u) << "nothing ran";
    DestroyWindow(window);
}

namespace {

// Work posted to the gate: says in the journal whether it ran or was abandoned.
class JournalledPost final : public HostCallGate::PostedCall {
public:
    explicit JournalledPost(std::string name) : m_name(std::move(name)) {}
    void run() noexcept override { journal.add("ran " + m_name); }
    void abandon() noexcept override { journal.add("abandoned " + m_name); }

private:
    std::string m_name;
};

}  // namespace

TEST_F(Bridge, APostedCallRunsOnTheUiThreadInOrderWithWaitingCallsAndIsAbandonedWhenTheGateCloses) {
    HostCallGate own;
    HWND window = make_gate_window(own);
    ASSERT_TRUE(window);
    std::atomic<HRESULT> posted{E_PENDING}, called{E_PENDING};
    std::thread worker([&] {
        // The poster does not wait; the caller after it does, and runs after it.
        posted = own.post(std::make_unique<JournalledPost>("first"));
        called = own.call([] {
            journal.add("called second");
            return S_OK;
        });
    });
    ASSERT_TRUE(pump_until(2));
    worker.join();
    EXPECT_EQ(posted.load(), S_OK);
    EXPECT_EQ(called.load(), S_OK);
    {
        std::lock_guard<std::mutex> guard(journal.lock);
        EXPECT_EQ(journal.events, (std::vector<std::string>{"ran first @ui", "called second @ui"}));
        journal.events.clear();
    }
    // Posted and never taken before the gate closes: abandoned, never run; later ones at once.
    std::thread poster([&] { posted = own.post(std::make_unique<JournalledPost>("waiting")); });
    poster.join();
    EXPECT_EQ(posted.load(), S_OK);
    own.close();
    EXPECT_EQ(own.post(std::make_unique<JournalledPost>("late")), E_ABORT);
    {
        MSG message;
        while (PeekMessageW(&message, window, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    std::lock_guard<std::mutex> guard(journal.lock);
    EXPECT_EQ(journal.events, (std::vector<std::string>{"abandoned waiting @ui", "abandoned late @ui"}));
    DestroyWindow(window);
}

namespace {

// Calls a method of the external object the way the page's script engine does.
HRESULT call_external(IDispatch& external, const wchar_t* method, std::vector<VARIANT> parameters, VARIANT* result) {
    OLECHAR* name = const_cast<OLECHAR*>(method);
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = external.GetIDsOfNames(IID_NULL, &name, 1, LOCALE_SYSTEM_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    std::vector<VARIANT> reversed(parameters.rbegin(), parameters.rend());  // automation order
    DISPPARAMS call{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    hr = external.Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &call, result, nullptr, nullptr);
    // The texts were made for this call; objects belong to the caller.
    for (auto& parameter : parameters)
        if (parameter.vt == VT_BSTR) VariantClear(&parameter);
    return hr;
}

class DispatcherSite : public Site {
public:
    CommandHandler command_handler() override { return &Selvarine::Assistant::dispatch_command; }
};

VARIANT none() {
    VARIANT v;
    VariantInit(&v);
    return v;
}

}  // namespace

TEST_F(Bridge, ExternalObjectMethodsByName) {
    Site site;
    AsyncCallQueue queue({&run_in_com_apartment, nullptr});
    const ComPtr<ExternalObject> holder = make_com<ExternalObject>(&site, &queue);
    ExternalObject& external = *holder.Get();
    const wchar_t* known[] = {L"getCom", L"callc", L"asyncallc", L"asyncalld"};
    for (int i = 0; i < 4; ++i) {
        OLECHAR* name = const_cast<OLECHAR*>(known[i]);
        DISPID id = 0;
        EXPECT_EQ(external.GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
        EXPECT_EQ(id, i + 1);
    }
    OLECHAR* other = const_cast<OLECHAR*>(L"CallC");
    DISPID id = 0;
    EXPECT_EQ(external.GetIDsOfNames(IID_NULL, &other, 1, 0, &id), DISP_E_UNKNOWNNAME);

    // callc runs the command on this (the UI) thread and returns its result.
    VARIANT result = none();
    ASSERT_EQ(call_external(external, L"callc", {text(L"echo"), text(L"7"), none(), none(), none()}, &result), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_STREQ(result.bstrVal, L"done 7");
    VariantClear(&result);
    EXPECT_EQ(journal.events, std::vector<std::string>{"command echo 7 @ui"});

    // asyncallc returns at once; the callbacks come in order on the UI thread.
    FakeCallback callback;
    VARIANT function = none();
    function.vt = VT_DISPATCH;
    function.pdispVal = &callback;
    for (const wchar_t* arg : {L"a", L"b", L"c"})
        EXPECT_EQ(call_external(external, L"asyncallc", {function, text(L"echo"), text(arg), none(), none(), none()},
                                nullptr),
                  S_OK);
    // asyncalld runs on a thread of its own.
    EXPECT_EQ(
        call_external(external, L"asyncalld", {function, text(L"echo"), text(L"d"), none(), none(), none()}, nullptr),
        S_OK);
    ASSERT_TRUE(pump_until(1 + 8));
    queue.wait_until_idle();
    std::vector<std::string> queued;
    for (const auto& e : journal.events)
        if (e.find(" a @") != std::string::npos || e.find(" b @") != std::string::npos ||
            e.find(" c @") != std::string::npos)
            queued.push_back(e);
    EXPECT_EQ(queued,
              (std::vector<std::string>{"command echo a @worker", "callback done a @ui", "command echo b @worker",
                                        "callback done b @ui", "command echo c @worker", "callback done c @ui"}));
    EXPECT_NE(std::find(journal.events.begin(), journal.events.end(), "callback done d @ui"), journal.events.end());
}

TEST_F(Bridge, CallcOfAnUnknownCommandIsUndefinedAndGetComMakesObjects) {
    DispatcherSite site;
    AsyncCallQueue queue;
    const ComPtr<ExternalObject> holder = make_com<ExternalObject>(&site, &queue);
    ExternalObject& external = *holder.Get();
    VARIANT result = none();
    ASSERT_EQ(call_external(external, L"callc", {text(L"no_such_command"), none(), none(), none(), none()}, &result),
              S_OK);
    EXPECT_EQ(result.vt, VT_EMPTY);

    // getCom: by program id or class id, as an automation object; null when there is none.
    VARIANT object = none();
    ASSERT_EQ(call_external(external, L"getCom", {text(L"Scripting.Dictionary")}, &object), S_OK);
    ASSERT_EQ(object.vt, VT_DISPATCH);
    EXPECT_NE(object.pdispVal, nullptr);
    VariantClear(&object);
    for (const wchar_t* missing : {L"No.Such.Program", L"{00000000-1111-2222-3333-444444444444}", L"{not a clsid}"}) {
        VARIANT nothing = none();
        ASSERT_EQ(call_external(external, L"getCom", {text(missing)}, &nothing), S_OK);
        EXPECT_EQ(nothing.vt, VT_DISPATCH);
        EXPECT_EQ(nothing.pdispVal, nullptr);
    }
}
