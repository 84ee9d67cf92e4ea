// The program when the browser control cannot be made: it goes on in the
// browser host. The control is made absent for this copy of the program only:
// Wine's ieframe.dll, which serves the WebBrowser class, is disabled in the
// copy's own DLL overrides (HKCU\Software\Wine\AppDefaults\<exe>), so
// creating the control fails as when its DLL is missing.
#include "tests/support/WinTestSupport.h"
#include "tests/ui/browserhost/PageClient.h"

#include <gtest/gtest.h>

#include <string>

using namespace Selvarine;
using namespace Selvarine::Testing;

namespace {

const wchar_t program[] = L"FallbackAssistant.exe";

// HKLM\Software\Selvarine\FallbackAssistant\Settings: the machine-wide host switches.
void write_machine_settings(const std::wstring& address_file) {
    UniqueResource<NullTraits<HKEY, HandleFree::key>> key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Selvarine\\FallbackAssistant\\Settings", 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    const DWORD no = 0;
    ASSERT_EQ(
        RegSetValueExW(key.get(), L"UiLaunchBrowser", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&no), sizeof(no)),
        ERROR_SUCCESS);
    ASSERT_EQ(
        RegSetValueExW(key.get(), L"UiAddressFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(address_file.c_str()),
                       static_cast<DWORD>((address_file.size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);
}

std::string command_body(const std::string& command) {
    return R"({"command":{"type":"string","value":")" + command +
           R"("},"args":[{"type":"empty"},{"type":"empty"},{"type":"empty"},{"type":"empty"}]})";
}

}  // namespace

TEST(BrowserFallback, WhenTheControlCannotBeMadeTheProgramGoesOnInTheBrowserHostUntilItIsQuit) {
    TempFolder folder;
    ASSERT_TRUE(folder.copy_program(L"ChenglanAssistant.exe", program));
    const std::wstring address_file = folder.file(L"address.txt");
    delete_settings(L"FallbackAssistant");
    write_machine_settings(address_file);
    write_settings_dword(L"FallbackAssistant", L"CloseToTray", 1);  // nothing to hand over to

    const wchar_t overrides[] = L"Software\\Wine\\AppDefaults\\FallbackAssistant.exe\\DllOverrides";
    {
        UniqueResource<NullTraits<HKEY, HandleFree::key>> key;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_CURRENT_USER, overrides, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key.get(), L"ieframe", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t)),
                  ERROR_SUCCESS);
    }
    ProcessGroup group;
    ASSERT_TRUE(group.start(L"\"" + folder.file(program) + L"\""));

    // The browser host is up and its loop answers the page: a command runs on the UI thread.
    // (The address is good for one use: the page is made once the file is there.)
    const auto address_written = [&] {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        return GetFileAttributesExW(address_file.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeLow > 0;
    };
    ASSERT_TRUE(wait_for([&] { return address_written() || group.active_processes() == 0; }, 30000));
    ASSERT_GT(group.active_processes(), 0u) << "the program ended as the browser host came up";
    const PageClient page(address_file);
    ASSERT_TRUE(page.valid());
    std::string answer;
    EXPECT_EQ(page.post("__bridge/callc", command_body("do_extra_startup"), &answer), 200);
    EXPECT_NE(answer.find("Normal"), std::string::npos) << answer;
    EXPECT_GT(group.active_processes(), 0u);

    // It ends when the page says so.
    page.post("__bridge/callc", command_body("quit"));
    EXPECT_TRUE(group.wait_until_empty(30000));

    delete_settings(L"FallbackAssistant");
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\FallbackAssistant.exe");
}
