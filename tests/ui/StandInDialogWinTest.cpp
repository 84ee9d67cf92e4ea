// The real HTML dialog over the stand-in browser control (tests/ui/standin),
// under Wine: the control is made through the WebBrowser class id as on a
// customer's machine, loads the program's page (HTML resource 200, linked into
// this test) or a page with every chrome element (201), and the dialog's site,
// event sinks, external object, navigation rules, chrome and script operations
// run against it unchanged.
#include "tests/ui/standin/StandInRegistration.h"
#include "ui/BrowserControlSeam.h"
#include "ui/IBSDialog.h"
#include "ui/ScriptBridge.h"

#include <gtest/gtest.h>

#include <objbase.h>
#include <oleauto.h>
#include <psapi.h>
#include <shellapi.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Selvarine;
using namespace Selvarine::UI;
using namespace Selvarine::StandIn;

namespace {

// The path is built from the returned length, so the string carries no padding from the MAX_PATH
// buffer.
std::wstring exe_path() {
    wchar_t path[MAX_PATH] = L"";
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, length);
}

std::wstring page_address(const wchar_t* resource) { return L"res://" + exe_path() + L"/" + resource; }

// A null pointer, a null string and a value of another type all read as empty text, so callers can
// pass optional arguments without checking them first. Numbers need their own handling, as in
// record_command.
std::wstring text_of(const VARIANT* value) {
    return value && value->vt == VT_BSTR && value->bstrVal ? value->bstrVal : L"";
}

// What the dialog handed to the command handler, on any thread.
struct Command {
    // The id of the thread the handler ran on, which lets a test tell a direct callc from a call
    // made on the queue's worker.
    DWORD thread;
    std::wstring name, argument;
};
// Guards g_commands, which the handler fills from the UI thread and from the queue's worker while
// the tests read and clear it.
std::mutex g_lock;
std::vector<Command> g_commands;

// Returns a copy taken under the lock, so a test can index and compare the list while a worker may
// still be adding to it.
std::vector<Command> commands() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_commands;
}

// "echo": answers "echo:" and its first argument as text.
void record_command(VARIANT* result, IBSDialog*, const VARIANT* command, const VARIANT* a1, const VARIANT*,
                    const VARIANT*, const VARIANT*) {
    std::wstring argument = text_of(a1);
    // A whole number from the script is recorded as decimal text, so callc('echo', 7) is stored as
    // "7" and answered with "echo:7".
    if (a1 && a1->vt == VT_I4) argument = std::to_wstring(a1->lVal);
    {
        // The lock covers just the append; the answer below is built from locals after it is
        // released.
        std::lock_guard<std::mutex> hold(g_lock);
        g_commands.push_back({GetCurrentThreadId(), text_of(command), argument});
    }
    // For another command the result is left as it came in, so a test's "ui_notify" is recorded
    // without an answer.
    if (text_of(command) == L"echo") {
        result->vt = VT_BSTR;
        // The new string is handed over with the result, so whoever owns the result variant has to
        // free it.
        result->bstrVal = SysAllocString((L"echo:" + argument).c_str());
    }
}

// Never reset, so tests compare the values before and after a click. It is raised when the dialog
// asks for a menu, even though no menu is then shown.
std::atomic<int> g_menu_asked{0};
HMENU no_menu(IBSDialog*) {
    ++g_menu_asked;
    return nullptr;  // nothing to track: the popup would hold the thread
}

// Filled by record_opened while that function is installed as the new window opener; the test
// empties it first.
std::vector<std::wstring> g_opened;
HRESULT record_opened(const std::wstring& url) {
    g_opened.push_back(url);
    return S_OK;
}

// Runs the thread's message loop until done() holds, and returns false once ms milliseconds have
// passed. The condition is tested before any message is handled, so one that already holds returns
// at once without pumping.
template <class Done>
bool pump_until(Done done, DWORD ms = 10000) {
    // The later subtraction is unsigned, so the elapsed time stays right even if the tick count
    // wraps to zero during the wait.
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > ms) return false;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            // A quit message is dropped rather than ending the wait: a test that pumps between
            // dialogs must not stop early because one of them posted it. A test that looks for
            // WM_QUIT therefore has to take it before pumping again.
            if (message.message == WM_QUIT) continue;
            DispatchMessageW(&message);
        }
        // The wait is capped at 10 ms because the condition can become true through another
        // thread, with no message arriving here to wake the loop.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

// Removes one message of exactly the wanted kind without dispatching it, and says whether there
// was one. A null window matches any window of this thread as well as messages posted to the
// thread itself, which is how WM_QUIT is found.
bool take_message(HWND window, UINT wanted, MSG* taken = nullptr) {
    MSG message;
    if (!PeekMessageW(&message, window, wanted, wanted, PM_REMOVE)) return false;
    if (taken) *taken = message;
    return true;
}

std::wstring journal(IStandInBrowser* control) {
    Bstr lines;
    if (FAILED(control->Journal(lines.put()))) return L"";
    return lines.str();
}

// Counts occurrences that do not overlap, since each search resumes after the previous match. The
// part must not be empty, or the search position would never advance.
std::size_t count_of(const std::wstring& text, const std::wstring& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Wraps the text as a newly allocated BSTR, because automation reads a length stored in front of
// the characters and a plain literal has none.
Variant text(const wchar_t* value) {
    Variant v;
    v.get()->vt = VT_BSTR;
    v.get()->bstrVal = SysAllocString(value);
    return v;
}
Variant number(LONG value) {
    Variant v;
    v.get()->vt = VT_I4;
    v.get()->lVal = value;
    return v;
}

class StandInDialog : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // COM has to be started on this thread before a control is made here; CoInitialize makes
        // it a single-threaded apartment, which is why calls from elsewhere depend on the message
        // loop.
        CoInitialize(nullptr);
        s_registration = new StandInRegistration;
    }
    static void TearDownTestSuite() {
        // The registration goes before COM is closed, in the reverse order of the setup.
        delete s_registration;
        CoUninitialize();
    }
    void SetUp() override {
        ASSERT_TRUE(s_registration->active()) << "the stand-in's activation context";
        // The list is global, so commands of the previous test would otherwise count towards this
        // one.
        std::lock_guard<std::mutex> hold(g_lock);
        g_commands.clear();
    }
    void TearDown() override {
        // The dialog ends first, while the test still holds its own reference to the control.
        if (m_dialog) destroy_bs_dialog(m_dialog);
        m_dialog = nullptr;
        m_control.Reset();
        MSG message;
        // Left-over messages are removed without being dispatched, so that a quit or a posted
        // mouse message cannot turn up in the next test.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {}
    }

    static DialogCreateParams params(std::uint32_t resource) {
        DialogCreateParams made;
        // No title bar unless a test asks for one, so the window's size equals the body's.
        made.caption = 0;
        made.html_resource_id = resource;
        made.command_handler = &record_command;
        return made;
    }

    // The dialog over the stand-in, its first document completed.
    void open(const DialogCreateParams& made) {
        m_dialog = create_bs_dialog(&made);
        ASSERT_NE(m_dialog, nullptr);
        // The control most recently made through the class id is taken to be this dialog's, so
        // this must follow the creation directly, before another control is made.
        m_control = s_registration->latest();
        ASSERT_TRUE(m_control) << "the dialog's control is not the stand-in";
        // Loading finishes through messages, so the thread has to pump here. On a timeout the
        // control's journal is printed to show how far it got.
        ASSERT_TRUE(pump_until([&] { return state().completed_documents >= 1; })) << journal(m_control.Get());
    }
    void open(std::uint32_t resource) { open(params(resource)); }

    ControlState state() {
        // Zeroed first, so that without a control the state reads as no document completed and a
        // wait on it simply continues.
        ControlState s{};
        if (m_control) m_control->State(&s);
        return s;
    }
    // Runs script inside the control, as the page itself would, bypassing the dialog. Reading
    // results back with script_text goes through the dialog's own operations, so the pair
    // exercises both directions.
    HRESULT run(const wchar_t* code, VARIANT* result = nullptr) { return m_control->RunScript(code, result); }
    std::wstring script_text(const wchar_t* name) {
        Variant value;
        // The marker separates a variable that could not be read from one that exists but holds no
        // text, which comes back empty.
        if (FAILED(m_dialog->GetScriptVariable(name, value.put()))) return L"<none>";
        return text_of(value.get());
    }

    static StandInRegistration* s_registration;
    // Null whenever there is no dialog to destroy.
    IBSDialog* m_dialog = nullptr;
    ComPtr<IStandInBrowser> m_control;
};
StandInRegistration* StandInDialog::s_registration = nullptr;

}  // namespace

TEST_F(StandInDialog, ThePageLoadsFromItsResourceIsSizedToItsBodyCentredAndKept) {
    open(200);
    const std::wstring seen = journal(m_control.Get());
    // Position 0 makes this the first journal entry: nothing was navigated to or recorded before
    // the page's own address.
    EXPECT_EQ(seen.find(L"navigate " + page_address(L"200") + L"\n"), 0u) << seen;
    const ControlState s = state();
    EXPECT_EQ(s.in_place_active, 1);
    EXPECT_EQ(s.silent, 1);
    EXPECT_EQ(s.drop_target, 0);
    EXPECT_EQ(s.ambient_download, 0x70);
    EXPECT_EQ(s.host_flags, 0x4000Du);
    HWND window = m_dialog->GetHwnd();
    EXPECT_EQ(GetParent(s.window), window) << "the control's window is inside the dialog's";

    // Sized to the page's body (no title bar: no allowance) and centred on the work area.
    RECT rect, area;
    ASSERT_TRUE(GetWindowRect(window, &rect));
    EXPECT_EQ(rect.right - rect.left, 802);
    EXPECT_EQ(rect.bottom - rect.top, 582);
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
    // Compares the sums of opposite edges, which are twice the centres, so 2 allows one pixel of
    // rounding. On a work area from 0 to 1024 a window 802 wide sits at 111 to 913, and both sums
    // are 1024.
    EXPECT_LE(std::abs((rect.left + rect.right) - (area.left + area.right)), 2);
    EXPECT_LE(std::abs((rect.top + rect.bottom) - (area.top + area.bottom)), 2);

    // The document is kept: the body's resize sizes the window again, and its script is reached.
    ASSERT_EQ(m_control->SetBodySize(640, 480), S_OK);
    // The new body size is set before the event is fired, because the window is sized from the
    // body when the event arrives.
    ASSERT_EQ(m_control->Fire(L"resize", nullptr, nullptr), S_OK);
    ASSERT_TRUE(GetWindowRect(window, &rect));
    EXPECT_EQ(rect.right - rect.left, 640);
    EXPECT_EQ(rect.bottom - rect.top, 480);
    EXPECT_EQ(m_dialog->ExecScript(L"kept = 'yes'"), S_OK);
    EXPECT_EQ(script_text(L"kept"), L"yes");
}

TEST_F(StandInDialog, WithATitleBarTheWindowAddsTheBorderAllowanceToTheBody) {
    DialogCreateParams made = params(200);
    made.caption = 1;
    open(made);
    RECT rect;
    ASSERT_TRUE(GetWindowRect(m_dialog->GetHwnd(), &rect));
    EXPECT_EQ(rect.right - rect.left, 802);
    // The allowance is added to the height alone: 582 + 28 = 610, while the width stays at the
    // body's 802.
    EXPECT_EQ(rect.bottom - rect.top, 582 + 28);
}
