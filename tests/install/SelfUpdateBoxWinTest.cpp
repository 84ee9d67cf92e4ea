// The self-update's boxes as the user sees them, in the program's three
// languages: "check_update" through the dispatcher with the real host boxes.
#include "app/CommandDispatcher.h"
#include "base/win/TextConvert.h"
#include "config/ConfigDocument.h"
#include "install/SelfUpdate.h"
#include "tests/support/WinTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

using namespace Selvarine;
using namespace Selvarine::Assistant;
using namespace Selvarine::Testing;

namespace {

struct LanguageTexts {
    const char* code;
    std::wstring latest, not_needed, mandatory, found;
};

const LanguageTexts& expected_texts() {
    static const LanguageTexts table[] = {
        {"cn", L"应用程序为当前最新版本。", L"无需更新", L"应用程序有重要更新\n需要立即应用", L"发现更新"},
        {"tr", L"應用程序為當前最新版本。", L"無需更新", L"應用程序有重要更新\n需要立即應用", L"發現更新"},
        {"en", L"The application is the latest version.", L"No need to update",
         L"An update has been released to the application\nNeed immediate application", L"Found update"},
    };
    const char* code = std::getenv("SELVARINE_EXPECT_LANG_CODE");
    for (const LanguageTexts& texts : table)
        if (code && std::string(code) == texts.code) return texts;
    return table[2];
}

// Runs "check_update" on a thread of its own and answers its box.
DialogView check_update_and_close(bool announce) {
    std::promise<DWORD> thread_id;
    std::thread caller([&] {
        thread_id.set_value(GetCurrentThreadId());
        dispatch_values(ScriptValue::from_string(u"check_update"), {ScriptValue::from_bool(announce)});
    });
    DialogView view = wait_for_dialog(thread_id.get_future().get(), announce ? 30000 : 3000);
    if (view.window) click_dialog_button(view.window, IDOK);
    caller.join();
    return view;
}

TEST(SelfUpdateBoxes, TheLinkOnACurrentAssistantShowsTheLatestVersionBox) {
    // No app info detect entries: nothing to update.
    publish_config(std::make_shared<ConfigDocument>());
    const LanguageTexts& texts = expected_texts();
    const DialogView view = check_update_and_close(true);
    ASSERT_TRUE(view.window);
    EXPECT_TRUE(view.has_text(texts.latest)) << wide_to_utf8(view.title);
    EXPECT_TRUE(view.has_text(texts.not_needed));
    // The silent check after loading shows nothing.
    EXPECT_FALSE(check_update_and_close(false).window);
    clear_config();
}

TEST(SelfUpdateBoxes, AMandatoryUpdateIsAnnouncedBeforeItRuns) {
    // An app info whose detection names no checker always needs an update;
    // its installer leads nowhere, so nothing is installed and nothing restarts.
    auto document = std::make_shared<ConfigDocument>();
    ConfigEntry detect;
    detect.text = "x";
    detect.attributes.set("dtype", "nosuchtype");
    document->app_info.detects = {detect};
    document->app_info.attributes.set("imperative", "1");
    publish_config(document);
    const LanguageTexts& texts = expected_texts();
    const DialogView view = check_update_and_close(false);
    ASSERT_TRUE(view.window);
    EXPECT_TRUE(view.has_text(texts.mandatory));
    EXPECT_TRUE(view.has_text(texts.found));
    // The update ends without a restart: its detection still finds no checker.
    EXPECT_TRUE(wait_for([] { return !self_update_running(); }, 30000));
    clear_config();
}

}  // namespace

int main(int argc, char** argv) {
    TestApplication application;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
