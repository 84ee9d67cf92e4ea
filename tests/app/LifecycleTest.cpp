// Startup, single instance, quit, restart and the tray hand-over of the real
// programs under Wine. Each test works in a folder of its own with copies of
// the programs and the stand-in tray program, which records every start in
// SysTray.record beside itself.
#include "base/win/Handles.h"
#include "base/win/Synchronization.h"
#include "base/win/TextConvert.h"
#include "tests/support/WinTestSupport.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Selvarine;
using namespace Selvarine::Testing;

namespace {

constexpr DWORD generous_ms = 30000;

const wchar_t probe_window_class[] = L"SelvarineLifecycleProbe";
const wchar_t title_en[] = L"Chenglan Bank online banking assistant";

std::wstring quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

// The probe's log lines that begin with "<pid> <word>".
std::vector<std::string> probe_events(const std::wstring& log, const std::string& word) {
    std::vector<std::string> found;
    for (const auto& line : split_lines(read_text_file(log))) {
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        const std::string rest = line.substr(blank + 1);
        if (rest == word || rest.rfind(word + " ", 0) == 0) found.push_back(line);
    }
    return found;
}

std::string pid_of(const std::string& line) { return line.substr(0, line.find(' ')); }

const wchar_t single_instance_mutex[] = L"D83F8931-F65A-4E06-84E9-2F685A35BDD7";
// The running instance's channel on which a second start asks it forward.
const wchar_t forward_channel[] = L"D83F8931-F65A-4E06-84E9-2F685A35BDD7-forward";

// The single-instance mutex as an elevated instance of ours holds it: owned by
// the Administrators group (Wine keeps the owner a creator gives; without
// one it keeps none).
UniqueHandle hold_as_an_instance_of_ours() {
    UniqueLocal descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(administrators_object_descriptor, SDDL_REVISION_1,
                                                              descriptor.put(), nullptr))
        return UniqueHandle();
    SECURITY_ATTRIBUTES security{sizeof(security), descriptor.get(), FALSE};
    SetLastError(ERROR_SUCCESS);
    UniqueHandle held(CreateMutexW(&security, TRUE, single_instance_mutex));
    if (GetLastError() == ERROR_ALREADY_EXISTS) return UniqueHandle();
    return held;
}

// Whether a mutex of that name exists (also one that refuses us).
bool mutex_exists(const wchar_t* name) {
    UniqueHandle opened(OpenMutexW(SYNCHRONIZE, FALSE, name));
    return opened || GetLastError() == ERROR_ACCESS_DENIED;
}

HWND find_probe_window() { return FindWindowW(probe_window_class, nullptr); }

struct WindowOfProcess {
    DWORD pid;
    HWND found;
    const wchar_t* window_class;
};

BOOL CALLBACK match_window_of_process(HWND hwnd, LPARAM lparam) {
    auto* search = reinterpret_cast<WindowOfProcess*>(lparam);
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    if (std::wstring(name) == search->window_class && owner == search->pid) {
        search->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

// The assistant's own window is a dialog.
HWND find_window_of(DWORD pid, const wchar_t* window_class) {
    WindowOfProcess search{pid, nullptr, window_class};
    EnumWindows(&match_window_of_process, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND find_probe_window_of(DWORD pid) { return find_window_of(pid, probe_window_class); }

class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.copy_program(L"ChenglanAssistant.exe"));
        ASSERT_TRUE(folder.copy_program(L"LifecycleProbe.exe"));
        ASSERT_TRUE(folder.copy_program(L"SysTray.exe"));
        delete_settings(L"ChenglanAssistant");
        delete_settings(L"LifecycleProbe");
        SetEnvironmentVariableW(L"SELVARINE_PROBE_LOG", probe_log().c_str());
        // AppPath must come from the program itself, not from this test.
        SetEnvironmentVariableW(L"AppPath", L"C:\\not-the-program-folder");
        ASSERT_EQ(find_probe_window(), nullptr) << "a probe of another test is still running";
        // The tray program starts as the desktop user: the shell's stand-in is that user.
        ASSERT_TRUE(start_shell_stand_in(shell));
    }
    void TearDown() override {
        delete_settings(L"ChenglanAssistant");
        delete_settings(L"LifecycleProbe");
    }

    std::wstring probe_log() const { return folder.file(L"probe.log"); }
    // Starts the probe in the group and waits for its window (null, with the log, if none comes).
    HWND start_probe(ProcessGroup& group, DWORD& pid) {
        if (!group.start(quoted(folder.file(L"LifecycleProbe.exe")), &pid)) return nullptr;
        HWND window = nullptr;
        if (!wait_for([&] { return (window = find_probe_window_of(pid)) != nullptr; }, generous_ms))
            ADD_FAILURE() << "no probe window; log:\n" << read_text_file(probe_log());
        return window;
    }
    std::vector<std::string> tray_starts() const { return split_lines(read_text_file(folder.file(L"SysTray.record"))); }
    std::string expected_tray_line(const std::wstring& program) const {
        return wide_to_utf8(quoted(folder.file(L"SysTray.exe")) + L" " + program + L" 103 102 199 0\t" + folder.path());
    }
    // The process id of a probe other than `pid` that made a window (waited for); empty when none did.
    std::string window_of_another_instance(DWORD pid) const {
        std::string other;
        wait_for(
            [&] {
                for (const auto& line : probe_events(probe_log(), "window"))
                    if (pid_of(line) != std::to_string(pid)) other = pid_of(line);
                return !other.empty();
            },
            generous_ms);
        return other;
    }
    // The tray program was started once, with `program` as the one that quit.
    void expect_one_tray_start(const std::wstring& program = L"LifecycleProbe.exe") const {
        const auto starts = tray_starts();
        ASSERT_EQ(starts.size(), 1u) << read_text_file(probe_log());
        EXPECT_EQ(starts[0], expected_tray_line(program));
    }

    TempFolder folder;
    ProcessGroup shell;
};

// Closing the window (as Alt+F4 does) ends the loop; then the tray program starts.
TEST_F(Lifecycle, ClosingTheWindowHandsOverToTheTrayUnlessCloseToTrayIsSet) {
    struct Case {
        const char* setting;  // "absent" or the DWORD stored
        DWORD value;
        bool tray_started;
    };
    const Case cases[] = {{"absent", 0, true}, {"0", 0, true}, {"1", 1, false}, {"7", 7, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        DeleteFileW(folder.file(L"SysTray.record").c_str());
        delete_settings(L"ChenglanAssistant");
        if (std::string(c.setting) != "absent") write_settings_dword(L"ChenglanAssistant", L"CloseToTray", c.value);

        ProcessGroup group;
        DWORD pid = 0;
        ASSERT_TRUE(group.start(quoted(folder.file(L"ChenglanAssistant.exe")), &pid));
        HWND window = nullptr;
        ASSERT_TRUE(wait_for([&] { return (window = find_window_of(pid, L"#32770")) != nullptr; }, generous_ms));
        PostMessageW(window, WM_CLOSE, 0, 0);
        ASSERT_TRUE(group.wait_until_empty(generous_ms));
        // The tray program records each start of its own. (The job may also see a
        // helper that Wine's browser control starts when it finds no HTML engine,
        // so its process count is no measure here.)
        EXPECT_GE(group.total_processes(), c.tray_started ? 2u : 1u);
        if (c.tray_started)
            expect_one_tray_start(L"ChenglanAssistant.exe");
        else
            EXPECT_TRUE(tray_starts().empty());
    }
}

TEST_F(Lifecycle, SecondInstanceEndsAtOnceWhileTheFirstRunsOn) {
    ProcessGroup first;
    DWORD first_pid = 0;
    HWND window = start_probe(first, first_pid);
    ASSERT_TRUE(window);

    // The real assistant, as a second instance: it ends by itself and starts nothing.
    ProcessGroup second;
    ASSERT_TRUE(second.start(quoted(folder.file(L"ChenglanAssistant.exe"))));
    ASSERT_TRUE(second.wait_until_empty(generous_ms));
    EXPECT_EQ(second.total_processes(), 1u);
    EXPECT_TRUE(tray_starts().empty());

    // A second probe is turned away as well, before it makes a window.
    ProcessGroup third;
    DWORD third_pid = 0;
    ASSERT_TRUE(third.start(quoted(folder.file(L"LifecycleProbe.exe")), &third_pid));
    ASSERT_TRUE(third.wait_until_empty(generous_ms));
    EXPECT_EQ(third.total_processes(), 1u);
    for (const auto& line : probe_events(probe_log(), "params")) EXPECT_EQ(pid_of(line), std::to_string(first_pid));

    // The first is unaffected: still running, its window answers.
    EXPECT_EQ(first.active_processes(), 1u);
    EXPECT_TRUE(IsWindow(window));

    // Device-change notifications reach the page's isAnyKeyConnect, once each.
    SendMessageW(window, WM_APP + 1, 0, 0);
    SendMessageW(window, WM_APP + 1, 0, 0);
    EXPECT_EQ(probe_events(probe_log(), "script").size(), 2u);
    for (const auto& line : probe_events(probe_log(), "script"))
        EXPECT_EQ(line, std::to_string(first_pid) + " script isAnyKeyConnect 0");

    // The page's quit: the loop ends, the window goes, the tray program starts once.
    PostMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(first.wait_until_empty(generous_ms));
    EXPECT_EQ(first.total_processes(), 2u);
    EXPECT_EQ(probe_events(probe_log(), "destroyed").size(), 1u);
    expect_one_tray_start();
}

// The tray program is the user's: with no desktop user to start it as (no
// shell, as under Wine without the shell's stand-in) it does not run at all,
// rather than with the assistant's rights.
TEST_F(Lifecycle, WithoutADesktopUserTheTrayIsNotStartedWithTheAssistantsRights) {
    shell = ProcessGroup();
    ASSERT_TRUE(wait_for([] { return GetShellWindow() == nullptr; }, generous_ms));
    ProcessGroup group;
    DWORD pid = 0;
    HWND window = start_probe(group, pid);
    ASSERT_TRUE(window);
    PostMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(group.wait_until_empty(generous_ms));
    EXPECT_EQ(probe_events(probe_log(), "destroyed").size(), 1u);
    EXPECT_EQ(group.total_processes(), 1u);
    EXPECT_TRUE(tray_starts().empty()) << "the tray program was started by the elevated process";
}

// A program that makes the single-instance mutex first stops every start. An
// instance of ours runs elevated, so the Administrators group owns its mutex:
// then the start ends silently as a second instance; any other owner (the
// user's, as an unelevated program's objects have on Windows; none, as Wine
// leaves a default-made object), or a mutex that refuses us, is another
// program's, and the user is told in a box in their language.
TEST_F(Lifecycle, AMutexAnotherProgramMadeFirstIsReportedInABoxAndOneOfOursEndsTheStartSilently) {
    ASSERT_TRUE(folder.copy_program(L"MutexHolder.exe"));
    std::wstring blocked_text;
    {
        UniqueModule program(
            LoadLibraryExW(folder.file(L"ChenglanAssistant.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
        ASSERT_TRUE(program);
        wchar_t text[512] = {};
        ASSERT_GT(LoadStringW(program.get(), 261, text, ARRAYSIZE(text)), 0);  // IDS_START_BLOCKED
        blocked_text = text;
    }
    struct Case {
        const wchar_t* holder;
        bool box;
    };
    for (const Case& c :
         {Case{L"user", true}, Case{L"refusing", true}, Case{L"none", true}, Case{L"administrators", false}}) {
        SCOPED_TRACE(wide_to_utf8(c.holder));
        DeleteFileW(folder.file(L"SysTray.record").c_str());
        ProcessGroup holder;
        ASSERT_TRUE(
            holder.start(quoted(folder.file(L"MutexHolder.exe")) + L" " + single_instance_mutex + L" " + c.holder));
        ASSERT_TRUE(wait_for([] { return mutex_exists(single_instance_mutex); }, generous_ms));

        ProcessGroup assistant;
        DWORD pid = 0;
        const DWORD started_at = GetTickCount();
        ASSERT_TRUE(assistant.start(quoted(folder.file(L"ChenglanAssistant.exe")), &pid));
        if (c.box) {
            DialogView box;
            ASSERT_TRUE(wait_for(
                [&] {
                    HWND window = find_window_of(pid, L"#32770");
                    if (!window) return false;
                    box = wait_for_dialog(GetWindowThreadProcessId(window, nullptr), 1000);
                    return box.window && box.has_text(blocked_text);
                },
                generous_ms))
                << "no box saying that another program blocks the assistant";
            EXPECT_EQ(box.title, title_en);
            click_dialog_button(box.window, IDOK);
        }
        ASSERT_TRUE(assistant.wait_until_empty(generous_ms));
        if (!c.box) {
            EXPECT_LT(GetTickCount() - started_at, 10000u) << "one of ours: the start ends at once";
        }
        EXPECT_EQ(assistant.total_processes(), 1u) << "the tray program or anything else was started";
        EXPECT_TRUE(tray_starts().empty());
    }
}

TEST_F(Lifecycle, StartupPreparesEnvironmentSwitchesAndTheWindowRecord) {
    ProcessGroup group;
    DWORD pid = 0;
    HWND window = start_probe(group, pid);
    ASSERT_TRUE(window);
    PostMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(group.wait_until_empty(generous_ms));

    const std::string prefix = std::to_string(pid) + " ";
    const auto params = probe_events(probe_log(), "params");
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0], prefix + "params size=64 title=" + wide_to_utf8(title_en) +
                             " caption=0 auto_size=1 page=200 icon=yes handler=dispatch_command parent=no");
    const auto switches = probe_events(probe_log(), "switches");
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0], prefix + "switches 0 0 1");  // config_cache, config_envelope, download_beside_program
    const auto app_path = probe_events(probe_log(), "apppath");
    ASSERT_EQ(app_path.size(), 1u);
    EXPECT_EQ(app_path[0], prefix + "apppath " + wide_to_utf8(folder.path()));
}

TEST_F(Lifecycle, RestartStartsANewInstanceAndTheOldOneLeavesTheTrayAlone) {
    ProcessGroup group;
    DWORD old_pid = 0;
    HWND old_window = start_probe(group, old_pid);
    ASSERT_TRUE(old_window);

    PostMessageW(old_window, WM_APP + 2, 0, 0);  // the page's restart_app

    // The new instance passes the single-instance test and makes its window.
    const std::string new_pid = window_of_another_instance(old_pid);
    ASSERT_FALSE(new_pid.empty());
    HWND new_window = nullptr;
    ASSERT_TRUE(wait_for(
        [&] { return (new_window = find_probe_window_of(static_cast<DWORD>(std::stoul(new_pid)))) != nullptr; },
        generous_ms));
    // The old one ended and started no tray program.
    ASSERT_TRUE(wait_for(
        [&] {
            auto ends = probe_events(probe_log(), "end");
            return std::any_of(ends.begin(), ends.end(),
                               [&](const std::string& line) { return pid_of(line) == std::to_string(old_pid); });
        },
        generous_ms));
    EXPECT_TRUE(tray_starts().empty());

    // The new instance quits from a worker thread and hands over to the tray.
    PostMessageW(new_window, WM_APP + 3, 0, 0);
    ASSERT_TRUE(group.wait_until_empty(generous_ms));
    EXPECT_EQ(group.total_processes(), 3u);  // old, new, tray
    expect_one_tray_start();
}

// A queued command that runs on after the window closed (the probe's worker,
// which the window's end waits for) keeps the instance: a second start still
// ends at once, and the old one ends by itself within its bound (2.5 s in the
// probe), handing over to the tray as any quit does.
TEST_F(Lifecycle, QuitWhileACommandRunsOnKeepsTheInstanceUntilItEndsWithinItsBound) {
    ProcessGroup group;
    DWORD pid = 0;
    HWND window = start_probe(group, pid);
    ASSERT_TRUE(window);
    const UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    ASSERT_TRUE(process);
    SendMessageW(window, WM_APP + 4, 0, 0);
    PostMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(wait_for([&] { return !probe_events(probe_log(), "destroyed").empty(); }, generous_ms));
    const DWORD closed_at = GetTickCount();

    ProcessGroup second;
    DWORD second_pid = 0;
    ASSERT_TRUE(second.start(quoted(folder.file(L"LifecycleProbe.exe")), &second_pid));
    const bool second_ended = second.wait_until_empty(generous_ms);
    EXPECT_TRUE(second_ended);
    if (!second_ended) PostMessageW(find_probe_window_of(second_pid), WM_CLOSE, 0, 0);
    for (const auto& line : probe_events(probe_log(), "window")) EXPECT_EQ(pid_of(line), std::to_string(pid));

    ASSERT_EQ(WaitForSingleObject(process.get(), generous_ms), WAIT_OBJECT_0);
    const DWORD took = GetTickCount() - closed_at;
    EXPECT_LT(took, 10000u) << "the end of the run took " << took << " ms";
    for (const auto& line : probe_events(probe_log(), "end"))
        EXPECT_NE(pid_of(line), std::to_string(pid)) << "ended by its bound, not by itself";
    ASSERT_TRUE(group.wait_until_empty(generous_ms));  // the tray program too
    EXPECT_EQ(group.total_processes(), 2u);
    expect_one_tray_start();
}

// The instance a restart starts waits for the old one to end (here held up by
// a command that runs on) and only then makes its window; the old one leaves
// the tray alone.
TEST_F(Lifecycle, RestartedInstanceMakesItsWindowOnlyOnceTheOldOneHasEnded) {
    ProcessGroup group;
    DWORD old_pid = 0;
    HWND old_window = start_probe(group, old_pid);
    ASSERT_TRUE(old_window);
    const UniqueHandle old_process(OpenProcess(SYNCHRONIZE, FALSE, old_pid));
    ASSERT_TRUE(old_process);
    SendMessageW(old_window, WM_APP + 4, 0, 0);
    PostMessageW(old_window, WM_APP + 2, 0, 0);  // the page's restart_app

    const std::string new_pid = window_of_another_instance(old_pid);
    ASSERT_FALSE(new_pid.empty());
    // The old one is held up for 2.5 s, far longer than a start takes.
    EXPECT_EQ(WaitForSingleObject(old_process.get(), 0), WAIT_OBJECT_0) << "the new instance ran beside the old one";
    EXPECT_TRUE(tray_starts().empty());
    HWND new_window = nullptr;
    ASSERT_TRUE(wait_for(
        [&] { return (new_window = find_probe_window_of(static_cast<DWORD>(std::stoul(new_pid)))) != nullptr; },
        generous_ms));
    PostMessageW(new_window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(group.wait_until_empty(generous_ms));
}

// Only an instance handed over by the one before it waits for the mutex, and
// for a bounded time (6 s in the probe); here this test holds the mutex and
// plays the instance before (its parent, which gives it its own process
// handle to inherit). The hand-over variable alone, which the user's
// environment (HKCU\Environment) can plant for every start, changes nothing:
// such a start still ends at once, even when the holder lets go meanwhile.
TEST_F(Lifecycle, OnlyAHandedOverStartWaitsForTheMutexAndOnlyForItsBound) {
    enum class Variable { none, planted, planted_handle, other_handle, own_process };
    struct Case {
        const char* what;
        Variable variable;
        bool released;  // the holder lets go once the probe has started
        bool window;
        DWORD at_least_ms, below_ms;
    };
    const Case cases[] = {
        {"an ordinary second start", Variable::none, false, false, 0, 4000},
        {"a planted variable, the holder ends", Variable::planted, true, false, 0, 4000},
        {"a planted handle number, the holder ends", Variable::planted_handle, true, false, 0, 4000},
        {"an inherited handle that is not the parent's process", Variable::other_handle, true, false, 0, 4000},
        {"handed over, the holder ends", Variable::own_process, true, true, 0, generous_ms},
        {"handed over, the holder never ends", Variable::own_process, false, false, 5000, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileW(probe_log().c_str());
        UniqueHandle held = hold_as_an_instance_of_ours();
        ASSERT_TRUE(held);
        ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        const UniqueHandle asked_forward(CreateEventW(nullptr, FALSE, FALSE, forward_channel));
        ASSERT_TRUE(asked_forward);
        // What the variable names, and what the start inherits.
        UniqueHandle inherited;
        std::wstring value;
        if (c.variable == Variable::own_process || c.variable == Variable::planted_handle) {
            ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), inherited.put(),
                                        SYNCHRONIZE | PROCESS_QUERY_INFORMATION, TRUE, 0));
        } else if (c.variable == Variable::other_handle) {
            SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
            inherited.reset(CreateEventW(&inherit, TRUE, FALSE, nullptr));
            ASSERT_TRUE(inherited);
        }
        if (c.variable == Variable::planted) value = L"1";
        if (inherited) {
            wchar_t number[20] = L"";
            wsprintfW(number, L"%lx", static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(inherited.get())));
            value = number;
        }
        SetEnvironmentVariableW(L"SelvarineAssistantHandOver", value.empty() ? nullptr : value.c_str());
        ProcessGroup group;
        DWORD pid = 0;
        const DWORD started_at = GetTickCount();
        // A planted handle number names a handle of this process that the start does not inherit.
        const bool inherits = c.variable == Variable::own_process || c.variable == Variable::other_handle;
        ASSERT_TRUE(
            group.start(quoted(folder.file(L"LifecycleProbe.exe")), &pid, inherits ? inherited.get() : nullptr));
        SetEnvironmentVariableW(L"SelvarineAssistantHandOver", nullptr);
        ASSERT_TRUE(wait_for([&] { return !probe_events(probe_log(), "start").empty(); }, generous_ms));
        if (c.variable != Variable::own_process) {
            // A start that is not handed over asks the running instance
            // forward once it has found the mutex held: only then does a
            // holder let go (earlier, the start would rightly be the first).
            EXPECT_EQ(WaitForSingleObject(asked_forward.get(), generous_ms), WAIT_OBJECT_0)
                << "the start did not ask the running instance forward";
        }
        if (c.released) {
            ReleaseMutex(held.get());
            held.reset();
        }
        HWND window = nullptr;
        if (c.window) {
            ASSERT_TRUE(wait_for([&] { return (window = find_probe_window_of(pid)) != nullptr; }, generous_ms));
            PostMessageW(window, WM_CLOSE, 0, 0);
        }
        ASSERT_TRUE(group.wait_until_empty(generous_ms));
        const DWORD took = GetTickCount() - started_at;
        if (!c.window) {
            EXPECT_TRUE(probe_events(probe_log(), "window").empty());
            EXPECT_GE(took, c.at_least_ms);
            EXPECT_LT(took, c.below_ms);
        }
        if (held) ReleaseMutex(held.get());
    }
}

// Runs a program as its debugger on a thread of its own and keeps every line it
// writes to the debugger output, until it ends.
class DebuggedProgram {
public:
    explicit DebuggedProgram(std::wstring command_line) : m_command_line(std::move(command_line)) {
        m_thread = std::thread([this] { run(); });
    }
    ~DebuggedProgram() {
        if (m_thread.joinable()) m_thread.join();
    }
    DWORD pid() const { return m_pid.load(); }
    bool ended() const { return m_ended.load(); }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lines;
    }

private:
    void run() {
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        std::wstring line = m_command_line;
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr,
                            &startup, &process)) {
            m_ended = true;
            return;
        }
        const UniqueHandle owned_process(process.hProcess), owned_thread(process.hThread);
        m_pid = process.dwProcessId;
        for (;;) {
            DEBUG_EVENT event{};
            if (!WaitForDebugEvent(&event, 60000)) break;
            DWORD answer = DBG_CONTINUE;
            switch (event.dwDebugEventCode) {
            case OUTPUT_DEBUG_STRING_EVENT: {
                const OUTPUT_DEBUG_STRING_INFO& info = event.u.DebugString;
                std::string text(info.nDebugStringLength, '\0');
                SIZE_T read = 0;
                if (!info.fUnicode &&
                    ReadProcessMemory(process.hProcess, info.lpDebugStringData, text.data(), text.size(), &read)) {
                    text.resize(std::min<std::size_t>(read, text.find('\0')));
                    std::lock_guard<std::mutex> hold(m_lock);
                    m_lines.push_back(text);
                }
                break;
            }
            case EXCEPTION_DEBUG_EVENT:
                if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                    answer = DBG_EXCEPTION_NOT_HANDLED;
                break;
            case CREATE_PROCESS_DEBUG_EVENT:
                if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
                break;
            case LOAD_DLL_DEBUG_EVENT:
                if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
                break;
            default:
                break;
            }
            const bool exited = event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT;
            ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer);
            if (exited) break;
        }
        m_ended = true;
    }

    std::wstring m_command_line;
    std::thread m_thread;
    std::atomic<DWORD> m_pid{0};
    std::atomic<bool> m_ended{false};
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// When the end of a run is held up, the debugger output says by what.
TEST_F(Lifecycle, AnEndHeldUpByACommandNamesItOnTheDebuggerOutput) {
    write_settings_dword(L"LifecycleProbe", L"CloseToTray", 1);
    DebuggedProgram probe(quoted(folder.file(L"LifecycleProbe.exe")));
    HWND window = nullptr;
    ASSERT_TRUE(wait_for([&] { return probe.pid() != 0 && (window = find_probe_window_of(probe.pid())) != nullptr; },
                         generous_ms));
    SendMessageW(window, WM_APP + 4, 0, 0);
    PostMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(wait_for([&] { return probe.ended(); }, generous_ms));
    const auto lines = probe.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find(
                   "quit: the program has not ended 2500 ms after its loop "
                   "(still running: delay_ms); it ends now") != std::string::npos;
    })) << ::testing::PrintToString(lines);
}

}  // namespace
