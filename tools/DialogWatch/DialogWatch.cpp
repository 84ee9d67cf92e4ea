// Waits for a dialog (#32770) of any program of the prefix whose title or one
// of whose child windows shows the given text, prints its title and child
// texts (UTF-8, one a line) and presses a button: OK, or the one whose
// control id is given (6 Yes, 7 No: the ids of a question's two buttons).
// Exit code 0 when one was found and pressed, 1 after the time-out
// (milliseconds, default 30000). For end-to-end tests that must see and
// answer a host box.
#include "base/win/TextConvert.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

struct Search {
    std::wstring text;
    HWND found = nullptr;
    std::vector<std::wstring> texts;
};

std::wstring window_text(HWND window) {
    wchar_t buffer[1024] = {};
    GetWindowTextW(window, buffer, static_cast<int>(std::size(buffer)));
    return buffer;
}

BOOL CALLBACK collect_child(HWND child, LPARAM parameter) {
    auto* texts = reinterpret_cast<std::vector<std::wstring>*>(parameter);
    const std::wstring text = window_text(child);
    if (!text.empty()) texts->push_back(text);
    return TRUE;
}

BOOL CALLBACK look_at(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<Search*>(parameter);
    wchar_t class_name[16] = {};
    GetClassNameW(window, class_name, static_cast<int>(std::size(class_name)));
    if (std::wcscmp(class_name, L"#32770") != 0 || !IsWindowVisible(window)) return TRUE;
    std::vector<std::wstring> texts{window_text(window)};
    EnumChildWindows(window, collect_child, reinterpret_cast<LPARAM>(&texts));
    for (const std::wstring& text : texts) {
        if (text.find(search->text) == std::wstring::npos) continue;
        search->found = window;
        search->texts = texts;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: DialogWatch <text> [timeout-ms] [button-id]\n");
        return 2;
    }
    const DWORD timeout = argc > 2 ? static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)) : 30000;
    const int button = argc > 3 ? static_cast<int>(std::wcstoul(argv[3], nullptr, 10)) : IDOK;
    Search search;
    search.text = argv[1];
    const DWORD start = GetTickCount();
    while (!search.found) {
        EnumWindows(look_at, reinterpret_cast<LPARAM>(&search));
        if (search.found) break;
        if (GetTickCount() - start > timeout) return 1;
        Sleep(100);
    }
    for (const std::wstring& text : search.texts) std::printf("%s\n", Selvarine::wide_to_utf8(text).c_str());
    std::fflush(stdout);
    HWND pressed = GetDlgItem(search.found, button);
    if (pressed) {
        SendMessageW(pressed, BM_CLICK, 0, 0);
    } else {
        PostMessageW(search.found, WM_COMMAND, static_cast<WPARAM>(button), 0);
    }
    return 0;
}
