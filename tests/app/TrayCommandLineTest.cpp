#include "app/TrayCommandLine.h"

#include <gtest/gtest.h>

using Selvarine::Assistant::tray_command_line;

TEST(TrayCommandLine, QuotedTrayPathThenOwnFileNameThenTheFourNumbers) {
    struct Case {
        const char* exe;
        const char* expected;
    };
    const Case cases[] = {
        {R"(C:\Dir\App.exe)", R"("C:\Dir\SysTray.exe" App.exe 103 102 199 0)"},
        {R"(C:\Program Files\Chenglan Bank\ChenglanAssistant.exe)",
         R"("C:\Program Files\Chenglan Bank\SysTray.exe" ChenglanAssistant.exe 103 102 199 0)"},
        // The last backslash counts, also below a UNC share and with UTF-8 text.
        {R"(\\server\share\澄岚\助手.exe)", R"("\\server\share\澄岚\SysTray.exe" 助手.exe 103 102 199 0)"},
        {R"(C:\App.exe)", R"("C:\SysTray.exe" App.exe 103 102 199 0)"},
        // Without any backslash the tray's name goes in front.
        {"App.exe", R"("SysTray.exe" App.exe 103 102 199 0)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tray_command_line(c.exe), c.expected) << c.exe;
    }
}
