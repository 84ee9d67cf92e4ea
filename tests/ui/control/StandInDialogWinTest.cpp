// The real HTML dialog over the stand-in browser control (tests/ui/control/standin),
// under Wine: the control is made through the WebBrowser class id as on a
// customer's machine, loads the program's page (HTML resource 200, linked into
// this test) or a page with every chrome element (201), and the dialog's site,
// event sinks, external object, navigation rules, chrome and script operations
// run against it unchanged.
#include "app/CommandDispatcher.h"
#include "tests/support/WinTestSupport.h"
#include "tests/ui/control/standin/StandInRegistration.h"
#include "base/win/Dpi.h"
#include "ui/bridge/DialogRules.h"
#include "ui/bridge/IBSDialog.h"
#include "ui/bridge/LiveDialogs.h"
#include "ui/bridge/ScriptBridge.h"
#include "ui/control/BrowserControlSeam.h"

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

std::wstring exe_path() {
    wchar_t path[MAX_PATH] = L"";
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, length);
}

std::wstring page_address(const wchar_t* resource) { return L"res://" + exe_path() + L"/" + resource; }

std::wstring text_of(const VARIANT* value) {
    return value && value->vt == VT_BSTR && value->bstrVal ? value->bstrVal : L"";
}

// What the dialog handed to the command handler, on any thread.
struct Command {
    DWORD thread;
    std::wstring name, argument;
};
std::mutex g_lock;
std::vector<Command> g_commands;

std::vector<Command> commands() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_commands;
}

// "echo": answers "echo:" and its first argument as text.
void record_command(VARIANT* result, IBSDialog*, const VARIANT* command, const VARIANT* a1, const VARIANT*,
                    const VARIANT*, const VARIANT*) {
    std::wstring argument = text_of(a1);
    if (a1 && a1->vt == VT_I4) argument = std::to_wstring(a1->lVal);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_commands.push_back({GetCurrentThreadId(), text_of(command), argument});
    }
    if (text_of(command) == L"echo") {
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocString((L"echo:" + argument).c_str());
    }
}

std::atomic<int> g_menu_asked{0};
HMENU no_menu(IBSDialog*) {
    ++g_menu_asked;
    return nullptr;  // nothing to track: the popup would hold the thread
}

std::vector<std::wstring> g_opened;
HRESULT record_opened(const std::wstring& url) {
    g_opened.push_back(url);
    return S_OK;
}

template <class Done>
bool pump_until(Done done, DWORD ms = 10000) {
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > ms) return false;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) continue;
            DispatchMessageW(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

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

std::size_t count_of(const std::wstring& text, const std::wstring& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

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
        CoInitialize(nullptr);
        s_registration = new StandInRegistration;
    }
    static void TearDownTestSuite() {
        delete s_registration;
        CoUninitialize();
    }
    void SetUp() override {
        ASSERT_TRUE(s_registration->active()) << "the stand-in's activation context";
        std::lock_guard<std::mutex> hold(g_lock);
        g_commands.clear();
    }
    void TearDown() override {
        if (m_dialog) destroy_bs_dialog(m_dialog);
        m_dialog = nullptr;
        m_control.Reset();
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {}
    }

    static DialogCreateParams params(std::uint32_t resource) {
        DialogCreateParams made;
        made.caption = 0;
        made.html_resource_id = resource;
        made.command_handler = &record_command;
        return made;
    }

    // The dialog over the stand-in, its first document completed.
    void open(const DialogCreateParams& made) {
        m_dialog = create_bs_dialog(&made);
        ASSERT_NE(m_dialog, nullptr);
        m_control = s_registration->latest();
        ASSERT_TRUE(m_control) << "the dialog's control is not the stand-in";
        ASSERT_TRUE(pump_until([&] { return state().completed_documents >= 1; })) << journal(m_control.Get());
    }
    void open(std::uint32_t resource) { open(params(resource)); }

    ControlState state() {
        ControlState s{};
        if (m_control) m_control->State(&s);
        return s;
    }
    HRESULT run(const wchar_t* code, VARIANT* result = nullptr) { return m_control->RunScript(code, result); }
    std::wstring script_text(const wchar_t* name) {
        Variant value;
        if (FAILED(m_dialog->GetScriptVariable(name, value.put()))) return L"<none>";
        return text_of(value.get());
    }

    static StandInRegistration* s_registration;
    IBSDialog* m_dialog = nullptr;
    ComPtr<IStandInBrowser> m_control;
};
StandInRegistration* StandInDialog::s_registration = nullptr;

}  // namespace

TEST_F(StandInDialog, ThePageLoadsFromItsResourceIsSizedToItsBodyCentredAndKept) {
    open(200);
    const std::wstring seen = journal(m_control.Get());
    EXPECT_EQ(seen.find(L"navigate " + page_address(L"200") + L"\n"), 0u) << seen;
    const ControlState s = state();
    EXPECT_EQ(s.in_place_active, 1);
    EXPECT_EQ(s.silent, 1);
    EXPECT_EQ(s.drop_target, 0);
    EXPECT_EQ(s.ambient_download, 0x70);
    EXPECT_EQ(s.host_flags, 0x4004000Du) << "with the control's own DPI scaling";
    HWND window = m_dialog->GetHwnd();
    EXPECT_EQ(GetParent(s.window), window) << "the control's window is inside the dialog's";

    // Sized to the page's body (no title bar: no allowance) and centred on the work area.
    RECT rect, area;
    ASSERT_TRUE(GetWindowRect(window, &rect));
    EXPECT_EQ(rect.right - rect.left, 802);
    EXPECT_EQ(rect.bottom - rect.top, 582);
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
    EXPECT_LE(std::abs((rect.left + rect.right) - (area.left + area.right)), 2);
    EXPECT_LE(std::abs((rect.top + rect.bottom) - (area.top + area.bottom)), 2);

    // The document is kept: the body's resize sizes the window again, and its script is reached.
    ASSERT_EQ(m_control->SetBodySize(640, 480), S_OK);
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
    EXPECT_EQ(rect.bottom - rect.top, 582 + 28);
}

// How the control reports a res: address of a folder with spaces is our
// reading of its documented behaviour: as navigated, with the spaces as
// "%20", or with everything beyond letters, digits and separators
// percent-escaped. SELVARINE_STANDIN_ADDRESS_FORM picks one (the copies of
// this test in a folder with spaces, below).
int address_form() {
    wchar_t value[8] = L"";
    return GetEnvironmentVariableW(L"SELVARINE_STANDIN_ADDRESS_FORM", value, 8) ? _wtoi(value) : 0;
}

TEST_F(StandInDialog, TheExternalObjectGoesOnlyToTheProgramsOwnDocumentsInTheAddressFormsWeReadTheControlToReport) {
    DialogCreateParams made = params(200);
    m_dialog = create_bs_dialog(&made);
    ASSERT_NE(m_dialog, nullptr);
    m_control = s_registration->latest();
    ASSERT_TRUE(m_control);
    ASSERT_EQ(m_control->SetAddressForm(address_form()), S_OK);
    ASSERT_TRUE(pump_until([&] { return state().completed_documents >= 1; }));

    // The page's script reaches the command handler through external.callc.
    Variant result;
    ASSERT_EQ(run(L"answer = external.callc('echo', 'page')", result.put()), S_OK) << journal(m_control.Get());
    EXPECT_EQ(script_text(L"answer"), L"echo:page");
    ASSERT_EQ(commands().size(), 1u);
    EXPECT_EQ(commands()[0].thread, GetCurrentThreadId());

    // Another of the program's resources is its own too; a foreign document gets nothing.
    struct Case {
        std::wstring address;
        bool own;
    };
    const Case cases[] = {{page_address(L"201"), true},
                          {L"http://ebank.example/" + page_address(L"200"), false},
                          {L"res://" + exe_path() + L".other/200", false},
                          {L"about:blank", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address.begin(), c.address.end()));
        BOOL cancelled = TRUE;
        ASSERT_EQ(m_control->FollowLink(c.address.c_str(), &cancelled), S_OK);
        EXPECT_FALSE(cancelled);
        Variant external;
        ASSERT_EQ(run(L"external", external.put()), S_OK);
        EXPECT_EQ(external.type(), c.own ? VT_DISPATCH : VT_NULL);
        EXPECT_EQ(SUCCEEDED(run(L"external.callc('echo', 'again')")), c.own);
    }
    EXPECT_EQ(commands().size(), 2u) << "only the program's own document called";
}

// The program from a folder whose path has spaces: this test program, the
// stand-in and its manifest copied there, the page tests run in each address form.
TEST_F(StandInDialog,
       FromAFolderWithSpacesThePageLoadsAndGetsTheExternalObjectInEachAddressFormWeReadTheControlToReport) {
    if (address_form() != 0) GTEST_SKIP() << "already the copy";
    wchar_t temp[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"Stand In Dialog " + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring source = exe_path().substr(0, exe_path().find_last_of(L'\\') + 1);
    const std::wstring copy = folder + L"\\dialog tests.exe";
    ASSERT_TRUE(CopyFileW(exe_path().c_str(), copy.c_str(), FALSE));
    for (const wchar_t* file : {L"SelvarineStandInBrowser.dll", L"SelvarineStandInBrowser.manifest"})
        ASSERT_TRUE(CopyFileW((source + file).c_str(), (folder + L"\\" + file).c_str(), FALSE));
    for (const wchar_t* form : {L"0", L"1", L"2"}) {
        SCOPED_TRACE(form);
        SetEnvironmentVariableW(L"SELVARINE_STANDIN_ADDRESS_FORM", form);
        std::wstring line =
            L"\"" + copy + L"\" --gtest_filter=StandInDialog.ThePageLoads*:StandInDialog.TheExternalObject*";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                                   &process));
        const UniqueHandle child(process.hProcess), thread(process.hThread);
        ASSERT_EQ(WaitForSingleObject(child.get(), 60000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeProcess(child.get(), &code);
        EXPECT_EQ(code, 0u) << "the copy's page tests failed (its output is above)";
    }
    SetEnvironmentVariableW(L"SELVARINE_STANDIN_ADDRESS_FORM", nullptr);
    for (const wchar_t* file :
         {L"\\dialog tests.exe", L"\\SelvarineStandInBrowser.dll", L"\\SelvarineStandInBrowser.manifest"})
        DeleteFileW((folder + file).c_str());
    RemoveDirectoryW(folder.c_str());
}

TEST_F(StandInDialog, NavigationKeepsThePageFramesLoadOnlyOwnDocumentsAndNewWindowsGoToTheDesktopUsersBrowserSeam) {
    open(200);
    const std::wstring page = page_address(L"200");
    // A link within the page (any letter case, a fragment) never reloads it; another address loads.
    BOOL cancelled = FALSE;
    ASSERT_EQ(m_control->FollowLink((L"RES://" + page.substr(6) + L"#top").c_str(), &cancelled), S_OK);
    EXPECT_TRUE(cancelled);
    ASSERT_EQ(m_control->FollowLink((page + L"/").c_str(), &cancelled), S_OK);
    EXPECT_TRUE(cancelled) << "a trailing slash is the same page";

    // Frames: the program's own documents load, foreign ones never do, and a
    // frame's completion is not the page's (its links still stay in the page).
    struct Case {
        std::wstring address;
        bool loads;
    };
    const Case frames[] = {{page_address(L"201"), true},
                           {L"res://" + exe_path() + L"/JS/SELVARINE.JS", true},
                           {L"https://ebank.example/login.html", false},
                           {L"res://C:\\windows\\system32\\shdoclc.dll/dnserror.htm", false},
                           {L"about:blank", false},
                           {L"javascript:external.callc('echo')", false}};
    for (const Case& c : frames) {
        SCOPED_TRACE(std::string(c.address.begin(), c.address.end()));
        BOOL loaded = !c.loads;
        ASSERT_EQ(m_control->LoadFrame(c.address.c_str(), &loaded), S_OK);
        EXPECT_EQ(loaded != FALSE, c.loads) << journal(m_control.Get());
    }
    ASSERT_EQ(m_control->FollowLink((page + L"#after").c_str(), &cancelled), S_OK);
    EXPECT_TRUE(cancelled) << "a frame's document became the page";
    EXPECT_EQ(state().completed_documents, 1);

    // New windows: NewWindow2 is refused; NewWindow3 opens the address through
    // the desktop user's start (its seam: under Wine that start has no shell).
    g_opened.clear();
    const NewWindowOpener previous = set_new_window_opener(&record_opened);
    ASSERT_EQ(m_control->OpenWindow(2, nullptr, &cancelled), S_OK);
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(g_opened.empty());
    ASSERT_EQ(m_control->OpenWindow(3, L"https://ebank.example/news?id=1", &cancelled), S_OK);
    set_new_window_opener(previous);
    EXPECT_TRUE(cancelled);
    ASSERT_EQ(g_opened.size(), 1u);
    EXPECT_EQ(g_opened[0], L"https://ebank.example/news?id=1");
    EXPECT_EQ(state().completed_documents, 1) << "the dialog itself stays on its page";
}

namespace {

std::vector<std::wstring> notified() {
    std::vector<std::wstring> ids;
    for (const Command& c : commands())
        if (c.name == L"ui_notify") ids.push_back(c.argument);
    return ids;
}

}  // namespace

TEST_F(StandInDialog, ClicksOnEveryChromeElementAndTheImagesInsideReachTheWindowActions) {
    DialogCreateParams made = params(201);
    made.menu_provider = &no_menu;
    open(made);
    HWND window = m_dialog->GetHwnd();
    enum class Effect { menu, minimised, maximised, restored, nothing, quit };
    struct Case {
        const wchar_t* element;
        const wchar_t* chrome;
        Effect effect;
    };
    const Case cases[] = {
        {L"ui_menu", L"ui_menu", Effect::menu},
        {L"ui_menu_img", L"ui_menu", Effect::menu},
        {L"ui_minimize", L"ui_minimize", Effect::minimised},
        {L"ui_minimize>img", L"ui_minimize", Effect::minimised},
        {L"ui_maximize", L"ui_maximize", Effect::maximised},
        {L"ui_maximize_img", L"ui_maximize", Effect::maximised},
        {L"ui_restore", L"ui_restore", Effect::restored},
        {L"ui_restore_img", L"ui_restore", Effect::restored},
        {L"ui_close", L"ui_close", Effect::nothing},
        {L"ui_close_img", L"ui_close", Effect::nothing},
        {L"ui_quit", L"ui_quit", Effect::quit},
        {L"ui_quit_img", L"ui_quit", Effect::quit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.element, c.element + wcslen(c.element)));
        ShowWindow(window, c.effect == Effect::restored ? SW_SHOWMAXIMIZED : SW_RESTORE);
        while (take_message(nullptr, WM_QUIT)) {}
        {
            std::lock_guard<std::mutex> hold(g_lock);
            g_commands.clear();
        }
        const int menus = g_menu_asked;
        ASSERT_EQ(m_control->Fire(L"click", c.element, nullptr), S_OK);
        EXPECT_EQ(notified(), std::vector<std::wstring>{c.chrome}) << "the handler hears the chrome element's id";
        EXPECT_EQ(g_menu_asked - menus, c.effect == Effect::menu ? 1 : 0);
        EXPECT_EQ(IsIconic(window) != FALSE, c.effect == Effect::minimised);
        EXPECT_EQ(IsZoomed(window) != FALSE, c.effect == Effect::maximised);
        EXPECT_TRUE(IsWindow(window));
        EXPECT_EQ(take_message(nullptr, WM_QUIT), c.effect == Effect::quit);
    }
    ShowWindow(window, SW_RESTORE);
    // Outside the chrome a click is no window action.
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_commands.clear();
    }
    ASSERT_EQ(m_control->Fire(L"click", L"plain", nullptr), S_OK);
    EXPECT_TRUE(notified().empty());
    EXPECT_FALSE(take_message(nullptr, WM_QUIT));
}

TEST_F(StandInDialog, OnThePageTheTitleStripDragsItsButtonsAndTheirImagesNeverDoAndAnchorsCannotBeDragged) {
    struct Case {
        std::uint32_t page;
        const wchar_t* element;
        bool drags;
    };
    const Case cases[] = {
        {200, L"ui_title", true},      {200, L"ui_title>span", true},    {200, L"ui_mini", false},
        {200, L"ui_mini_img", false},  {200, L"ui_quit", false},         {200, L"ui_quit_img", false},
        {200, L"one1", false},         {201, L"ui_minimize>img", false}, {201, L"ui_menu_img", false},
        {201, L"ui_title>span", true},
    };
    std::uint32_t page = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.page) + " " + std::string(c.element, c.element + wcslen(c.element)));
        if (page != c.page) {
            if (m_dialog) destroy_bs_dialog(std::exchange(m_dialog, nullptr));
            open(page = c.page);
        }
        HWND window = m_dialog->GetHwnd();
        ASSERT_EQ(m_control->Fire(L"mousedown", c.element, nullptr), S_OK);
        MSG drag{};
        EXPECT_EQ(take_message(window, WM_NCLBUTTONDOWN, &drag), c.drags);
        if (c.drags) {
            EXPECT_EQ(drag.wParam, static_cast<WPARAM>(HTCAPTION));
        }
    }
    // The program's page: its quit image quits; its minimise button is the page's own (its script calls "mini_size").
    destroy_bs_dialog(std::exchange(m_dialog, nullptr));
    open(200);
    while (take_message(nullptr, WM_QUIT)) {}
    ASSERT_EQ(m_control->Fire(L"click", L"ui_quit_img", nullptr), S_OK);
    EXPECT_TRUE(take_message(nullptr, WM_QUIT));
    EXPECT_EQ(notified(), std::vector<std::wstring>{L"ui_quit"});
    ASSERT_EQ(m_control->Fire(L"click", L"ui_mini_img", nullptr), S_OK);
    EXPECT_FALSE(IsIconic(m_dialog->GetHwnd()));
    EXPECT_EQ(notified().size(), 1u);

    destroy_bs_dialog(std::exchange(m_dialog, nullptr));
    open(201);
    BOOL cancelled = FALSE;
    ASSERT_EQ(m_control->Fire(L"dragstart", L"link_text", &cancelled), S_OK);
    EXPECT_TRUE(cancelled) << "a drag inside an anchor";
    ASSERT_EQ(m_control->Fire(L"dragstart", L"plain", &cancelled), S_OK);
    EXPECT_FALSE(cancelled);
}

TEST_F(StandInDialog, TheBrowsersMenuShowsOnlyForSelectedTextAndTheAcceleratorFilterKeepsKeysFromThePage) {
    open(200);
    for (DWORD kind : {0u, 1u, 2u, 3u, 4u, 5u}) {
        BOOL shown = FALSE;
        ASSERT_EQ(m_control->ContextMenu(kind, &shown), S_OK);
        EXPECT_EQ(shown != FALSE, kind == 4) << "menu kind " << kind;
    }
    struct Case {
        WPARAM key;
        bool ctrl, alt, reaches_page;
    };
    const Case cases[] = {
        {VK_ESCAPE, false, false, false}, {VK_F1, false, false, false},   {VK_F5, false, false, false},
        {'N', true, false, false},        {'P', true, false, false},      {VK_LEFT, false, true, false},
        {VK_RIGHT, false, true, false},   {'A', false, false, true},      {'C', true, false, true},
        {VK_LEFT, false, false, true},    {VK_RETURN, false, false, true}};
    const HWND control_window = state().window;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + (c.ctrl ? " ctrl" : "") + (c.alt ? " alt" : ""));
        BYTE keys[256] = {};
        if (c.ctrl) keys[VK_CONTROL] = 0x80;
        if (c.alt) keys[VK_MENU] = 0x80;
        ASSERT_TRUE(SetKeyboardState(keys));
        const std::wstring line = L"key " + std::to_wstring(c.key) + L"\n";
        const std::size_t before = count_of(journal(m_control.Get()), line);
        MSG key{control_window, WM_KEYDOWN, c.key, 0, 0, {}};
        EXPECT_EQ(pretranslate_dialog_message(&key), !c.reaches_page) << "swallowed";
        EXPECT_EQ(count_of(journal(m_control.Get()), line) - before, c.reaches_page ? 1u : 0u);
    }
    BYTE none[256] = {};
    SetKeyboardState(none);
}

TEST_F(StandInDialog, ScriptOperationsWorkFromTheUiThreadAndFromAWorkerThroughTheHostCallMessage) {
    open(200);
    ASSERT_EQ(m_dialog->ExecScript(L"function add(a, b) { note('add', a, b); return a + b }; total = 0"), S_OK);
    auto exercise = [this](const wchar_t* tag, HRESULT* failed) {
        // add(tag, 2): automation order, the last argument first.
        Variant arguments[2] = {number(2), text(tag)};
        VARIANT raw[2] = {*arguments[0].get(), *arguments[1].get()};
        Variant sum;
        HRESULT hr = m_dialog->CallScriptFunction(L"add", raw, 2, sum.put());
        if (SUCCEEDED(hr) && text_of(sum.get()) != std::wstring(tag) + L"2") hr = E_UNEXPECTED;
        Variant five = number(5), read;
        if (SUCCEEDED(hr)) hr = m_dialog->SetScriptVariable(L"total", five.get());
        if (SUCCEEDED(hr)) hr = m_dialog->ExecScript(L"total = total + 1");
        if (SUCCEEDED(hr)) hr = m_dialog->GetScriptVariable(L"total", read.put());
        if (SUCCEEDED(hr) && !(read.type() == VT_I4 && read->lVal == 6)) hr = E_UNEXPECTED;
        Variant missing;
        if (SUCCEEDED(hr) && m_dialog->GetScriptVariable(L"missing", missing.put()) != DISP_E_UNKNOWNNAME)
            hr = E_UNEXPECTED;
        if (SUCCEEDED(hr) && m_dialog->CallScriptFunction(L"missing", nullptr, 0, nullptr) != DISP_E_UNKNOWNNAME)
            hr = E_UNEXPECTED;
        *failed = hr;
    };
    HRESULT on_ui = E_FAIL;
    exercise(L"ui", &on_ui);
    EXPECT_EQ(on_ui, S_OK);
    HRESULT from_worker = E_FAIL;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        exercise(L"worker", &from_worker);
        done = true;
    });
    EXPECT_TRUE(pump_until([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(from_worker, S_OK);
    const std::wstring seen = journal(m_control.Get());
    EXPECT_NE(seen.find(L"note add,ui,2\nnote add,worker,2\n"), std::wstring::npos) << seen;
}

TEST_F(StandInDialog, ThePagesCallcAndAsyncallcReachTheCommandHandlerAndTenQueuedCallsCallBackInOrder) {
    open(200);
    Variant answer;
    ASSERT_EQ(run(L"r = external.callc('echo', 7)"), S_OK);
    EXPECT_EQ(script_text(L"r"), L"echo:7");
    ASSERT_EQ(run(L"function done(result) { note('done', result) }"), S_OK);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(run((L"external.asyncallc(done, 'echo', " + std::to_wstring(i) + L")").c_str()), S_OK);
    // A first argument that is no function: the command runs, nothing is called back.
    ASSERT_EQ(run(L"external.asyncallc(5, 'echo', 'no callback')"), S_OK);
    ASSERT_TRUE(pump_until([&] { return commands().size() == 12; })) << commands().size();
    ASSERT_TRUE(pump_until([&] { return count_of(journal(m_control.Get()), L"note done,") == 10; }))
        << journal(m_control.Get());
    std::wstring expected;
    for (int i = 0; i < 10; ++i) expected += L"note done,echo:" + std::to_wstring(i) + L"\n";
    const std::wstring seen = journal(m_control.Get());
    EXPECT_NE(seen.find(expected), std::wstring::npos) << seen;
    const auto ran = commands();
    EXPECT_EQ(ran[0].thread, GetCurrentThreadId()) << "callc runs on the UI thread";
    for (std::size_t i = 1; i < ran.size(); ++i) {
        EXPECT_NE(ran[i].thread, GetCurrentThreadId()) << "asyncallc runs on the queue's worker";
        EXPECT_EQ(ran[i].argument, i < 11 ? std::to_wstring(i - 1) : L"no callback");
    }
}

namespace {

// Under Wine GetProcessHandleCount and GetGuiResources answer 0 for every
// process (measured), so the kernel handles are seen through the handle the
// system gives next: Wine hands out the lowest free slot of the handle table,
// so every handle still held below it moves it up by 4. The USER objects are
// seen as the windows of this thread; GDI objects are counted only where the
// system reports them.
std::uintptr_t next_handle_slot() {
    const UniqueHandle probe(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    return reinterpret_cast<std::uintptr_t>(probe.get());
}

BOOL CALLBACK count_window(HWND window, LPARAM count) {
    ++*reinterpret_cast<int*>(count);
    EnumChildWindows(window, &count_window, count);
    return TRUE;
}
int thread_windows() {
    int count = 0;
    EnumThreadWindows(GetCurrentThreadId(), &count_window, reinterpret_cast<LPARAM>(&count));
    return count;
}

struct Resources {
    DWORD handles, user, gdi;
    std::uintptr_t next_slot;
    int windows;
};
Resources resources() {
    Resources r{};
    GetProcessHandleCount(GetCurrentProcess(), &r.handles);
    r.user = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
    r.gdi = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    r.next_slot = next_handle_slot();
    r.windows = thread_windows();
    return r;
}

}  // namespace

TEST_F(StandInDialog, AHundredDialogsMadeAndEndedHoldNoReferenceAndLeakNoHandles) {
    auto one_dialog = [this] {
        open(200);
        ASSERT_EQ(run(L"function done(result) { note('done', result) }; external.asyncallc(done, 'echo', 1)"), S_OK);
        ASSERT_TRUE(pump_until([&] { return count_of(journal(m_control.Get()), L"note done,") == 1; }));
        ASSERT_EQ(run(L"r = external.callc('echo', 2)"), S_OK);
        destroy_bs_dialog(std::exchange(m_dialog, nullptr));
        m_control.Reset();
    };
    one_dialog();  // the first loads what stays loaded
    ASSERT_TRUE(pump_until([] { return s_registration->live_objects() == 0; }, 5000));
    const Resources before = resources();
    LONG most_left = 0;
    for (int i = 0; i < 100 && !HasFatalFailure(); ++i) {
        one_dialog();
        // The queue's worker ends on its own once its last callback is done.
        pump_until([] { return s_registration->live_objects() == 0; }, 2000);
        most_left = std::max(most_left, s_registration->live_objects());
    }
    EXPECT_EQ(most_left, 0) << "objects of the stand-in still held after a dialog's end";
    pump_until([&] { return next_handle_slot() <= before.next_slot; }, 2000);
    const Resources after = resources();
    std::printf(
        "kernel handles %lu -> %lu (next slot 0x%lx -> 0x%lx), USER objects %lu -> %lu (windows %d -> %d), "
        "GDI objects %lu -> %lu\n",
        before.handles, after.handles, static_cast<unsigned long>(before.next_slot),
        static_cast<unsigned long>(after.next_slot), before.user, after.user, before.windows, after.windows, before.gdi,
        after.gdi);
    EXPECT_LE(after.next_slot, before.next_slot) << "kernel handles held after a hundred dialogs";
    EXPECT_LE(after.handles, before.handles);
    EXPECT_EQ(after.windows, before.windows);
    EXPECT_LE(after.user, before.user);
    EXPECT_LE(after.gdi, before.gdi);
}

TEST_F(StandInDialog, AControlThatCannotBeMadeGivesNoDialogAndLeavesTheLoopOfItsReplacementRunning) {
    while (take_message(nullptr, WM_QUIT)) {}
    s_registration->fail_creation(E_ACCESSDENIED);
    DialogCreateParams made = params(200);
    IBSDialog* dialog = create_bs_dialog(&made);
    s_registration->fail_creation(S_OK);
    EXPECT_EQ(dialog, nullptr);
    EXPECT_TRUE(live_dialog_list().empty());
    EXPECT_FALSE(take_message(nullptr, WM_QUIT)) << "the failed dialog's end posted the loop's end";
    if (dialog) destroy_bs_dialog(dialog);
}

TEST_F(StandInDialog, ThePagesCallsReachTheProgramsDispatcher) {
    DialogCreateParams made = params(200);
    made.command_handler = &Assistant::dispatch_command;
    open(made);
    ASSERT_EQ(run(L"stored = external.callc('load_settings', 'NoSuchSetting', 7)"), S_OK);
    Variant stored;
    ASSERT_EQ(m_dialog->GetScriptVariable(L"stored", stored.put()), S_OK);
    EXPECT_EQ(stored.type(), VT_I4);
    EXPECT_EQ(stored->lVal, 7);
    ASSERT_EQ(run(L"unknown = external.callc('no_such_command')"), S_OK);
    Variant unknown;
    ASSERT_EQ(m_dialog->GetScriptVariable(L"unknown", unknown.put()), S_OK);
    EXPECT_EQ(unknown.type(), VT_EMPTY) << "a command the table does not know answers undefined";
    ASSERT_EQ(run(L"function done(result) { note('done', result) }; "
                  L"external.asyncallc(done, 'load_settings', 'NoSuchSetting', 'from the queue')"),
              S_OK);
    EXPECT_TRUE(pump_until([&] { return count_of(journal(m_control.Get()), L"note done,from the queue\n") == 1; }))
        << journal(m_control.Get());
}

// The scaling the parent run below asks of this process (0: none asked).
UINT asked_dpi() {
    wchar_t value[8] = L"";
    return GetEnvironmentVariableW(L"SELVARINE_EXPECT_DPI", value, 8) ? static_cast<UINT>(_wtoi(value)) : 0;
}

// The width of an icon's colour image.
int icon_width(HICON icon) {
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info)) return 0;
    BITMAP bitmap{};
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(bitmap), &bitmap);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    return bitmap.bmWidth;
}

// Run by the test below in a process of its own, with the prefix's scaling set.
TEST_F(StandInDialog, AtTheSystemsScalingTheWindowIsThePageInDevicePixelsCentredAndItsChromeWorks) {
    const UINT dpi = asked_dpi();
    if (!dpi) GTEST_SKIP() << "run by AtEveryScaling... with the prefix's LogPixels set";
    DialogCreateParams made = params(200);
    made.icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    ASSERT_NE(made.icon, nullptr);
    open(made);
    HWND window = m_dialog->GetHwnd();
    ASSERT_EQ(window_dpi(window), dpi) << "Wine took the prefix's LogPixels";
    EXPECT_EQ(state().host_flags & docflag_dpi_aware, docflag_dpi_aware) << "the control zooms the page itself";

    // The stand-in's body is 802 x 582 CSS pixels: the window is that at the DPI, centred.
    RECT rect, area;
    ASSERT_TRUE(GetWindowRect(window, &rect));
    EXPECT_EQ(rect.right - rect.left, device_pixels(802, dpi));
    EXPECT_EQ(rect.bottom - rect.top, device_pixels(582, dpi));
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
    EXPECT_LE(std::abs((rect.left + rect.right) - (area.left + area.right)), 2);
    EXPECT_LE(std::abs((rect.top + rect.bottom) - (area.top + area.bottom)), 2);
    // The icons at the sizes of this scaling, from the icon's own images.
    EXPECT_EQ(icon_width(reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_SMALL, 0))),
              device_pixels(16, dpi));
    EXPECT_EQ(icon_width(reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_BIG, 0))),
              device_pixels(32, dpi));

    // The title strip drags the window; the chrome buttons click.
    ASSERT_EQ(m_control->Fire(L"mousedown", L"ui_title", nullptr), S_OK);
    MSG drag{};
    EXPECT_TRUE(take_message(window, WM_NCLBUTTONDOWN, &drag));
    EXPECT_EQ(drag.wParam, static_cast<WPARAM>(HTCAPTION));
    ASSERT_EQ(m_control->Fire(L"mousedown", L"ui_quit_img", nullptr), S_OK);
    EXPECT_FALSE(take_message(window, WM_NCLBUTTONDOWN)) << "a chrome button never drags";
    while (take_message(nullptr, WM_QUIT)) {}
    ASSERT_EQ(m_control->Fire(L"click", L"ui_quit_img", nullptr), S_OK);
    EXPECT_TRUE(take_message(nullptr, WM_QUIT));

    // Moved to a monitor of another scaling (Wine never sends it: the test does):
    // the suggested rectangle, the rest of the zoom, and icons for the new DPI.
    const UINT other = dpi == 192 ? 96 : dpi * 2;
    RECT suggested{40, 30, 40 + device_pixels(802, other), 30 + device_pixels(582, other)};
    SendMessageW(window, 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(other, other), reinterpret_cast<LPARAM>(&suggested));
    ASSERT_TRUE(GetWindowRect(window, &rect));
    EXPECT_EQ(rect.left, suggested.left);
    EXPECT_EQ(rect.top, suggested.top);
    EXPECT_EQ(rect.right, suggested.right);
    EXPECT_EQ(rect.bottom, suggested.bottom);
    const std::wstring zoom = L"exec 63 " + std::to_wstring(optical_zoom_percent(other, dpi)) + L"\n";
    EXPECT_NE(journal(m_control.Get()).find(zoom), std::wstring::npos) << journal(m_control.Get());
}

// The prefix's scaling at 100 %, 150 % and 200 %: each in a process of its own
// (a process takes the DPI when it starts), the case above run there.
TEST_F(StandInDialog, AtEveryScalingTheWindowIsThePageInDevicePixels) {
    if (asked_dpi()) GTEST_SKIP() << "the run of one scaling";
    // The prefix's own scaling again afterwards, whatever happens here.
    struct KeptScaling {
        const wchar_t* desktop = L"Control Panel\\Desktop";
        DWORD before = 0;
        bool had = false;
        KeptScaling() {
            DWORD size = sizeof(before);
            had = RegGetValueW(HKEY_CURRENT_USER, desktop, L"LogPixels", RRF_RT_REG_DWORD, nullptr, &before, &size) ==
                  ERROR_SUCCESS;
        }
        ~KeptScaling() {
            if (had)
                RegSetKeyValueW(HKEY_CURRENT_USER, desktop, L"LogPixels", REG_DWORD, &before, sizeof(before));
            else
                RegDeleteKeyValueW(HKEY_CURRENT_USER, desktop, L"LogPixels");
            SetEnvironmentVariableW(L"SELVARINE_EXPECT_DPI", nullptr);
        }
    } kept;
    const wchar_t* desktop = kept.desktop;
    for (const DWORD dpi : {96u, 144u, 192u}) {
        SCOPED_TRACE(dpi);
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, desktop, L"LogPixels", REG_DWORD, &dpi, sizeof(dpi)),
                  ERROR_SUCCESS);
        SetEnvironmentVariableW(L"SELVARINE_EXPECT_DPI", std::to_wstring(dpi).c_str());
        wchar_t self[MAX_PATH] = L"";
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line =
            L"\"" + std::wstring(self) +
            L"\" "
            L"--gtest_filter=StandInDialog.AtTheSystemsScalingTheWindowIsThePageInDevicePixelsCentredAndItsChromeWorks";
        std::vector<wchar_t> buffer(line.begin(), line.end());
        buffer.push_back(L'\0');
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        const BOOL started =
            CreateProcessW(self, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
        SetEnvironmentVariableW(L"SELVARINE_EXPECT_DPI", nullptr);
        ASSERT_TRUE(started) << GetLastError();
        CloseHandle(process.hThread);
        EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hProcess);
        EXPECT_EQ(code, 0u) << "the run at " << dpi << " DPI failed (its output is above)";
    }
}
