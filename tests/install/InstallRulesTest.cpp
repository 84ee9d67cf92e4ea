#include "install/InstallRules.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Selvarine::Assistant;

TEST(InstallerCommandLine, PlaceholderRules) {
    const std::string path = "\"C:\\Program Files\\Assistant\\Download\\setup.exe\"";
    struct Case {
        const char* command;
        std::string expected;
    } cases[] = {
        // A quoted placeholder: exactly one pair of quotation marks around the path.
        {"\"%1\" /silent", path + " /silent"},
        {"msiexec /i \"%1\" /qn", "msiexec /i " + path + " /qn"},
        // A bare placeholder gets the quoted path.
        {"%1 /silent", path + " /silent"},
        // The quoted form wins over an earlier bare one; only one is replaced.
        {"run %1 then \"%1\"", "run %1 then " + path},
        {"%1 %1", path + " %1"},
        // No placeholder: run as written.
        {"C:\\Windows\\system32\\regsvr32.exe /s x.dll", "C:\\Windows\\system32\\regsvr32.exe /s x.dll"},
    };
    for (const Case& c : cases) EXPECT_EQ(installer_command_line(c.command, path), c.expected) << c.command;
}

TEST(UninstallerCommandLine, TheSilentSwitchIsAlwaysAppended) {
    EXPECT_EQ(uninstaller_command_line("\"C:\\x\\uninst.exe\""), "\"C:\\x\\uninst.exe\" /S");
    // Already there: twice, as the bank's uninstallers are registered.
    EXPECT_EQ(uninstaller_command_line("C:\\x\\uninst.exe /S"), "C:\\x\\uninst.exe /S /S");
}

TEST(InstallerPackage, RecognisedByItsExtensionAndRunByWindowsInstaller) {
    struct Case {
        const char* name;
        bool package;
    } cases[] = {
        {"ChenglanAssistant-1.0.1.msi", true},
        {"SETUP.MSI", true},
        {"a.Msi", true},
        {".msi", false},  // a name that is only the extension
        {"setup.exe", false},
        {"setup.msi.exe", false},
        {"setup.msix", false},
        {"msi", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_installer_package(c.name), c.package) << c.name;

    const std::string program = "\"C:\\Windows\\system32\\msiexec.exe\"";
    const std::string package = "\"C:\\Program Files\\Selvarine\\ChenglanAssistant\\Download\\a.msi\"";
    EXPECT_EQ(package_command_line(program, package, "/qn"), program + " /i " + package + " /qn");
    EXPECT_EQ(package_command_line(program, package, ""), program + " /i " + package);
}

namespace {
std::vector<std::int32_t> reported(ProgressThrottle throttle, const std::vector<std::int32_t>& percents) {
    std::vector<std::int32_t> out;
    for (std::int32_t p : percents)
        if (auto passed = throttle.pass(p)) out.push_back(*passed);
    return out;
}
}  // namespace

TEST(ProgressThrottle, ReportsOnlyMovesOfMoreThanOnePointOrZero) {
    using List = std::vector<std::int32_t>;
    EXPECT_EQ(reported(ProgressThrottle(true), {0, 1, 2, 3, 10}), (List{0, 2, 10}));
    // A negative percent after progress ends the bar at 100 for installations...
    EXPECT_EQ(reported(ProgressThrottle(true), {0, 50, -1}), (List{0, 50, 100}));
    // ...but the self-update's twin reports it as it is.
    EXPECT_EQ(reported(ProgressThrottle(false), {0, 50, -1}), (List{0, 50, -1}));
    // Before any progress a negative percent is not turned into 100.
    EXPECT_EQ(reported(ProgressThrottle(true), {-5}), (List{-5}));
    // A failed download (percent 0) is always reported, even right after a 0.
    EXPECT_EQ(reported(ProgressThrottle(true), {0, 0, 40, 41, 0}), (List{0, 0, 40, 0}));
    // A size the server never announced: every event reaches the page.
    EXPECT_EQ(reported(ProgressThrottle(true), {0, 0, 0}), (List{0, 0, 0}));
    EXPECT_EQ(reported(ProgressThrottle(true), {0, 99, 100}), (List{0, 99}));
}

TEST(SafeInstallerName, HostileUrlsNeverLeaveTheFolder) {
    const std::string base = "https://bank.example/download/";
    struct Case {
        std::string url;
        const char* expected;  // null: refused
    } cases[] = {
        {base + "setup.exe", "setup.exe"},
        {"setup.exe", "setup.exe"},
        {base + "..\\..\\x.exe", ".._.._x.exe"},
        {base + "%2e%2e%5cx.exe", ".._x.exe"},
        {base + "%2e%2e%2fx.exe", ".._x.exe"},
        {base + "C:x.exe", "C_x.exe"},
        {base + "C:%5cWindows%5cx.exe", "C__Windows_x.exe"},
        {base + "CON", nullptr},
        {base + "con.exe", nullptr},
        {base + "LPT1", nullptr},
        {base + "NUL%20", nullptr},
        {base + "COM10.exe", "COM10.exe"},
        {base + "x.exe?y=/..", "x.exe"},
        {base + "x.exe#/../../y.exe", "x.exe"},
        {base + "?name=setup.exe", nullptr},
        {base, nullptr},
        {base + "...", nullptr},
        {base + "..", nullptr},
        {base + ". .", nullptr},
        {base + "x.exe.", "x.exe"},
        {base + "a%3Cb%3E%7C%2A%22.exe", "a_b____.exe"},
        {base + "%00.exe", "_.exe"},
        // Decoded once only: "%252e" stays the text "%2e".
        {base + "%252e%252e", "%2e%2e"},
        {base + "%e6%be%84%e5%b2%9a.exe", "\xe6\xbe\x84\xe5\xb2\x9a.exe"},
        {base + "%ff%fe.exe", nullptr},
        {base + std::string(max_installer_name_chars + 1, 'a'), nullptr},
    };
    for (const Case& c : cases) {
        const auto name = safe_installer_name(c.url);
        if (c.expected == nullptr) {
            EXPECT_FALSE(name.has_value()) << c.url << " -> " << name.value_or("");
        } else {
            ASSERT_TRUE(name.has_value()) << c.url;
            EXPECT_EQ(*name, c.expected) << c.url;
        }
    }
    const std::string longest(max_installer_name_chars, 'b');
    EXPECT_EQ(safe_installer_name(base + longest).value_or(""), longest);
}
