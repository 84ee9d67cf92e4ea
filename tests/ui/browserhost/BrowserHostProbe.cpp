// A host of the browser host with commands of its own, for end-to-end tests of
// the bridge in both directions:
//   BrowserHostProbe <address file> <page file> [<hold file>]
// Commands: "ask_page"(function, argument) calls a page function and answers
// what it returned, or "call failed" when the call failed; "tell_page"(function,
// argument) calls it without asking for its answer and answers "told" or "call
// failed"; "get_var"(name), "set_var"(name, value), "exec"(code); "thread"()
// answers whether it runs on the UI thread ("ui" or "worker").
// While the hold file exists the host may not end on its own (as while the
// program installs or shows a box of its own).
#include "base/win/ComTypes.h"
#include "ui/bridge/IBSDialog.h"
#include "ui/browserhost/BrowserHostOptions.h"

#include <windows.h>
#include <oleauto.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

using namespace Selvarine::UI;

namespace {

DWORD g_ui_thread = 0;
std::wstring g_hold_file;

std::wstring text_of(const VARIANT* value) {
    return value && value->vt == VT_BSTR && value->bstrVal ? value->bstrVal : L"";
}

void set_text(VARIANT* result, const wchar_t* text) {
    result->vt = VT_BSTR;
    result->bstrVal = SysAllocString(text);
}

// A page operation that failed leaves the result empty and says so to the debugger.
void report(const wchar_t* what, HRESULT result) {
    if (FAILED(result)) {
        wchar_t line[128];
        swprintf(line, 128, L"BrowserHostProbe: %ls failed (0x%08lx)", what, static_cast<unsigned long>(result));
        OutputDebugStringW(line);
    }
}

void probe_command(VARIANT* result, IBSDialog* dialog, const VARIANT* command, const VARIANT* a1, const VARIANT* a2,
                   const VARIANT*, const VARIANT*) {
    const std::wstring name = text_of(command);
    if (name == L"ask_page" || name == L"tell_page") {
        const bool ask = name == L"ask_page";
        Selvarine::Variant argument;
        HRESULT called = argument.copy_from(*a2);
        if (SUCCEEDED(called))
            called = dialog->CallScriptFunction(text_of(a1).c_str(), argument.get(), 1, ask ? result : nullptr);
        report(L"CallScriptFunction", called);
        if (FAILED(called)) {
            VariantClear(result);
            set_text(result, L"call failed");
        } else if (!ask) {
            set_text(result, L"told");
        }
    } else if (name == L"get_var") {
        report(L"GetScriptVariable", dialog->GetScriptVariable(text_of(a1).c_str(), result));
    } else if (name == L"set_var") {
        report(L"SetScriptVariable", dialog->SetScriptVariable(text_of(a1).c_str(), a2));
    } else if (name == L"exec") {
        report(L"ExecScript", dialog->ExecScript(text_of(a1).c_str()));
    } else if (name == L"thread") {
        set_text(result, GetCurrentThreadId() == g_ui_thread ? L"ui" : L"worker");
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (count != 3 && count != 4) return 2;
    if (count == 4) g_hold_file = arguments[3];
    CoInitialize(nullptr);
    g_ui_thread = GetCurrentThreadId();
    DialogCreateParams params;
    params.command_handler = &probe_command;
    BrowserHostOptions options;
    options.address_file = arguments[1];
    options.page_file = arguments[2];
    options.launch_browser = false;
    options.may_end_now = [] {
        return g_hold_file.empty() || GetFileAttributesW(g_hold_file.c_str()) == INVALID_FILE_ATTRIBUTES;
    };
    IBSDialog* host = create_browser_host(&params, options);
    if (!host) return 1;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    destroy_bs_dialog(host);
    CoUninitialize();
    return 0;
}
