// The host's boxes when a task dialog cannot be shown: the message box shows
// the text instead. Wine shows every task dialog, so the task dialog that
// fails stands behind the boxes' task-dialog seam.
#include "base/win/HostDialogs.h"
#include "tests/support/WinTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Selvarine;
using namespace Selvarine::Assistant;
using namespace Selvarine::Testing;

namespace {

// Makes the task-dialog function fail and checks that a message box with the same title and text
// appears and that its button becomes the answer. The box blocks a thread of its own, while the
// test thread finds the window by thread id, clicks and joins. The counter is atomic because the
// box's thread raises it and the test thread reads it.
std::atomic<int> g_task_dialogs_asked{0};

HRESULT WINAPI task_dialog_that_cannot_show(const TASKDIALOGCONFIG*, int* button, int*, BOOL*) {
    ++g_task_dialogs_asked;
    if (button) *button = 0;
    return E_OUTOFMEMORY;
}

}  // namespace

TEST(HostBoxesThroughTheTaskDialogSeam, ATaskDialogThatCannotShowFallsBackToTheMessageBox) {
    const TaskDialogFunction previous = set_task_dialog_function(&task_dialog_that_cannot_show);
    struct Case {
        bool question;
        int click, expected;
    };
    for (const Case c : {Case{false, IDOK, IDOK}, Case{true, IDYES, IDYES}, Case{true, IDNO, IDNO}}) {
        SCOPED_TRACE(std::to_string(c.question) + " " + std::to_string(c.click));
        const int asked = g_task_dialogs_asked;
        // Starts at a value that none of the expected answers has, so a call that stored nothing
        // is noticed.
        std::atomic<int> chosen{-1};
        std::atomic<DWORD> thread_id{0};
        std::thread box([&] {
            thread_id = GetCurrentThreadId();
            chosen = c.question
                         ? ask_yes_no(L"Install the update now?", L"Update", L"Chenglan Bank", L"Yes", L"No", nullptr)
                         : message_box(L"The configuration could not be loaded.", L"Configuration", L"Chenglan Bank",
                                       BoxKind::error, nullptr);
        });
        ASSERT_TRUE(wait_for([&] { return thread_id.load() != 0; }, 5000));
        const DialogView shown = wait_for_dialog(thread_id, 15000);
        if (!shown.window) {
            // Join before FAIL returns: destroying a std::thread that is still joinable ends the
            // whole program.
            box.join();
            FAIL() << "no box showed (the call answered " << chosen.load() << ")";
        }
        EXPECT_EQ(shown.title, L"Chenglan Bank");
        EXPECT_TRUE(
            shown.has_text(c.question ? L"Install the update now?" : L"The configuration could not be loaded."));
        EXPECT_TRUE(click_dialog_button(shown.window, c.click));
        box.join();
        EXPECT_EQ(chosen.load(), c.expected);
        EXPECT_EQ(g_task_dialogs_asked - asked, 1) << "the task dialog was tried first";
    }
    // Puts the earlier function back, so the failing one does not stay installed for later tests.
    set_task_dialog_function(previous);
}
