// Operating-system facts and process utilities against Wine's real Win32 API.
// Changes to the machine-wide registry and to the prefix's files are undone
// by the test that makes them.
#include "app/CommandDispatcher.h"
#include "commands/PageService.h"
#include "config/ConfigDocument.h"
#include "base/win/TextConvert.h"
#include "base/win/VariantConvert.h"
#include "base/win/WinApplication.h"
#include "system/KeyTools.h"
#include "system/OsInfo.h"
#include "system/ProcessStart.h"
#include "system/ProcessUtilities.h"
#include "tests/support/WinTestSupport.h"

#include <gtest/gtest.h>
#include <oleauto.h>
#include <shlwapi.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

using namespace Selvarine;
using namespace Selvarine::Assistant;
using namespace Selvarine::Testing;

namespace {

ScriptValue S(const std::u16string& text) { return ScriptValue::from_string(text); }

ScriptValue dispatch(const ScriptValue& command, const std::vector<ScriptValue>& args = {}) {
    return dispatch_values(command, args);
}

std::u16string u16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }
std::wstring in_quotes(const std::wstring& path) { return L"\"" + path + L"\""; }

// A registry string value of HKLM, put back as it was when the object goes.
class SavedValue {
public:
    SavedValue(const wchar_t* key, const wchar_t* name) : m_key(key), m_name(name ? name : L"") {
        RegKey k;
        m_key_existed = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, k.put()) == ERROR_SUCCESS;
        if (!m_key_existed) return;
        DWORD size = 0;
        if (RegQueryValueExW(k.get(), name, nullptr, &m_type, nullptr, &size) == ERROR_SUCCESS) {
            m_data.resize(size);
            RegQueryValueExW(k.get(), name, nullptr, &m_type, m_data.data(), &size);
            m_had_value = true;
        }
    }
    ~SavedValue() {
        if (!m_key_existed) {
            SHDeleteKeyW(HKEY_LOCAL_MACHINE, m_key.c_str());
            return;
        }
        RegKey k;
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_key.c_str(), 0, KEY_SET_VALUE, k.put());
        const wchar_t* name = m_name.empty() ? nullptr : m_name.c_str();
        if (m_had_value)
            RegSetValueExW(k.get(), name, 0, m_type, m_data.data(), static_cast<DWORD>(m_data.size()));
        else
            RegDeleteValueW(k.get(), name);
    }
    void set(const std::wstring& text) const {
        RegKey k;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, m_key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, k.put(), nullptr);
        RegSetValueExW(k.get(), m_name.empty() ? nullptr : m_name.c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>((text.size() + 1) * 2));
    }
    void remove() const {
        RegKey k;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_key.c_str(), 0, KEY_SET_VALUE, k.put()) == ERROR_SUCCESS)
            RegDeleteValueW(k.get(), m_name.empty() ? nullptr : m_name.c_str());
    }

private:
    std::wstring m_key, m_name;
    bool m_key_existed = false, m_had_value = false;
    DWORD m_type = REG_SZ;
    std::vector<BYTE> m_data;
};

std::vector<std::string> records_of(const std::wstring& program) {
    return split_lines(read_text_file(program + L".record"));
}

bool make_folders_for(const std::wstring& file) {
    for (std::size_t at = file.find(L'\\', 3); at != std::wstring::npos; at = file.find(L'\\', at + 1))
        CreateDirectoryW(file.substr(0, at).c_str(), nullptr);
    return true;
}

std::wstring program_files() {
    wchar_t path[MAX_PATH] = {};
    ExpandEnvironmentStringsW(L"%ProgramFiles%", path, MAX_PATH);
    return path;
}

class Processes : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.copy_program(L"StandIn.exe", L"child.exe"));
        child = folder.file(L"child.exe");
    }
    TempFolder folder;
    std::wstring child;
};

TEST_F(Processes, StartCommandLineExitCodesAndFailures) {
    EXPECT_EQ(start_command_line(in_quotes(child) + L" exit 3", true, true, false), 3);
    EXPECT_EQ(start_command_line(in_quotes(child) + L" exit 0", false, true, false), 0);
    // Not waiting: 0 while the child still runs.
    EXPECT_EQ(start_command_line(in_quotes(child) + L" linger 4000", false, false, false), 0);
    EXPECT_TRUE(is_process_running(L"child.exe"));
    EXPECT_TRUE(wait_for([] { return !is_process_running(L"child.exe"); }, 30000));
    // No such program.
    EXPECT_EQ(start_command_line(in_quotes(folder.file(L"missing.exe")), false, true, false), -1);
    EXPECT_EQ(records_of(child).size(), 3u);
}

TEST_F(Processes, CommandLinesLongerThan519CharactersAreRefusedNotCut) {
    const std::wstring base = in_quotes(child) + L" exit 7 ";
    const std::wstring fits = base + std::wstring(519 - base.size(), L'x');
    ASSERT_EQ(fits.size(), 519u);
    EXPECT_EQ(start_command_line(fits, false, true, false), 7);
    EXPECT_EQ(start_command_line(fits + L"y", false, true, false), -1);
    EXPECT_EQ(records_of(child).size(), 1u) << "the over-long command line started something";
}

// What a start refuses goes to the program's log (here: this recording page).
class LogRecordingPage : public PageService {
public:
    std::uint16_t ui_language() override { return 0x0409; }
    ScriptValue call_page_function(const std::u16string&, const std::vector<ScriptValue>&) override { return {}; }
    int show_box(const HostText&, const HostText&, BoxKind, BoxOwner) override { return 0; }
    YesNo ask_yes_no(const HostText&, const HostText&, const HostText&, const HostText&) override { return YesNo::no; }
    void* owner_window() override { return nullptr; }
    void quit() override {}
    void restart() override {}
    void write_log(const std::string& text) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

// A program planted in the current folder (a folder of the user's) under the
// name of a system program, or of none, never runs: a bare name comes from
// the system folder only; a relative path or a share is refused with a log
// line. (Windows, given a command line alone, looks in the current folder.)
TEST_F(Processes, ThePlantedProgramOfTheCurrentFolderNeverRuns) {
    ASSERT_TRUE(folder.copy_program(L"StandIn.exe", L"msiexec.exe"));
    ASSERT_TRUE(folder.copy_program(L"StandIn.exe", L"uninst.exe"));
    wchar_t saved[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, saved);
    ASSERT_TRUE(SetCurrentDirectoryW(folder.path().c_str()));
    LogRecordingPage page;
    set_page_service(&page);
    struct Case {
        const wchar_t* line;
        bool as_desktop_user;
        bool logged;
    };
    // The system's msiexec runs (and answers 1605: no such product); the
    // planted one does not.
    EXPECT_EQ(start_command_line(L"MsiExec.exe /X{12345678-1234-1234-1234-123456789012} /S", false, true, false), 1605);
    const Case cases[] = {
        {L"uninst.exe /S", false, true},    {L"uninst /S", false, true},
        {L".\\uninst.exe /S", false, true}, {L"\"uninst.exe\" /S", false, true},
        {L"..\\uninst.exe", false, true},   {L"\\\\localhost\\C$\\uninst.exe", false, true},
        {L"msiexec.exe /x", true, false},  // as the desktop user: no shell here, nothing starts at all
        {L"uninst.exe /S", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wide_to_utf8(c.line));
        page.lines.clear();
        EXPECT_EQ(start_command_line(c.line, false, true, c.as_desktop_user), -1);
        ASSERT_EQ(page.lines.size(), c.logged ? 1u : 0u);
        if (c.logged) {
            EXPECT_EQ(page.lines[0].rfind("start: not started (", 0), 0u) << page.lines[0];
            EXPECT_NE(page.lines[0].find(wide_to_utf8(c.line)), std::string::npos) << page.lines[0];
        }
    }
    set_page_service(nullptr);
    SetCurrentDirectoryW(saved);
    EXPECT_TRUE(records_of(folder.file(L"msiexec.exe")).empty()) << "the planted msiexec.exe ran";
    EXPECT_TRUE(records_of(folder.file(L"uninst.exe")).empty()) << "the planted uninst.exe ran";
}

TEST_F(Processes, DesktopUserStartFailsWithoutAShellWindowAndStartsNothing) {
    // Wine has no shell window (GetShellWindow is NULL), as when Explorer is not running.
    ASSERT_EQ(GetShellWindow(), nullptr);
    EXPECT_EQ(start_command_line(in_quotes(child) + L" exit 0", false, true, true), -1);
    EXPECT_EQ(open_url_as_desktop_user(L"https://localhost/"), E_FAIL);
    EXPECT_TRUE(records_of(child).empty());
}

TEST_F(Processes, ProcessNamesMatchWhateverTheLetterCase) {
    ASSERT_TRUE(folder.copy_program(L"StandIn.exe", L"HaiKey_CLBank.exe"));
    ProcessGroup group;
    ASSERT_TRUE(group.start(in_quotes(folder.file(L"HaiKey_CLBank.exe")) + L" linger 60000"));
    EXPECT_TRUE(wait_for([] { return is_process_running(L"haikey_clbank.EXE"); }, 20000));
    EXPECT_TRUE(is_process_running(L"HAIKEY_CLBANK.exe"));
    EXPECT_FALSE(is_process_running(L"HaiKey_CLBank"));
    EXPECT_FALSE(is_process_running(L"certd_I3000_CLBank.exe"));
}

TEST_F(Processes, ExecuteFileWaitsForTheExitCodeOnlyWhenAsked) {
    EXPECT_EQ(execute_file(child, L"exit 9", true, true), 9);
    EXPECT_EQ(execute_file(child, L"exit 9", false, false), -1);
    EXPECT_TRUE(wait_for([&] { return records_of(child).size() == 2; }, 20000));
    // (A missing file makes the shell show its own error box; that path is not driven here.)
}

TEST_F(Processes, FileVersionBlockOnlyWhereThereIsOne) {
    VS_FIXEDFILEINFO block{};
    ASSERT_TRUE(read_file_version(child, &block));
    EXPECT_EQ(block.dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(block.dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(block.dwFileVersionLS, 0x00030004u);
    EXPECT_TRUE(read_file_version(child, nullptr));
    ASSERT_TRUE(folder.copy_program(L"SysTray.exe"));
    EXPECT_FALSE(read_file_version(folder.file(L"SysTray.exe"), &block));
    EXPECT_FALSE(read_file_version(folder.file(L"none.exe"), &block));
}

TEST(BrowserInfo, IeVersionPrefersSvcVersion) {
    const wchar_t* key = L"SOFTWARE\\Microsoft\\Internet Explorer";
    SavedValue svc(key, L"svcVersion"), version(key, L"Version");
    svc.set(L"11.0.9600.19180");
    version.set(L"9.11.9600.19180");
    EXPECT_EQ(dispatch(S(u"get_version"), {S(u"ieversion"), S(u"default")}), S(u"11.0.9600.19180"));
    svc.remove();
    EXPECT_EQ(GetIEVersion(), L"9.11.9600.19180");
    version.remove();
    EXPECT_EQ(dispatch(S(u"get_version"), {S(u"ieversion")}), S(u""));
    // Other names, or no string: no value.
    EXPECT_EQ(dispatch(S(u"get_version"), {S(u"IEVersion")}), ScriptValue());
    EXPECT_EQ(dispatch(S(u"get_version"), {ScriptValue::from_i4(1)}), ScriptValue());
}

TEST(BrowserInfo, FindIePathFromItsRecordOrTheStandardPlace) {
    TempFolder folder;
    ASSERT_TRUE(folder.copy_program(L"StandIn.exe", L"iexplore.exe"));
    SavedValue app_path(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE", nullptr);
    const std::wstring standard = program_files() + L"\\Internet Explorer\\iexplore.exe";
    const std::wstring moved = standard + L".moved";
    const bool had_standard = Assistant::file_exists(standard);

    app_path.set(folder.file(L"iexplore.exe"));
    EXPECT_EQ(find_ie_path(), folder.file(L"iexplore.exe"));
    app_path.set(folder.file(L"gone.exe"));
    if (had_standard) {
        EXPECT_EQ(find_ie_path(), standard);
    }
    // Neither exists: the recorded value all the same.
    if (had_standard) {
        ASSERT_TRUE(MoveFileW(standard.c_str(), moved.c_str()));
    }
    EXPECT_EQ(find_ie_path(), folder.file(L"gone.exe"));
    app_path.remove();
    EXPECT_EQ(find_ie_path(), L"");
    EXPECT_EQ(open_url_as_desktop_user(L"https://localhost/"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    if (had_standard) MoveFileW(moved.c_str(), standard.c_str());
}

// Internet Explorer's standard place holds a stand-in while the test runs.
class OpenIe : public ::testing::Test {
protected:
    void SetUp() override {
        ie = program_files() + L"\\Internet Explorer\\iexplore.exe";
        moved = ie + L".moved";
        had_ie = Assistant::file_exists(ie);
        if (had_ie) {
            ASSERT_TRUE(MoveFileW(ie.c_str(), moved.c_str()));
        }
        make_folders_for(ie);
        ASSERT_TRUE(CopyFileW((executable_folder() + L"\\StandIn.exe").c_str(), ie.c_str(), FALSE));
        DeleteFileW((ie + L".record").c_str());
    }
    void TearDown() override {
        DeleteFileW(ie.c_str());
        DeleteFileW((ie + L".record").c_str());
        if (had_ie) MoveFileW(moved.c_str(), ie.c_str());
    }
    std::wstring ie, moved;
    bool had_ie = false;
};

// Only as the desktop user, which Wine cannot give (no shell window): a web
// page opens nothing here, where it used to start the browser elevated; files,
// shares and extra arguments are refused whatever the system.
TEST_F(OpenIe, NoBrowserStartsWithTheAssistantsRights) {
    ASSERT_EQ(GetShellWindow(), nullptr);
    for (const char16_t* address : {u"https://localhost/", u"file:///C:/windows/system32/cmd.exe",
                                    u"\\\\server\\share\\page.htm", u"https://localhost/ \"-extoff\""}) {
        EXPECT_EQ(dispatch(S(u"open_ie"), {S(address)}), ScriptValue());
    }
    EXPECT_FALSE(wait_for([&] { return !records_of(ie).empty(); }, 2000)) << "a browser started elevated";
    EXPECT_EQ(open_url_as_desktop_user(L"file:///C:/windows/system32/cmd.exe"), E_INVALIDARG);
    EXPECT_EQ(open_url_as_desktop_user(L"https://localhost/"), E_FAIL);
}

TEST(SystemInfo, SystemTextUnderWine) {
    VS_FIXEDFILEINFO kernel{};
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_TRUE(read_file_version(std::wstring(system) + L"\\kernel32.dll", &kernel));
    const std::wstring build = L" (build " + std::to_wstring(HIWORD(kernel.dwProductVersionLS)) + L")";
    const std::wstring text = GetWindowsProductName();
    ASSERT_EQ(text.rfind(L"Microsoft ", 0), 0u) << wide_to_utf8(text);
    EXPECT_NE(text.find(build), std::wstring::npos) << wide_to_utf8(text);
    // The native architecture decides, so a 32-bit process on 64-bit Windows says 64.
    const std::wstring bits = Is64BitWindows() ? L" 64位" : L" 32位";
    EXPECT_EQ(text.substr(text.size() - bits.size()), bits) << wide_to_utf8(text);
    EXPECT_EQ(IsWow64(), Is64BitWindows());
    const char* expect_64 = std::getenv("SELVARINE_EXPECT_64BIT");
    ASSERT_NE(expect_64, nullptr);
    EXPECT_EQ(Is64BitWindows(), std::string(expect_64) == "1");
    // No winbrand.dll under Wine: never Windows 11.
    EXPECT_FALSE(IsWindows11());
    // Wine's GetProductInfo answers 0x1C whatever it is asked; no row names it.
    using GetProductInfoFn = BOOL(WINAPI*)(DWORD, DWORD, DWORD, DWORD, PDWORD);
    auto product_info = reinterpret_cast<GetProductInfoFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetProductInfo")));
    ASSERT_NE(product_info, nullptr);
    DWORD product_type = 0;
    product_info(6, 1, 0, 0, &product_type);
    EXPECT_EQ(product_type, 0x1Cu);
    unsigned major = 0, minor = 0, build_number = 0;
    EXPECT_TRUE(IsVistaOrLater(&major, &minor, &build_number));
    EXPECT_GE(major, 6u);
    EXPECT_GT(build_number, 0u);

    // A ProductName naming Windows 10 makes the bare name, whatever the rest says.
    SavedValue product(L"Software\\Microsoft\\Windows NT\\CurrentVersion", L"ProductName");
    product.set(L"Microsoft Windows 7");
    EXPECT_FALSE(IsWindows10());
    EXPECT_EQ(dispatch(S(u"get_version"), {S(u"sysversion"), S(u"")}), S(u16(text)));
    product.set(L"windows 10 pro");
    EXPECT_TRUE(IsWindows10());
    EXPECT_EQ(dispatch(S(u"get_version"), {S(u"sysversion")}), S(u"Windows 10"));
}

// Only in a prefix that reports Windows 10 (the build registers it so).
TEST(SystemInfo, WindowsTenAnswersByKernelVersionAndProductName) {
    if (!std::getenv("SELVARINE_EXPECT_WIN10")) GTEST_SKIP() << "needs a prefix that reports Windows 10";
    unsigned major = 0, minor = 0;
    ASSERT_TRUE(IsVistaOrLater(&major, &minor));
    // No supportedOS list in the manifest: the compatibility answer 6.2.
    EXPECT_EQ(major, 6u);
    EXPECT_EQ(minor, 2u);
    EXPECT_TRUE(IsWindows10());
    const std::wstring text = GetWindowsProductName();
    EXPECT_EQ(text.rfind(L"Microsoft  (build ", 0), 0u) << wide_to_utf8(text);  // 10.0: no name of its own
    EXPECT_EQ(dispatch(S(u"get_version"), {S(u"sysversion")}), S(u"Windows 10"));
}

TEST(SystemInfo, RedirectionSwitchShowsTheNativeSystemFolder) {
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring native_folder = std::wstring(windows) + L"\\Sysnative";
    if (!IsWow64()) {
        DisableWow64Redirection();  // nothing to do, nothing may break
        RevertWow64Redirection();
        SUCCEED();
        return;
    }
    // With redirection off, system32 is the 64-bit folder: its notepad.exe is a 64-bit image.
    const std::wstring notepad = std::wstring(windows) + L"\\system32\\notepad.exe";
    DWORD kind = 0;
    ASSERT_TRUE(GetBinaryTypeW(notepad.c_str(), &kind));
    EXPECT_EQ(kind, static_cast<DWORD>(SCS_32BIT_BINARY));
    DisableWow64Redirection();
    ASSERT_TRUE(GetBinaryTypeW(notepad.c_str(), &kind));
    const DWORD off = kind;
    RevertWow64Redirection();
    EXPECT_EQ(off, static_cast<DWORD>(SCS_64BIT_BINARY));
    ASSERT_TRUE(GetBinaryTypeW(notepad.c_str(), &kind));
    EXPECT_EQ(kind, static_cast<DWORD>(SCS_32BIT_BINARY));
}

// --- the page's commands -------------------------------------------------------------

class KeyToolsStart : public ::testing::Test {
protected:
    void SetUp() override {
        const char* language = std::getenv("SELVARINE_EXPECT_UI_LANGUAGE");
        ui_language = static_cast<WORD>(language ? std::strtoul(language, nullptr, 0) : 0x0409);
        ASSERT_EQ(GetUserDefaultUILanguage(), ui_language);
        haitai = program_files() + std::wstring(expected_haitai());
        feitian = program_files() + std::wstring(expected_feitian());
        // Started as the desktop user, whom the shell's stand-in provides.
        ASSERT_TRUE(start_shell_stand_in(shell));
    }
    void TearDown() override {
        // Started tools may still be ending; their files cannot go before they have.
        wait_for(
            [] { return !is_process_running(L"HaiKey_CLBank.exe") && !is_process_running(L"certd_I3000_CLBank.exe"); },
            20000);
        for (const auto& path : {haitai, feitian}) {
            DeleteFileW(path.c_str());
            DeleteFileW((path + L".record").c_str());
        }
    }
    // The table, literally, for the languages this test runs in.
    const wchar_t* expected_haitai() const {
        return ui_language == 0x0C04 ? L"\\澄嵐銀行晟和盾\\海泰方圓\\HaiKey_CLBank.exe"
                                     : L"\\Chenglan Bank Certificate Manager Tool\\Haitaifangyuan\\HaiKey_CLBank.exe";
    }
    const wchar_t* expected_feitian() const {
        return ui_language == 0x0C04 ? L"\\certd_I3000_CLBank.exe"
                                     : L"\\CLBank USBKey(II)\\CLBank Manager Tool\\certd_I3000_CLBank.exe";
    }
    void install(const std::wstring& path) const {
        make_folders_for(path);
        ASSERT_TRUE(CopyFileW((build_bin_folder() + L"\\StandIn.exe").c_str(), path.c_str(), FALSE));
    }

    WORD ui_language = 0;
    std::wstring haitai, feitian;
    ProcessGroup shell;
};

// The tools are the user's: with no desktop user to start them as (no shell,
// as under Wine without the shell's stand-in) they do not run at all.
TEST_F(KeyToolsStart, WithoutADesktopUserNoToolStartsWithTheAssistantsRights) {
    shell = ProcessGroup();
    ASSERT_TRUE(wait_for([] { return GetShellWindow() == nullptr; }, 20000));
    install(haitai);
    install(feitian);
    EXPECT_EQ(dispatch(S(u"IsExistProcess")), ScriptValue());
    EXPECT_FALSE(wait_for([&] { return !records_of(haitai).empty() || !records_of(feitian).empty(); }, 3000))
        << "a key tool was started by the elevated process";
}

TEST_F(KeyToolsStart, BothToolsStartFromTheirLanguagePaths) {
    install(haitai);
    install(feitian);
    EXPECT_EQ(dispatch(S(u"IsExistProcess")), ScriptValue());
    ASSERT_TRUE(wait_for([&] { return records_of(haitai).size() == 1 && records_of(feitian).size() == 1; }, 30000));
    // The quoted path is the whole command line, and the window starts minimised.
    EXPECT_EQ(records_of(haitai)[0], wide_to_utf8(in_quotes(haitai)) + "\tshow=2");
    EXPECT_EQ(records_of(feitian)[0], wide_to_utf8(in_quotes(feitian)) + "\tshow=2");
}

TEST_F(KeyToolsStart, ARunningToolIsNotStartedAgainAndAMissingOneDoesNotStopTheOther) {
    install(haitai);
    install(feitian);
    ProcessGroup running;
    ASSERT_TRUE(running.start(in_quotes(haitai) + L" linger 60000"));
    // Running, and its own start recorded, before the command looks.
    ASSERT_TRUE(
        wait_for([&] { return is_process_running(L"HaiKey_CLBank.exe") && records_of(haitai).size() == 1; }, 20000));
    dispatch(S(u"IsExistProcess"));
    ASSERT_TRUE(wait_for([&] { return records_of(feitian).size() == 1; }, 30000));
    EXPECT_EQ(records_of(haitai).size(), 1u);  // only the test's own start

    DeleteFileW(feitian.c_str());
    DeleteFileW((feitian + L".record").c_str());
    dispatch(S(u"IsExistProcess"));  // Feitian missing, Haitai running: nothing starts, nothing fails
    EXPECT_EQ(records_of(haitai).size(), 1u);
}

TEST_F(KeyToolsStart, MissingHaitaiToolStillLetsFeitianStart) {
    install(feitian);
    dispatch(S(u"IsExistProcess"));
    ASSERT_TRUE(wait_for([&] { return records_of(feitian).size() == 1; }, 30000));
}

class OpenClient : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.copy_program(L"StandIn.exe", L"client.exe"));
        ASSERT_TRUE(folder.copy_program(L"StandIn.exe", L"browser.exe"));
        record.remove();
    }
    void TearDown() override { clear_config(); }

    // Runs open_client on a thread of its own and answers its prompt, if any.
    struct Outcome {
        ScriptValue result;
        DialogView prompt;
    };
    Outcome run(int button) {
        std::promise<DWORD> thread_id;
        ScriptValue result;
        std::thread worker([&] {
            thread_id.set_value(GetCurrentThreadId());
            result = dispatch(S(u"open_client"));
        });
        const DWORD id = thread_id.get_future().get();
        Outcome outcome;
        if (button) {
            outcome.prompt = wait_for_dialog(id, 30000);
            if (outcome.prompt.window) click_dialog_button(outcome.prompt.window, button);
        }
        worker.join();
        outcome.result = result;
        return outcome;
    }

    TempFolder folder;
    SavedValue record{L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\澄岚银行客户端", L"DisplayIcon"};
};

// The client runs as the desktop user only; under Wine there is no desktop
// shell, so it does not run at all (before, it ran with the assistant's rights).
TEST_F(OpenClient, RecordedClientNeverStartsElevated) {
    ASSERT_EQ(GetShellWindow(), nullptr);
    record.set(folder.file(L"client.exe"));
    EXPECT_EQ(run(0).result, ScriptValue::from_i4(1));
    EXPECT_FALSE(wait_for([&] { return !records_of(folder.file(L"client.exe")).empty(); }, 2000))
        << "the client was started by the elevated process";
}

std::wstring browser_path;
// A loaded configuration whose data name the client's download address.
void publish_client_url(const std::wstring& url) {
    auto document = std::make_shared<ConfigDocument>();
    document->data.set("client_url", wide_to_utf8(url));
    publish_config(document);
}

TEST_F(OpenClient, WithoutAClientThePromptOffersTheDownload) {
    record.set(folder.file(L"not-installed.exe"));  // a record naming a missing file
    browser_path = folder.file(L"browser.exe");
    publish_client_url(browser_path);

    Outcome later = run(IDNO);
    ASSERT_TRUE(later.prompt.window);
    EXPECT_EQ(later.result, ScriptValue::from_i4(0));
    EXPECT_EQ(later.prompt.title, L"Chenglan Bank online banking assistant");
    EXPECT_TRUE(later.prompt.has_text(L"Online banking client installation is not detected, click OK to download."));
    EXPECT_TRUE(later.prompt.has_text(L"Install Now"));
    EXPECT_TRUE(later.prompt.has_text(L"Install Later"));

    // Yes: the download address is a program on disk, not a web page, so
    // nothing is opened (before, the shell ran it with the assistant's rights).
    record.remove();
    Outcome now = run(IDYES);
    ASSERT_TRUE(now.prompt.window);
    EXPECT_EQ(now.result, ScriptValue::from_i4(0));
    EXPECT_FALSE(wait_for([&] { return !records_of(browser_path).empty(); }, 2000));
    EXPECT_EQ(records_of(folder.file(L"client.exe")).size(), 0u);

    // Yes with no address to go to opens nothing, and still answers 0.
    clear_config();
    EXPECT_EQ(run(IDYES).result, ScriptValue::from_i4(0));
    EXPECT_EQ(records_of(browser_path).size(), 0u);
}

}  // namespace

int main(int argc, char** argv) {
    TestApplication application;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
