// The commands of the application core against the real Win32 API under
// Wine: the registry, the host's dialogs (shown under Xvfb, read and answered
// by the test), the message pump of delay_ms, and, in helper processes of
// their own, the command line and the log file.
#include "app/CommandDispatcher.h"
#include "base/Text.h"
#include "base/win/HostDialogs.h"
#include "app/HostSettings.h"
#include "base/ScriptValueJson.h"
#include "base/win/TextConvert.h"
#include "base/win/VariantConvert.h"
#include "base/win/WinApplication.h"
#include "tests/support/WinTestSupport.h"

#include <gtest/gtest.h>
#include <shlwapi.h>
#include <oleauto.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <regex>
#include <thread>

using namespace Selvarine;
using namespace Selvarine::Assistant;
using namespace Selvarine::Testing;

namespace {

// Upper limit for a dialog to appear, so that a missing one fails the test instead of hanging it.
constexpr DWORD dialog_wait_ms = 30000;

ScriptValue S(const std::u16string& text) { return ScriptValue::from_string(text); }
ScriptValue I(std::int32_t n) { return ScriptValue::from_i4(n); }
ScriptValue B(bool b) { return ScriptValue::from_bool(b); }

ScriptValue dispatch(const ScriptValue& command, const std::vector<ScriptValue>& args = {}) {
    return dispatch_values(command, args);
}

// Builds a double by way of a VARIANT; the tests use it as a value of a type the settings commands
// refuse.
ScriptValue R8(double value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    return script_value_from_variant(v);
}

// Names the registry keys of these tests, both the per-user one and the machine-wide one.
const std::wstring application_name = L"command_tests";

// One value as the registry holds it: the raw bytes, which for a REG_SZ written with its
// terminator include that terminator.
struct RegistryValue {
    bool found = false;
    DWORD type = 0;
    std::vector<BYTE> data;
};
// Reads the registry directly instead of through load_settings, so that the stored type and bytes
// are checked independently of the command under test. A missing key and a missing value both
// leave found at false.
RegistryValue read_registry(const wchar_t* name) {
    RegistryValue value;
    RegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, settings_key(application_name).c_str(), 0, KEY_QUERY_VALUE, key.put()) !=
        ERROR_SUCCESS)
        return value;
    DWORD size = 0;
    // The first query passes no buffer and only learns type and size; the second one fills the
    // resized vector.
    if (RegQueryValueExW(key.get(), name, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) return value;
    value.data.resize(size);
    RegQueryValueExW(key.get(), name, nullptr, &value.type, value.data.data(), &size);
    value.found = true;
    return value;
}

// Runs `show` on a thread of its own, waits for its dialog, lets the test look
// at it and press a button, and gives back what `show` returned.
struct ShownDialog {
    DialogView view;
    // No button has the identifier -999, so a result that was never set cannot pass for a pressed
    // button.
    int result = -999;
};
// The dialog blocks the thread that shows it, so this thread must stay free to find the window and
// press the button.
ShownDialog show_and_answer(const std::function<int()>& show, int button) {
    std::promise<DWORD> thread_id;
    std::atomic<int> result{-999};
    std::thread shower([&] {
        // Handed over before show() blocks; wait_for_dialog needs the id to look for the dialog of
        // that thread.
        thread_id.set_value(GetCurrentThreadId());
        result = show();
    });
    ShownDialog shown;
    shown.view = wait_for_dialog(thread_id.get_future().get(), dialog_wait_ms);
    // Without a window there is nothing to press, and the join returns once show() ends by itself.
    // Tests check view.window before they look at the rest.
    if (shown.view.window) click_dialog_button(shown.view.window, button);
    shower.join();
    // Read after the join, when the thread has stored its final value.
    shown.result = result;
    return shown;
}

// Clears the settings before a test as well as after it, so leftovers of an interrupted run cannot
// change what a test reads.
class Settings : public ::testing::Test {
protected:
    void SetUp() override { delete_settings(application_name); }
    void TearDown() override { delete_settings(application_name); }
};

// Goes from the raw registry form of single values to the host's own reads, and then to the split
// between per-user and machine-wide settings.
TEST_F(Settings, ValuesPersistInTheRegistryByTheirKinds) {
    // true then a false default: true, and the registry holds the DWORD 0xFFFFFFFF.
    EXPECT_EQ(dispatch(S(u"save_settings"), {S(u"k"), B(true)}), ScriptValue());
    const RegistryValue stored = read_registry(L"k");
    ASSERT_TRUE(stored.found);
    EXPECT_EQ(stored.type, static_cast<DWORD>(REG_DWORD));
    // Asserted, not just expected: the next line reads four bytes from the vector.
    ASSERT_EQ(stored.data.size(), 4u);
    // True is stored as -1, the value of VARIANT_TRUE, widened to 32 bits.
    EXPECT_EQ(*reinterpret_cast<const DWORD*>(stored.data.data()), 0xFFFFFFFFu);
    // The type of the default decides how the DWORD is read back: a boolean default gives true
    // here, not the integer -1.
    EXPECT_EQ(dispatch(S(u"load_settings"), {S(u"k"), B(false)}), B(true));

    // A string is REG_SZ; read with an integer default it gives the default.
    dispatch(S(u"save_settings"), {S(u"s"), S(u"澄岚 abc")});
    EXPECT_EQ(read_registry(L"s").type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(dispatch(S(u"load_settings"), {S(u"s"), I(5)}), I(5));
    EXPECT_EQ(dispatch(S(u"load_settings"), {S(u"s"), S(u"")}), S(u"澄岚 abc"));

    // Missing key: the default. Names are registry names: case does not matter.
    EXPECT_EQ(dispatch(S(u"load_settings"), {S(u"missing"), S(u"x")}), S(u"x"));
    dispatch(S(u"save_settings"), {S(u"Mixed"), I(42)});
    EXPECT_EQ(dispatch(S(u"load_settings"), {S(u"mixed"), I(0)}), I(42));
    EXPECT_EQ(read_registry(L"Mixed").type, static_cast<DWORD>(REG_DWORD));

    // The host's own reads see what the page stored.
    dispatch(S(u"save_settings"), {S(u"ConfigUrl"), S(u"C:\\config.xml")});
    dispatch(S(u"save_settings"), {S(u"CloseToTray"), I(1)});
    dispatch(S(u"save_settings"), {S(u"UiHost"), S(u"browser")});
    EXPECT_EQ(config_url_setting(), L"C:\\config.xml");
    EXPECT_EQ(close_to_tray_setting(), 1u);
    // The host's switches are machine-wide: what the page (or any program of
    // the user) stores per user does not choose the host.
    EXPECT_EQ(ui_host_setting(), L"");
    // The names are wide literals for the registry; the pointer range copies them unit by unit
    // into the UTF-16 string that the command takes.
    for (const wchar_t* name : {L"UiTestPage", L"UiAddressFile"})
        dispatch(S(u"save_settings"), {S(std::u16string(name, name + wcslen(name)).c_str()), S(u"C:\\x")});
    // Zero would turn the launch off if it counted; launch_browser staying true below shows that
    // it was not used.
    dispatch(S(u"save_settings"), {S(u"UiLaunchBrowser"), I(0)});
    const auto user_options = browser_host_settings();
    EXPECT_EQ(user_options.page_file, L"");
    EXPECT_EQ(user_options.address_file, L"");
    EXPECT_TRUE(user_options.launch_browser);

    // The same values machine-wide count.
    const std::wstring machine_key = L"Software\\Selvarine\\" + application_name + L"\\Settings";
    RegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, machine_key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(),
                              nullptr),
              ERROR_SUCCESS);
    const std::wstring browser = L"browser", page = L"C:\\page.html";
    const DWORD no = 0;
    // The size is in bytes and includes the terminating null: "browser" has 7 characters, so (7 +
    // 1) * 2 = 16.
    RegSetValueExW(key.get(), L"UiHost", 0, REG_SZ, reinterpret_cast<const BYTE*>(browser.c_str()),
                   static_cast<DWORD>((browser.size() + 1) * sizeof(wchar_t)));
    RegSetValueExW(key.get(), L"UiTestPage", 0, REG_SZ, reinterpret_cast<const BYTE*>(page.c_str()),
                   static_cast<DWORD>((page.size() + 1) * sizeof(wchar_t)));
    RegSetValueExW(key.get(), L"UiLaunchBrowser", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&no), sizeof(no));
    EXPECT_EQ(ui_host_setting(), L"browser");
    const auto machine_options = browser_host_settings();
    EXPECT_EQ(machine_options.page_file, page);
    EXPECT_FALSE(machine_options.launch_browser);
    // Closed first, because Windows removes a deleted key only when its last handle is closed. The
    // machine-wide key is cleared here by the test itself, separately from the fixture's cleanup.
    key.reset();
    SHDeleteKeyW(HKEY_LOCAL_MACHINE, (L"Software\\Selvarine\\" + application_name).c_str());
}

// Relies on SetUp having deleted the settings; the host must then read empty strings and zero
// rather than fail.
TEST_F(Settings, NoSettingsKeyGivesDefaultsForTheHost) {
    EXPECT_EQ(config_url_setting(), L"");
    EXPECT_EQ(close_to_tray_setting(), 0u);
    EXPECT_EQ(ui_host_setting(), L"");
}

// The command shows its error box before it returns, so it runs through show_and_answer; the 0
// returned by the lambda only satisfies the signature.
TEST_F(Settings, UnsupportedValueShowsTheThirdParameterErrorAndWritesNothing) {
    const ShownDialog shown = show_and_answer(
        [] {
            dispatch(S(u"save_settings"), {S(u"k"), R8(1.5)});
            return 0;
        },
        IDOK);
    ASSERT_TRUE(shown.view.window) << "no dialog appeared";
    EXPECT_TRUE(shown.view.has_text(L"The third parameter of save_settings uses an unsupported type!"));
    EXPECT_FALSE(read_registry(L"k").found);
}

// The three type-error boxes in the UI language of the run (the build runs
// this once per language), with the exact texts.
TEST(ByLanguage, TypeErrorBoxesHaveTheTextsOfTheUserInterfaceLanguage) {
    const char* expected = std::getenv("SELVARINE_EXPECT_UI_LANGUAGE");
    ASSERT_NE(expected, nullptr);
    const WORD language = static_cast<WORD>(std::strtoul(expected, nullptr, 0));
    ASSERT_EQ(GetUserDefaultUILanguage(), language);
    const TextLanguage texts = text_language_for(language);
    const std::wstring title = load_host_string(102);
    const std::wstring heading = language_texts<std::wstring>(texts, L"错误", L"錯誤", L"Error");
    ASSERT_EQ(title, language_texts<std::wstring>(texts, L"澄岚银行网银助手", L"澄嵐銀行網銀助手",
                                                  L"Chenglan Bank online banking assistant"));

    struct Case {
        const char16_t* command;
        std::vector<ScriptValue> args;
        TypeError error;
    };
    const Case cases[] = {
        {u"save_settings", {I(1), I(2)}, TypeError::save_settings_key},
        {u"save_settings", {S(u"bylang"), R8(1.5)}, TypeError::save_settings_value},
        {u"load_settings", {I(1), I(2)}, TypeError::load_settings_key},
        {u"load_settings", {S(u"bylang"), R8(2.5)}, TypeError::load_settings_default},
    };
    for (bool message_boxes : {false, true}) {
        use_message_boxes_only(message_boxes);
        for (const auto& c : cases) {
            SCOPED_TRACE(utf16_to_utf8(c.command) + (message_boxes ? " (message box)" : " (task dialog)"));
            ScriptValue answer = I(77);
            const ShownDialog shown = show_and_answer(
                [&] {
                    answer = dispatch(S(c.command), c.args);
                    return 0;
                },
                IDOK);
            ASSERT_TRUE(shown.view.window) << "no dialog appeared";
            const std::u16string text = type_error_text(c.error, texts);
            EXPECT_EQ(shown.view.title, title);
            EXPECT_TRUE(shown.view.has_text(std::wstring(as_wide(text))));
            // A message box shows no heading; a task dialog shows it as its main instruction.
            EXPECT_EQ(shown.view.has_text(heading), !message_boxes);
            EXPECT_EQ(answer, ScriptValue());
        }
    }
    use_message_boxes_only(false);
    EXPECT_FALSE(read_registry(L"bylang").found);
}

// The expected code comes from the environment because the answer depends on the language of the
// run.
TEST(ByLanguage, GetLangAnswersTheLanguageCode) {
    const char* expected = std::getenv("SELVARINE_EXPECT_LANG_CODE");
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(dispatch(S(u"get_lang")), S(utf8_to_utf16(expected)));
}

// Mixes a literal text with a heading and title given as resource numbers, so both ways of passing
// a string are covered in both dialog forms.
TEST(HostDialogs, MessageBoxBothFormsWithTextsFromResourcesOrGiven) {
    const std::wstring title = load_host_string(102);
    for (bool message_boxes : {false, true}) {
        SCOPED_TRACE(message_boxes ? "message box" : "task dialog");
        use_message_boxes_only(message_boxes);
        const ShownDialog shown = show_and_answer(
            [] {
                return message_box(L"Plain text", MAKEINTRESOURCEW(103), MAKEINTRESOURCEW(102), BoxKind::information,
                                   nullptr);
            },
            IDOK);
        ASSERT_TRUE(shown.view.window);
        EXPECT_EQ(shown.view.title, title);
        EXPECT_TRUE(shown.view.has_text(L"Plain text"));
        // Resource 103 is the heading here, which a message box leaves out; the comparison is with
        // its English text.
        EXPECT_EQ(shown.view.has_text(L"Start Chenglan Bank online banking assistant"), !message_boxes);
        EXPECT_EQ(shown.result, IDOK);
    }
    use_message_boxes_only(false);

    // The page's "messagebox": its text, the application title, no heading.
    const ShownDialog shown = show_and_answer(
        [] {
            dispatch(S(u"messagebox"), {S(u"来自页面的消息"), I(2)});
            return 0;
        },
        IDOK);
    ASSERT_TRUE(shown.view.window);
    EXPECT_EQ(shown.view.title, title);
    EXPECT_TRUE(shown.view.has_text(L"来自页面的消息"));
}

// Presses both buttons in both forms and expects the identifier of the pressed button back.
// Resource 103 is the body text this time, so it must be found in the message box as well.
TEST(HostDialogs, AskYesNoAnswersWithTheButtonPressed) {
    for (bool message_boxes : {false, true}) {
        use_message_boxes_only(message_boxes);
        for (int button : {IDYES, IDNO}) {
            SCOPED_TRACE(std::string(message_boxes ? "message box " : "task dialog ") + std::to_string(button));
            const ShownDialog shown = show_and_answer(
                [] {
                    return ask_yes_no(MAKEINTRESOURCEW(103), MAKEINTRESOURCEW(102), MAKEINTRESOURCEW(102),
                                      MAKEINTRESOURCEW(103), MAKEINTRESOURCEW(102), nullptr);
                },
                button);
            ASSERT_TRUE(shown.view.window);
            EXPECT_TRUE(shown.view.has_text(L"Start Chenglan Bank online banking assistant"));
            EXPECT_EQ(shown.result, button);
        }
    }
    use_message_boxes_only(false);
}

// Counts WM_APP messages, and on WM_APP + 1 sets the event whose handle arrives in lparam. The
// counter is static and thus shared by the windows of this class, so only one probe window may be
// in use at a time.
LRESULT CALLBACK counting_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    static std::atomic<int>* counter = nullptr;
    // WM_NCCREATE brings the pointer given to CreateWindowExW. The message still goes on to
    // DefWindowProcW, whose result lets the creation continue.
    if (message == WM_NCCREATE)
        counter = static_cast<std::atomic<int>*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    if (message == WM_APP && counter) {
        ++*counter;
        return 0;
    }
    if (message == WM_APP + 1) {
        SetEvent(reinterpret_cast<HANDLE>(lparam));
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Checks three things in turn on one window: messages are delivered during the wait, a quit ends
// it early, and a wrong argument type does not touch the queue.
TEST(DelayMs, KeepsDeliveringMessagesAndStopsAtOnceOnAQuit) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &counting_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"DelayProbe";
    RegisterClassW(&window_class);
    std::atomic<int> handled{0};
    // A message-only window: it is never visible but has its messages dispatched like others. The
    // last argument is the counter that counting_proc picks up.
    HWND window = CreateWindowExW(0, L"DelayProbe", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), &handled);
    ASSERT_TRUE(window);

    // Queued before the wait and sent from another thread during it: all delivered.
    for (int i = 0; i < 3; ++i) PostMessageW(window, WM_APP, 0, 0);
    UniqueHandle delivered(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atomic<bool> seen_during_wait{false};
    // The event is set only when this window's thread dispatches the message. If delay_ms did not,
    // the main thread would sit in join() without pumping, the wait would run out after 20 seconds
    // and the flag would stay false.
    std::thread sender([&] {
        PostMessageW(window, WM_APP + 1, 0, reinterpret_cast<LPARAM>(delivered.get()));
        seen_during_wait = WaitForSingleObject(delivered.get(), 20000) == WAIT_OBJECT_0;
    });
    const DWORD start = GetTickCount();
    EXPECT_EQ(dispatch(S(u"delay_ms"), {I(1500)}), ScriptValue());
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x500 gives
    // 0x600, which is 1536 ms.
    const DWORD waited = GetTickCount() - start;
    sender.join();
    EXPECT_EQ(handled.load(), 3);
    EXPECT_TRUE(seen_during_wait.load());
    EXPECT_GE(waited, 1500u);

    // A quit ends a long wait at once and is posted again for the main loop.
    PostQuitMessage(7);
    const DWORD quit_start = GetTickCount();
    dispatch(S(u"delay_ms"), {I(600000)});
    // The limit is far above an immediate return and far below the ten minutes asked for, so a
    // slow machine does not fail the test.
    EXPECT_LT(GetTickCount() - quit_start, 60000u) << "the wait did not end on the quit message";
    MSG message;
    // Also takes the quit out of the queue, so that it cannot end a later message loop of this
    // process.
    ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(message.wParam, 7u);

    // Not an integer: no wait at all, and no message is taken.
    PostMessageW(window, WM_APP, 0, 0);
    dispatch(S(u"delay_ms"), {S(u"100")});
    // The count is still 3 although a fourth WM_APP is queued, which shows that the command did
    // not pump.
    EXPECT_EQ(handled.load(), 3);
    // counting_proc writes through a pointer to the local counter, so the window has to go before
    // the counter does.
    DestroyWindow(window);
}

// --- in helper processes: the command line and the log file -----------------------

class Helper : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture object for each test, so a test starts with its own folder,
    // its own copy of the program and no log file.
    void SetUp() override { ASSERT_TRUE(folder.copy_program(L"command_host.exe")); }

    std::vector<std::string> run(const nlohmann::json& commands, const std::wstring& arguments = L"") {
        // The child process inherits this variable and reads its commands from it, so it has to be
        // set before the start; a later run replaces it.
        SetEnvironmentVariableW(L"SELVARINE_COMMANDS", utf8_to_wide(commands.dump()).c_str());
        // The arguments are appended as they are, so a caller begins them with a space, as in L"
        // ukey".
        const ProgramRun result = run_program(L"\"" + folder.file(L"command_host.exe") + L"\"" + arguments);
        // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
        EXPECT_TRUE(result.started);
        EXPECT_EQ(result.exit_code, 0u) << result.output;
        return split_lines(result.output);
    }
    // Builds one entry in the form that command_host parses: the command as a typed value, and
    // args as an array of typed values.
    static nlohmann::json command(const char* name, const std::vector<ScriptValue>& args = {}) {
        nlohmann::json entry = {{"command", script_value_to_json(S(utf8_to_utf16(name)))},
                                {"args", nlohmann::json::array()}};
        for (const auto& a : args) entry["args"].push_back(script_value_to_json(a));
        return entry;
    }
    std::vector<std::string> log_lines() const { return split_lines(read_text_file(folder.file(L"Log.log"))); }

    TempFolder folder;
};

// Results are compared as the exact JSON text that command_host prints, one line for each command.
const std::string empty_json = R"({"type":"empty"})";
std::string string_json(const std::string& text) { return script_value_to_json(S(utf8_to_utf16(text))).dump(); }

TEST_F(Helper, ExtraStartupIsTheSingleArgumentElseNormal) {
    struct Case {
        const wchar_t* arguments;
        const char* result;
    };
    // Quotation marks are removed from a single argument, while two arguments give "Normal", just
    // as none does.
    const Case cases[] = {{L"", "Normal"}, {L" ukey", "ukey"}, {L" \"help\"", "help"}, {L" ukey scan", "Normal"}};
    for (const auto& c : cases) {
        EXPECT_EQ(run(nlohmann::json::array({command("do_extra_startup")}), c.arguments),
                  std::vector<std::string>{string_json(c.result)})
            << wide_to_utf8(c.arguments);
    }
}

// Group 1 is the process id and group 2 the logged text. The fraction of a second is three digits
// followed by a fixed "000".
const std::regex log_line_pattern(R"(^\((\d+)\) \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3}000: (.*)$)");

TEST_F(Helper, LogLinesOfTwoRunsAppendInOrderInUtf8) {
    // Two commands in one process and then one in a second process: the second must append to the
    // file and not replace it.
    run(nlohmann::json::array({command("set_Log", {S(u"first run")}), command("set_Log", {S(u"中文日志 澄嵐")})}));
    run(nlohmann::json::array({command("set_Log", {S(u"second run")})}));
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 3u) << read_text_file(folder.file(L"Log.log"));
    const char* texts[] = {"first run", "中文日志 澄嵐", "second run"};
    std::string pids[3];
    for (int i = 0; i < 3; ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, log_line_pattern)) << lines[i];
        pids[i] = match[1];
        EXPECT_EQ(match[2], texts[i]);
    }
    // Same id within the first run, another one for the second, so the prefix does tell the
    // processes apart.
    EXPECT_EQ(pids[0], pids[1]);
    EXPECT_NE(pids[0], pids[2]);
    // Every line ends in CR LF.
    const std::string raw = read_text_file(folder.file(L"Log.log"));
    // Counts the line-end characters after the last text character: for "second run\r\n" it is 2,
    // so no blank line follows.
    EXPECT_EQ(raw.size() - raw.find_last_not_of("\r\n") - 1, 2u);
    EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), std::count(raw.begin(), raw.end(), '\r'));
}

// Covers an integer argument and a missing one; the file must not even be created.
TEST_F(Helper, NonStringLogArgumentWritesNothing) {
    EXPECT_EQ(run(nlohmann::json::array({command("set_Log", {I(5)}), command("set_Log")})),
              (std::vector<std::string>{empty_json, empty_json}));
    EXPECT_FALSE(file_exists(folder.file(L"Log.log")));
}

TEST_F(Helper, ConcurrentWritersNeverInterleaveWithinALine) {
    // One entry with log_threads makes the helper write from 8 threads, 60 lines each, 480 lines
    // in total.
    run(nlohmann::json::array({{{"log_threads", 8}, {"lines", 60}}}));
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 8u * 60u);
    // Lines of different threads may come in any order, but those of one thread must count up from
    // 0 without gaps.
    int next_line[8] = {};
    for (const auto& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, log_line_pattern)) << line;
        static const std::regex text_pattern(R"(^thread (\d) line (\d+) ([a-z])+$)");
        std::smatch text;
        // A named copy, because the match results point into the string and must not outlive it.
        const std::string body = match[2];
        ASSERT_TRUE(std::regex_match(body, text, text_pattern)) << body.substr(0, 60);
        const int thread = std::stoi(text[1]);
        EXPECT_EQ(std::stoi(text[2]), next_line[thread]++) << "lines of one thread out of order";
        // The last 400 characters have to be the thread's own letter, 'c' for thread 2, so a piece
        // of another thread's line shows up here.
        EXPECT_EQ(body.substr(body.size() - 400), std::string(400, static_cast<char>('a' + thread)));
    }
}

TEST_F(Helper, UnwritableLogLosesTheLineAndTheCommandStillAnswers) {
    // A folder where the file should be: the log cannot be opened.
    ASSERT_TRUE(CreateDirectoryW(folder.file(L"Log.log").c_str(), nullptr));
    // The command after the two lost lines shows that the helper goes on, and run() checks that it
    // exits with 0.
    EXPECT_EQ(run(nlohmann::json::array({command("set_Log", {S(u"lost")}), command("set_Log", {S(u"lost too")}),
                                         command("do_extra_startup")})),
              (std::vector<std::string>{empty_json, empty_json, string_json("Normal")}));
    RemoveDirectoryW(folder.file(L"Log.log").c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // Created before the tests run and kept until they have finished, as command_host does around
    // its commands.
    TestApplication application;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
