// The HTML dialog window under Wine: the browser control is created there but
// never loads a document, so what is proven is the window, its messages and
// the bridge's failure paths; the page itself is proven through the browser host.
#include "ui/bridge/DialogRules.h"
#include "ui/bridge/IBSDialog.h"
#include "ui/bridge/LiveDialogs.h"
#include "ui/bridge/ScriptBridge.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <thread>
#include <vector>

using namespace Selvarine::UI;

namespace {

struct Forwarded {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};
std::vector<Forwarded> g_forwarded;

LRESULT record_message(IBSDialog*, UINT message, WPARAM wparam, LPARAM lparam) {
    g_forwarded.push_back({message, wparam, lparam});
    return message == WM_COPYDATA ? 0x5E1 : 0;
}

bool quit_posted() {
    MSG message;
    return PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
}

class BSDialog : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        g_forwarded.clear();
        while (quit_posted()) {}
    }
    void TearDown() override { CoUninitialize(); }
};

}  // namespace

TEST_F(BSDialog, CreationRecordMustBeThereAndSixtyFourBytes) {
    EXPECT_EQ(create_bs_dialog(nullptr), nullptr);
    DialogCreateParams params;
    params.size = 63;
    EXPECT_EQ(create_bs_dialog(&params), nullptr);
}

TEST_F(BSDialog, WindowTakesTheTemplateStyleTitleAndAppWindowFlag) {
    struct Case {
        bool caption, auto_size;
    };
    for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
        SCOPED_TRACE(std::to_string(c.caption) + "/" + std::to_string(c.auto_size));
        DialogCreateParams params;
        params.caption = c.caption;
        params.auto_size = c.auto_size;
        params.title = L"澄岚银行网银助手";
        IBSDialog* dialog = create_bs_dialog(&params);
        ASSERT_NE(dialog, nullptr);
        HWND window = dialog->GetHwnd();
        ASSERT_NE(window, nullptr);
        const DWORD expected = dialog_template_style(c.caption, c.auto_size);
        // The window styles of the template (the DS_ bits belong to the template
        // only; the system adds WS_CLIPSIBLINGS to every top-level window).
        EXPECT_EQ(GetWindowLongW(window, GWL_STYLE) & 0xFFFF0000u & ~static_cast<DWORD>(WS_CLIPSIBLINGS),
                  expected & 0xFFFF0000u);
        EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_APPWINDOW);
        wchar_t title[64] = L"";
        GetWindowTextW(window, title, 64);
        EXPECT_STREQ(title, L"澄岚银行网银助手");
        EXPECT_EQ(live_dialog_list().size(), 1u);
        destroy_bs_dialog(dialog);
        EXPECT_TRUE(live_dialog_list().empty());
        EXPECT_TRUE(quit_posted()) << "the last dialog's end ends the loop";
    }
}

TEST_F(BSDialog, WindowMessagesReachTheMessageHandlerAndEnterOrEscapeCloseNothing) {
    DialogCreateParams params;
    params.message_handler = &record_message;
    IBSDialog* dialog = create_bs_dialog(&params);
    ASSERT_NE(dialog, nullptr);
    HWND window = dialog->GetHwnd();

    COPYDATASTRUCT data{7, 0, nullptr};
    EXPECT_EQ(SendMessageW(window, WM_COPYDATA, reinterpret_cast<WPARAM>(window), reinterpret_cast<LPARAM>(&data)),
              0x5E1);
    const UINT notify = RegisterWindowMessageW(L"AssistantNotify");
    SendMessageW(window, notify, 11, 22);
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
    EXPECT_TRUE(IsWindow(window)) << "OK and cancel do nothing";

    ASSERT_EQ(g_forwarded.size(), 4u);
    EXPECT_EQ(g_forwarded[0].message, static_cast<UINT>(WM_COPYDATA));
    EXPECT_EQ(g_forwarded[0].wparam, reinterpret_cast<WPARAM>(window));
    EXPECT_EQ(g_forwarded[0].lparam, reinterpret_cast<LPARAM>(&data));
    EXPECT_EQ(g_forwarded[1].message, 0x8001u);
    EXPECT_EQ(g_forwarded[1].wparam, 11u);
    EXPECT_EQ(g_forwarded[1].lparam, 22);
    EXPECT_EQ(g_forwarded[2].message, static_cast<UINT>(WM_COMMAND));
    EXPECT_EQ(g_forwarded[2].lparam, IDOK);
    EXPECT_EQ(g_forwarded[3].lparam, IDCANCEL);

    // Closing the window (Alt+F4): destroyed, the handler told, the loop ended.
    g_forwarded.clear();
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window));
    ASSERT_EQ(g_forwarded.size(), 1u);
    EXPECT_EQ(g_forwarded[0].message, static_cast<UINT>(WM_CLOSE));
    EXPECT_TRUE(live_dialog_list().empty());
    EXPECT_TRUE(quit_posted());
    destroy_bs_dialog(dialog);
}

TEST_F(BSDialog, PageCallsWithoutADocumentFailFromAnyThread) {
    DialogCreateParams params;
    IBSDialog* dialog = create_bs_dialog(&params);
    ASSERT_NE(dialog, nullptr);
    HWND window = dialog->GetHwnd();
    // The host-call message itself: no block or an unknown operation.
    EXPECT_EQ(static_cast<HRESULT>(SendMessageW(window, host_call_message, host_call_function, 0)), E_FAIL);
    CallFunctionBlock block{L"isAnyKeyConnect", nullptr, 0, nullptr};
    EXPECT_EQ(static_cast<HRESULT>(SendMessageW(window, host_call_message, 99, reinterpret_cast<LPARAM>(&block))),
              E_FAIL);

    EXPECT_EQ(dialog->CallScriptFunction(L"isAnyKeyConnect", nullptr, 0, nullptr), E_POINTER);
    EXPECT_EQ(dialog->ExecScript(L"1"), E_POINTER);
    EXPECT_EQ(dialog->SetSize(-1, -1), E_POINTER);
    // From a worker the call is carried to this thread, which must take messages meanwhile.
    HRESULT from_worker = S_OK;
    bool done = false;
    std::thread worker([&] {
        from_worker = dialog->CallScriptFunction(L"isAnyKeyConnect", nullptr, 0, nullptr);
        done = true;
        PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
    });
    const DWORD start = GetTickCount();
    while (!done && GetTickCount() - start < 10000) {
        MSG message;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    worker.join();
    EXPECT_EQ(from_worker, E_POINTER);

    // A fixed size is applied without the document.
    EXPECT_EQ(dialog->SetSize(400, 300), S_OK);
    RECT rect;
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.right - rect.left, 400);
    EXPECT_EQ(rect.bottom - rect.top, 300);
    destroy_bs_dialog(dialog);
    while (quit_posted()) {}
}
