// A host of the browser host with commands of its own, for end-to-end tests of
// the bridge in both directions:
//   BrowserHostProbe <address file> <page file>
// Commands: "ask_page"(function, argument) calls a page function and answers
// what it returned; "get_var"(name), "set_var"(name, value), "exec"(code);
// "thread"() answers whether it runs on the UI thread ("ui" or "worker").
#include "base/win/ComTypes.h"
#include "ui/BrowserHost.h"
#include "ui/IBSDialog.h"

#include <windows.h>
#include <oleauto.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

using namespace Selvarine::UI;

namespace {

DWORD g_ui_thread = 0;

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
    if (name == L"ask_page") {
        Selvarine::Variant argument;
        if (SUCCEEDED(argument.copy_from(*a2)))
            report(L"CallScriptFunction", dialog->CallScriptFunction(text_of(a1).c_str(), argument.get(), 1, result));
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
    if (count != 3) return 2;
    CoInitialize(nullptr);
    g_ui_thread = GetCurrentThreadId();
    DialogCreateParams params;
    params.command_handler = &probe_command;
    BrowserHostOptions options;
    options.address_file = arguments[1];
    options.page_file = arguments[2];
    options.launch_browser = false;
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
