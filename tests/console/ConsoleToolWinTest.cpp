// ChenglanCheck under Wine: a prefix prepared with a known mix of passing and
// failing checks and a configuration on the local bank server. The reports
// (text in the UI language of the run, JSON) against the same state read
// through the page's commands in this process, the exit codes, a repair, the
// elevation gate and the repair lock.
#include "app/RepairLock.h"
#include "app/Subsystems.h"
#include "base/Text.h"
#include "base/win/FileContent.h"
#include "base/win/Handles.h"
#include "base/win/TextConvert.h"
#include "checkfix/CheckFix.h"
#include "checkfix/FileChecks.h"
#include "checklist_text.h"
#include "commands/PageService.h"
#include "config/ConfigCommands.h"
#include "config/ConfigDocument.h"
#include "console/CheckList.h"
#include "engine/CfcaCertificates.h"
#include "engine/Digest.h"
#include "support/TestServer.h"
#include "support/WinTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <wincrypt.h>

#include <map>
#include <regex>
#include <thread>

namespace Selvarine::Assistant {
namespace {

using nlohmann::json;
using Testing::ServerRequest;
using Testing::TempFolder;
using Testing::TestServer;

// The same path is written out in the XML of configuration() and machine_configuration(), so a
// change here has to be made there too. prepare_prefix() and TearDown() delete the whole tree
// under it, so nothing that must outlive a test may be kept here.
const wchar_t test_key[] = L"Software\\Selvarine\\ConsoleToolTest";

// The bank's configuration: a registry group with one good and one changed
// value; an item detected by a value that is there, one by a value that is
// not, and a key driver (no key is attached in the prefix).
std::string configuration() {
    // The order of the items is part of the tests: they address them by index, 0 for safe_ctl, 1
    // for sign_ctl and 2 for ft_driver, and expect index 7 to be refused. Changed is expected to
    // be 1 while prepare_prefix() writes 7, so the registry check fails from the start.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<checkitems>
  <config type="registry">
    <entry type="reg_dword" name="Good" value="1">HKCU\Software\Selvarine\ConsoleToolTest</entry>
    <entry type="reg_dword" name="Changed" value="1">HKCU\Software\Selvarine\ConsoleToolTest</entry>
  </config>
  <item id="safe_ctl" name="安全控件" name_tr="安全控件（繁）" name_en="Security control" type="plugin" flag="safe">
    <detect dtype="registry" type="reg_dword" name="Installed" value="1">HKCU\Software\Selvarine\ConsoleToolTest</detect>
  </item>
  <item id="sign_ctl" name="签名控件" name_en="Signing control" type="plugin" flag="sign">
    <detect dtype="registry" type="reg_dword" name="SignInstalled" value="1">HKCU\Software\Selvarine\ConsoleToolTest</detect>
  </item>
  <item id="ft_driver" name="飞天驱动" name_en="FEITIAN driver" type="key" keyid="096e0713" flag="FT2"/>
</checkitems>
)";
}

// A machine that passes once the tool has repaired it: every check the page
// runs has its group, and the prefix is prepared so that only a registry
// value, a hosts mapping and the compatibility list are wrong. Trusted sites
// cannot be repaired under Wine (its SetZoneMapping is not implemented): the
// prefix holds the zone mapping by hand, as a repaired machine would.
const char hosts_name[] = "bank.chenglan-console.example";
// The host name and the server root are spliced between raw strings without XML escaping, so
// neither may hold characters such as & or <. The item whose value is absent in configuration() is
// left out, so the only items are one that is detected and a key driver.
std::string machine_configuration(const std::wstring& server_root) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<checkitems>
  <config type="registry">
    <entry type="reg_dword" name="Good" value="1">HKCU\Software\Selvarine\ConsoleToolTest</entry>
    <entry type="reg_dword" name="Changed" value="1">HKCU\Software\Selvarine\ConsoleToolTest</entry>
  </config>
  <config type="host"><entry>)" +
           std::string(hosts_name) + R"(</entry></config>
  <config type="trust"><entry>http://trusted.chenglan-console.example</entry></config>
  <config type="compatibility"><entry>chenglan-console.example</entry></config>
  <config type="iehomepage"/>
  <config type="cfca"/>
  <config type="dns"><entry ip="127.0.0.1">127.0.0.1</entry></config>
  <config type="url"><entry>)" +
           wide_to_utf8(server_root) + R"(</entry></config>
  <item id="safe_ctl" name="安全控件" name_tr="安全控件（繁）" name_en="Security control" type="plugin" flag="safe">
    <detect dtype="registry" type="reg_dword" name="Installed" value="1">HKCU\Software\Selvarine\ConsoleToolTest</detect>
  </item>
  <item id="ft_driver" name="飞天驱动" name_en="FEITIAN driver" type="key" keyid="096e0713" flag="FT2"/>
</checkitems>
)";
}

// One item whose installer (the stand-in TestInstaller, pinned by its SHA-1)
// is downloaded from the server and registers a control that the item detects.
const char demo_clsid[] = "{6A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}";
// The CLSID stands in three places that have to agree: what the item detects, the argument given
// to the installer, and the name of the uninstall entry, which ConsoleToolInstall::TearDown() also
// deletes. Once the XML is decoded the command reads "%1" install {6A1B...}, with the quotes
// around %1 kept.
std::string install_configuration(const std::string& installer, const std::string& sha1) {
    const std::string clsid = demo_clsid;
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<checkitems>
  <item id="demo_ctl" name="演示控件" name_tr="演示控件（繁）" name_en="Demo control" type="plugin" flag="antiphishing">
    <detect dtype="clsid" version="&gt;=2.0">)" +
           clsid + R"(</detect>
    <installer sha1=")" +
           sha1 + R"(" command="&quot;%1&quot; install )" + clsid + R"(">)" + installer + R"(</installer>
    <uninstaller type="regid">SelvarineDemo)" +
           clsid + R"(</uninstaller>
  </item>
</checkitems>
)";
}

// RegCreateKeyExW opens the key when it already exists, so several calls add their values to one
// key, and the first call after a deletion creates it again.
bool set_dword(const wchar_t* name, DWORD value) {
    RegKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, test_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr) !=
        ERROR_SUCCESS)
        return false;
    return RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) ==
           ERROR_SUCCESS;
}

// An empty result means that no DWORD could be read: the key or the value is absent, or the value
// has another type, which RRF_RT_REG_DWORD refuses. Comparing an empty optional with a number is
// false, so an expectation such as 7u also fails when the value has vanished.
std::optional<DWORD> get_dword(const wchar_t* name) {
    DWORD value = 0, size = sizeof(value), type = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, test_key, name, RRF_RT_REG_DWORD, &type, &value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

// The known mix: Good and Installed right, Changed wrong, SignInstalled absent.
void prepare_prefix() {
    // Deleting first drops what an earlier run left, such as a Changed already repaired to 1 or a
    // stray SignInstalled. The result is ignored because the key may not exist yet.
    RegDeleteTreeW(HKEY_CURRENT_USER, test_key);
    // A fatal assertion returns from this helper only, which is why it has to return void. SetUp()
    // calls it last, and GoogleTest does not run the test body after a fatal failure in SetUp().
    ASSERT_TRUE(set_dword(L"Good", 1));
    ASSERT_TRUE(set_dword(L"Changed", 7));
    ASSERT_TRUE(set_dword(L"Installed", 1));
}

// The path follows the system directory instead of a fixed drive, and the buffer starts zeroed so
// that it is a terminated string in every case.
std::wstring hosts_path() {
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    return std::wstring(system) + L"\\drivers\\etc\\hosts";
}

const wchar_t internet_settings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// The last part has to be the host of the "trust" entry in machine_configuration(); with another
// name the prepared zone mapping would belong to a site that the check does not ask about.
const std::wstring trusted_site =
    std::wstring(internet_settings) + L"\\ZoneMap\\Domains\\trusted.chenglan-console.example";
const wchar_t compatibility_list[] = L"Software\\Microsoft\\Internet Explorer\\BrowserEmulation\\ClearableListData";
const wchar_t homepage_policy[] = L"Software\\Policies\\Microsoft\\Internet Explorer\\Control Panel";

// The user's store of a CFCA copy, as the registry holds it (Wine's system
// store does not persist a deletion).
HCERTSTORE open_cfca_store(const CfcaCertificate& certificate) {
    // A store named "ROOT" in the certificate table opens Root, and every other name opens CA. The
    // caller owns the handle and has to test it, since a failed open gives null.
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER,
                         std::string(certificate.store) == "ROOT" ? L"Root" : L"CA");
}

// The program's carried CFCA copies put into the user's stores, as a machine
// that has them (this build may not add the stand-ins itself).
bool add_cfca_copies() {
    // Replacing an existing copy makes this repeatable when an earlier run left certificates
    // behind. It stops at the first failure with the earlier copies already added; TearDown()
    // still runs after a failed SetUp() and removes them.
    for (const CfcaCertificate& c : cfca_certificates()) {
        UniqueCertStore store(open_cfca_store(c));
        if (!store.valid() || !CertAddEncodedCertificateToStore(
                                  store.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(c.der.data()),
                                  static_cast<DWORD>(c.der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
            return false;
    }
    return true;
}

// Removed through the registry store, whose changes are written when it is closed.
void remove_cfca_copies() {
    for (const CfcaCertificate& c : cfca_certificates()) {
        // The search by CERT_FIND_EXISTING compares against a certificate context, so the carried
        // DER bytes are first decoded into one. An entry that does not decode is skipped.
        UniqueCertContext copy(CertCreateCertificateContext(
            X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(c.der.data()), static_cast<DWORD>(c.der.size())));
        if (!copy.valid()) continue;
        // A context that this returns belongs to the caller. The first use hands it to the
        // deletion, which frees it even on failure, and the second leaves it to a
        // UniqueCertContext.
        const auto find = [&](const UniqueCertStore& store) {
            return store.valid() ? CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                                              copy.get(), nullptr)
                                 : nullptr;
        };
        {
            // The inner block closes this store before the next one is opened. Without it the
            // second look would come before the deletion is written.
            UniqueCertStore store(open_cfca_store(c));
            if (PCCERT_CONTEXT found = find(store)) CertDeleteCertificateFromStore(found);  // frees it
        }
        // A freshly opened store shows what was really written, not the state held by the handle
        // that did the deleting. The context is declared after the store, so it is freed before
        // the store closes.
        UniqueCertStore again(open_cfca_store(c));
        UniqueCertContext left(find(again));
        EXPECT_FALSE(left.valid()) << c.name << " stays in its store";
    }
}

// An exit code of 0 means success only when started is true: a tool that could not be launched
// leaves the same 0 with both texts empty.
struct ToolRun {
    bool started = false;
    DWORD exit_code = 0;
    std::string out, err;
};

// Reading ends when ReadFile fails because the last write end of the pipe is closed. Any write
// handle still open, in the tool or in this process, would keep the loop waiting. The bytes are
// appended by count, so an embedded zero does not cut the text.
std::string read_all(HANDLE pipe) {
    std::string text;
    char chunk[4096];
    DWORD read = 0;
    while (ReadFile(pipe, chunk, sizeof(chunk), &read, nullptr) && read > 0) text.append(chunk, read);
    return text;
}

// Runs the tool with its standard output and standard error on pipes of their
// own; with a token, as that token's user; from `folder` when one is given.
ToolRun run_tool(const std::wstring& arguments, HANDLE token = nullptr, const wchar_t* folder = nullptr) {
    ToolRun run;
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    UniqueHandle out_read, out_write, err_read, err_write;
    if (!CreatePipe(out_read.put(), out_write.put(), &inherit, 0) ||
        !CreatePipe(err_read.put(), err_write.put(), &inherit, 0))
        return run;
    SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out_write.get();
    startup.hStdError = err_write.get();
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring line = L"\"" + Testing::build_bin_folder() + L"\\ChenglanCheck.exe\" " + arguments;
    std::vector<wchar_t> buffer(line.begin(), line.end());
    buffer.push_back(L'\0');
    PROCESS_INFORMATION process{};
    const BOOL created =
        token ? CreateProcessAsUserW(token, nullptr, buffer.data(), nullptr, nullptr, TRUE, 0, nullptr, folder,
                                     &startup, &process)
              : CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, TRUE, 0, nullptr, folder, &startup, &process);
    if (!created) return run;
    run.started = true;
    UniqueHandle process_handle(process.hProcess), thread_handle(process.hThread);
    out_write.reset();
    err_write.reset();
    std::thread errors([&] { run.err = read_all(err_read.get()); });
    run.out = read_all(out_read.get());
    errors.join();
    WaitForSingleObject(process_handle.get(), 120000);
    GetExitCodeProcess(process_handle.get(), &run.exit_code);
    return run;
}

// A list that does not parse is recorded as a failure, and an empty list is returned so that the
// caller can run on. Loops over the checks then have nothing to do, but the test has already
// failed.
CheckList shared_list() {
    std::string error;
    auto list = parse_check_list(checklist_text, error);
    EXPECT_TRUE(list) << error;
    return list.value_or(CheckList{});
}

// The page in this process: what the engine hands it.
class RecordingPage : public PageService {
public:
    // The tests pick their expected texts through the same system call, so the page view, the
    // expectations and the tool's report can be compared in one language.
    std::uint16_t ui_language() override { return GetUserDefaultUILanguage(); }
    // The arguments of setItemInfo are the value, the field name and the item's index: ("plugin",
    // "type", 0) becomes items[0]["type"] = "plugin". A later call for the same field replaces the
    // value. Other functions, or another number of arguments, are ignored and answered with an
    // empty value.
    ScriptValue call_page_function(const std::u16string& name, const std::vector<ScriptValue>& arguments) override {
        if (name == u"setItemInfo" && arguments.size() == 3)
            items[arguments[2].ui4()][utf16_to_utf8(arguments[1].text())] = utf16_to_utf8(arguments[0].text());
        return {};
    }
    // Boxes and questions are answered at once, a box with 1 and a question with no, so a command
    // run in the test cannot stop to wait for a person.
    int show_box(const HostText&, const HostText&, BoxKind, BoxOwner) override { return 1; }
    YesNo ask_yes_no(const HostText&, const HostText&, const HostText&, const HostText&) override { return YesNo::no; }
    void* owner_window() override { return nullptr; }
    // Quitting is only noted, since really ending here would end the test process. The caller
    // checks the flag after loading the configuration.
    void quit() override { quit_called = true; }
    void restart() override {}
    std::map<std::uint32_t, std::map<std::string, std::string>> items;
    bool quit_called = false;
};

// Reads find nothing and writes report failure, so settings stored for this user neither steer the
// commands run here nor get changed by them.
class NoSettings : public SettingsStore {
public:
    bool write_dword(const std::u16string&, std::uint32_t) override { return false; }
    bool write_string(const std::u16string&, const std::u16string&) override { return false; }
    std::optional<std::uint32_t> read_dword(const std::u16string&) override { return std::nullopt; }
    std::optional<std::u16string> read_string(const std::u16string&) override { return std::nullopt; }
};

// A command's host here: the recording page, no window, no settings.
class RecordingContext : public CommandContext {
public:
    // The context keeps a reference, so the page has to outlive it. Page calls, boxes and quitting
    // are forwarded, which puts what a command sends through its context into the same recorded
    // items as what comes through the page service.
    explicit RecordingContext(RecordingPage& page) : m_page(page) {}
    std::uint16_t ui_language() override { return m_page.ui_language(); }
    ScriptValue call_page_function(const std::u16string& name, const std::vector<ScriptValue>& arguments) override {
        return m_page.call_page_function(name, arguments);
    }
    int show_box(const HostText& t, const HostText& h, BoxKind k, BoxOwner o) override {
        return m_page.show_box(t, h, k, o);
    }
    YesNo ask_yes_no(const HostText& t, const HostText& h, const HostText& f, const HostText& s) override {
        return m_page.ask_yes_no(t, h, f, s);
    }
    void* owner_window() override { return nullptr; }
    void quit() override { m_page.quit(); }
    void restart() override {}
    // Delays return at once, so a command that pauses between steps does not slow the test down.
    void delay(int) override {}
    std::vector<std::u16string> command_line_arguments() override { return {}; }
    void minimise_window() override {}
    SettingsStore& settings() override { return m_settings; }
    void write_log(const std::string&) override {}
    std::u16string config_value(const std::u16string&) override { return {}; }

private:
    RecordingPage& m_page;
    NoSettings m_settings;
};

// What the page's commands answer here, as the page reads them.
struct PageView {
    // The vectors run in parallel, with position i in each belonging to item i of the
    // configuration. The checks are keyed by type and carry no order; the order comes from the
    // check list.
    std::map<std::string, bool> checks;
    std::vector<int> item_status;
    std::vector<std::string> item_names, item_types, item_flags;
};

// A wrong type is recorded without stopping. Text that is not JSON makes this form of parse throw,
// which GoogleTest reports as a failure of the test.
json answer(const ScriptValue& value) {
    EXPECT_TRUE(value.is(ScriptType::string));
    return json::parse(utf16_to_utf8(value.text()));
}

PageView read_through_page_commands(const std::wstring& source, const CheckList& list) {
    register_subsystems();
    RecordingPage page;
    set_page_service(&page);
    RecordingContext context(page);
    PageView view;
    set_config_source_override(std::u16string(as_u16(source)));
    run_command(context, ScriptValue::from_string(u"get_config"), {});
    EXPECT_FALSE(page.quit_called);
    for (const CheckLine& check : list.checks) {
        const json result = answer(run_command(context, ScriptValue::from_string(u"do_check"),
                                               {ScriptValue::from_string(utf8_to_utf16(check.type)), {}, {}, {}}));
        view.checks[check.type] = result["result"].get<bool>();
    }
    const std::size_t count = current_config()->items.size();
    for (std::size_t i = 0; i < count; ++i) {
        const json result = answer(run_command(context, ScriptValue::from_string(u"do_check"),
                                               {ScriptValue::from_i4(static_cast<std::int32_t>(i)), {}, {}, {}}));
        view.item_status.push_back(result["result"].get<int>());
        auto& fields = page.items[static_cast<std::uint32_t>(i)];
        view.item_names.push_back(fields["name"]);
        view.item_types.push_back(fields["type"]);
        view.item_flags.push_back(fields["flag"]);
    }
    set_page_service(nullptr);
    return view;
}

class ConsoleTool : public ::testing::Test {
protected:
    // This runs once for each test suite, so also once each for the two fixtures derived from this
    // one, and they share these statics. When the server is not ready it returns early and leaves
    // the failing to SetUp(), where each test reports it.
    static void SetUpTestSuite() {
        server = new TestServer();
        if (!server->ready()) return;
        const std::wstring folder = server->files_folder() + L"\\console-tool";
        CreateDirectoryW(folder.c_str(), nullptr);
        // The server's files folder is reached under /files/, so the folder name used here and the
        // one in the address have to match. The result of creating the folder is not needed: it
        // may exist already, and a missing one makes this write fail.
        written = SUCCEEDED(write_file_content(folder + L"\\config.xml", configuration(), FILE_ATTRIBUTE_NORMAL));
        url = server->http_url(L"/files/console-tool/config.xml");
        // The second file is written only if the first one was, so one flag covers both. The
        // server's own root becomes the address of the "url" check, which can then be answered
        // locally.
        written = written &&
                  SUCCEEDED(write_file_content(folder + L"\\machine.xml", machine_configuration(server->http_url(L"/")),
                                               FILE_ATTRIBUTE_NORMAL));
        machine_url = server->http_url(L"/files/console-tool/machine.xml");
    }
    static void TearDownTestSuite() {
        // The pointer is cleared because the next suite uses the same static, and SetUp() tests it
        // before using it.
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        // The server is tested before the files, so the message names the first cause. The
        // registry is prepared afresh for every test, which keeps a repair in one test from
        // changing the start of the next.
        ASSERT_TRUE(server && server->ready()) << "SELVARINE_TEST_SERVER names the local server";
        ASSERT_TRUE(written) << "the configuration is on the server";
        prepare_prefix();
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, test_key); }

    static TestServer* server;
    static std::wstring url, machine_url;
    static bool written;
};
TestServer* ConsoleTool::server = nullptr;
bool ConsoleTool::written = false;
std::wstring ConsoleTool::url, ConsoleTool::machine_url;

TEST_F(ConsoleTool, JsonReportIsThePagesStateFieldByField) {
    const CheckList list = shared_list();
    const ToolRun run = run_tool(L"--json --config " + url);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 1u) << run.err;
    // Standard output is one JSON document and nothing else.
    const json report = json::parse(run.out, nullptr, false);
    // Parsing without exceptions gives a discarded value for bad input, so the assertion can print
    // what the tool wrote. Extra text after the document also counts as bad input, so a stray line
    // on standard output fails here.
    ASSERT_FALSE(report.is_discarded()) << run.out;

    EXPECT_EQ(report["config"]["source"], wide_to_utf8(url));
    EXPECT_FALSE(report["config"]["loaded_at"].get<std::string>().empty());
    EXPECT_FALSE(report["program"]["version"].get<std::string>().empty());
    EXPECT_EQ(report["summary"]["passes"], false);
    const TextLanguage language = text_language_for(GetUserDefaultUILanguage());
    EXPECT_EQ(report["summary"]["text"], list.summary.fail.in(language));
    EXPECT_EQ(report["language"], language_texts<const char*>(language, "cn", "tr", "en"));
    EXPECT_EQ(report["program"]["name"], "ChenglanCheck");
    EXPECT_TRUE(report["repairs"].empty());

    // The same address is now read by the commands inside this process. The report above changed
    // nothing, so both see the same registry and can be compared field by field.
    const PageView page = read_through_page_commands(url, list);
    // The sizes have to agree before the loop, because it indexes the report by positions of the
    // check list.
    ASSERT_EQ(report["checks"].size(), list.checks.size());
    for (std::size_t i = 0; i < list.checks.size(); ++i) {
        const json& check = report["checks"][i];
        const std::string type = list.checks[i].type;
        EXPECT_EQ(check["type"], type) << "the page's order";
        EXPECT_EQ(check["result"].get<bool>(), page.checks.at(type)) << type;
        // "result" is the raw answer and "shown" is what shown_result() makes of it for this check
        // line. They are compared separately because the two need not be equal for every check.
        EXPECT_EQ(check["shown"].get<bool>(), shown_result(list.checks[i], page.checks.at(type))) << type;
        EXPECT_EQ(check["name"], list.checks[i].name.in(language)) << type;
        EXPECT_EQ(check["repairable"], list.checks[i].repairable()) << type;
        EXPECT_EQ(check["repair_needs_admin"], list.checks[i].repair_needs_admin) << type;
    }
    // The registry group has one changed value.
    EXPECT_EQ(report["checks"][0]["result"], false);

    ASSERT_EQ(report["items"].size(), 3u);
    const char* ids[] = {"safe_ctl", "sign_ctl", "ft_driver"};
    // The code is a field of its own beside the status: safe_ctl has status 0 with code 2, and
    // sign_ctl has status 3 with code -2. The key driver also has code 2, although it does not
    // count.
    const int codes[] = {2, -2, 2};
    for (std::size_t i = 0; i < 3; ++i) {
        const json& item = report["items"][i];
        EXPECT_EQ(item["index"], i);
        EXPECT_EQ(item["id"], ids[i]);
        EXPECT_EQ(item["name"], page.item_names[i]);
        EXPECT_EQ(item["type"], page.item_types[i]) << ids[i];
        EXPECT_EQ(item["flag"], page.item_flags[i]) << ids[i];
        EXPECT_EQ(item["status"], page.item_status[i]) << ids[i];
        // The status is used directly as an index into the list's texts, so sign_ctl with status 3
        // has to carry the fourth one.
        EXPECT_EQ(item["status_text"], list.item_status[static_cast<std::size_t>(page.item_status[i])].in(language))
            << ids[i];
        EXPECT_EQ(item["code"], codes[i]) << ids[i];
    }
    // Fixed numbers are checked as well as the comparison with the page, since the tool and the
    // commands could agree on the same wrong status.
    EXPECT_EQ(report["items"][0]["status"], 0);
    EXPECT_EQ(report["items"][1]["status"], 3);
    // No key is attached: the key driver does not count.
    EXPECT_EQ(report["items"][2]["counts"], false);
    EXPECT_EQ(report["items"][0]["counts"], true);
    ASSERT_EQ(report["keys"].size(), list.key_families.size());
    // Every key family of the list is reported even with nothing attached, so the size is compared
    // first and each entry then has to say false.
    for (const json& key : report["keys"]) EXPECT_EQ(key["attached"], false);
}

TEST_F(ConsoleTool, TextReportIsInTheUiLanguage) {
    const CheckList list = shared_list();
    const TextLanguage language = text_language_for(GetUserDefaultUILanguage());
    const ToolRun run = run_tool(L"--config " + url);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 1u) << run.err;
    // Every check by its name in this language, in the page's order, then the summary.
    std::size_t at = 0;
    for (const CheckLine& check : list.checks) {
        // Each search starts where the last name was found, so a name that appears only earlier in
        // the text is not found and the order is tested along with the presence.
        const std::size_t found = run.out.find(check.name.in(language), at);
        ASSERT_NE(found, std::string::npos) << check.type << " in\n" << run.out;
        at = found;
    }
    EXPECT_NE(run.out.find(list.find("registry")->bad.in(language)), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(list.item_status[3].in(language)), std::string::npos) << run.out;
    const char* names[] = {"安全控件", "安全控件（繁）", "Security control"};
    // The three names are those of safe_ctl in configuration(), given in the order simplified
    // Chinese, traditional Chinese, English.
    EXPECT_NE(run.out.find(language_texts(language, names[0], names[1], names[2])), std::string::npos) << run.out;
    const std::string summary = list.summary.fail.in(language);
    // The subtraction below is unsigned. On an output shorter than the summary and its line break
    // it would wrap round, so the length is asserted first.
    ASSERT_GE(run.out.size(), summary.size() + 1);
    EXPECT_EQ(run.out.substr(run.out.size() - summary.size() - 1), summary + "\n") << "the summary line ends it";
}

// To a console the report is written as UTF-16 (WriteConsoleW), so that it
// reads right whatever the console's code page: here 936, the code page of
// Simplified Chinese consoles. The test reads the console's screen back.
TEST_F(ConsoleTool, ToAConsoleTheTextIsWrittenAsCharacters) {
    // A process can be attached to one console only, and AllocConsole fails while it still has
    // one.
    FreeConsole();
    if (!AllocConsole()) GTEST_SKIP() << "no console here (error " << GetLastError() << ")";
    // The code page belongs to the console, not to a process, so setting it before the start means
    // that the tool meets it as well.
    SetConsoleOutputCP(936);
    // Opening CONOUT$ reaches the console's screen even when the test's own standard output goes
    // to a file or a pipe. Read access is needed to get the characters back.
    const HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(screen, INVALID_HANDLE_VALUE);
    UniqueHandle screen_handle(screen);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(screen, &info));
    // The width lowers the chance that a text is split over two rows, where the search would miss
    // it, and the height keeps early lines from scrolling away. The reading below uses the size
    // the console really has, should this request be refused.
    const COORD size{120, 200};
    SetConsoleScreenBufferSize(screen, size);

    STARTUPINFOW startup{};
    // No standard handles are named here, unlike in run_tool(), so the tool writes to the console
    // it shares with this process.
    startup.cb = sizeof(startup);
    std::wstring line = L"\"" + Testing::build_bin_folder() + L"\\ChenglanCheck.exe\" --config " + url;
    std::vector<wchar_t> buffer(line.begin(), line.end());
    buffer.push_back(L'\0');
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(
        CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    UniqueHandle process_handle(process.hProcess), thread_handle(process.hThread);
    // The screen is read only after the tool has ended, so that the cursor stands behind the whole
    // report.
    ASSERT_EQ(WaitForSingleObject(process_handle.get(), 120000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(process_handle.get(), &code);
    EXPECT_EQ(code, 1u);

    ASSERT_TRUE(GetConsoleScreenBufferInfo(screen, &info));
    std::wstring shown;
    // Rows are read from the top down to the cursor's row, which bounds what has been written.
    // Each row gets a line break of its own, so a text cannot match across the seam of two rows.
    for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
        std::vector<wchar_t> cells(static_cast<std::size_t>(info.dwSize.X));
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen, cells.data(), static_cast<DWORD>(cells.size()), COORD{0, row}, &read);
        shown.append(cells.data(), read);
        shown += L'\n';
    }
    FreeConsole();
    const CheckList list = shared_list();
    const TextLanguage language = text_language_for(GetUserDefaultUILanguage());
    // The loop goes over pointers to the strings held by list, so list has to stay alive until the
    // loop ends.
    for (const std::string* text : {&list.checks[0].name.in(language), &list.summary.fail.in(language)})
        EXPECT_NE(shown.find(utf8_to_wide(*text)), std::wstring::npos) << *text << " on the console:\n"
                                                                       << wide_to_utf8(shown);
}

TEST_F(ConsoleTool, ExitCodeTwoWithAOneLineReasonAndAsJsonTheErrorDocument) {
    struct Case {
        std::wstring arguments;
        const char* reason;
        const char* code;
    };
    const Case cases[] = {
        {L"--frobnicate", "--help", "bad_arguments"},
        {L"--install", "needs a value", "bad_arguments"},
        {L"--config Z:\\no\\such\\config.xml", "Z:\\no\\such\\config.xml", "config_not_loaded"},
        {L"--config " + url + L" --install 7", "no item 7", "no_such_item"},
        {L"--config " + url + L" --fix nosuchtype", "nosuchtype", "unknown_check_type"},
        {L"--config " + url + L" --check registry,nosuchtype", "nosuchtype", "unknown_check_type"},
    };
    for (const Case& c : cases) {
        const ToolRun run = run_tool(c.arguments);
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.exit_code, 2u) << wide_to_utf8(c.arguments);
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;

        // The same failure as JSON: one document with the schema and the error.
        const ToolRun as_json = run_tool(c.arguments + L" --json");
        EXPECT_EQ(as_json.exit_code, 2u) << wide_to_utf8(c.arguments);
        const json document = json::parse(as_json.out, nullptr, false);
        ASSERT_FALSE(document.is_discarded()) << wide_to_utf8(c.arguments) << ": " << as_json.out << as_json.err;
        EXPECT_EQ(document["schema"], 1);
        EXPECT_EQ(document["error"]["code"], c.code) << as_json.out;
        EXPECT_NE(document["error"]["message"].get<std::string>().find(c.reason), std::string::npos) << as_json.out;
        EXPECT_EQ(document["exit_code"], 2);
        EXPECT_EQ(document["program"]["name"], "ChenglanCheck");
        EXPECT_FALSE(document["machine"].get<std::string>().empty());
        EXPECT_EQ(document["started_at"].get<std::string>().size(), 20u) << "UTC, ISO 8601: " << as_json.out;
        EXPECT_EQ(std::count(as_json.err.begin(), as_json.err.end(), '\n'), 1) << as_json.err;
    }
    const ToolRun keys = run_tool(L"--keys --config Z:\\no\\such\\config.xml");
    EXPECT_EQ(keys.exit_code, 0u) << keys.err;
    for (const KeyFamily& family : shared_list().key_families)
        EXPECT_NE(keys.out.find(family.name.in(text_language_for(GetUserDefaultUILanguage()))), std::string::npos)
            << keys.out;
    const ToolRun keys_json = run_tool(L"--keys --json");
    EXPECT_EQ(keys_json.exit_code, 0u) << keys_json.err;
    const json listing = json::parse(keys_json.out, nullptr, false);
    ASSERT_FALSE(listing.is_discarded()) << keys_json.out;
    EXPECT_EQ(listing["keys"].size(), shared_list().key_families.size());
    EXPECT_EQ(listing["keys"][0]["attached"], false);
    EXPECT_TRUE(listing["error"].is_null());
    for (const wchar_t* arguments : {L"--help", L"--version"}) {
        const ToolRun run = run_tool(arguments);
        EXPECT_EQ(run.exit_code, 0u) << wide_to_utf8(arguments);
        EXPECT_NE(run.out.find("ChenglanCheck"), std::string::npos) << run.out;
    }
    const ToolRun help = run_tool(L"--help");
    for (const CheckLine& check : shared_list().checks)
        EXPECT_NE(help.out.find(" " + check.type + ","), std::string::npos) << "--help lists " << check.type;
}

TEST_F(ConsoleTool, CheckReportsOnlyTheNamedChecksAndTheirVerdict) {
    const ToolRun registry = run_tool(L"--check registry --json --config " + url);
    const json only = json::parse(registry.out, nullptr, false);
    ASSERT_FALSE(only.is_discarded()) << registry.out << registry.err;
    ASSERT_EQ(only["checks"].size(), 1u);
    EXPECT_EQ(only["checks"][0]["type"], "registry");
    EXPECT_TRUE(only["items"].empty()) << "items only when named";
    EXPECT_EQ(registry.exit_code, 1u) << "the changed value";

    ASSERT_TRUE(set_dword(L"Changed", 1));
    const ToolRun repaired = run_tool(L"--check registry --json --config " + url);
    EXPECT_EQ(repaired.exit_code, 0u) << "the one check named passes, whatever the items say: " << repaired.out;
    const ToolRun with_items = run_tool(L"--check registry,items --json --config " + url);
    const json both = json::parse(with_items.out, nullptr, false);
    ASSERT_FALSE(both.is_discarded()) << with_items.out;
    EXPECT_EQ(both["items"].size(), 3u);
    EXPECT_EQ(both["items"][0]["id"], "safe_ctl");
    EXPECT_EQ(with_items.exit_code, 1u) << "the signing control is missing";
    const ToolRun text = run_tool(L"--check registry --config " + url);
    const CheckList list = shared_list();
    const TextLanguage language = text_language_for(GetUserDefaultUILanguage());
    EXPECT_NE(text.out.find(list.find("registry")->name.in(language)), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find(list.find("dns")->name.in(language)), std::string::npos) << text.out;
}

TEST_F(ConsoleTool, OutputGoesToAFileMadeWholeAndQuietPrintsNothing) {
    wchar_t temporary[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temporary);
    const std::wstring folder = std::wstring(temporary) + L"console-output-" + std::to_wstring(GetTickCount());
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\out").c_str(), nullptr));
    const std::wstring report_file = folder + L"\\out\\report.json";
    ASSERT_TRUE(SUCCEEDED(write_file_content(report_file, "an older report", FILE_ATTRIBUTE_NORMAL)));

    // A relative name is the starting folder's.
    const ToolRun run = run_tool(L"--json --output out\\report.json --config " + url, nullptr, folder.c_str());
    EXPECT_EQ(run.exit_code, 1u) << run.err;
    EXPECT_TRUE(run.out.empty()) << "the report goes to the file: " << run.out;
    std::string written;
    ASSERT_TRUE(SUCCEEDED(read_file_content(report_file, FILE_ATTRIBUTE_NORMAL, written)));
    const json document = json::parse(written, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << written;
    EXPECT_EQ(document["exit_code"], 1);
    EXPECT_EQ(document["items"].size(), 3u);
    WIN32_FIND_DATAW found{};
    UniqueFindHandle listing(FindFirstFileW((folder + L"\\out\\*.partial").c_str(), &found));
    EXPECT_FALSE(listing.valid()) << "no partial file is left";

    // A folder that is not there: exit 2, and the document still reaches the caller.
    const ToolRun nowhere = run_tool(L"--json --output " + folder + L"\\missing\\report.json --config " + url);
    EXPECT_EQ(nowhere.exit_code, 2u);
    const json failed = json::parse(nowhere.out, nullptr, false);
    ASSERT_FALSE(failed.is_discarded()) << nowhere.out << nowhere.err;
    EXPECT_EQ(failed["error"]["code"], "output_not_written");
    EXPECT_EQ(failed["items"].size(), 3u) << "what was found is kept";

    // Quiet: nothing on either stream, the code tells; a file still gets the report.
    const ToolRun quiet = run_tool(L"--quiet --config " + url);
    EXPECT_EQ(quiet.exit_code, 1u);
    EXPECT_TRUE(quiet.out.empty() && quiet.err.empty()) << quiet.out << quiet.err;
    const ToolRun quiet_error = run_tool(L"--quiet --frobnicate");
    EXPECT_EQ(quiet_error.exit_code, 2u);
    EXPECT_TRUE(quiet_error.out.empty() && quiet_error.err.empty()) << quiet_error.out << quiet_error.err;
    DeleteFileW(report_file.c_str());
    const ToolRun quiet_file = run_tool(L"--quiet --output " + report_file + L" --config " + url);
    EXPECT_EQ(quiet_file.exit_code, 1u);
    EXPECT_TRUE(quiet_file.out.empty() && quiet_file.err.empty());
    ASSERT_TRUE(SUCCEEDED(read_file_content(report_file, FILE_ATTRIBUTE_NORMAL, written)));
    EXPECT_NE(written.find(wide_to_utf8(url)), std::string::npos) << "the text report: " << written;
    DeleteFileW(report_file.c_str());
    RemoveDirectoryW((folder + L"\\out").c_str());
    RemoveDirectoryW(folder.c_str());
}

TEST_F(ConsoleTool, TheAssistantsOwnConfigUrlIsTheDefaultSource) {
    // Machine-wide, as an administrator deploys it.
    const std::wstring key = L"Software\\Selvarine\\ChenglanAssistant\\Settings";
    RegKey settings;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr,
                              settings.put(), nullptr),
              ERROR_SUCCESS);
    // The size of a REG_SZ value is given in bytes and includes the closing zero, hence one
    // character more than the length, times two.
    ASSERT_EQ(RegSetValueExW(settings.get(), L"ConfigUrl", 0, REG_SZ, reinterpret_cast<const BYTE*>(url.c_str()),
                             static_cast<DWORD>((url.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    const ToolRun run = run_tool(L"--json");
    // The value is removed straight after the run and before any expectation, so a failed
    // assertion cannot leave a machine-wide source behind for later runs.
    RegDeleteValueW(settings.get(), L"ConfigUrl");
    EXPECT_EQ(run.exit_code, 1u) << run.err;
    const json report = json::parse(run.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << run.out;
    EXPECT_EQ(report["config"]["source"], wide_to_utf8(url));
    EXPECT_EQ(report["items"].size(), 3u);
}

// Started from a folder of the user's that holds a program named as the
// system's msiexec.exe, with an item whose uninstall registration is the
// standard "MsiExec.exe /X{...}": the removal starts the system's msiexec,
// never the planted one. The configuration named relative to that folder is
// still the one loaded.
TEST_F(ConsoleTool, UninstallFromAPlantedStartingFolderNeverRunsItsProgram) {
    TempFolder start;
    ASSERT_TRUE(start.copy_program(L"StandIn.exe", L"msiexec.exe"));
    const std::wstring registration =
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SelvarinePlantedFolderTest";
    RegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, registration.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              key.put(), nullptr),
              ERROR_SUCCESS);
    const std::wstring command = L"MsiExec.exe /X{12345678-1234-1234-1234-123456789012}";
    ASSERT_EQ(RegSetValueExW(key.get(), L"UninstallString", 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                             static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    key.reset();
    const std::string document = R"(<?xml version="1.0" encoding="UTF-8"?>
<checkitems>
  <item id="msi_ctl" name="安装包控件" name_en="Package control" type="plugin" flag="safe">
    <detect dtype="registry" type="reg_dword" name="Installed" value="1">HKCU\Software\Selvarine\ConsoleToolTest</detect>
    <uninstaller type="regid">SelvarinePlantedFolderTest</uninstaller>
  </item>
</checkitems>
)";
    ASSERT_TRUE(SUCCEEDED(write_file_content(start.file(L"config.xml"), document, FILE_ATTRIBUTE_NORMAL)));

    const ToolRun run = run_tool(L"--uninstall 0 --json --config config.xml", nullptr, start.path().c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, registration.c_str());
    ASSERT_TRUE(run.started);
    const json report = json::parse(run.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << run.out << run.err;
    EXPECT_EQ(report["config"]["source"], wide_to_utf8(start.file(L"config.xml")));
    ASSERT_EQ(report["repairs"].size(), 1u) << run.out;
    EXPECT_TRUE(Testing::read_text_file(start.file(L"msiexec.exe.record")).empty()) << "the planted msiexec.exe ran";
}

// The user's environment (HKCU\Environment reaches an elevated start) names a
// key log, a proxy and a cryptographic configuration that would refuse every
// protocol: the tool loads its configuration over HTTPS (a TLS 1.3-only
// server, which only the curl path reaches under Wine) directly, writes no
// key log and reads no configuration file.
TEST_F(ConsoleTool, TheUsersKeyLogProxyAndCryptographicConfigurationAreIgnored) {
    ASSERT_TRUE(Testing::add_certificate(L"ROOT", server->state_file(L"ca.der")));
    TempFolder folder;
    const std::wstring key_log = folder.file(L"keys.log");
    const std::wstring openssl_config = folder.file(L"openssl.cnf");
    ASSERT_TRUE(
        SUCCEEDED(write_file_content(openssl_config,
                                     "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = tls\n"
                                     "[tls]\nMinProtocol = TLSv1.3\nMaxProtocol = TLSv1.2\n",
                                     FILE_ATTRIBUTE_NORMAL)));
    const std::wstring proxy = L"http://127.0.0.1:" + std::to_wstring(server->http_port()) + L"/";
    const std::vector<std::pair<const wchar_t*, std::wstring>> planted = {
        {L"SSLKEYLOGFILE", key_log}, {L"https_proxy", proxy},           {L"HTTPS_PROXY", proxy},
        {L"all_proxy", proxy},       {L"OPENSSL_CONF", openssl_config},
    };
    for (const auto& [name, value] : planted) SetEnvironmentVariableW(name, value.c_str());
    ASSERT_TRUE(server->reset());
    const std::wstring source = server->https_tls13_url(L"/files/console-tool/config.xml");
    const ToolRun run = run_tool(L"--json --config " + source);
    for (const auto& entry : planted) SetEnvironmentVariableW(entry.first, nullptr);

    EXPECT_EQ(run.exit_code, 1u) << run.err;
    const json report = json::parse(run.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << run.out << run.err;
    EXPECT_EQ(report["items"].size(), 3u) << "the configuration was loaded";
    EXPECT_FALSE(Testing::file_exists(key_log)) << "session keys were written to the file the environment named";
    const std::string secure = "localhost:" + std::to_string(server->https_tls13_port());
    bool reached = false;
    for (const ServerRequest& request : server->log().requests) {
        if (request.port == server->https_tls13_port() && request.path.find("config.xml") != std::string::npos)
            reached = true;
        if (request.port != server->http_port()) continue;
        EXPECT_EQ(request.path.find(secure), std::string::npos) << "the request went through the environment's proxy";
        EXPECT_EQ(request.path.find("console-tool"), std::string::npos)
            << "the request went through the environment's proxy";
    }
    EXPECT_TRUE(reached) << "the configuration's request never reached the server";
}

TEST_F(ConsoleTool, FixRepairsTheRegistryAndTheSecondReportShowsIt) {
    // The starting value is asserted so that the 1 found after the run can only come from the
    // repair.
    ASSERT_EQ(get_dword(L"Changed"), 7u);
    const ToolRun run = run_tool(L"--fix registry --json --config " + url);
    ASSERT_TRUE(run.started);
    const json report = json::parse(run.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << run.out << run.err;
    EXPECT_EQ(get_dword(L"Changed"), 1u) << "the changed value is set back";
    EXPECT_EQ(report["checks"][0]["type"], "registry");
    // The checks in the output are those taken after the repair: the value was 7 when the tool
    // started, and the same run already reports the check as good.
    EXPECT_EQ(report["checks"][0]["result"], true) << "the report after the repair";
    ASSERT_EQ(report["repairs"].size(), 1u);
    EXPECT_EQ(report["repairs"][0]["what"], "registry");
    EXPECT_EQ(report["repairs"][0]["ok"], true);
    // A fresh report without --fix agrees, and changes nothing.
    const ToolRun again = run_tool(L"--json --config " + url);
    const json second = json::parse(again.out, nullptr, false);
    ASSERT_FALSE(second.is_discarded()) << again.out;
    EXPECT_EQ(second["checks"][0]["result"], true);
    EXPECT_TRUE(second["repairs"].empty());
}

TEST_F(ConsoleTool, ReportingChangesNothing) {
    const ToolRun run = run_tool(L"--config " + url);
    EXPECT_EQ(run.exit_code, 1u) << run.err;
    // Both kinds of unwanted repair would show: a wrong value set right and a missing value
    // created.
    EXPECT_EQ(get_dword(L"Changed"), 7u);
    EXPECT_FALSE(get_dword(L"SignInstalled"));
}

TEST_F(ConsoleTool, ARepairSaysItWaitsForTheOtherProgramsThenGivesUp) {
    const bool english = GetUserDefaultUILanguage() == 0x0409;
    // Held here as the assistant holds it around a repair of the page.
    RepairLock lock;
    ASSERT_EQ(lock.acquire(0), RepairLockState::held);
    const ToolRun run = run_tool(L"--fix registry --wait 1 --config " + url);
    EXPECT_EQ(run.exit_code, 2u) << run.out << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    // The wait is said before it begins, then why it gave up.
    const std::vector<std::string> lines = Testing::split_lines(run.err);
    ASSERT_EQ(lines.size(), 2u) << run.err;
    EXPECT_EQ(lines[0].rfind("ChenglanCheck: ", 0), 0u);
    EXPECT_NE(lines[0].find(english ? "waiting for it to finish, at most (seconds): 1" : "1"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(english ? "is repairing this computer; try again later" : "ChenglanCheck: "),
              std::string::npos)
        << lines[1];
    EXPECT_EQ(get_dword(L"Changed"), 7u) << "nothing repaired";
}

// A repair lock that another program made first (a program of the user holds
// the machine-wide name, here where the system has no private namespaces)
// stops a repair at once, whatever the wait, and says so.
TEST_F(ConsoleTool, ARepairLockAnotherProgramBlocksStopsTheRepairAtOnce) {
    Testing::ProcessGroup holder;
    ASSERT_TRUE(
        holder.start(L"\"" + Testing::build_bin_folder() + L"\\MutexHolder.exe\" " + repair_lock_name + L" user"));
    ASSERT_TRUE(Testing::wait_for(
        [] {
            UniqueHandle held(OpenMutexW(SYNCHRONIZE, FALSE, repair_lock_name));
            return static_cast<bool>(held);
        },
        30000));
    const DWORD start = GetTickCount();
    const ToolRun run = run_tool(L"--fix registry --wait 60 --config " + url);
    EXPECT_LT(GetTickCount() - start, 30000u) << "it waited";
    EXPECT_EQ(run.exit_code, 2u) << run.out << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(run.err.find(GetUserDefaultUILanguage() == 0x0409 ? "another program holds the repair lock"
                                                                : "ChenglanCheck: "),
              std::string::npos)
        << run.err;
    EXPECT_EQ(get_dword(L"Changed"), 7u) << "nothing repaired";
}

TEST_F(ConsoleTool, RepairsNeedAdministratorRights) {
    // A token whose Administrators membership is for denial only: what a
    // command prompt that was not started as administrator has.
    UniqueHandle own;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, own.put()));
    BYTE sid[SECURITY_MAX_SID_SIZE];
    // The size goes in as the room in the buffer and comes back as the length of the identifier.
    DWORD size = sizeof(sid);
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size));
    // The attributes of a group that is to be disabled have to be zero. The group then stays in
    // the token but can only deny access, never grant it.
    SID_AND_ATTRIBUTES deny{sid, 0};
    UniqueHandle restricted;
    if (!CreateRestrictedToken(own.get(), 0, 1, &deny, 0, nullptr, 0, nullptr, restricted.put()))
        GTEST_SKIP() << "no restricted token here (error " << GetLastError() << ")";
    const ToolRun report = run_tool(L"--json --config " + url, restricted.get());
    // A system that cannot run this set-up is skipped rather than failed, both when the process
    // does not start and when the tool still finds itself elevated. Without those guards the
    // refusal below would be tested under full rights.
    if (!report.started) GTEST_SKIP() << "cannot start a process with a restricted token here";
    const json document = json::parse(report.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << report.out << report.err;
    if (document["elevated"] == true) GTEST_SKIP() << "this system does not honour a deny-only Administrators group";
    EXPECT_EQ(report.exit_code, 1u) << "the report runs without elevation";
    EXPECT_EQ(document["checks"][0]["repair_needs_admin"], true);
    // --fix without a type asks for all repairs, and the tool has to refuse before the first one:
    // no report, exit code 2, and Changed still 7.
    const ToolRun fix = run_tool(L"--fix --config " + url, restricted.get());
    EXPECT_EQ(fix.exit_code, 2u);
    EXPECT_TRUE(fix.out.empty()) << fix.out;
    EXPECT_NE(fix.err.find(GetUserDefaultUILanguage() == 0x0409 ? "administrator rights" : "ChenglanCheck: "),
              std::string::npos)
        << fix.err;
    EXPECT_EQ(get_dword(L"Changed"), 7u) << "nothing repaired";
}

// The known mix of the machine configuration: a registry value changed, the
// bank's name mapped in the hosts file, the compatibility list without the
// bank; everything else as a repaired machine has it.
class ConsoleToolMachine : public ConsoleTool {
protected:
    void SetUp() override {
        ConsoleTool::SetUp();
        // The hosts file is kept in memory so that TearDown() can put it back. A file that does
        // not exist is accepted and leaves m_hosts empty; one that exists but cannot be read stops
        // the test before it is overwritten.
        ASSERT_TRUE(SUCCEEDED(read_file_content(hosts_path(), FILE_ATTRIBUTE_NORMAL, m_hosts)) ||
                    GetFileAttributesW(hosts_path().c_str()) == INVALID_FILE_ATTRIBUTES);
        // The whole file is replaced by two mappings, one that the repair has to remove and one
        // that it has to leave alone.
        ASSERT_TRUE(SUCCEEDED(write_file_content(hosts_path(),
                                                 "127.0.0.1 localhost\r\n127.0.0.1 " + std::string(hosts_name) + "\r\n",
                                                 FILE_ATTRIBUTE_NORMAL)));
        RegKey site;
        // Zone 2 is the trusted sites zone, and the value name * applies it to every protocol of
        // the site.
        const DWORD trusted = 2;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, trusted_site.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                  site.put(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(
            RegSetValueExW(site.get(), L"*", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&trusted), sizeof(trusted)),
            ERROR_SUCCESS);
        // Both deletions may find nothing, so their results are not looked at.
        RegDeleteKeyValueW(HKEY_CURRENT_USER, compatibility_list, L"UserFilter");
        RegDeleteKeyValueW(HKEY_CURRENT_USER, homepage_policy, L"Homepage");
        ASSERT_TRUE(add_cfca_copies());
    }
    void TearDown() override {
        // An empty m_hosts is not written back, so a SetUp() that stopped before reading the file
        // cannot cause it to be emptied here.
        if (!m_hosts.empty()) {
            EXPECT_TRUE(SUCCEEDED(write_file_content(hosts_path(), m_hosts, FILE_ATTRIBUTE_NORMAL)));
        }
        RegDeleteTreeW(HKEY_CURRENT_USER, trusted_site.c_str());
        RegDeleteKeyValueW(HKEY_CURRENT_USER, compatibility_list, L"UserFilter");
        remove_cfca_copies();
        ConsoleTool::TearDown();
    }

    static std::string hosts_text() {
        std::string text;
        EXPECT_TRUE(SUCCEEDED(read_file_content(hosts_path(), FILE_ATTRIBUTE_NORMAL, text)));
        return text;
    }
    // This goes by "shown", the result as the page presents it, not by the raw "result". The types
    // keep the report's order, so comparing the vectors tests the order too.
    static std::vector<std::string> bad_checks(const json& report) {
        std::vector<std::string> bad;
        for (const json& check : report["checks"])
            if (!check["shown"].get<bool>()) bad.push_back(check["type"]);
        return bad;
    }

private:
    std::string m_hosts;
};

TEST_F(ConsoleToolMachine, FixRepairsARegistryValueAndAHostsMappingAndThenTheMachinePasses) {
    const ToolRun before = run_tool(L"--json --config " + machine_url);
    EXPECT_EQ(before.exit_code, 1u) << before.err;
    const json first = json::parse(before.out, nullptr, false);
    ASSERT_FALSE(first.is_discarded()) << before.out << before.err;
    EXPECT_EQ(bad_checks(first), (std::vector<std::string>{"registry", "host", "compatibility"})) << before.out;

    // The page's "repair all": the bad repairable checks in the page's order.
    const ToolRun fix = run_tool(L"--fix --json --config " + machine_url);
    const json fixed = json::parse(fix.out, nullptr, false);
    ASSERT_FALSE(fixed.is_discarded()) << fix.out << fix.err;
    ASSERT_EQ(fixed["repairs"].size(), 3u) << fix.out;
    const char* repaired[] = {"registry", "host", "compatibility"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(fixed["repairs"][i]["what"], repaired[i]);
        EXPECT_EQ(fixed["repairs"][i]["type"], repaired[i]);
        EXPECT_EQ(fixed["repairs"][i]["result"], "succeeded");
        EXPECT_EQ(fixed["repairs"][i]["ok"], true) << repaired[i];
    }
    EXPECT_TRUE(bad_checks(fixed).empty()) << fix.out;
    EXPECT_EQ(fixed["summary"]["passes"], true);
    EXPECT_EQ(fix.exit_code, 0u) << "the report after the repairs passes";
    EXPECT_EQ(get_dword(L"Changed"), 1u);
    const std::string hosts = hosts_text();
    EXPECT_EQ(hosts.find(hosts_name), std::string::npos) << hosts;
    EXPECT_NE(hosts.find("localhost"), std::string::npos) << "the other mapping stays: " << hosts;

    // A plain report of the repaired machine: every check good, exit code 0.
    const CheckList list = shared_list();
    const TextLanguage language = text_language_for(GetUserDefaultUILanguage());
    const ToolRun after = run_tool(L"--config " + machine_url);
    EXPECT_EQ(after.exit_code, 0u) << after.out << after.err;
    EXPECT_NE(after.out.find(list.summary.pass.in(language)), std::string::npos) << after.out;
    EXPECT_EQ(after.out.find(list.summary.fail.in(language)), std::string::npos) << after.out;
    for (const CheckLine& check : list.checks)
        EXPECT_NE(after.out.find(check.good.in(language)), std::string::npos) << check.type << "\n" << after.out;
}

// A NUL byte right after the bank's name: a reader that takes the line as
// text stops there and maps the name, so the report shows the mapping and
// the repair removes the name, the rest of the line's bytes kept.
TEST_F(ConsoleToolMachine, ANulAfterTheNameInTheHostsFileIsReportedAndRepaired) {
    const std::string rest("\0junk", 5);
    ASSERT_TRUE(SUCCEEDED(
        write_file_content(hosts_path(), "127.0.0.1 localhost\r\n127.0.0.1 " + std::string(hosts_name) + rest + "\r\n",
                           FILE_ATTRIBUTE_NORMAL)));
    const auto host_check = [](const json& report) {
        for (const json& check : report["checks"])
            if (check["type"] == "host") return check;
        return json();
    };
    const ToolRun before = run_tool(L"--json --config " + machine_url);
    const json first = json::parse(before.out, nullptr, false);
    ASSERT_FALSE(first.is_discarded()) << before.out << before.err;
    EXPECT_EQ(host_check(first)["result"], false) << "the mapping is reported: " << before.out;

    const ToolRun fix = run_tool(L"--fix host --json --config " + machine_url);
    const json fixed = json::parse(fix.out, nullptr, false);
    ASSERT_FALSE(fixed.is_discarded()) << fix.out << fix.err;
    ASSERT_EQ(fixed["repairs"].size(), 1u) << fix.out;
    EXPECT_EQ(fixed["repairs"][0]["type"], "host");
    EXPECT_EQ(fixed["repairs"][0]["result"], "succeeded") << fix.out;
    EXPECT_EQ(host_check(fixed)["result"], true) << fix.out;
    EXPECT_EQ(hosts_text(), "127.0.0.1 localhost\r\n127.0.0.1" + rest + "\r\n");
}

TEST_F(ConsoleToolMachine, ARepairThatFailsHasItsOwnExitCode) {
    // The hosts file held open without sharing, as another program can hold it.
    UniqueHandle held(CreateFileW(hosts_path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.valid()) << GetLastError();
    const ToolRun fix = run_tool(L"--fix host --json --config " + machine_url);
    held.reset();
    const json report = json::parse(fix.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << fix.out << fix.err;
    EXPECT_EQ(fix.exit_code, 3u) << fix.out;
    EXPECT_EQ(report["exit_code"], 3);
    ASSERT_EQ(report["repairs"].size(), 1u);
    EXPECT_EQ(report["repairs"][0]["type"], "host");
    EXPECT_TRUE(report["repairs"][0]["index"].is_null());
    EXPECT_EQ(report["repairs"][0]["result"], "failed");
    EXPECT_NE(hosts_text().find(hosts_name), std::string::npos) << "the mapping is still there";
    // Once the file is free the same repair succeeds; what else is wrong is exit 1.
    const ToolRun again = run_tool(L"--fix host --json --config " + machine_url);
    const json second = json::parse(again.out, nullptr, false);
    ASSERT_FALSE(second.is_discarded()) << again.out;
    EXPECT_EQ(second["repairs"][0]["result"], "succeeded");
    EXPECT_EQ(again.exit_code, 1u) << "the registry and the compatibility list still need repair";
}

// The item's installer on the server under a name of this run's own, so that
// no earlier download is reused; the configuration's address.
std::wstring publish_installer(const TestServer& server, const std::wstring& tag) {
    // The installer is put beside the configuration that names it, because the document holds only
    // its file name.
    const std::wstring folder = server.files_folder() + L"\\console-tool";
    // A tag and tick count such as DemoSetup-console-123456.exe make the name new. The
    // configuration is named by the tag alone, so the next run overwrites it.
    const std::wstring installer = L"DemoSetup-" + tag + L"-" + std::to_wstring(GetTickCount()) + L".exe";
    EXPECT_TRUE(CopyFileW((Testing::build_bin_folder() + L"\\TestInstaller.exe").c_str(),
                          (folder + L"\\" + installer).c_str(), FALSE));
    // The digest is taken from the copy that the server hands out, so it fits the download even
    // when TestInstaller.exe has been rebuilt.
    std::string sha1 = file_digest_hex(folder + L"\\" + installer, digest_sha1);
    const std::string document = install_configuration(wide_to_utf8(installer), sha1);
    EXPECT_TRUE(SUCCEEDED(write_file_content(folder + L"\\install-" + tag + L".xml", document, FILE_ATTRIBUTE_NORMAL)));
    return server.http_url(L"/files/console-tool/install-" + tag + L".xml");
}

class ConsoleToolInstall : public ConsoleTool {
protected:
    void TearDown() override {
        // What the stand-in installer registered, should a test have left it.
        const std::wstring clsid = utf8_to_wide(demo_clsid);
        // After a test that uninstalled properly these keys are gone already, and the failed
        // deletions are ignored. They lie in the machine's registry, so the deletion of the test
        // key in the base class does not cover them.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, (L"Software\\Classes\\CLSID\\" + clsid).c_str());
        RegDeleteTreeW(HKEY_LOCAL_MACHINE,
                       (L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SelvarineDemo" + clsid).c_str());
        ConsoleTool::TearDown();
    }
};

// Redirected, the download's progress is plain percent lines on standard
// error, and standard output is the JSON document alone.
TEST_F(ConsoleToolInstall, DownloadProgressGoesToStandardErrorAsPercentLines) {
    const std::wstring config = publish_installer(*server, L"redirected");
    const ToolRun install = run_tool(L"--install 0 --json --config " + config);
    const json report = json::parse(install.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << "standard output is one JSON document:\n" << install.out;
    ASSERT_EQ(report["repairs"].size(), 1u);
    EXPECT_EQ(report["repairs"][0]["ok"], true) << install.err;
    // Status 0 comes from detecting the item again after the installer ran, which shows that the
    // control was really registered and not merely that the installer was started.
    EXPECT_EQ(report["items"][0]["status"], 0);
    const std::string name = report["items"][0]["name"];

    const std::vector<std::string> lines = Testing::split_lines(install.err);
    // The item's name goes into the pattern literally: each character special to a regular
    // expression gets a backslash in front, with $& standing for the matched character. A line
    // such as "Demo control 45%" then matches and yields 45.
    const std::regex percent_line(std::regex_replace(name, std::regex(R"([()\[\].*+?^$\\|{}])"), R"(\$&)") +
                                  R"( (\d+)%)");
    std::vector<int> percents;
    for (const std::string& line : lines) {
        if (line.empty()) continue;
        std::smatch match;
        // The whole line has to match, so any other message on standard error fails the test
        // instead of being passed over.
        ASSERT_TRUE(std::regex_match(line, match, percent_line)) << "a line of standard error: " << line;
        percents.push_back(std::stoi(match[1]));
    }
    // At least three lines show progress in steps and not just the end; it also makes back() below
    // valid. Equal neighbours are allowed by the sort check, a falling value is not.
    ASSERT_GE(percents.size(), 3u) << install.err;
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << install.err;
    EXPECT_EQ(percents.back(), 100);
    EXPECT_EQ(install.err.find('\r'), std::string::npos) << "no bar when redirected";

    const ToolRun removal = run_tool(L"--uninstall 0 --json --config " + config);
    const json removed = json::parse(removal.out, nullptr, false);
    ASSERT_FALSE(removed.is_discarded()) << removal.out << removal.err;
    // Status 3 is what an undetected item has, as with sign_ctl in the first test, so the removal
    // is proven by detection too.
    EXPECT_EQ(removed["items"][0]["status"], 3) << "removed again";
}

// To a console, the progress is one bar that redraws itself on its line.
TEST_F(ConsoleToolInstall, ToAConsoleTheDownloadProgressIsOneBarLine) {
    const std::wstring config = publish_installer(*server, L"console");
    FreeConsole();
    if (!AllocConsole()) GTEST_SKIP() << "no console here (error " << GetLastError() << ")";
    const HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(screen, INVALID_HANDLE_VALUE);
    UniqueHandle screen_handle(screen);
    // The wide buffer leaves room for the bar with the text behind it on one row, since a wrapped
    // bar could not be redrawn in place.
    SetConsoleScreenBufferSize(screen, COORD{120, 200});

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    std::wstring line = L"\"" + Testing::build_bin_folder() + L"\\ChenglanCheck.exe\" --install 0 --config " + config;
    std::vector<wchar_t> buffer(line.begin(), line.end());
    buffer.push_back(L'\0');
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(
        CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    UniqueHandle process_handle(process.hProcess), thread_handle(process.hThread);
    ASSERT_EQ(WaitForSingleObject(process_handle.get(), 120000), WAIT_OBJECT_0);

    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(screen, &info));
    std::vector<std::wstring> rows;
    // The screen holds only what is left after all redrawing, so an overwritten state of the bar
    // is no longer there to be read.
    for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
        std::vector<wchar_t> cells(static_cast<std::size_t>(info.dwSize.X));
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen, cells.data(), static_cast<DWORD>(cells.size()), COORD{0, row}, &read);
        rows.emplace_back(cells.data(), read);
    }
    FreeConsole();
    std::vector<std::wstring> bars;
    std::wstring shown;
    for (const std::wstring& row : rows) {
        shown += row + L"\n";
        // A bar is a row that starts with a bracket in its first column and holds a percent sign
        // followed by a space, which tells it from the lines of the report.
        if (row.find(L"% ") != std::wstring::npos && row.find(L'[') == 0) bars.push_back(row);
    }
    // Progress printed on new lines would leave several such rows, such as one at 40% and one at
    // 100%. A bar drawn over itself leaves just one.
    ASSERT_EQ(bars.size(), 1u) << "one line for the whole download:\n" << wide_to_utf8(shown);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix: a
    // full bar of 30 marks and 100%. What follows on the row is left open.
    EXPECT_EQ(bars[0].rfind(L"[" + std::wstring(30, L'#') + L"] 100% ", 0), 0u) << wide_to_utf8(bars[0]);

    // The removal goes through run_tool(), with pipes instead of the console, and takes the
    // control off the machine again. TearDown() clears the keys if this step fails.
    const ToolRun removal = run_tool(L"--uninstall 0 --json --config " + config);
    EXPECT_FALSE(json::parse(removal.out, nullptr, false).is_discarded()) << removal.out << removal.err;
}

}  // namespace
}  // namespace Selvarine::Assistant
