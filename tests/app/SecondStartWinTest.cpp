// The channel by which a second start asks the running assistant forward,
// against the real kernel objects: only administrators and the system may
// open it, a channel someone else made first is never used, and a signal
// reaches the running instance's window as its bring-forward message.
#include "app/SecondStart.h"
#include "base/win/Handles.h"
#include "ui/bridge/ScriptBridge.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <string>

using namespace Selvarine;
using namespace Selvarine::Assistant;

namespace {

std::wstring channel_name(const wchar_t* what) {
    return L"SelvarineSecondStartTest-" + std::to_wstring(GetCurrentProcessId()) + L"-" + what;
}

HWND g_window = nullptr;
HWND target_window() { return g_window; }

std::wstring sid_text(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return L"";
    std::wstring copy = text;
    LocalFree(text);
    return copy;
}

}  // namespace

TEST(SecondStart, OnlyAdministratorsAndTheSystemMayOpenTheChannel) {
    const std::wstring name = channel_name(L"acl");
    SecondStartListener listener;
    ASSERT_TRUE(listener.start(name.c_str(), &target_window));
    UniqueHandle channel(OpenEventW(READ_CONTROL, FALSE, name.c_str()));
    ASSERT_TRUE(channel) << GetLastError();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(channel.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    UniqueLocal held(descriptor);
    ASSERT_NE(dacl, nullptr);
    // Exactly two entries that allow, none inherited: BUILTIN\Administrators and SYSTEM.
    ASSERT_EQ(dacl->AceCount, 2u);
    std::wstring allowed;
    for (WORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &entry));
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        allowed += sid_text(&ace->SidStart) + L";";
    }
    EXPECT_EQ(allowed, L"S-1-5-32-544;S-1-5-18;");
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
}

TEST(SecondStart, AChannelAnotherProgramMadeFirstIsNotUsed) {
    const std::wstring name = channel_name(L"planted");
    UniqueHandle planted(CreateEventW(nullptr, FALSE, FALSE, name.c_str()));
    ASSERT_TRUE(planted);
    SecondStartListener listener;
    EXPECT_FALSE(listener.start(name.c_str(), &target_window));
}

TEST(SecondStart, ASignalBringsTheRunningWindowForward) {
    WNDCLASSEXW klass{};
    klass.cbSize = sizeof(klass);
    klass.lpfnWndProc = DefWindowProcW;
    klass.hInstance = GetModuleHandleW(nullptr);
    klass.lpszClassName = L"SelvarineSecondStartTest";
    ASSERT_TRUE(RegisterClassExW(&klass) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS);
    g_window =
        CreateWindowExW(0, klass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, klass.hInstance, nullptr);
    ASSERT_NE(g_window, nullptr);

    const std::wstring name = channel_name(L"signal");
    // Nobody runs yet: the second start has nobody to tell.
    EXPECT_EQ(ask_running_instance_forward(name.c_str()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    SecondStartListener listener;
    ASSERT_TRUE(listener.start(name.c_str(), &target_window));
    int seen = 0;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(ask_running_instance_forward(name.c_str()), S_OK);
        bool arrived = false;
        const DWORD start = GetTickCount();
        while (!arrived && GetTickCount() - start < 10000) {
            MSG message;
            if (PeekMessageW(&message, g_window, UI::bring_forward_message, UI::bring_forward_message, PM_REMOVE))
                arrived = true;
            else
                MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_POSTMESSAGE);
        }
        EXPECT_TRUE(arrived) << "round " << round;
        seen += arrived ? 1 : 0;
    }
    EXPECT_EQ(seen, 2);
    listener.stop();
    DestroyWindow(g_window);
    g_window = nullptr;
}
