// Installing and removing items against the real system under Wine: the
// installers come from the local test server and are played by TestInstaller,
// which registers a demo control (its file, its class, an uninstall registration).
#include "app/CommandDispatcher.h"
#include "base/FeatureSwitches.h"
#include "base/win/FileContent.h"
#include "base/win/Handles.h"
#include "base/win/TextConvert.h"
#include "checkfix/CheckFixHost.h"
#include "checkfix/FileChecks.h"
#include "commands/PageService.h"
#include "config/ConfigDocument.h"
#include "engine/Digest.h"
#include "engine/EngineRoutines.h"
#include "External/include/openssl/OpenSSLHelper.h"
#include "install/CheckFixFile.h"
#include "install/CheckFixService.h"
#include "install/ItemInstall.h"
#include "install/ItemUninstall.h"
#include "install/SelfUpdate.h"
#include "resources/resource.h"
#include "system/OsInfo.h"
#include "tests/support/TestServer.h"
#include "tests/support/WinTestSupport.h"
#include "tests/support/ConfigEntries.h"

#include <gtest/gtest.h>
#include <shlobj.h>
#include <sddl.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace Selvarine;
using namespace Selvarine::Assistant;
using namespace Selvarine::Testing;

namespace {

// Passes one command with a single integer argument through the dispatcher and flattens the answer
// to UTF-8. An empty script value becomes "(nothing)", so a test can tell "no answer" from an
// answer that is an empty string.
std::string dispatch_text(const std::u16string& command, std::int32_t index) {
    const ScriptValue answer = dispatch_values(ScriptValue::from_string(command), {ScriptValue::from_i4(index)});
    if (answer.is(ScriptType::empty)) return "(nothing)";
    return utf16_to_utf8(answer.text());
}

// The answer of item 0; a failure's cause (and its number) when one is given.
std::string status_text(int page_status, const std::string& cause = "", int number = -1) {
    std::string text = "{ \"index\" : 0, \"result\" : " + std::to_string(page_status);
    if (!cause.empty()) text += ", \"cause\" : \"" + cause + "\"";
    if (number >= 0) text += ", \"number\" : " + std::to_string(number);
    return text + "}";
}

// The lambda takes unsigned char because std::toupper is undefined for negative values, which a
// plain char can hold.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// The page's setProgress calls, as the page would get them.
struct ProgressCall {
    std::int32_t percent;
    std::int32_t index;
    bool ok;
    std::int32_t waiting = 0;  // seconds without a byte, of a waiting report
};
class RecordingPage : public PageService {
public:
    RecordingPage() { set_page_service(this); }
    ~RecordingPage() override { set_page_service(nullptr); }
    std::uint16_t ui_language() override { return 0x0409; }
    ScriptValue call_page_function(const std::u16string& name, const std::vector<ScriptValue>& arguments) override {
        if (name == u"setProgress") wait_at_gate();
        std::lock_guard<std::mutex> hold(m_lock);
        if (name == u"setProgress" && arguments.size() == 3 && arguments[2].is(ScriptType::int_) &&
            arguments[1].is(ScriptType::int_) && arguments[0].is(ScriptType::boolean))
            m_calls.push_back({arguments[2].i4(), arguments[1].i4(), arguments[0].truthy_bool()});
        else if (name == u"setProgress" && arguments.size() == 4 && arguments[3].is(ScriptType::int_) &&
                 arguments[2].is(ScriptType::int_) && arguments[1].is(ScriptType::boolean) &&
                 arguments[0].is(ScriptType::int_))
            m_calls.push_back({arguments[3].i4(), arguments[2].i4(), arguments[1].truthy_bool(), arguments[0].i4()});
        else
            m_other.push_back(utf16_to_utf8(name));
        return {};
    }
    int show_box(const HostText& text, const HostText& heading, BoxKind kind, BoxOwner owner) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_boxes.push_back({text.resource_id, heading.resource_id, kind, owner, 0, 0});
        return 1;
    }
    YesNo ask_yes_no(const HostText& text, const HostText& heading, const HostText& first,
                     const HostText& second) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_boxes.push_back({text.resource_id, heading.resource_id, BoxKind::none, BoxOwner::page, first.resource_id,
                           second.resource_id});
        return m_answer;
    }
    void* owner_window() override { return nullptr; }
    void quit() override {}
    void restart() override { ++m_restarts; }
    struct Box {
        std::uint16_t text, heading;
        BoxKind kind;
        BoxOwner owner;
        std::uint16_t first, second;  // of a question
    };
    std::vector<Box> boxes() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_boxes;
    }
    void clear() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_boxes.clear();
        m_calls.clear();
    }
    void answer(YesNo value) { m_answer = value; }
    int restarts() const { return m_restarts; }
    // While closed, setProgress waits (as a page call waits for the UI thread).
    void close_gate() { ResetEvent(m_gate.get()); }
    void open_gate() { SetEvent(m_gate.get()); }
    void wait_at_gate() {
        ++m_waiting;
        WaitForSingleObject(m_gate.get(), 60000);
    }
    int waiting() const { return m_waiting; }
    std::vector<ProgressCall> calls() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_calls;
    }
    std::vector<std::string> other() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_other;
    }

private:
    std::mutex m_lock;
    std::vector<Box> m_boxes;
    // These three are read or written without m_lock, from the test thread and from the thread
    // doing the update, hence atomic.
    std::atomic<int> m_restarts{0};
    std::atomic<int> m_waiting{0};
    // The default declines, so a test that sets no answer does not start an optional update.
    std::atomic<YesNo> m_answer{YesNo::no};
    // A manual-reset event that starts signalled: the gate is open until close_gate(), and once
    // opened it lets every waiting and later call through. An auto-reset event would release one
    // call and close again.
    UniqueHandle m_gate{CreateEventW(nullptr, TRUE, TRUE, nullptr)};
    std::vector<ProgressCall> m_calls;
    std::vector<std::string> m_other;
};

// Asks the shell and not the ProgramFiles environment variable, because one removal test points
// that variable elsewhere and still needs the real folder for its expected command line.
std::wstring program_files() {
    wchar_t path[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

// One demo control of a test: its class, what TestInstaller put down, and
// the lines the installer and uninstaller recorded.
class DemoControl {
public:
    // Clears what an aborted run may have left, so that the control starts out undetected. The
    // environment variable names the record file; programs started by this process inherit it, and
    // that is how TestInstaller knows where to write. It is one variable for the whole process, so
    // two DemoControls cannot be alive together.
    explicit DemoControl(const std::string& clsid) : m_clsid(clsid) {
        remove();
        m_record = m_folder.file(L"installer.record");
        SetEnvironmentVariableW(L"SELVARINE_INSTALLER_RECORD", m_record.c_str());
    }
    // Runs before the members are destroyed, so the temporary folder with the record file is still
    // there while the control is being removed.
    ~DemoControl() {
        remove();
        SetEnvironmentVariableW(L"SELVARINE_INSTALLER_RECORD", nullptr);
    }
    const std::string& clsid() const { return m_clsid; }
    // The class id is part of the path, which keeps the controls of different tests apart.
    std::wstring folder() const { return program_files() + L"\\SelvarineDemo\\" + utf8_to_wide(m_clsid); }
    std::wstring registration() const {
        return L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SelvarineDemo" + utf8_to_wide(m_clsid);
    }
    // Opens the key without a registry view flag, so it looks in the view that belongs to this
    // process. Any failure to open counts as not registered.
    bool registered(HKEY root) const {
        RegKey key;
        return RegOpenKeyExW(root, registration().c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
    }
    // One line for each recorded start of TestInstaller, holding its full command line. The number
    // of lines is therefore the number of runs, and their text shows the quoting and the switches
    // that were passed.
    std::vector<std::string> records() const { return split_lines(read_text_file(m_record)); }
    void clear_records() const { DeleteFileW(m_record.c_str()); }
    ConfigEntry detect() const { return entry(m_clsid, {{"dtype", "clsid"}}); }

private:
    // The files must go before the folder, since RemoveDirectoryW removes empty folders only.
    // SHDeleteKeyW takes subkeys along, which a class registration has. Results are ignored
    // because usually some or all of this does not exist.
    void remove() const {
        SHDeleteKeyW(HKEY_LOCAL_MACHINE, (L"Software\\Classes\\CLSID\\" + utf8_to_wide(m_clsid)).c_str());
        SHDeleteKeyW(HKEY_LOCAL_MACHINE, registration().c_str());
        SHDeleteKeyW(HKEY_CURRENT_USER, registration().c_str());
        for (const wchar_t* name : {L"\\control.dll", L"\\uninst.exe"}) DeleteFileW((folder() + name).c_str());
        RemoveDirectoryW(folder().c_str());
    }
    std::string m_clsid;
    TempFolder m_folder;
    std::wstring m_record;
};

std::wstring beside_program_download(const std::wstring& name) { return build_bin_folder() + L"\\Download\\" + name; }

// The installer as the server offers it: a copy of TestInstaller under a name
// of the test, never downloaded before.
// A program of the build served as `name` (TestInstaller.exe unless said), with its digests.
struct ServedInstaller {
    // A download left by an earlier run has to go first: with matching digests it would be run
    // without a request, and the request counts would be wrong. The digests are computed from the
    // served copy itself, so they follow the program whenever it is rebuilt.
    ServedInstaller(const TestServer& server, const std::wstring& name, const wchar_t* program = L"TestInstaller.exe")
        : path(server.files_folder() + L"\\" + name) {
        DeleteFileW(beside_program_download(name).c_str());
        CopyFileW((build_bin_folder() + L"\\" + program).c_str(), path.c_str(), FALSE);
        sha1 = file_digest_hex(path, digest_sha1);
        md5 = file_digest_hex(path, digest_md5);
        sm3 = file_digest_hex(path, digest_sm3);
    }
    // Removes the served file only. The downloaded copy stays beside the program, which is why the
    // constructor clears it for the next run.
    ~ServedInstaller() { DeleteFileW(path.c_str()); }
    std::wstring path;
    std::string sha1, md5, sm3;
};

// Compares the whole path with its query, so "/files/demo-setup-c.exe" and
// "/files/demo-setup-c.exe?second" are counted separately.
int requests_for(const TestServer& server, const std::string& path) {
    int count = 0;
    for (const ServerRequest& request : server.log().requests)
        if (request.path == path) ++count;
    return count;
}

class Installation : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ready());
        // Downloads are counted per test: another run's requests (the other prefix's) do not count.
        ASSERT_TRUE(server.reset());
        FeatureSwitches::set(download_beside_program, 1);
    }
    void TearDown() override {
        clear_config();
        FeatureSwitches::set(download_beside_program, 1);
    }
    // A document whose one item is the control with these installers and uninstallers.
    void publish(const DemoControl& control, std::vector<ConfigEntry> installers,
                 std::vector<ConfigEntry> uninstallers = {}, bool signature_verified = false) {
        auto document = std::make_shared<ConfigDocument>();
        document->root_attributes.set("base", wide_to_utf8(server.http_url(L"/files/")));
        ConfigItem item;
        item.detects = {control.detect()};
        item.installers = std::move(installers);
        item.uninstallers = std::move(uninstallers);
        document->items = {item};
        document->signature_verified = signature_verified;
        publish_config(document);
    }
    // A document whose one item is detected and installed by these entries.
    void publish(std::vector<ConfigEntry> detects, std::vector<ConfigEntry> installers,
                 std::vector<ConfigEntry> uninstallers = {}) {
        auto document = std::make_shared<ConfigDocument>();
        document->root_attributes.set("base", wide_to_utf8(server.http_url(L"/files/")));
        ConfigItem item;
        item.detects = std::move(detects);
        item.installers = std::move(installers);
        item.uninstallers = std::move(uninstallers);
        document->items = {item};
        publish_config(document);
    }
    TestServer server;
    RecordingPage page;
};

// A registry value that an item's detect entry demands, and that the
// registry checker's repair can write itself.
class DemandedValue {
public:
    explicit DemandedValue(const std::string& name)
        : m_key(L"SOFTWARE\\Selvarine\\InstallTest\\" + utf8_to_wide(name)) {
        remove();
    }
    ~DemandedValue() { remove(); }
    ConfigEntry detect() const {
        return entry("HKLM\\" + wide_to_utf8(m_key),
                     {{"dtype", "registry"}, {"type", "reg_sz"}, {"name", "Installed"}, {"value", "yes"}});
    }
    bool written() const {
        wchar_t value[16] = {};
        DWORD type = 0, size = sizeof(value);
        return SHGetValueW(HKEY_LOCAL_MACHINE, m_key.c_str(), L"Installed", &type, value, &size) == ERROR_SUCCESS &&
               std::wstring(value) == L"yes";
    }

private:
    void remove() const { SHDeleteKeyW(HKEY_LOCAL_MACHINE, m_key.c_str()); }
    std::wstring m_key;
};

// The class ids in this file differ in their last two digits, one for each test, so a control left
// behind by one test is not detected in another.
const std::string clsid_a = "{7B3D1E6F-2A4C-4D58-9E0B-1C2D3E4F5A01}";

TEST_F(Installation, MissingControlIsDownloadedVerifiedRunAndDetectedAgain) {
    DemoControl control(clsid_a);
    ServedInstaller installer(server, L"demo-setup-a.exe");
    DeleteFileW(beside_program_download(L"demo-setup-a.exe").c_str());
    // Digests compare without letter case; all three are demanded.
    publish(control, {entry("demo-setup-a.exe", {{"sha1", upper(installer.sha1)},
                                                 {"md5", installer.md5},
                                                 {"sm3", upper(installer.sm3)},
                                                 {"command", "\"%1\" install " + clsid_a}})});
    // The first answer proves the starting point: without a missing control, the 0 after
    // do_install would say nothing about the installation.
    EXPECT_EQ(dispatch_text(u"do_check", 0), status_text(3));
    EXPECT_EQ(dispatch_text(u"do_install", 0), status_text(0));

    const std::wstring local = beside_program_download(L"demo-setup-a.exe");
    EXPECT_TRUE(file_exists(local));
    EXPECT_FALSE(file_exists(local + L".download"));
    const auto records = control.records();
    ASSERT_EQ(records.size(), 1u);
    // Exactly one pair of quotation marks around the path.
    EXPECT_EQ(records[0], "\"" + wide_to_utf8(local) + "\" install " + clsid_a);
    EXPECT_TRUE(control.registered(HKEY_LOCAL_MACHINE));
    EXPECT_EQ(requests_for(server, "/files/demo-setup-a.exe"), 1);

    // The page's bar followed the download for this item, up to 100.
    const auto calls = page.calls();
    ASSERT_FALSE(calls.empty());
    for (const ProgressCall& call : calls) {
        EXPECT_EQ(call.index, 0);
        EXPECT_TRUE(call.ok);
    }
    // ProgressThrottle drops a move of one point, so 99 followed by 100 would stop at 99. For
    // installations it turns a negative percent after progress into 100, and so the bar can still
    // end full.
    EXPECT_EQ(calls.back().percent, 100);

    // Removed by its registration (HKLM): the verified copy is run again
    // without being fetched.
    control.clear_records();
    ASSERT_TRUE(control.registered(HKEY_LOCAL_MACHINE));
    {
        // Works on a copy of the published document and publishes that, leaving the shared one as
        // it is for whoever still holds it. The copy keeps the detection and the installer, so the
        // same item can be installed again below.
        auto document = std::make_shared<ConfigDocument>(*current_config());
        document->items[0].uninstallers = {entry("SelvarineDemo" + clsid_a, {{"type", "regid"}})};
        publish_config(document);
    }
    EXPECT_EQ(dispatch_text(u"do_uninstall", 0), status_text(3));
    ASSERT_EQ(control.records().size(), 1u);
    // The registered command line comes back unchanged with " /S" appended, the rule of
    // uninstaller_command_line.
    EXPECT_EQ(control.records()[0],
              "\"" + wide_to_utf8(control.folder()) + "\\uninst.exe\" uninstall " + clsid_a + " /S");
    EXPECT_FALSE(control.registered(HKEY_LOCAL_MACHINE));

    control.clear_records();
    EXPECT_EQ(dispatch_text(u"do_install", 0), status_text(0));
    EXPECT_EQ(control.records().size(), 1u);
    // Still 1, counted since SetUp: the second installation found the file from the first, its
    // digests matched, and no request was made.
    EXPECT_EQ(requests_for(server, "/files/demo-setup-a.exe"), 1);
}

TEST_F(Installation, WrongDigestRunsNothingAndLeavesNoFile) {
    DemoControl control("{7B3D1E6F-2A4C-4D58-9E0B-1C2D3E4F5A02}");
    ServedInstaller installer(server, L"demo-setup-b.exe");
    publish(control, {entry("demo-setup-b.exe", {{"sha1", installer.sha1},
                                                 {"md5", "00000000000000000000000000000000"},
                                                 {"command", "\"%1\" install " + control.clsid()}})});
    EXPECT_EQ(dispatch_text(u"do_install", 0), status_text(3, "digest_mismatch"));
    EXPECT_TRUE(control.records().empty());
    EXPECT_FALSE(file_exists(beside_program_download(L"demo-setup-b.exe")));
    EXPECT_FALSE(file_exists(beside_program_download(L"demo-setup-b.exe.download")));
    // The page is told that this one failed.
    const auto calls = page.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().percent, 0);
    EXPECT_FALSE(calls.back().ok);
}

// The server sends half of the first installer and then nothing for 8 s. The
// page hears, once a second, that the download waits; its cancel ends the
// installation at once: nothing runs (not the second installer either), no
// file is left, and the item stays not installed. A cancel with no
// installation running does nothing.
TEST_F(Installation, ACancelEndsAStalledInstallationAtOnceRunsNothingAndLeavesNoFile) {
    DemoControl control("{7B3D1E6F-2A4C-4D58-9E0B-1C2D3E4F5A0C}");
    ServedInstaller second(server, L"demo-setup-after-stall.exe");
    const std::wstring stalled = L"200000.stall8";
    DeleteFileW(beside_program_download(stalled).c_str());
    publish(control, {entry(wide_to_utf8(server.http_url(L"/stalling/" + stalled)),
                            {{"sha1", std::string(40, '0')}, {"command", "\"%1\" install " + control.clsid()}}),
                      entry("demo-setup-after-stall.exe",
                            {{"sha1", second.sha1}, {"command", "\"%1\" install " + control.clsid()}})});
    // The page's cancel: a boolean answer ("boolean" when it is none).
    auto cancel = [] {
        const ScriptValue answer = dispatch_values(ScriptValue::from_string(u"cancel_install"), {});
        return answer.is(ScriptType::boolean) ? (answer.truthy_bool() ? "true" : "false") : "no boolean";
    };
    EXPECT_STREQ(cancel(), "false") << "nothing runs yet";

    std::string answer;
    std::atomic<bool> ended{false};
    std::thread installing([&] {
        answer = dispatch_text(u"do_install", 0);
        ended = true;
    });
    auto waiting = [&] {
        std::vector<std::int32_t> seconds;
        for (const ProgressCall& call : page.calls())
            if (call.waiting > 0) seconds.push_back(call.waiting);
        return seconds;
    };
    EXPECT_TRUE(wait_for([&] { return waiting().size() >= 2; }, 15000));
    EXPECT_FALSE(ended.load());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_STREQ(cancel(), "true");
    EXPECT_TRUE(wait_for([&] { return ended.load(); }, 5000));
    installing.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("the cancelled installation answered after %.2f s\n", seconds);
    EXPECT_LT(seconds, 2.0) << "the server would hold the rest for 8 s";
    EXPECT_EQ(answer, status_text(3, "cancelled"));

    EXPECT_EQ(waiting(), (std::vector<std::int32_t>{1, 2}));
    for (const ProgressCall& call : page.calls()) {
        EXPECT_EQ(call.index, 0);
        EXPECT_TRUE(call.ok) << "a cancel is not shown as a failed download";
        if (call.waiting > 0) {
            EXPECT_EQ(call.percent, 50);
        }
    }
    EXPECT_TRUE(control.records().empty()) << "no installer ran";
    EXPECT_EQ(requests_for(server, "/files/demo-setup-after-stall.exe"), 0);
    for (const std::wstring& name : {stalled, stalled + L".download", std::wstring(L"demo-setup-after-stall.exe")})
        EXPECT_FALSE(file_exists(beside_program_download(name))) << wide_to_utf8(name);
    EXPECT_STREQ(cancel(), "false") << "it has ended";

    // The next installation is not cancelled by the last one's cancel.
    publish(control, {entry("demo-setup-after-stall.exe",
                            {{"sha1", second.sha1}, {"command", "\"%1\" install " + control.clsid()}})});
    EXPECT_EQ(dispatch_text(u"do_install", 0), status_text(0));
    EXPECT_EQ(control.records().size(), 1u);
}

TEST_F(Installation, AnItemDetectedByARegistryValueIsInstalledOnlyWhenOneOfItsInstallersRan) {
    const std::string clsid = "{7B3D1E6F-2A4C-4D58-9E0B-1C2D3E4F5A31}";
    const std::string command = "\"%1\" install " + clsid;
    ServedInstaller good(server, L"demo-table-good.exe");
    ServedInstaller tampered(server, L"demo-table-tampered.exe");
    // Pinned by its digest and served, but no program: it cannot be started.
    const std::wstring text_path = server.files_folder() + L"\\demo-table-text.exe";
    {
        DeleteFileW(beside_program_download(L"demo-table-text.exe").c_str());
        UniqueHandle file(CreateFileW(text_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(file);
        const char text[] = "not a program\r\n";
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file.get(), text, sizeof(text) - 1, &written, nullptr));
    }
    const std::string text_sha1 = file_digest_hex(text_path, digest_sha1);
    const std::string wrong_sha1(40, '0');

    struct Case {
        const char* what;
        std::vector<ConfigEntry> installers;
        std::string answer;  // what do_install answers
        std::size_t runs;
        bool value_written;
    };
    const Case cases[] = {
        {"a good installer",
         {entry("demo-table-good.exe", {{"sha1", good.sha1}, {"command", command}})},
         status_text(0),
         1,
         true},
        {"a wrong digest",
         {entry("demo-table-tampered.exe", {{"sha1", wrong_sha1}, {"command", command}})},
         status_text(3, "digest_mismatch"),
         0,
         false},
        {"a missing installer (404)",
         {entry("demo-table-missing.exe", {{"sha1", good.sha1}, {"command", command}})},
         status_text(3, "server_error", 404),
         0,
         false},
        {"an installer that cannot be started",
         {entry("demo-table-text.exe", {{"sha1", text_sha1}, {"command", command}})},
         status_text(3, "installer_not_started"),
         0,
         false},
        // The detect entry's repair writes the value, as for any item without installers.
        {"no installer", {}, status_text(0), 0, true},
        // One installer ran: the detect entries are repaired after it.
        {"a refused installer before a good one",
         {entry("demo-table-tampered.exe", {{"sha1", wrong_sha1}, {"command", command}}),
          entry("demo-table-good.exe", {{"sha1", good.sha1}, {"command", command}})},
         status_text(0),
         1,
         true},
    };
    for (const Case& c : cases) {
        DemoControl control(clsid);
        DemandedValue value("table");
        page.clear();
        publish({value.detect()}, c.installers);
        EXPECT_EQ(dispatch_text(u"do_check", 0), status_text(3)) << c.what;
        EXPECT_EQ(dispatch_text(u"do_install", 0), c.answer) << c.what;
        EXPECT_EQ(control.records().size(), c.runs) << c.what;
        EXPECT_EQ(value.written(), c.value_written) << c.what;
        if (c.answer != status_text(0)) {
            // The page is never told of a success.
            const auto calls = page.calls();
            EXPECT_TRUE(calls.empty() || !calls.back().ok) << c.what;
        }
    }
    EXPECT_EQ(requests_for(server, "/files/demo-table-missing.exe"), 1);
    DeleteFileW(text_path.c_str());
}

// The query is cut off before the file name is taken, so both entries lead to demo-setup-c.exe.
// The first downloads it; the second finds a file with the demanded sha1 and runs it without a
// request. Hence two records but a single download.
TEST_F(Installation, TwoUrlsEndingInOneNameShareOneFile) {
    DemoControl control("{7B3D1E6F-2A4C-4D58-9E0B-1C2D3E4F5A03}");
    ServedInstaller installer(server, L"demo-setup-c.exe");
    DeleteFileW(beside_program_download(L"demo-setup-c.exe").c_str());
    const std::string command = "\"%1\" install " + control.clsid();
    publish(control, {entry("demo-setup-c.exe", {{"sha1", installer.sha1}, {"command", command}}),
                      entry(wide_to_utf8(server.http_url(L"/files/demo-setup-c.exe?second")),
                            {{"sha1", installer.sha1}, {"command", command}})});
    EXPECT_EQ(dispatch_text(u"do_install", 0), status_text(0));
    EXPECT_EQ(control.records().size(), 2u);
    EXPECT_EQ(requests_for(server, "/files/demo-setup-c.exe"), 1);
    EXPECT_EQ(requests_for(server, "/files/demo-setup-c.exe?second"), 0);
}

// The user's temporary folder is the user's to change (its folders, their
// owners, what replaces them), so installers never land there, whatever the
// switch says; a folder the user made there first is left as it was.
TEST_F(Installation, WithTheSwitchOffInstallersStillLandBesideTheProgramNeverInTheTemporaryFolder) {
    FeatureSwitches::set(download_beside_program, 0);
    DemoControl control("{7B3D1E6F-2A4C-4D58-9E0B-1C2D3E4F5A04}");
    ServedInstaller installer(server, L"demo-setup-d.exe");
    publish(control,
            {entry("demo-setup-d.exe", {{"sha1", installer.sha1}, {"command", "\"%1\" install " + control.clsid()}})});
    wchar_t temporary[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temporary);
    const std::wstring users_folder = std::wstring(temporary) + L"SelvarineAssistant";
    RemoveDirectoryW(users_folder.c_str());
    DeleteFileW((users_folder + L"\\demo-setup-d.exe").c_str());
    ASSERT_TRUE(CreateDirectoryW(users_folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const std::wstring expected = beside_program_download(L"demo-setup-d.exe");
    EXPECT_EQ(download_folder(), build_bin_folder() + L"\\Download");
    EXPECT_EQ(dispatch_text(u"do_install", 0), status_text(0));
    EXPECT_TRUE(file_exists(expected));
    ASSERT_EQ(control.records().size(), 1u);
    EXPECT_EQ(control.records()[0], "\"" + wide_to_utf8(expected) + "\" install " + control.clsid());
    EXPECT_FALSE(file_exists(users_folder + L"\\demo-setup-d.exe"));
    EXPECT_TRUE(RemoveDirectoryW(users_folder.c_str())) << "the user's folder is not empty";
}

TEST_F(Installation, APlantedFileOfAnEntryWithoutDigestsNeverRuns) {
    DemoControl control("{7B3D1E6F-2A4C-4D58-9E0B-1C2D3E4F5A05}");
    // Something an unelevated program put where the installer would land.
    const std::wstring planted = beside_program_download(L"demo-planted.exe");
    CreateDirectoryW((build_bin_folder() + L"\\Download").c_str(), nullptr);
    ASSERT_TRUE(CopyFileW((build_bin_folder() + L"\\TestInstaller.exe").c_str(), planted.c_str(), FALSE));
    publish(control, {entry("demo-planted.exe", {{"command", "\"%1\" install " + control.clsid()}})});
    // The server has no such file (404): nothing runs, and no error page is run either.
    EXPECT_EQ(dispatch_text(u"do_install", 0), status_text(3, "server_error", 404));
    EXPECT_TRUE(control.records().empty());
    EXPECT_EQ(requests_for(server, "/files/demo-planted.exe"), 1);
    DeleteFileW(planted.c_str());

    // Served, it is fetched afresh every time (no digest pins a copy), and
    // its copy goes once it has run.
    ServedInstaller installer(server, L"demo-planted.exe");
    EXPECT_EQ(dispatch_text(u"do_install", 0), status_text(0));
    EXPECT_EQ(control.records().size(), 1u);
    EXPECT_EQ(requests_for(server, "/files/demo-planted.exe"), 2);
    EXPECT_FALSE(file_exists(planted));
}

TEST_F(Installation, ASignedDocumentRefusesInstallersWithoutDigests) {
    DemoControl control("{7B3D1E6F-2A4C-4D58-9E0B-1C2D3E4F5A06}");
    ServedInstaller installer(server, L"demo-setup-f.exe");
    publish(control, {entry("demo-setup-f.exe", {{"command", "\"%1\" install " + control.clsid()}})}, {}, true);
    EXPECT_EQ(dispatch_text(u"do_install", 0), status_text(3, "installer_not_pinned"));
    EXPECT_TRUE(control.records().empty());
    EXPECT_EQ(requests_for(server, "/files/demo-setup-f.exe"), 0);
}

TEST_F(Installation, UnsafeInstallerNamesFetchAndRunNothing) {
    DemoControl control("{7B3D1E6F-2A4C-4D58-9E0B-1C2D3E4F5A07}");
    publish(control, {entry("CON", {{"command", "\"%1\" install " + control.clsid()}}),
                      entry("x/..", {{"command", "\"%1\" install " + control.clsid()}}),
                      entry("x/?name=y.exe", {{"command", "\"%1\" install " + control.clsid()}})});
    EXPECT_EQ(dispatch_text(u"do_install", 0), status_text(3, "not_possible"));
    EXPECT_TRUE(control.records().empty());
    EXPECT_EQ(requests_for(server, "/files/CON"), 0);
    // The installer's Fix itself answers CHECK_FAILED.
    ItemInstall checker;
    ConfigEntry hostile = entry("..%5c..%5cCON.exe");
    EXPECT_EQ(checker.Fix(hostile), CHECK_FAILED);
}

TEST_F(Installation, OnThirtyTwoBitWindowsASixtyFourBitInstallerInstallsNothing) {
    if (Is64BitWindows()) GTEST_SKIP() << "a 32-bit Windows case";
    DemoControl control("{7B3D1E6F-2A4C-4D58-9E0B-1C2D3E4F5A08}");
    ServedInstaller installer(server, L"demo-setup-h.exe");
    publish(control,
            {entry("demo-setup-h.exe",
                   {{"sha1", installer.sha1}, {"bit", "64"}, {"command", "\"%1\" install " + control.clsid()}})});
    EXPECT_EQ(dispatch_text(u"do_install", 0), status_text(3, "not_possible"));
    EXPECT_TRUE(control.records().empty());
    EXPECT_EQ(requests_for(server, "/files/demo-setup-h.exe"), 0);
}

TEST_F(Installation, OnSixtyFourBitWindowsASixtyFourBitInstallerRuns) {
    if (!Is64BitWindows()) GTEST_SKIP() << "a 64-bit Windows case";
    DemoControl control("{7B3D1E6F-2A4C-4D58-9E0B-1C2D3E4F5A09}");
    ServedInstaller installer(server, L"demo-setup-i.exe");
    publish(control,
            {entry("demo-setup-i.exe",
                   {{"sha1", installer.sha1}, {"bit", "64"}, {"command", "\"%1\" install " + control.clsid()}})});
    EXPECT_EQ(dispatch_text(u"do_install", 0), status_text(0));
    EXPECT_EQ(control.records().size(), 1u);
    EXPECT_EQ(requests_for(server, "/files/demo-setup-i.exe"), 1);
}

// The cases above that skip on one kind of Windows run on the kind the test run asks for.
TEST(Prefix, IsTheKindOfWindowsTheRunAsksFor) {
    const char* expected = std::getenv("SELVARINE_EXPECT_64BIT");
    // Has to be a fatal check: building a std::string from a null pointer in the next line would
    // be undefined. In that line "1" means 64-bit and any other value 32-bit.
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(Is64BitWindows(), std::string(expected) == "1");
}

// Adds nothing to the fixture; it gives the removal tests a name of their own in reports and
// filters.
class Removal : public Installation {};

TEST_F(Removal, ByCommandLineWithTheSystemsProgramFilesFolder) {
    DemoControl control("{7B3D1E6F-2A4C-4D58-9E0B-1C2D3E4F5A11}");
    ServedInstaller installer(server, L"demo-setup-k.exe");
    // The variable stays unexpanded in the document. The product replaces it when it runs the
    // line, and the expected record below holds the full path.
    const std::string uninstall_line =
        "\"%ProgramFiles%\\SelvarineDemo\\" + control.clsid() + "\\uninst.exe\" uninstall " + control.clsid();
    publish(control,
            {entry("demo-setup-k.exe", {{"sha1", installer.sha1}, {"command", "\"%1\" install " + control.clsid()}})},
            {entry(uninstall_line, {{"type", "cmd"}})});
    // The user's environment cannot move it elsewhere.
    SetEnvironmentVariableW(L"ProgramFiles", L"C:\\users\\Public");
    EXPECT_EQ(dispatch_text(u"do_install", 0), status_text(0));
    control.clear_records();
    EXPECT_EQ(dispatch_text(u"do_uninstall", 0), status_text(3));
    ASSERT_EQ(control.records().size(), 1u);
    EXPECT_EQ(control.records()[0],
              "\"" + wide_to_utf8(control.folder()) + "\\uninst.exe\" uninstall " + control.clsid() + " /S");
    // Puts the variable back for the tests that follow, with the folder the shell reports.
    SetEnvironmentVariableW(L"ProgramFiles", program_files().c_str());
    // An unknown variable or an unknown type runs nothing.
    ItemUninstall checker;
    // Fix is called directly here because the dispatcher's answer tells only whether the control
    // is still detected, not why an uninstaller did not run.
    ConfigEntry unknown = entry("%NOSUCHVARIABLE%\\x.exe", {{"type", "cmd"}});
    ConfigEntry other = entry("x.exe", {{"type", "msi"}});
    EXPECT_EQ(checker.Fix(unknown), CHECK_FAILED);
    EXPECT_EQ(checker.Fix(other), CHECK_FAILED);
}

TEST_F(Removal, AnUninstallerThatCannotBeStartedIsAFailedRemoval) {
    DemoControl control("{7B3D1E6F-2A4C-4D58-9E0B-1C2D3E4F5A15}");
    ServedInstaller installer(server, L"demo-setup-n.exe");
    const std::string missing = "\"%ProgramFiles%\\SelvarineDemo\\no-such-uninstaller.exe\" uninstall";
    publish(control,
            {entry("demo-setup-n.exe", {{"sha1", installer.sha1}, {"command", "\"%1\" install " + control.clsid()}})},
            {entry(missing, {{"type", "cmd"}})});
    EXPECT_EQ(dispatch_text(u"do_install", 0), status_text(0));
    ASSERT_TRUE(control.registered(HKEY_LOCAL_MACHINE));
    // An elevated registration whose program is gone.
    const std::wstring gone = L"\"" + control.folder() + L"\\gone.exe\" uninstall";
    ASSERT_EQ(SHSetValueW(HKEY_LOCAL_MACHINE, control.registration().c_str(), L"UninstallString", REG_SZ, gone.c_str(),
                          static_cast<DWORD>((gone.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    ItemUninstall checker;
    ConfigEntry by_command = entry(missing, {{"type", "cmd"}});
    ConfigEntry by_registration = entry("SelvarineDemo" + control.clsid(), {{"type", "regid"}});
    EXPECT_EQ(checker.Fix(by_command), CHECK_FAILED);
    EXPECT_EQ(checker.Fix(by_registration), CHECK_FAILED);
    EXPECT_FALSE(run_item_uninstallers(current_config()->items[0]));
    // Through the page's command: still installed, and why.
    EXPECT_EQ(dispatch_text(u"do_uninstall", 0), status_text(0, "installer_not_started"));
    EXPECT_TRUE(control.registered(HKEY_LOCAL_MACHINE));
}

TEST_F(Removal, ARegistrationThatAlreadyEndsInTheSwitchGetsItTwice) {
    DemoControl control("{7B3D1E6F-2A4C-4D58-9E0B-1C2D3E4F5A12}");
    ServedInstaller installer(server, L"demo-setup-l.exe");
    publish(control,
            {entry("demo-setup-l.exe", {{"sha1", installer.sha1}, {"command", "\"%1\" install " + control.clsid()}})},
            {entry("SelvarineDemo" + control.clsid(), {{"type", "regid"}})});
    EXPECT_EQ(dispatch_text(u"do_install", 0), status_text(0));
    // Replaces what TestInstaller registered by a line that already ends in " /S". The record must
    // then end in " /S /S": the switch is appended without looking at what is there.
    const std::wstring line =
        L"\"" + control.folder() + L"\\uninst.exe\" uninstall " + utf8_to_wide(control.clsid()) + L" /S";
    // The size is in bytes and includes the terminating null, so a line of n characters takes (n +
    // 1) * 2 bytes.
    ASSERT_EQ(SHSetValueW(HKEY_LOCAL_MACHINE, control.registration().c_str(), L"UninstallString", REG_SZ, line.c_str(),
                          static_cast<DWORD>((line.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    control.clear_records();
    EXPECT_EQ(dispatch_text(u"do_uninstall", 0), status_text(3));
    ASSERT_EQ(control.records().size(), 1u);
    EXPECT_EQ(control.records()[0], wide_to_utf8(line) + " /S");
}

TEST_F(Removal, AUserOnlyRegistrationIsFoundButNotRunElevatedUnderWineWithoutADesktopToken) {
    DemoControl control("{7B3D1E6F-2A4C-4D58-9E0B-1C2D3E4F5A13}");
    ServedInstaller installer(server, L"demo-setup-m.exe");
    publish(control,
            {entry("demo-setup-m.exe",
                   {{"sha1", installer.sha1}, {"command", "\"%1\" install " + control.clsid() + " user"}})},
            {entry("SelvarineDemo" + control.clsid(), {{"type", "regid"}})});
    EXPECT_EQ(dispatch_text(u"do_install", 0), status_text(0));
    ASSERT_TRUE(control.registered(HKEY_CURRENT_USER));
    ASSERT_FALSE(control.registered(HKEY_LOCAL_MACHINE));
    control.clear_records();
    // Found under HKEY_CURRENT_USER; Wine has no desktop shell whose token
    // could run it, and elevated it must not run.
    ItemUninstall checker;
    ConfigEntry registration = entry("SelvarineDemo" + control.clsid(), {{"type", "regid"}});
    EXPECT_EQ(checker.Fix(registration), CHECK_FAILED);
    EXPECT_EQ(dispatch_text(u"do_uninstall", 0), status_text(0, "installer_not_started"));
    EXPECT_TRUE(control.records().empty());
    EXPECT_TRUE(control.registered(HKEY_CURRENT_USER));
    // A registration that does not exist anywhere, or a name that climbs out: nothing.
    ConfigEntry missing = entry("SelvarineDemoNoSuchRegistration", {{"type", "regid"}});
    ConfigEntry climbing = entry("..\\..\\Run", {{"type", "regid"}});
    EXPECT_EQ(checker.Fix(missing), CHECK_FAILED);
    EXPECT_EQ(checker.Fix(climbing), CHECK_FAILED);
}

TEST_F(Removal, TheCfcaItemIsRemovedTwiceAndAnUninstallerFileThatStaysIsWaitedForAboutFiveSeconds) {
    DemoControl control("{7B3D1E6F-2A4C-4D58-9E0B-1C2D3E4F5A14}");
    // An uninstaller that leaves its own file behind (TestInstaller records and ends).
    TempFolder folder;
    ASSERT_TRUE(folder.copy_program(L"TestInstaller.exe", L"stays.exe"));
    const std::wstring stays = folder.file(L"stays.exe");
    auto document = std::make_shared<ConfigDocument>();
    ConfigItem item;
    // This id is what sets the item apart: its uninstallers are run twice, so the single entry
    // below has to leave two identical records.
    item.attributes.set("id", "cfca_plugin");
    item.detects = {control.detect()};
    item.uninstallers = {entry(wide_to_utf8(stays), {{"type", "cmd"}})};
    document->items = {item};
    publish_config(document);

    const ULONGLONG start = GetTickCount64();
    // The control was never installed in this test, so 3 is the answer whatever the uninstaller
    // did. The records and the elapsed time carry the proof.
    EXPECT_EQ(dispatch_text(u"do_uninstall", 0), status_text(3));
    const ULONGLONG elapsed = GetTickCount64() - start;
    EXPECT_EQ(control.records(), std::vector<std::string>(2, wide_to_utf8(stays) + " /S"));
    EXPECT_TRUE(file_exists(stays));
    // Tested every 500 ms until more than 4999 ms have passed since the first test, then given up.
    EXPECT_GE(elapsed, 4900u);
    // With a test every 500 ms from 0, the tenth interval ends at 5000, the first value above
    // 4999. The lower bound is a little smaller because the tick count moves in coarse steps; the
    // upper one leaves room for a slow machine and for waiting after both runs.
    EXPECT_LT(elapsed, 30000u);
}

TEST_F(Removal, ARegistrationIsLookedUpInTheEntrysRegistryView) {
    // Nothing is installed here; the object is needed for its record file and for clearing the
    // records between the cases.
    DemoControl control("{7B3D1E6F-2A4C-4D58-9E0B-1C2D3E4F5A15}");
    TempFolder folder;
    ASSERT_TRUE(folder.copy_program(L"TestInstaller.exe", L"uninst.exe"));
    const std::wstring name = L"SelvarineDemoViewTest";
    const std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + name;
    const std::wstring line = L"\"" + folder.file(L"uninst.exe") + L"\" view";
    struct Case {
        // Without "bit" an entry is looked up in the 32-bit view, with "64" in the 64-bit view.
        // The four cases pair each view with each kind of entry, so a lookup that ignored "bit" or
        // tried both views would fail two of them.
        REGSAM written;  // the view the registration is in
        const char* bit;
        bool runs;
    };
    // 32-bit Windows has one view, and `bit` "64" changes nothing there.
    const std::vector<Case> cases = Is64BitWindows() ? std::vector<Case>{{KEY_WOW64_64KEY, "64", true},
                                                                         {KEY_WOW64_64KEY, "", false},
                                                                         {KEY_WOW64_32KEY, "", true},
                                                                         {KEY_WOW64_32KEY, "64", false}}
                                                     : std::vector<Case>{{0, "64", true}, {0, "", true}};
    ItemUninstall checker;
    for (const Case& c : cases) {
        const std::string what = std::string("bit \"") + c.bit + "\", view " + std::to_string(c.written);
        HKEY raw = nullptr;
        // Creates the key in exactly the view of the case, whatever the bitness of this test
        // program. The raw handle is passed to RegKey at once, so a failed assertion below still
        // closes it.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE | c.written, nullptr, &raw,
                                  nullptr),
                  ERROR_SUCCESS);
        RegKey created(raw);
        ASSERT_EQ(
            RegSetValueExW(created.get(), L"UninstallString", 0, REG_SZ, reinterpret_cast<const BYTE*>(line.c_str()),
                           static_cast<DWORD>((line.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
        control.clear_records();
        ConfigEntry e = entry(wide_to_utf8(name), {{"type", "regid"}, {"bit", c.bit}});
        EXPECT_EQ(checker.Fix(e), c.runs ? CHECK_OK : CHECK_FAILED) << what;
        EXPECT_EQ(control.records(),
                  c.runs ? std::vector<std::string>{wide_to_utf8(line) + " /S"} : std::vector<std::string>{})
            << what;
        // The handle is closed first, because a key that is still open is only marked for
        // deletion. Deleting in the view it was written to matters for the later cases: a 64-bit
        // key left from the first one would make the last one run something.
        created.reset();
        EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), c.written, 0), ERROR_SUCCESS) << what;
    }
}

// --- services -----------------------------------------------------------------------

// A TestService of this test, installed for its lifetime.
class TestServiceInstall {
public:
    // The two numbers go to TestService on its command line as the time it takes to start and to
    // stop, which lets a test hold the service in a pending state. An old service of the same name
    // is removed first, since CreateServiceW fails while the name exists.
    TestServiceInstall(const std::wstring& name, DWORD start_ms, DWORD stop_ms) : m_name(name) {
        m_manager.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        remove();
        const std::wstring command = L"\"" + build_bin_folder() + L"\\TestService.exe\" " + name + L" " +
                                     std::to_wstring(start_ms) + L" " + std::to_wstring(stop_ms);
        m_service.reset(CreateServiceW(m_manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                       command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    }
    // A service that is still starting does not accept a stop, so that state is waited out first.
    // Then it has to reach stopped: DeleteService only marks a running service, and the name would
    // stay taken for the next run. For a service that was never started both waits end at once.
    ~TestServiceInstall() {
        if (m_service) {
            SERVICE_STATUS status{};
            wait_for([&] { return state() != SERVICE_START_PENDING; }, 20000);
            ControlService(m_service.get(), SERVICE_CONTROL_STOP, &status);
            wait_for([&] { return state() == SERVICE_STOPPED; }, 20000);
        }
        remove();
    }
    bool ready() const { return static_cast<bool>(m_service); }
    // Answers 0 if the query fails; the real states begin at 1, so this matches none of them.
    DWORD state() const {
        SERVICE_STATUS status{};
        return QueryServiceStatus(m_service.get(), &status) ? status.dwCurrentState : 0;
    }
    bool start() const { return StartServiceW(m_service.get(), 0, nullptr) != FALSE; }
    // Returns when the service has acknowledged the stop, not when it has stopped. The slow-stop
    // test depends on seeing the state in between.
    bool stop() const {
        SERVICE_STATUS status{};
        return ControlService(m_service.get(), SERVICE_CONTROL_STOP, &status) != FALSE;
    }
    // The leading :: is needed because this member has the same name as the helper it calls and
    // would otherwise hide it.
    ConfigEntry entry() const { return ::entry(wide_to_utf8(m_name)); }

private:
    // The object's own handle goes first: Windows keeps a deleted service in its database until
    // the last handle is closed.
    void remove() {
        m_service.reset();
        UniqueService old(OpenServiceW(m_manager.get(), m_name.c_str(), SERVICE_ALL_ACCESS));
        if (old) DeleteService(old.get());
    }
    std::wstring m_name;
    // The service handle is declared after the manager's and is therefore closed before it.
    UniqueService m_manager, m_service;
};

TEST(ServiceChecker, AServiceThatIsStoppingIsWaitedForThenStarted) {
    // Starts without delay and takes 2500 ms to stop, long enough for Fix to be called while the
    // stop is still going on.
    TestServiceInstall service(L"SelvarineTestSlowStop", 0, 2500);
    ASSERT_TRUE(service.ready());
    CheckFixService checker;
    ConfigEntry e = service.entry();
    EXPECT_EQ(checker.Check(e), CHECK_FAILED);
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(wait_for([&] { return service.state() == SERVICE_RUNNING; }, 20000));
    EXPECT_EQ(checker.Check(e), CHECK_OK);
    ASSERT_TRUE(service.stop());
    // Guards the purpose of the test: had the service stopped already, Fix would meet the plain
    // stopped case. Starting a service during a stop is refused by Windows, so CHECK_OK and the
    // running state below mean that Fix waited.
    ASSERT_EQ(service.state(), static_cast<DWORD>(SERVICE_STOP_PENDING));
    EXPECT_EQ(checker.Fix(e), CHECK_OK);
    EXPECT_EQ(service.state(), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(checker.Check(e), CHECK_OK);
}

TEST(ServiceChecker, AServiceThatIsStartingCountsAsFixedAtOnce) {
    TestServiceInstall service(L"SelvarineTestSlowStart", 4000, 0);
    ASSERT_TRUE(service.ready());
    CheckFixService checker;
    ConfigEntry e = service.entry();
    ASSERT_TRUE(service.start());
    ASSERT_EQ(service.state(), static_cast<DWORD>(SERVICE_START_PENDING));
    // Check accepts a running service and nothing less, while Fix is content with one on its way.
    // The state after Fix is still pending, well inside the 4000 ms, so Fix did not wait for the
    // start to finish.
    EXPECT_EQ(checker.Check(e), CHECK_FAILED);
    EXPECT_EQ(checker.Fix(e), CHECK_OK);
    EXPECT_EQ(service.state(), static_cast<DWORD>(SERVICE_START_PENDING));
}

TEST(ServiceChecker, AStoppedServiceIsStartedAndAMissingOneFails) {
    // The start takes 600 ms, yet the service is running as soon as Fix returns. When Fix starts a
    // service itself it waits for it, unlike with one that somebody else is already starting.
    TestServiceInstall service(L"SelvarineTestPlain", 600, 0);
    ASSERT_TRUE(service.ready());
    CheckFixService checker;
    ConfigEntry e = service.entry();
    EXPECT_EQ(checker.Fix(e), CHECK_OK);
    EXPECT_EQ(service.state(), static_cast<DWORD>(SERVICE_RUNNING));
    ConfigEntry missing = entry("SelvarineNoSuchService");
    EXPECT_EQ(checker.Check(missing), CHECK_FAILED);
    EXPECT_EQ(checker.Fix(missing), CHECK_FAILED);
}

// --- file repairs -------------------------------------------------------------------

std::wstring pending_renames() {
    // The registry value is a list of strings in pairs, source then target, each ending in a null.
    // Nulls are turned into "|" so that pairs can be searched as text: a file to be deleted has an
    // empty target and reads "name||", a rename reads "source|target|".
    wchar_t buffer[32768] = {};
    DWORD type = 0, size = sizeof(buffer) - 2 * sizeof(wchar_t);
    if (SHGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                    L"PendingFileRenameOperations", &type, buffer, &size) != ERROR_SUCCESS)
        return {};
    // Built from the length and not as a null-terminated string, which would end at the first
    // entry. The size comes back in bytes and is divided to give characters.
    std::wstring text(buffer, size / sizeof(wchar_t));
    for (wchar_t& c : text)
        if (c == L'\0') c = L'|';
    return text;
}

// Repairs go to the checker directly, without an item. What the published document contributes is
// the base address for `remote`.
class FileRepair : public Installation {
protected:
    // A file entry over the target whose replacement is the served copy of StandIn.exe.
    ConfigEntry file_entry(const std::wstring& target, const std::string& sha1) const {
        // The sha1 describes the replacement and not the file in place, so the old file counts as
        // outdated until the repair and conforms after it.
        return entry(wide_to_utf8(target), {{"sha1", sha1}, {"remote", "demo-replacement.dll"}});
    }
    // No items, just the base: without it the relative `remote` name could not be turned into a
    // server address.
    void publish_empty() {
        auto document = std::make_shared<ConfigDocument>();
        document->root_attributes.set("base", wide_to_utf8(server.http_url(L"/files/")));
        publish_config(document);
    }
};

TEST_F(FileRepair, AFileLoadedByARunningProcessIsSteppedAsideAndReplacedAtOnce) {
    publish_empty();
    TempFolder folder;
    ASSERT_TRUE(folder.copy_program(L"TestControl.dll", L"control.dll"));
    const std::wstring target = folder.file(L"control.dll");
    const ServedInstaller replacement(server, L"demo-replacement.dll", L"StandIn.exe");
    ASSERT_TRUE(file_exists(replacement.path));
    const std::string& sha1 = replacement.sha1;
    UniqueModule loaded(LoadLibraryW(target.c_str()));
    ASSERT_TRUE(loaded);
    // What this system does with a loaded library: no deletion, but a rename.
    ASSERT_FALSE(DeleteFileW(target.c_str()));

    CheckFixFile checker;
    ConfigEntry e = file_entry(target, sha1);
    EXPECT_EQ(checker.Check(e), CHECK_OUTDATED);
    EXPECT_EQ(checker.Fix(e), CHECK_OK);
    EXPECT_EQ(checker.Check(e), CHECK_OK);
    EXPECT_TRUE(file_exists(target + L".old"));
    EXPECT_FALSE(file_exists(target + L".download"));
    EXPECT_FALSE(file_exists(beside_program_download(L"control.dll.download"))) << "moved, not copied";
    EXPECT_NE(pending_renames().find(target + L".old||"), std::wstring::npos) << wide_to_utf8(pending_renames());
}

TEST_F(FileRepair, AFileThatCanBeNeitherDeletedNorRenamedIsReplacedAtTheNextRestart) {
    publish_empty();
    TempFolder folder;
    ASSERT_TRUE(folder.copy_program(L"TestControl.dll", L"held.dll"));
    const std::wstring target = folder.file(L"held.dll");
    const ServedInstaller replacement(server, L"demo-replacement.dll", L"StandIn.exe");
    ASSERT_TRUE(file_exists(replacement.path));
    const std::string& sha1 = replacement.sha1;
    // Held without delete sharing: neither deletion nor rename.
    UniqueHandle held(CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    ASSERT_FALSE(MoveFileExW(target.c_str(), (target + L".probe").c_str(), 0));

    CheckFixFile checker;
    ConfigEntry e = file_entry(target, sha1);
    EXPECT_EQ(checker.Fix(e), CHECK_OK);
    // Until the restart the old file stays and still fails its check.
    EXPECT_EQ(checker.Check(e), CHECK_OUTDATED);
    // The replacement waits in the program's own folder, not beside the target.
    const std::wstring waiting = beside_program_download(L"held.dll.download");
    EXPECT_TRUE(file_exists(waiting));
    EXPECT_FALSE(file_exists(target + L".download"));
    EXPECT_NE(pending_renames().find(L"\\??\\" + waiting + L"|!\\??\\" + target), std::wstring::npos)
        << wide_to_utf8(pending_renames());
    const std::wstring source = beside_program_download(L"direct.download");
    ASSERT_TRUE(CopyFileW(replacement.path.c_str(), source.c_str(), FALSE));
    {
        UniqueHandle direct = hold_replacement(source);
        ASSERT_TRUE(direct);
        EXPECT_EQ(replace_file(direct.get(), source, target), 1);
    }
    EXPECT_EQ(replace_file(nullptr, source, target), E_INVALIDARG);
    DeleteFileW(source.c_str());
}

// What the repair verified is what it moves: from its test to its move nobody
// else can write, rename or delete the held replacement, and the move goes by
// the handle, so no file put at its name could be moved instead.
TEST_F(FileRepair, TheHeldReplacementCannotBeChangedAndIsMovedByItsHandle) {
    TempFolder folder;
    const std::wstring target = folder.file(L"moved.dll");
    ASSERT_TRUE(folder.copy_program(L"TestControl.dll", L"moved.dll"));
    CreateDirectoryW((build_bin_folder() + L"\\Download").c_str(), nullptr);
    const std::wstring source = beside_program_download(L"moved.dll.download");
    ASSERT_TRUE(CopyFileW((build_bin_folder() + L"\\StandIn.exe").c_str(), source.c_str(), FALSE));
    const std::string verified = read_text_file(source);
    UniqueHandle held = hold_replacement(source);
    ASSERT_TRUE(held);
    // What another program would try meanwhile.
    EXPECT_FALSE(MoveFileExW(source.c_str(), (source + L".aside").c_str(), 0)) << "renamed while held";
    EXPECT_FALSE(DeleteFileW(source.c_str())) << "deleted while held";
    UniqueHandle writer(CreateFileW(source.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                    nullptr));
    EXPECT_FALSE(writer) << "opened for writing while held";
    UniqueHandle remover(CreateFileW(source.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(remover) << "opened for deletion while held";
    EXPECT_EQ(replace_file(held.get(), source, target), 0);
    held.reset();
    EXPECT_FALSE(file_exists(source));
    EXPECT_TRUE(read_text_file(target) == verified);
}

// The replacement is downloaded into the program's own folder: whatever a user
// put beside the target under its download name is neither used nor in the way.
TEST_F(FileRepair, SomethingPlantedBesideTheTargetUnderItsDownloadNameIsLeftAlone) {
    publish_empty();
    TempFolder folder;
    ASSERT_TRUE(folder.copy_program(L"TestControl.dll", L"beside.dll"));
    const std::wstring target = folder.file(L"beside.dll");
    const ServedInstaller replacement(server, L"demo-replacement.dll", L"StandIn.exe");
    const std::wstring planted = target + L".download";
    ASSERT_TRUE(CreateDirectoryW(planted.c_str(), nullptr));
    CheckFixFile checker;
    ConfigEntry e = file_entry(target, replacement.sha1);
    EXPECT_EQ(checker.Fix(e), CHECK_OK);
    EXPECT_EQ(checker.Check(e), CHECK_OK);
    EXPECT_TRUE(read_text_file(target) == read_text_file(replacement.path));
    const DWORD attributes = GetFileAttributesW(planted.c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_TRUE(RemoveDirectoryW(planted.c_str()));
}

TEST_F(FileRepair, AReplacementThatDoesNotConformIsRefusedAndTheFileStays) {
    publish_empty();
    TempFolder folder;
    ASSERT_TRUE(folder.copy_program(L"TestControl.dll", L"kept.dll"));
    const std::wstring target = folder.file(L"kept.dll");
    const std::string before = read_text_file(target);
    const ServedInstaller replacement(server, L"demo-replacement.dll", L"StandIn.exe");
    ASSERT_TRUE(file_exists(replacement.path));
    CheckFixFile checker;
    ConfigEntry wrong = file_entry(target, "0000000000000000000000000000000000000000");
    EXPECT_EQ(checker.Fix(wrong), CHECK_FAILED);
    EXPECT_EQ(read_text_file(target), before);
    EXPECT_FALSE(file_exists(beside_program_download(L"kept.dll.download")));
    // A version the replacement does not have is refused the same way.
    ConfigEntry newer = entry(wide_to_utf8(target), {{"version", ">=99.0"}, {"remote", "demo-replacement.dll"}});
    EXPECT_EQ(checker.Fix(newer), CHECK_FAILED);
    EXPECT_EQ(read_text_file(target), before);
    // An error page is no replacement; without `remote` there is nothing to fetch.
    ConfigEntry missing = entry(wide_to_utf8(target), {{"remote", "demo-no-such-file.dll"}});
    EXPECT_EQ(checker.Fix(missing), CHECK_FAILED);
    EXPECT_FALSE(file_exists(beside_program_download(L"kept.dll.download")));
    EXPECT_EQ(read_text_file(target), before);
    ConfigEntry no_remote = entry(wide_to_utf8(target));
    EXPECT_EQ(checker.Fix(no_remote), CHECK_ERROR);
}

// --- the assistant's own update, through a recording host ------------------------------

class SelfUpdateTest : public Installation {
protected:
    // A document whose app info detects the demo control and installs it with TestInstaller.
    void publish_app_info(const DemoControl& control, const std::string& installer_name, const std::string& sha1,
                          const char* imperative) {
        auto document = std::make_shared<ConfigDocument>();
        document->root_attributes.set("base", wide_to_utf8(server.http_url(L"/files/")));
        document->app_info.detects = {control.detect()};
        document->app_info.installers = {
            entry(installer_name, {{"sha1", sha1}, {"command", "\"%1\" install " + control.clsid()}})};
        // A null pointer leaves the attribute out altogether, which is not the same as setting it
        // to an empty text. In the tests below "1" and "TRUE" make the update mandatory and "no"
        // makes it optional.
        if (imperative) document->app_info.attributes.set("imperative", imperative);
        publish_config(document);
    }
    // check_update returns while the installation goes on in its own thread. A test must wait for
    // the end before it reads the results, and before the page that this thread calls is
    // destroyed.
    bool wait_for_update_end() {
        return wait_for([] { return !self_update_running(); }, 60000);
    }
};

TEST_F(SelfUpdateTest, UpToDateTheSilentCheckShowsNothingAndTheLinkTheLatestVersionBox_ThroughARecordingHost) {
    DemoControl control("{7B3D1E6F-2A4C-4D58-9E0B-1C2D3E4F5A21}");
    ServedInstaller installer(server, L"demo-update-a.exe");
    publish_app_info(control, "demo-update-a.exe", installer.sha1, "1");
    // The control belongs to the app info and not to an item, so the document has no item 0 and
    // the dispatcher has nothing to answer.
    ASSERT_EQ(dispatch_text(u"do_check", 0), "(nothing)");
    // Installed already: current.
    ASSERT_EQ(run_program(L"\"" + installer.path + L"\" install " + utf8_to_wide(control.clsid())).exit_code, 0u);
    control.clear_records();
    // False is the silent check and true the one the user asks for. With nothing to update, that
    // argument alone decides whether a box appears.
    check_update(page, false);
    EXPECT_TRUE(page.boxes().empty());
    check_update(page, true);
    const auto boxes = page.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, IDS_UPDATE_LATEST);
    EXPECT_EQ(boxes[0].heading, IDS_UPDATE_NOT_NEEDED);
    EXPECT_EQ(boxes[0].kind, BoxKind::information);
    EXPECT_EQ(boxes[0].owner, BoxOwner::none);
    EXPECT_FALSE(self_update_running());
    EXPECT_TRUE(control.records().empty());
}

TEST_F(SelfUpdateTest, AnOptionalUpdateDeclinedInstallsNothingAndIsOfferedAgain_ThroughARecordingHost) {
    DemoControl control("{7B3D1E6F-2A4C-4D58-9E0B-1C2D3E4F5A22}");
    ServedInstaller installer(server, L"demo-update-b.exe");
    publish_app_info(control, "demo-update-b.exe", installer.sha1, "no");
    page.answer(YesNo::no);
    // Two rounds, because a refusal must not be remembered: the same question has to come again at
    // the next check.
    for (int time = 0; time < 2; ++time) {
        page.clear();
        check_update(page, false);
        const auto boxes = page.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, IDS_UPDATE_OPTIONAL);
        EXPECT_EQ(boxes[0].heading, IDS_UPDATE_FOUND);
        EXPECT_EQ(boxes[0].first, IDS_UPDATE_NOW);
        EXPECT_EQ(boxes[0].second, IDS_UPDATE_LATER);
        EXPECT_EQ(boxes[0].owner, BoxOwner::page);
        EXPECT_FALSE(self_update_running());
    }
    EXPECT_TRUE(control.records().empty());
    EXPECT_EQ(requests_for(server, "/files/demo-update-b.exe"), 0);
    EXPECT_EQ(page.restarts(), 0);

    // Taken with the first button: installed, then the restart.
    page.clear();
    page.answer(YesNo::yes);
    check_update(page, false);
    // Installing happens on the update's thread, so the records and the restart count are final
    // only after this wait.
    ASSERT_TRUE(wait_for_update_end());
    EXPECT_EQ(control.records().size(), 1u);
    EXPECT_EQ(page.restarts(), 1);
    // The update uses -1 as its index, so after it has ended this is also the value for "nothing
    // is being installed".
    EXPECT_EQ(current_install_index(), -1);
}

TEST_F(SelfUpdateTest,
       AMandatoryUpdateIsAnnouncedInstalledAndRestartedWhileASecondCheckStartsNothing_ThroughARecordingHost) {
    DemoControl control("{7B3D1E6F-2A4C-4D58-9E0B-1C2D3E4F5A23}");
    ServedInstaller installer(server, L"demo-update-c.exe");
    publish_app_info(control, "demo-update-c.exe", installer.sha1, "TRUE");
    // The update's first page call waits, as if the UI thread were busy.
    page.close_gate();
    check_update(page, false);
    // The update thread holds the installation while its page call waits.
    ASSERT_TRUE(wait_for([&] { return page.waiting() > 0; }, 30000));
    EXPECT_TRUE(self_update_running());
    auto boxes = page.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, IDS_UPDATE_MANDATORY);
    EXPECT_EQ(boxes[0].heading, IDS_UPDATE_FOUND);
    EXPECT_EQ(boxes[0].kind, BoxKind::information);
    EXPECT_EQ(boxes[0].owner, BoxOwner::none);

    // A second check says so and starts nothing; an item installation waits.
    check_update(page, true);
    boxes = page.boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, IDS_UPDATE_RUNNING);
    {
        // Only tries the lock, since waiting for it would never end while the gate is closed. Not
        // getting it proves that the update's thread holds it, and so an item installation would
        // have to wait.
        std::unique_lock<std::mutex> other(installation_lock(), std::try_to_lock);
        EXPECT_FALSE(other.owns_lock());
    }

    page.open_gate();
    ASSERT_TRUE(wait_for_update_end());
    EXPECT_EQ(control.records().size(), 1u);
    EXPECT_EQ(requests_for(server, "/files/demo-update-c.exe"), 1);
    EXPECT_EQ(page.restarts(), 1);
    const auto calls = page.calls();
    ASSERT_FALSE(calls.empty());
    // All progress of the update carries the index -1, which keeps it apart from the items,
    // counted from 0.
    for (const ProgressCall& call : calls) EXPECT_EQ(call.index, -1);
    EXPECT_EQ(calls.back().percent, 100);
}

TEST_F(SelfUpdateTest, TheNextVersionIsMovedOverTheProgramInUseAndRestarted_ThroughARecordingHost) {
    // The app info demands the next version of a program file that is in
    // use (a loaded image, version 6.0.1), and names that version (1.2.3.4)
    // on the server. Once moved into place its own version counts, not the
    // loaded image's that still bears the path's name.
    TempFolder folder;
    // A library under a program's name: LoadLibraryW can map it, which puts the file in use just
    // as a running program would be.
    ASSERT_TRUE(folder.copy_program(L"TestControl.dll", L"program.exe"));
    const std::wstring target = folder.file(L"program.exe");
    const ServedInstaller next_version(server, L"demo-next-version.exe", L"StandIn.exe");
    ASSERT_TRUE(file_exists(next_version.path));
    const std::string& sha1 = next_version.sha1;
    UniqueModule running(LoadLibraryW(target.c_str()));
    ASSERT_TRUE(running);
    auto document = std::make_shared<ConfigDocument>();
    document->root_attributes.set("base", wide_to_utf8(server.http_url(L"/files/")));
    // There are no installers. The detect entry carries `remote`, so the repair of that entry is
    // the whole update, and afterwards the same entry decides whether the new file is current and
    // a restart is due.
    document->app_info.detects = {
        entry(wide_to_utf8(target),
              {{"dtype", "file"}, {"version", "1.2.3.4"}, {"sha1", upper(sha1)}, {"remote", "demo-next-version.exe"}})};
    document->app_info.attributes.set("imperative", "1");
    publish_config(document);

    check_update(page, false);
    ASSERT_TRUE(wait_for_update_end());
    EXPECT_EQ(page.restarts(), 1);
    EXPECT_EQ(file_digest_hex(target, digest_sha1), sha1);
    // The file in use was renamed and not overwritten, as in the repair of a loaded library; the
    // sha1 above shows that the new one has taken its name.
    EXPECT_TRUE(file_exists(target + L".old"));
    EXPECT_EQ(requests_for(server, "/files/demo-next-version.exe"), 1);
    const auto calls = page.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_TRUE(calls.back().ok);
}

TEST_F(SelfUpdateTest, AnUpdateWhoseDetectionHasNoCheckerNeverRestarts_ThroughARecordingHost) {
    // Installing passes over a detect entry without a checker; the assistant
    // would restart into the same offer again and again.
    auto document = std::make_shared<ConfigDocument>();
    document->app_info.detects = {entry("x", {{"dtype", "nosuchtype"}})};
    document->app_info.attributes.set("imperative", "1");
    publish_config(document);
    check_update(page, false);
    ASSERT_TRUE(wait_for_update_end());
    ASSERT_EQ(page.boxes().size(), 1u);
    EXPECT_EQ(page.restarts(), 0);
    // The page says it failed.
    const auto calls = page.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().index, -1);
    EXPECT_FALSE(calls.back().ok);
}

TEST_F(SelfUpdateTest, AMandatoryUpdateWhoseInstallerFailsItsDigestRunsNothingAndNeverRestarts_ThroughARecordingHost) {
    // Detected by a registry value that the detect entry's repair could write.
    DemoControl control("{7B3D1E6F-2A4C-4D58-9E0B-1C2D3E4F5A25}");
    DemandedValue value("update");
    ServedInstaller installer(server, L"demo-update-tampered.exe");
    auto document = std::make_shared<ConfigDocument>();
    document->root_attributes.set("base", wide_to_utf8(server.http_url(L"/files/")));
    document->app_info.detects = {value.detect()};
    document->app_info.installers = {
        entry("demo-update-tampered.exe",
              {{"sha1", std::string(40, '1')}, {"command", "\"%1\" install " + control.clsid()}})};
    document->app_info.attributes.set("imperative", "1");
    publish_config(document);
    check_update(page, false);
    ASSERT_TRUE(wait_for_update_end());
    EXPECT_EQ(requests_for(server, "/files/demo-update-tampered.exe"), 1);
    EXPECT_TRUE(control.records().empty());
    EXPECT_FALSE(value.written());
    EXPECT_EQ(page.restarts(), 0);
    const auto calls = page.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().index, -1);
    EXPECT_FALSE(calls.back().ok);
    // Still offered.
    EXPECT_TRUE(update_offer(current_config()->app_info).available);
}

TEST_F(SelfUpdateTest, AFailedDownloadShowsTheFailureAndTheAssistantStays_ThroughARecordingHost) {
    DemoControl control("{7B3D1E6F-2A4C-4D58-9E0B-1C2D3E4F5A24}");
    // No ServedInstaller puts a file of this name on the server, so the download ends in an error.
    // The page must get a last call with index -1, percent 0 and ok false, and the assistant must
    // not restart into the same failure.
    publish_app_info(control, "demo-update-missing.exe", "0000000000000000000000000000000000000000", "1");
    check_update(page, false);
    ASSERT_TRUE(wait_for_update_end());
    EXPECT_EQ(page.restarts(), 0);
    EXPECT_TRUE(control.records().empty());
    const auto calls = page.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().index, -1);
    EXPECT_EQ(calls.back().percent, 0);
    EXPECT_FALSE(calls.back().ok);
}

}  // namespace

int main(int argc, char** argv) {
    // Created first and kept until main returns, so that it spans every test.
    TestApplication application;
    // Has to come before the tests, whose digests are computed as soon as a ServedInstaller is
    // built.
    Crypto::register_crypto_algorithms();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// ---- why a repair failed: the cause in the answer the page reads -----------------------

// The prefix's hosts file, put back whole (and writable) at the end.
class HostsFileKept {
public:
    HostsFileKept() : m_path(hosts_file_path()) {
        SetFileAttributesW(m_path.c_str(), FILE_ATTRIBUTE_NORMAL);
        m_kept = SUCCEEDED(read_file_content(m_path, FILE_ATTRIBUTE_NORMAL, m_bytes));
    }
    ~HostsFileKept() {
        SetFileAttributesW(m_path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (m_kept) EXPECT_TRUE(SUCCEEDED(write_file_content(m_path, m_bytes, FILE_ATTRIBUTE_NORMAL)));
    }
    const std::wstring& path() const { return m_path; }

private:
    std::wstring m_path;
    std::string m_bytes;
    bool m_kept = false;
};

// A key whose access list lets everybody read it and nobody change it.
class LockedKey {
public:
    LockedKey() {
        SHDeleteKeyW(HKEY_CURRENT_USER, path);
        RegKey key;
        RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        // Everyone may read; nobody may set values or make keys.
        if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;KR;;;WD)", SDDL_REVISION_1, &descriptor,
                                                                 nullptr)) {
            m_set = RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, descriptor);
            LocalFree(descriptor);
        }
    }
    ~LockedKey() {
        // Open again for the owner's right to change the access list, then remove the key.
        RegKey key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, WRITE_DAC, key.put()) == ERROR_SUCCESS) {
            PSECURITY_DESCRIPTOR descriptor = nullptr;
            if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;KA;;;WD)", SDDL_REVISION_1, &descriptor,
                                                                     nullptr)) {
                RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, descriptor);
                LocalFree(descriptor);
            }
        }
        key.reset();
        SHDeleteKeyW(HKEY_CURRENT_USER, path);
    }
    LONG set() const { return m_set; }
    static constexpr const wchar_t* path = L"Software\\Selvarine\\CauseTest\\Locked";

private:
    LONG m_set = ERROR_INVALID_FUNCTION;
};

std::string answer_text(const std::u16string& command, const ScriptValue& argument) {
    const ScriptValue answer = dispatch_values(ScriptValue::from_string(command), {argument});
    return answer.is(ScriptType::string) ? utf16_to_utf8(answer.text()) : "(nothing)";
}

// One situation a customer meets, the command the page sends for it and the
// answer it gets: the page turns its "cause" into the line under the status line.
TEST_F(Installation, AFailedRepairInstallationOrRemovalSaysWhyInItsAnswer) {
    const std::string mapped = "cause-test.chenglan.example";
    const std::wstring hosts = hosts_file_path();
    ServedInstaller served(server, L"cause-setup.exe");
    const std::string clsid = "{7B3D1E6F-2A4C-4D58-9E0B-1C2D3E4F5A51}";
    const std::string install_line = "\"%1\" install " + clsid;
    // The installer as an item's entry: its address, its SHA-1 (empty: none) and what it is told to do.
    const auto installer = [&](const std::string& address, const std::string& sha1, const std::string& command) {
        std::vector<std::pair<std::string, std::string>> attributes{{"command", command}};
        if (!sha1.empty()) attributes.push_back({"sha1", sha1});
        return entry(address, attributes);
    };
    const std::string http = wide_to_utf8(server.http_url(L"/"));
    struct Case {
        const char* what;
        std::function<void()> arrange;  // what the customer's computer or the bank's server is like
        std::u16string command;
        ScriptValue argument;
        std::string answer;
    };
    UniqueHandle holder;
    std::unique_ptr<HostsFileKept> kept_hosts;
    std::unique_ptr<LockedKey> locked_key;
    const auto hosts_group = [&] {
        kept_hosts = std::make_unique<HostsFileKept>();
        ASSERT_TRUE(SUCCEEDED(write_file_content(hosts, "127.0.0.1 " + mapped + "\r\n", FILE_ATTRIBUTE_NORMAL)));
        auto document = std::make_shared<ConfigDocument>();
        document->groups.push_back({"host", {entry(mapped)}});
        publish_config(document);
        // The page checks first: the checker holds the text it will write back.
        ASSERT_EQ(answer_text(u"do_check", ScriptValue::from_string(u"host")),
                  "{ \"type\" : \"host\", \"result\" : false}");
    };
    const auto one_item = [&](std::vector<ConfigEntry> installers, bool signature_verified = false) {
        auto document = std::make_shared<ConfigDocument>();
        document->root_attributes.set("base", wide_to_utf8(server.http_url(L"/files/")));
        ConfigItem item;
        item.detects = {entry(clsid, {{"dtype", "clsid"}})};
        item.installers = std::move(installers);
        document->items = {item};
        document->signature_verified = signature_verified;
        publish_config(document);
    };
    const Case cases[] = {
        {"a read-only hosts file",
         [&] {
             hosts_group();
             SetFileAttributesW(hosts.c_str(), FILE_ATTRIBUTE_READONLY);
         },
         u"do_fix", ScriptValue::from_string(u"host"),
         "{ \"type\" : \"host\", \"result\" : false, \"cause\" : \"file_read_only\"}"},
        {"a hosts file another program holds open without sharing",
         [&] {
             hosts_group();
             holder.reset(CreateFileW(hosts.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
             ASSERT_TRUE(holder);
         },
         u"do_fix", ScriptValue::from_string(u"host"),
         "{ \"type\" : \"host\", \"result\" : false, \"cause\" : \"file_locked\"}"},
        {"a registry key whose access list refuses the change",
         [&] {
             locked_key = std::make_unique<LockedKey>();
             ASSERT_EQ(locked_key->set(), ERROR_SUCCESS);
             auto document = std::make_shared<ConfigDocument>();
             document->groups.push_back({"registry",
                                         {entry("HKCU\\" + wide_to_utf8(LockedKey::path),
                                                {{"type", "reg_dword"}, {"name", "Demanded"}, {"value", "1"}})}});
             publish_config(document);
         },
         u"do_fix", ScriptValue::from_string(u"registry"),
         "{ \"type\" : \"registry\", \"result\" : false, \"cause\" : \"access_denied\"}"},
        {"an installer that is not the one the configuration pins",
         [&] { one_item({installer("cause-setup.exe", std::string(40, '0'), install_line)}); }, u"do_install",
         ScriptValue::from_i4(0), "{ \"index\" : 0, \"result\" : 3, \"cause\" : \"digest_mismatch\"}"},
        {"a bank server that answers with an error status",
         [&] { one_item({installer(http + "status/503", "", install_line)}); }, u"do_install", ScriptValue::from_i4(0),
         "{ \"index\" : 0, \"result\" : 3, \"cause\" : \"server_error\", \"number\" : 503}"},
        {"a download the server cuts short", [&] { one_item({installer(http + "dl/200000.short", "", install_line)}); },
         u"do_install", ScriptValue::from_i4(0), "{ \"index\" : 0, \"result\" : 3, \"cause\" : \"download_cut\"}"},
        {"a server whose certificate no authority of this computer vouches for",
         [&] { one_item({installer(wide_to_utf8(server.https_other_url(L"/dl/setup.exe")), "", install_line)}); },
         u"do_install", ScriptValue::from_i4(0),
         "{ \"index\" : 0, \"result\" : 3, \"cause\" : \"certificate_refused\"}"},
        {"a server nobody answers at", [&] { one_item({installer("http://127.0.0.1:1/setup.exe", "", install_line)}); },
         u"do_install", ScriptValue::from_i4(0),
         "{ \"index\" : 0, \"result\" : 3, \"cause\" : \"server_unreachable\"}"},
        {"an item the configuration gives no installer", [&] { one_item({}); }, u"do_install", ScriptValue::from_i4(0),
         "{ \"index\" : 0, \"result\" : 3, \"cause\" : \"installer_missing\"}"},
        {"a signed configuration that pins no digest",
         [&] { one_item({installer("cause-setup.exe", "", install_line)}, true); }, u"do_install",
         ScriptValue::from_i4(0), "{ \"index\" : 0, \"result\" : 3, \"cause\" : \"installer_not_pinned\"}"},
        {"an installer that ran and installed nothing",
         [&] { one_item({installer("cause-setup.exe", served.sha1, "\"%1\" nothing")}); }, u"do_install",
         ScriptValue::from_i4(0), "{ \"index\" : 0, \"result\" : 3, \"cause\" : \"still_missing\"}"},
        {"an installation that succeeds says no cause",
         [&] { one_item({installer("cause-setup.exe", served.sha1, install_line)}); }, u"do_install",
         ScriptValue::from_i4(0), "{ \"index\" : 0, \"result\" : 0}"},
        // Removals of the control the case before installed.
        {"a removal the configuration gives no uninstaller", [&] { one_item({}); }, u"do_uninstall",
         ScriptValue::from_i4(0), "{ \"index\" : 0, \"result\" : 0, \"cause\" : \"uninstaller_missing\"}"},
        {"a removal by an uninstall registration that is gone",
         [&] {
             one_item({});
             auto document = std::make_shared<ConfigDocument>(*current_config());
             document->items[0].uninstallers = {entry("SelvarineDemoNoSuchRegistration", {{"type", "regid"}})};
             publish_config(document);
         },
         u"do_uninstall", ScriptValue::from_i4(0),
         "{ \"index\" : 0, \"result\" : 0, \"cause\" : \"uninstaller_missing\"}"},
    };
    DemoControl control(clsid);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileW(beside_program_download(L"cause-setup.exe").c_str());
        c.arrange();
        EXPECT_EQ(answer_text(c.command, c.argument), c.answer);
        holder.reset();
        kept_hosts.reset();
        locked_key.reset();
        clear_config();
    }
}
