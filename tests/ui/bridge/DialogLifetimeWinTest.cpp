// Dialogs that end while their workers still run, under Wine. A dialog
// destroyed during an asyncalld call, while the call's worker waits in a page
// call (the host-call message), or by the page while the host waits for the
// page's answer, ends at once: nothing hangs, the worker's page calls fail with
// E_ABORT, and the dialog object is freed when the worker lets go of it.
// References that the control or the page keep on the dialog's COM site and
// external object, or on a page-object proxy, stay safe to use and to release
// after the end.
//
// The dialog over the browser control goes through the control seam: Wine's
// control never loads a document, so it never hands out the external object.
// The browser host needs no control; the test plays its page over loopback.
#include "tests/ui/browserhost/PageClient.h"
#include "tests/ui/control/FakeBrowserControl.h"
#include "ui/bridge/BridgedDialog.h"
#include "ui/bridge/IBSDialog.h"
#include "ui/bridge/ScriptBridge.h"
#include "ui/browserhost/BrowserHostOptions.h"
#include "ui/control/BrowserControlSeam.h"

#include <gtest/gtest.h>

#include <exdispid.h>
#include <mshtmhst.h>
#include <objbase.h>
#include <oleauto.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Selvarine;
using namespace Selvarine::UI;
using namespace Selvarine::Testing;

namespace {

// The last control the seam made; the test holds a reference of its own.
FakeBrowserControl* g_control = nullptr;

HRESULT make_fake_control(IOleObject** control) {
    auto* fake = new FakeBrowserControl;  // the dialog's reference
    fake->AddRef();                       // the test's
    if (g_control) g_control->Release();
    g_control = fake;
    *control = fake;
    return S_OK;
}

// What the worker's command did.
struct WorkerRecord {
    UniqueHandle started, go, finished;
    std::atomic<HRESULT> first{S_OK}, second{S_OK};
    std::atomic<int> commands{0};
    IBSDialog* dialog = nullptr;  // for the page's "destroy"
    ComPtr<IDispatch> kept;
    void reset() {
        started.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        go.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        finished.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        first = S_OK;
        second = S_OK;
        commands = 0;
        dialog = nullptr;
        kept.Reset();
    }
};
WorkerRecord g_worker;

std::wstring text_of(const VARIANT* value) {
    return value && value->vt == VT_BSTR && value->bstrVal ? value->bstrVal : L"";
}

// "hold": waits for the test's go, then makes two page calls; "destroy": the
// page ends the dialog; "keep": keeps the page object of argument 1;
// anything else answers its own name.
void lifetime_command(VARIANT* result, IBSDialog* dialog, const VARIANT* command, const VARIANT* argument1,
                      const VARIANT*, const VARIANT*, const VARIANT*) {
    ++g_worker.commands;
    const std::wstring name = text_of(command);
    if (name == L"hold") {
        SetEvent(g_worker.started.get());
        WaitForSingleObject(g_worker.go.get(), 30000);
        g_worker.first = dialog->CallScriptFunction(L"pageFunction", nullptr, 0, nullptr);
        g_worker.second = dialog->ExecScript(L"note('after the end')");
        SetEvent(g_worker.finished.get());
    } else if (name == L"destroy") {
        destroy_bs_dialog(std::exchange(g_worker.dialog, nullptr));
    } else if (name == L"keep") {
        if (argument1 && argument1->vt == VT_DISPATCH) g_worker.kept = argument1->pdispVal;
    }
    result->vt = VT_BSTR;
    result->bstrVal = SysAllocString(name.c_str());
}

// A script callback: counts its calls and references.
class CountingCallback : public IDispatch {
public:
    std::atomic<ULONG> references{1};
    std::atomic<int> calls{0};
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
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) override {
        ids[0] = 7;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        ++calls;
        return S_OK;
    }
};

Variant text(const wchar_t* value) {
    Variant v;
    v.get()->vt = VT_BSTR;
    v.get()->bstrVal = SysAllocString(value);
    return v;
}

// Calls a method of an external object the way the page's script engine does
// (the parameters in page order).
HRESULT call_external(IDispatch* external, const wchar_t* method, std::vector<VARIANT> parameters, VARIANT* result) {
    OLECHAR* name = const_cast<OLECHAR*>(method);
    DISPID id = DISPID_UNKNOWN;
    const HRESULT found = external->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_SYSTEM_DEFAULT, &id);
    if (FAILED(found)) return found;
    std::vector<VARIANT> reversed(parameters.rbegin(), parameters.rend());
    DISPPARAMS call{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    return external->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &call, result, nullptr, nullptr);
}

// Takes the UI thread's messages until `done` holds; false after `ms`.
template <class Done>
bool pump_until(Done done, DWORD ms) {
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > ms) return false;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

bool signalled(const UniqueHandle& event) { return WaitForSingleObject(event.get(), 0) == WAIT_OBJECT_0; }

// True once a host-call message waits in this thread's queue for the window:
// a worker then waits for the UI thread inside a page call. Takes nothing out.
bool host_call_waiting(HWND window, DWORD ms) {
    const DWORD start = GetTickCount();
    do {
        MSG message;
        if (PeekMessageW(&message, window, host_call_message, host_call_message, PM_NOREMOVE)) return true;
        Sleep(5);
    } while (GetTickCount() - start < ms);
    return false;
}

std::wstring temp_file(const wchar_t* name) {
    wchar_t folder[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + name + std::to_wstring(GetCurrentProcessId()) + L".url";
}

std::string tagged_text(const std::string& value) { return R"({"type":"string","value":")" + value + R"("})"; }
const std::string empty_args = R"([{"type":"empty"},{"type":"empty"},{"type":"empty"},{"type":"empty"}])";

std::string command_body(const std::string& command, const std::string& args = empty_args) {
    return R"({"command":)" + tagged_text(command) + R"(,"args":)" + args + "}";
}

// Work of the page on a thread of its own, while the UI thread takes messages.
class Background {
public:
    template <class Work>
    explicit Background(Work work)
        : m_thread([this, work] {
              work();
              m_done = true;
          }) {}
    ~Background() {
        if (m_thread.joinable()) m_thread.join();
    }
    bool done() const { return m_done; }

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// One request of the page (GET without a body, else POST).
class PageRequest {
public:
    PageRequest(const PageClient& page, std::string path, std::string body)
        : m_work([&page, path = std::move(path), body = std::move(body), this] {
              m_status = body.empty() ? page.get(path, &m_answer) : page.post(path, body, &m_answer);
          }) {}
    bool done() const { return m_work.done(); }
    int status() const { return m_status; }
    const std::string& answer() const { return m_answer; }

private:
    int m_status = 0;
    std::string m_answer;
    Background m_work;  // last: it starts once the rest is made
};

enum class Host { control, browser };
enum class Moment {
    during_the_command,       // the worker runs its command, before its page calls
    worker_in_a_page_call,    // the worker waits for the UI thread inside a page call
    page_ends_it_during_call  // the host waits for the page's answer; the page's callc ends the dialog
};

class DialogLifetime : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_previous = set_browser_control_maker(&make_fake_control); }
    static void TearDownTestSuite() { set_browser_control_maker(s_previous); }
    void SetUp() override {
        CoInitialize(nullptr);
        g_worker.reset();
        m_baseline = dialog_objects_alive();
    }
    void TearDown() override {
        g_worker.kept.Reset();
        if (g_control) std::exchange(g_control, nullptr)->Release();
        MSG message;
        while (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {}
        CoUninitialize();
    }

    static DialogCreateParams params() {
        DialogCreateParams made;
        made.html_resource_id = 200;  // the page's address is the executable's own resource
        made.command_handler = &lifetime_command;
        return made;
    }

    // The site the control was given, its UI handler and the external object it hands the page.
    static void control_site(ComPtr<IOleClientSite>& site, ComPtr<IDocHostUIHandler>& handler,
                             ComPtr<IDispatch>& external) {
        ASSERT_NE(g_control, nullptr);
        site = g_control->site;
        ASSERT_TRUE(site);
        ASSERT_EQ(site.As(&handler), S_OK);
        ASSERT_EQ(handler->GetExternal(external.ReleaseAndGetAddressOf()), S_OK);
        ASSERT_TRUE(external);
    }

    static BridgedDialog* bridged(IBSDialog* dialog) { return dynamic_cast<BridgedDialog*>(dialog); }

    bool freed() const { return dialog_objects_alive() == m_baseline; }

    static BrowserControlMaker s_previous;
    std::size_t m_baseline = 0;
};
BrowserControlMaker DialogLifetime::s_previous = nullptr;

}  // namespace

TEST_F(DialogLifetime, DestroyedWhileAWorkerStillRunsItEndsAtOnceAndTheWorkersPageCallsFail) {
    struct Case {
        const char* name;
        Host host;
        Moment moment;
    };
    const Case cases[] = {
        {"control: during asyncalld's command", Host::control, Moment::during_the_command},
        {"control: worker inside a page call", Host::control, Moment::worker_in_a_page_call},
        {"browser host: during asyncalld's command", Host::browser, Moment::during_the_command},
        {"browser host: worker inside a page call", Host::browser, Moment::worker_in_a_page_call},
        {"browser host: the page ends it while the host waits for its answer", Host::browser,
         Moment::page_ends_it_during_call},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_worker.reset();
        CountingCallback callback;
        const std::wstring address_file = temp_file(L"lifetime-");
        DialogCreateParams made = params();
        IBSDialog* dialog = nullptr;
        if (c.host == Host::control) {
            dialog = create_bs_dialog(&made);
        } else {
            BrowserHostOptions options;
            options.address_file = address_file;
            options.launch_browser = false;
            dialog = create_browser_host(&made, options);
        }
        ASSERT_NE(dialog, nullptr);
        ASSERT_EQ(dialog_objects_alive(), m_baseline + 1);
        g_worker.dialog = dialog;
        HWND window = dialog->GetHwnd();

        // asyncalld: the command on a thread of its own.
        PageClient page(address_file);
        std::vector<std::unique_ptr<PageRequest>> requests;
        std::string calls_seen;
        std::unique_ptr<Background> page_reaction;
        if (c.host == Host::control) {
            ComPtr<IOleClientSite> site;
            ComPtr<IDocHostUIHandler> handler;
            ComPtr<IDispatch> external;
            control_site(site, handler, external);
            VARIANT function;
            VariantInit(&function);
            function.vt = VT_DISPATCH;
            function.pdispVal = &callback;
            Variant command = text(L"hold"), none;
            ASSERT_EQ(
                call_external(external.Get(), L"asyncalld", {function, *command, *none, *none, *none, *none}, nullptr),
                S_OK);
        } else {
            ASSERT_TRUE(page.valid());
            if (c.moment == Moment::page_ends_it_during_call) {
                // The page is alive: it has fetched the host's calls once.
                ASSERT_EQ(dialog->ExecScript(L"note('first')"), S_OK);
                std::string calls;
                PageRequest first_poll(page, "__bridge/events?after=0", "");
                ASSERT_TRUE(pump_until([&] { return first_poll.done(); }, 20000));
                ASSERT_EQ(first_poll.status(), 200);
                // The page, once the worker's call reaches it, ends the dialog instead of answering.
                page_reaction = std::make_unique<Background>([&] {
                    page.get("__bridge/events?after=1", &calls_seen);
                    page.post("__bridge/callc", command_body("destroy"));
                });
            }
            std::string body = command_body("hold");
            body.insert(body.size() - 1, R"(,"callback":{"type":"object","ref":1},"queued":false)");
            requests.push_back(std::make_unique<PageRequest>(page, "__bridge/async", body));
        }
        ASSERT_TRUE(pump_until([] { return signalled(g_worker.started); }, 20000)) << "the command never started";

        DWORD destroy_took = 0;
        switch (c.moment) {
        case Moment::during_the_command: {
            const DWORD start = GetTickCount();
            destroy_bs_dialog(std::exchange(g_worker.dialog, nullptr));
            destroy_took = GetTickCount() - start;
            SetEvent(g_worker.go.get());
            break;
        }
        case Moment::worker_in_a_page_call: {
            SetEvent(g_worker.go.get());
            ASSERT_TRUE(host_call_waiting(window, 20000)) << "the worker's page call never reached the UI thread";
            const DWORD start = GetTickCount();
            destroy_bs_dialog(std::exchange(g_worker.dialog, nullptr));
            destroy_took = GetTickCount() - start;
            break;
        }
        case Moment::page_ends_it_during_call:
            SetEvent(g_worker.go.get());
            ASSERT_TRUE(pump_until([] { return g_worker.dialog == nullptr; }, 20000)) << "the page's destroy never ran";
            ASSERT_TRUE(pump_until([&] { return page_reaction->done(); }, 20000));
            EXPECT_NE(calls_seen.find("pageFunction"), std::string::npos) << "the page saw " << calls_seen;
            break;
        }
        EXPECT_LT(destroy_took, 5000u);
        EXPECT_FALSE(IsWindow(window));
        ASSERT_TRUE(pump_until([] { return signalled(g_worker.finished); }, 20000)) << "the worker hangs";
        EXPECT_EQ(g_worker.first.load(), E_ABORT);
        EXPECT_EQ(g_worker.second.load(), E_ABORT);
        // The worker lets go of the dialog: the object is freed.
        EXPECT_TRUE(pump_until([&] { return freed(); }, 20000)) << "the dialog object was not freed";
        for (auto& request : requests) EXPECT_TRUE(pump_until([&] { return request->done(); }, 30000));
        requests.clear();
        // The result never reached the callback, and the call let go of it.
        EXPECT_EQ(callback.calls.load(), 0);
        EXPECT_TRUE(pump_until([&] { return callback.references.load() == 1; }, 5000));
        DeleteFileW(address_file.c_str());
    }
}

namespace {

// The browser's NewWindow2 event as the control raises it: true when the dialog cancelled the window.
bool new_window_cancelled(IDispatch* sink) {
    VARIANT_BOOL cancel = VARIANT_FALSE;
    IDispatch* browser = nullptr;
    VARIANT arguments[2];  // automation order: (browser out, cancel) reversed
    VariantInit(&arguments[0]);
    arguments[0].vt = VT_BYREF | VT_BOOL;
    arguments[0].pboolVal = &cancel;
    VariantInit(&arguments[1]);
    arguments[1].vt = VT_BYREF | VT_DISPATCH;
    arguments[1].ppdispVal = &browser;
    DISPPARAMS parameters{arguments, nullptr, 2, 0};
    const HRESULT hr = sink->Invoke(DISPID_NEWWINDOW2, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters,
                                    nullptr, nullptr, nullptr);
    return SUCCEEDED(hr) && cancel == VARIANT_TRUE;
}

}  // namespace

TEST_F(DialogLifetime, ThroughTheControlSeamTheSiteSinkAndExternalObjectKeptAfterTheEndFailAndRelease) {
    DialogCreateParams made = params();
    IBSDialog* dialog = create_bs_dialog(&made);
    ASSERT_NE(dialog, nullptr);
    ComPtr<IOleClientSite> site;
    ComPtr<IDocHostUIHandler> handler;
    ComPtr<IDispatch> external;
    control_site(site, handler, external);
    ComPtr<IOleInPlaceSite> in_place;
    ASSERT_EQ(site.As(&in_place), S_OK);
    HWND window = nullptr;
    ASSERT_EQ(in_place->GetWindow(&window), S_OK);
    EXPECT_EQ(window, dialog->GetHwnd());
    Variant answer;
    Variant command = text(L"echo"), none;
    ASSERT_EQ(call_external(external.Get(), L"callc", {*command, *none, *none, *none, *none}, answer.put()), S_OK);
    EXPECT_EQ(answer.type(), VT_BSTR);
    EXPECT_EQ(g_worker.commands.load(), 1);
    ComPtr<IDispatch> sink = g_control->sink;
    ASSERT_TRUE(sink);
    EXPECT_TRUE(new_window_cancelled(sink.Get())) << "the browser's events reach the dialog";

    destroy_bs_dialog(dialog);
    // The events were disconnected and the control let go of its site, then closed.
    const std::vector<std::string> order = {"SetClientSite",       "DoVerb", "Advise", "Navigate", "Unadvise",
                                            "SetClientSite(null)", "Close"};
    EXPECT_EQ(g_control->journal, order);
    EXPECT_FALSE(g_control->site);
    EXPECT_FALSE(g_control->sink);
    EXPECT_TRUE(freed()) << "the references on the site, sink and external object keep the dialog object";

    // What the control or the page kept still answers, with an error or by doing nothing, and runs nothing.
    window = reinterpret_cast<HWND>(1);
    EXPECT_TRUE(FAILED(in_place->GetWindow(&window)));
    EXPECT_EQ(window, nullptr);
    ComPtr<IDispatch> again;
    EXPECT_TRUE(FAILED(handler->GetExternal(again.GetAddressOf())));
    EXPECT_FALSE(again);
    EXPECT_FALSE(new_window_cancelled(sink.Get()));
    EXPECT_EQ(call_external(external.Get(), L"callc", {*command, *none, *none, *none, *none}, answer.put()), E_ABORT);
    CountingCallback callback;
    VARIANT function;
    VariantInit(&function);
    function.vt = VT_DISPATCH;
    function.pdispVal = &callback;
    Variant hold = text(L"hold");
    EXPECT_EQ(call_external(external.Get(), L"asyncalld", {function, *hold, *none, *none, *none, *none}, nullptr),
              E_ABORT);
    EXPECT_EQ(call_external(external.Get(), L"asyncallc", {function, *hold, *none, *none, *none, *none}, nullptr),
              E_ABORT);
    EXPECT_EQ(WaitForSingleObject(g_worker.started.get(), 300), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(g_worker.commands.load(), 1);
    EXPECT_EQ(callback.references.load(), 1u);

    // Their last releases free them.
    in_place.Reset();
    handler.Reset();
    EXPECT_EQ(site.Reset(), 0u);
    EXPECT_EQ(sink.Reset(), 0u);
    EXPECT_EQ(external.Reset(), 0u);
}

TEST_F(DialogLifetime, APageObjectACommandKeepsFailsAfterTheEndAndItsReleaseFreesTheBrowserHost) {
    const std::wstring address_file = temp_file(L"kept-");
    DialogCreateParams made = params();
    BrowserHostOptions options;
    options.address_file = address_file;
    options.launch_browser = false;
    IBSDialog* host = create_browser_host(&made, options);
    ASSERT_NE(host, nullptr);
    PageClient page(address_file);
    ASSERT_TRUE(page.valid());
    {
        PageRequest keep(page, "__bridge/callc",
                         command_body("keep", R"([{"type":"object","ref":5},{"type":"empty"},{"type":"empty"},)"
                                              R"({"type":"empty"}])"));
        ASSERT_TRUE(pump_until([&] { return keep.done(); }, 20000));
        ASSERT_EQ(keep.status(), 200);
    }
    ASSERT_TRUE(g_worker.kept);

    destroy_bs_dialog(host);
    Variant argument = text(L"late");
    EXPECT_EQ(InvokeCallback(g_worker.kept.Get(), argument.get(), 1), E_ABORT);
    EXPECT_EQ(g_worker.kept.Reset(), 0u);
    EXPECT_TRUE(freed());
    DeleteFileW(address_file.c_str());
}
