// "get_config" under Wine: the source from the settings, the items handed to
// the page (a recording stand-in for the main window), the cached copy in the
// Internet cache folder, and the error dialog that ends the application.
#include "app/AssistantApp.h"
#include "base/Text.h"
#include "base/FeatureSwitches.h"
#include "base/win/HostDialogs.h"
#include "base/win/TextConvert.h"
#include "base/win/VariantConvert.h"
#include "config/ConfigCommands.h"
#include "config/ConfigDocument.h"
#include "config/ConfigLoader.h"
#include "tests/support/TestServer.h"
#include "tests/support/WinTestSupport.h"

#include <shlwapi.h>

#include <gtest/gtest.h>
#include <shlobj.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

using namespace Selvarine;
using namespace Selvarine::Assistant;
using namespace Selvarine::Testing;

namespace {

// Shortens the calls below: dispatch_values takes the command name as a ScriptValue, followed by
// an optional list of arguments of the same type.
ScriptValue S(const std::u16string& text) { return ScriptValue::from_string(text); }

// Stands in for the main window: records the page calls it is asked to make.
class RecordingDialog : public UI::IBSDialog {
public:
    HWND GetHwnd() override { return nullptr; }
    HRESULT SetSize(int, int) override { return S_OK; }
    // Turns one page call into one line of text, so a test can compare names, argument types,
    // values and order in a single vector comparison. The arguments arrive in reverse, as
    // IDispatch passes them, and are read from the last slot down to get back the script's order.
    HRESULT CallScriptFunction(const wchar_t* name, VARIANT* arguments, UINT count, VARIANT*) override {
        std::string line = wide_to_utf8(name);
        // UINT is unsigned, so i counts from count down to 1 and indexes i - 1; a condition of i
        // >= 0 would never become false. With count 0 the line is the bare name, as in
        // "isAnyKeyConnect".
        for (UINT i = count; i > 0; --i) line += " " + describe(script_value_from_variant(arguments[i - 1]));
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(line);
        return S_OK;
    }
    // Guards calls while a command runs, which may be on a worker thread. The tests read the
    // vector without it, but only after dispatch_values has returned or the worker has been
    // joined.
    std::mutex lock;
    // One entry per page call, in call order. An item makes four setItemInfo calls and a load ends
    // with one isAnyKeyConnect, so one item gives 5 entries and two items give 9.
    std::vector<std::string> calls;
};

// Keeps the registry values of these tests in a subtree of their own, which the fixture can delete
// as a whole.
const std::wstring application = L"config_tests";

// Writes the bytes unchanged, replacing an existing file. The handle is opened with no sharing and
// closes on return, so the loader can open the file right afterwards.
void write_text(const std::wstring& path, const std::string& text) {
    UniqueHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Creates the settings key if it is not there and stores a string value. REG_SZ data is measured
// in bytes and includes the terminator: a two-character value takes (2 + 1) * 2 = 6 bytes.
void set_setting_below(HKEY root, const wchar_t* name, const std::wstring& value) {
    RegKey key;
    RegCreateKeyExW(root, settings_key(application).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr);
    RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// The configuration source as an administrator sets it (machine-wide).
void set_config_url(const std::wstring& value) { set_setting_below(HKEY_LOCAL_MACHINE, L"ConfigUrl", value); }
// The per-user setting, which any program of the user can write.
void set_user_config_url(const std::wstring& value) { set_setting_below(HKEY_CURRENT_USER, L"ConfigUrl", value); }

// SHDeleteKeyW removes the subkeys too. That matters for State, where a signed load leaves
// ConfigSignedAt, which would otherwise carry over into the next test.
void delete_machine_settings() { SHDeleteKeyW(HKEY_LOCAL_MACHINE, (L"Software\\Selvarine\\" + application).c_str()); }

// The first item has all the attributes; the second has an empty name_en and lacks name_tr, keyid
// and flag, so both empty and absent attributes are covered. The data element is not an item and
// must cause no page call.
const char* const two_items = R"(<?xml version="1.0" encoding="UTF-8"?>
<checkitems>
  <item name="网银控件" name_tr="網銀控件" name_en="Banking control" type="plugin" keyid="096e0006" flag="FT"/>
  <item name="驱动" name_en="" type="key"/>
  <data name="client_url">https://bank.example/client.exe</data>
</checkitems>)";

// Gives each test an empty registry subtree and makes the test itself the application's window and
// UI thread. Tests that expect success dispatch "get_config" directly; those that expect the error
// dialog dispatch it from a worker, because the dialog blocks its caller.
class GetConfig : public ::testing::Test {
protected:
    void SetUp() override {
        delete_settings(application);
        delete_machine_settings();
        // The application state only borrows this pointer. The recorder is a member of the
        // fixture, so TearDown resets the pointer before the object goes away.
        application_state().main_dialog = &dialog;
        // The test thread counts as the UI thread, so the quit message of a failed load arrives in
        // its queue, where the tests can look for it.
        application_state().ui_thread_id = GetCurrentThreadId();
        application_state().loop_running = true;
    }
    void TearDown() override {
        application_state().main_dialog = nullptr;
        delete_settings(application);
        delete_machine_settings();
        // The fetcher, the switches and the loaded configuration belong to the process, not to the
        // fixture; left as they are, they would shape the next test's result.
        set_config_http_fetcher(nullptr);
        FeatureSwitches::clear();
        clear_config();
        MSG message;
        // A failed load leaves a quit message for this thread. If it stayed queued, a later test
        // could take it for its own.
        while (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {}
    }
    std::uint16_t language() const {
        // Base 0 lets the variable be written in hexadecimal or decimal: "0x0804" and "2052" give
        // the same language. Without the variable US English, 0x0409, is expected.
        const char* value = std::getenv("SELVARINE_EXPECT_UI_LANGUAGE");
        return static_cast<std::uint16_t>(value ? std::strtoul(value, nullptr, 0) : 0x0409);
    }
    RecordingDialog dialog;
    TempFolder folder;
    TestServer server;
};

// The bank's server of the test run, over HTTPS from the run's test authority.
class GetConfigFromServer : public GetConfig {
protected:
    void SetUp() override {
        // The base fixture has to be set up first. A failed assertion after it makes googletest
        // skip the test body, while TearDown still runs.
        GetConfig::SetUp();
        ASSERT_TRUE(server.ready()) << "SELVARINE_TEST_SERVER names no running test server";
        ASSERT_TRUE(add_certificate(L"ROOT", server.state_file(L"ca.der")));
    }
    // Puts a document on the server under /files/<path> (folders made as needed).
    void serve(const std::wstring& path, const std::string& text) {
        std::wstring target = server.files_folder();
        size_t start = 0;
        // Creates the folders one level at a time, parents first. For "helper/item_test.xml" the
        // slash is found at 6, the helper folder is made and start becomes 7, which leaves
        // "item_test.xml" as the file name. A path without a slash skips the loop.
        for (size_t slash; (slash = path.find(L'/', start)) != std::wstring::npos; start = slash + 1) {
            target += L"\\" + path.substr(start, slash - start);
            // The call fails when the folder exists already, which does not matter here, so the
            // result is not looked at.
            CreateDirectoryW(target.c_str(), nullptr);
        }
        write_text(target + L"\\" + path.substr(start), text);
    }
};

// The two-item document with a comment that makes it `size` bytes long.
std::string padded_to(std::size_t size) {
    std::string text = two_items;
    const std::string open = "<!--", close = "-->";
    text += open + std::string(size - text.size() - open.size() - close.size(), ' ') + close;
    return text;
}

// Builds the expected line in the format RecordingDialog writes; the two have to change together.
std::string name_call(int index, const char* name) {
    return "setItemInfo ui4 " + std::to_string(index) + " string \"name\" string \"" + name + "\"";
}

// Run once per UI language by the build: the names reach the page in it.
TEST_F(GetConfig, ItemsReachThePageInOrderWithNamesInTheUserLanguage) {
    write_text(folder.file(L"item.xml"), two_items);
    set_config_url(folder.file(L"item.xml"));
    // The command itself returns an empty value; the items travel through the recorded page calls.
    EXPECT_EQ(dispatch_values(S(u"get_config")), ScriptValue());

    const char* first = "Banking control";
    // Simplified Chinese takes the name attribute, the Taiwan and Hong Kong languages take
    // name_tr, and the others expect name_en.
    if (language() == 0x0804) first = "网银控件";
    if (language() == 0x0404 || language() == 0x0C04) first = "網銀控件";
    // Each item sends name, type, keyid and flag in this order under its zero-based index. An
    // absent attribute is sent as an empty string, not left out, and isAnyKeyConnect follows once
    // after the last item.
    const std::vector<std::string> expected = {
        name_call(0, first),
        "setItemInfo ui4 0 string \"type\" string \"plugin\"",
        "setItemInfo ui4 0 string \"keyid\" string \"096e0006\"",
        "setItemInfo ui4 0 string \"flag\" string \"FT\"",
        name_call(1, "驱动"),  // no name in the language: the Simplified name
        "setItemInfo ui4 1 string \"type\" string \"key\"",
        "setItemInfo ui4 1 string \"keyid\" string \"\"",
        "setItemInfo ui4 1 string \"flag\" string \"\"",
        "isAnyKeyConnect",
    };
    EXPECT_EQ(dialog.calls, expected);
    // A local file has no base; the data is served.
    EXPECT_EQ(get_attribute(current_config()->root_attributes, "base"), "");
    EXPECT_EQ(dispatch_values(S(u"get_data"), {S(u"client_url")}), S(u"https://bank.example/client.exe"));
    EXPECT_TRUE(application_state().loop_running.load());
}

TEST_F(GetConfig, ZeroItemsStillAskThePageToLookForKeys) {
    // An empty root element is a valid configuration without items, unlike a failed load, which
    // makes no page call at all.
    write_text(folder.file(L"empty.xml"), "<checkitems/>");
    set_config_url(folder.file(L"empty.xml"));
    dispatch_values(S(u"get_config"));
    EXPECT_EQ(dialog.calls, std::vector<std::string>{"isAnyKeyConnect"});
}

std::string served_body;
HRESULT serving_fetcher(const std::wstring&, std::string& body, std::size_t limit) {
    if (served_body.size() > limit) return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    body = served_body;
    return S_OK;
}
HRESULT failing_fetcher(const std::wstring&, std::string&, std::size_t) { return HRESULT_FROM_WIN32(12029); }

std::vector<std::wstring> fetched_urls;
std::wstring default_config_source_text() { return std::wstring(as_wide(default_config_source())); }
HRESULT recording_fetcher(const std::wstring& url, std::string& body, std::size_t) {
    fetched_urls.push_back(url);
    body = two_items;
    return S_OK;
}

// Any program of the user can write the per-user settings; the configuration
// decides what the elevated program installs.
TEST_F(GetConfig, TheUsersConfigUrlCountsOnlyWhenTheMachineAllowsIt) {
    // Three rounds with the same user value: it is passed over for the default source, then used
    // once the machine allows it, then outranked by the machine's own ConfigUrl. One recorded URL
    // per round shows that no second source was tried.
    set_config_http_fetcher(&recording_fetcher);
    set_user_config_url(L"http://other.example/helper/mine.xml");

    fetched_urls.clear();
    dispatch_values(S(u"get_config"));
    ASSERT_EQ(fetched_urls.size(), 1u);
    EXPECT_EQ(fetched_urls[0], default_config_source_text());
    EXPECT_EQ(config_item_count(), 2u);

    RegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, settings_key(application).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    // The permission sits in the machine's settings key, beside ConfigUrl. It is a DWORD, so
    // set_setting_below, which writes strings, does not serve here.
    const DWORD allow = 1;
    RegSetValueExW(key.get(), L"AllowUserConfigUrl", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&allow),
                   sizeof(allow));
    fetched_urls.clear();
    dispatch_values(S(u"get_config"));
    ASSERT_EQ(fetched_urls.size(), 1u);
    EXPECT_EQ(fetched_urls[0], L"http://other.example/helper/mine.xml");

    // An administrator's own source comes first, allowed or not.
    set_config_url(L"http://admin.example/helper/theirs.xml");
    fetched_urls.clear();
    dispatch_values(S(u"get_config"));
    ASSERT_EQ(fetched_urls.size(), 1u);
    EXPECT_EQ(fetched_urls[0], L"http://admin.example/helper/theirs.xml");
}

// A configuration signed with the bank's signing script (made by the test
// run's fixture), under the key an administrator sets machine-wide.
TEST_F(GetConfig, SignedByTheBanksScriptItLoadsAndAChangedCopyDoesNot) {
    const char* signed_folder = std::getenv("SELVARINE_SIGNED_CONFIG");
    ASSERT_NE(signed_folder, nullptr);
    // Wine maps drive Z: to the Unix root by default, so /tmp/signed becomes Z:\tmp\signed once
    // the slashes are turned.
    const std::wstring folder_path = L"Z:" + utf8_to_wide(signed_folder);
    std::wstring windows_folder = folder_path;
    for (wchar_t& c : windows_folder)
        if (c == L'/') c = L'\\';
    std::string key_hex = read_text_file(windows_folder + L"\\key.hex");
    ASSERT_EQ(key_hex.size() >= 64, true);
    // Only the first 64 characters are stored, so a line break at the end of the key file does not
    // get into the setting.
    set_setting_below(HKEY_LOCAL_MACHINE, L"ConfigSigningKey", utf8_to_wide(key_hex.substr(0, 64)));

    // Signed: the items reach the page, and the signing time is kept machine-wide.
    set_config_url(windows_folder + L"\\item.xml");
    dispatch_values(S(u"get_config"));
    EXPECT_EQ(config_item_count(), 1u);
    EXPECT_TRUE(current_config()->signature_verified);
    EXPECT_EQ(dialog.calls.size(), 5u);
    {
        RegKey state;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (L"Software\\Selvarine\\" + application + L"\\State").c_str(), 0,
                                KEY_QUERY_VALUE, state.put()),
                  ERROR_SUCCESS);
        ULONGLONG at = 0;
        // Goes in as the 8 bytes the buffer holds; a longer value would make the query fail
        // instead of overrunning it.
        DWORD size = sizeof(at);
        EXPECT_EQ(
            RegQueryValueExW(state.get(), L"ConfigSignedAt", nullptr, nullptr, reinterpret_cast<BYTE*>(&at), &size),
            ERROR_SUCCESS);
        EXPECT_EQ(at, 1766300000u);
    }

    // One byte changed, the same signature beside it: no configuration.
    std::string text = read_text_file(windows_folder + L"\\item.xml");
    // Overwrites the F of the first "FT", which the fixture's document must contain. The length
    // stays the same.
    text[text.find("FT")] = 'X';
    write_text(folder.file(L"item.xml"), text);
    // The signature is looked for beside the document under the same name plus .sig. Copying it
    // along makes sure the refusal comes from the changed byte and not from an absent signature.
    write_text(folder.file(L"item.xml.sig"), read_text_file(windows_folder + L"\\item.xml.sig"));
    set_config_url(folder.file(L"item.xml"));
    application_state().loop_running = true;
    // The command stays inside the error dialog until it is closed, so it runs on a worker, and
    // the promise tells this thread whose dialog to wait for. The click has to come before join,
    // which would otherwise wait for ever.
    std::promise<DWORD> thread_id;
    std::thread worker([&] {
        thread_id.set_value(GetCurrentThreadId());
        dispatch_values(S(u"get_config"));
    });
    const DialogView view = wait_for_dialog(thread_id.get_future().get(), 30000);
    ASSERT_TRUE(view.window) << "no error dialog for a changed document";
    click_dialog_button(view.window, IDOK);
    worker.join();
    // The item loaded in the first half must be gone as well: a refused document does not leave
    // the earlier configuration in use.
    EXPECT_EQ(config_item_count(), 0u);
}

TEST_F(GetConfig, CachedCopyIsHiddenSystemAndServesAFailedDownload) {
    FeatureSwitches::set(config_cache, 1);
    // The tick count gives each run a URL of its own, so a copy left by an earlier run is not
    // picked up.
    const std::wstring url = L"HTTPS://bank.example/helper/item_" + std::to_wstring(GetTickCount()) + L".xml";
    const std::wstring cache = config_cache_path(url);
    wchar_t internet_cache[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_INTERNET_CACHE, nullptr, 0, internet_cache)));
    EXPECT_EQ(cache, std::wstring(internet_cache) + L"\\Content.IE5\\" +
                         utf8_to_wide(config_cache_file_name(wide_to_utf8(url))));

    set_config_url(url);
    served_body = two_items;
    set_config_http_fetcher(&serving_fetcher);
    dispatch_values(S(u"get_config"));
    EXPECT_EQ(dialog.calls.size(), 9u);
    const DWORD attributes = GetFileAttributesW(cache.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so without this check a missing file would pass
    // the comparison of the two flags below.
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    EXPECT_EQ(read_text_file(cache), two_items);
    EXPECT_EQ(get_attribute(current_config()->root_attributes, "base"), "HTTPS://bank.example/helper/");

    // The next download fails: the copy is loaded (result 1) and the page gets the items again.
    set_config_http_fetcher(&failing_fetcher);
    // Without this the second load's 9 calls would be added to the first 9.
    dialog.calls.clear();
    dispatch_values(S(u"get_config"));
    EXPECT_EQ(dialog.calls.size(), 9u);
    EXPECT_TRUE(application_state().loop_running.load());
    // The copy lies outside the temporary folder and the registry keys that the fixture cleans up,
    // so the test removes it itself.
    SetFileAttributesW(cache.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(cache.c_str());
}

TEST_F(GetConfigFromServer, HttpsSourceLoadsThroughTheHttpClientWithItsBase) {
    serve(L"helper/item_test.xml", two_items);
    // The scheme in capitals is still a download.
    const std::wstring url =
        L"HTTPS://localhost:" + std::to_wstring(server.https_port()) + L"/files/helper/item_test.xml";
    set_config_url(url);
    dispatch_values(S(u"get_config"));
    EXPECT_EQ(dialog.calls.size(), 9u);
    ASSERT_NE(current_config(), nullptr);
    // The base is the URL up to and including its last slash, with the scheme's capitals kept.
    EXPECT_EQ(get_attribute(current_config()->root_attributes, "base"),
              wide_to_utf8(url.substr(0, url.rfind(L'/') + 1)));
    EXPECT_EQ(dispatch_values(S(u"get_data"), {S(u"client_url")}), S(u"https://bank.example/client.exe"));
    EXPECT_TRUE(application_state().loop_running.load());
}

TEST_F(GetConfigFromServer, ADocumentOfExactlyTheLimitLoadsFromAFileAndTheServer) {
    write_text(folder.file(L"limit.xml"), padded_to(max_config_document_size));
    serve(L"helper/limit.xml", padded_to(max_config_document_size));
    for (const std::wstring& source :
         {folder.file(L"limit.xml"),
          L"https://localhost:" + std::to_wstring(server.https_port()) + L"/files/helper/limit.xml"}) {
        SCOPED_TRACE(wide_to_utf8(source));
        dialog.calls.clear();
        set_config_url(source);
        dispatch_values(S(u"get_config"));
        EXPECT_EQ(config_item_count(), 2u);
        EXPECT_TRUE(application_state().loop_running.load());
    }
}

TEST_F(GetConfigFromServer, NoConfigurationShowsTheErrorInTheUserLanguageAndEndsTheApplication) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::int32_t cause;  // the load's result the second line names
        bool from_url;
    };
    const Case cases[] = {
        {"missing file", [&] { set_config_url(folder.file(L"missing.xml")); }, static_cast<std::int32_t>(0x80070002),
         false},
        {"error page",
         [&] {
             write_text(folder.file(L"page.xml"), "<html><body>Service unavailable</body></html>");
             set_config_url(folder.file(L"page.xml"));
         },
         config_load_failed, false},
        {"error page from the bank's server",
         [&] {
             ASSERT_TRUE(server.ready());
             set_config_url(server.https_url(L"/helper/no_such_config.xml"));
         },
         static_cast<std::int32_t>(0x80190194), true},
        {"download that fails (nothing listens)", [&] { set_config_url(L"https://localhost:1/helper/a.xml"); },
         static_cast<std::int32_t>(0x80072EFD), true},
        // A good document, padded past the loader's limit with a comment.
        {"a document one byte beyond the limit, from a file",
         [&] {
             write_text(folder.file(L"big.xml"), padded_to(max_config_document_size + 1));
             set_config_url(folder.file(L"big.xml"));
         },
         result_too_large, false},
        {"a document one byte beyond the limit, from the bank's server",
         [&] {
             serve(L"helper/big.xml", padded_to(max_config_document_size + 1));
             set_config_url(L"https://localhost:" + std::to_wstring(server.https_port()) + L"/files/helper/big.xml");
         },
         result_too_large, true},
        {"empty body",
         [&] {
             served_body.clear();
             set_config_http_fetcher(&serving_fetcher);
             set_config_url(L"http://bank.example/helper/a.xml");
         },
         config_load_failed, true},
    };
    const ConfigErrorTexts texts = config_error_texts(language());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        application_state().loop_running = true;
        std::promise<DWORD> thread_id;
        std::thread worker([&] {
            thread_id.set_value(GetCurrentThreadId());
            dispatch_values(S(u"get_config"));
        });
        const DialogView view = wait_for_dialog(thread_id.get_future().get(), 30000);
        ASSERT_TRUE(view.window) << "no error dialog";
        EXPECT_EQ(view.title, load_host_string(102));
        // The box's text, and on a second line which failure it was.
        const std::u16string text = texts.text + u"\n" + config_failure_cause(c.cause, c.from_url, language());
        EXPECT_TRUE(view.has_text(std::wstring(as_wide(text))))
            << wide_to_utf8(view.texts.empty() ? L"" : view.texts[0]) << " | "
            << wide_to_utf8(view.texts.size() > 1 ? view.texts[1] : L"");
        EXPECT_TRUE(view.has_text(std::wstring(as_wide(texts.heading))));
        click_dialog_button(view.window, IDOK);
        worker.join();
        // Ended as "quit" ends it: the loop flag is down and the UI thread has its quit message.
        EXPECT_FALSE(application_state().loop_running.load());
        MSG message;
        EXPECT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
        EXPECT_TRUE(dialog.calls.empty());
        EXPECT_EQ(config_item_count(), 0u);
    }
}

}  // namespace

int main(int argc, char** argv) {
    TestApplication application;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
