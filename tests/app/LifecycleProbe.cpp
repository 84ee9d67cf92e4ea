// The real application object with a plain window standing in for the HTML
// dialog, so that tests can drive the whole lifecycle under Wine. It writes
// what it sees to the file named by SELVARINE_PROBE_LOG (one line per event).
// Window messages the test sends:
//   WM_CLOSE      the page's "quit" command through dispatch_command
//   WM_APP + 1    one device-change notification
//   WM_APP + 2    the page's "restart_app" command through dispatch_command
//   WM_APP + 3    quit_application from a worker thread
//   WM_APP + 4    a command that runs on after the window closes: "delay_ms" for
//                 ten minutes on a worker, which the window's end waits for
//                 (as the real window waits for its queue)
// The probe's bounds are short: the end of a run 2.5 s, a restart's hand-over 6 s.
#include "app/AssistantApp.h"
#include "app/CommandDispatcher.h"
#include "base/FeatureSwitches.h"
#include "base/win/ProcessStartup.h"
#include "base/win/TextConvert.h"
#include "tools/common/RecordFile.h"
#include "usbkey/DeviceChangeListeners.h"

#include <oleauto.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

using namespace Selvarine;
using namespace Selvarine::Assistant;

namespace {

const wchar_t probe_window_class[] = L"SelvarineLifecycleProbe";

std::wstring environment_value(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::vector<wchar_t> buffer(size);
    const DWORD length = GetEnvironmentVariableW(name, buffer.data(), size);
    return std::wstring(buffer.data(), length);
}

void log_line(const std::wstring& text) {
    const std::wstring path = environment_value(L"SELVARINE_PROBE_LOG");
    if (path.empty()) return;
    Tools::append_record_line(path, wide_to_utf8(std::to_wstring(GetCurrentProcessId()) + L" " + text));
}

class ProbeDialog : public UI::IBSDialog {
public:
    explicit ProbeDialog(const UI::DialogCreateParams& params) : m_params(params) {}
    ~ProbeDialog() override {
        if (m_hwnd) DestroyWindow(m_hwnd);
        if (m_worker.joinable()) m_worker.join();
    }
    bool create() {
        m_hwnd = CreateWindowExW(WS_EX_APPWINDOW, probe_window_class, m_params.title, WS_OVERLAPPEDWINDOW, 0, 0, 320,
                                 200, nullptr, nullptr, GetModuleHandleW(nullptr), this);
        return m_hwnd != nullptr;
    }
    HWND GetHwnd() override { return m_hwnd; }
    HRESULT SetSize(int, int) override { return S_OK; }
    HRESULT CallScriptFunction(const wchar_t* name, VARIANT*, UINT count, VARIANT*) override {
        log_line(L"script " + std::wstring(name) + L" " + std::to_wstring(count));
        return S_OK;
    }

    void run_command(const wchar_t* name, int number = -1) {
        VARIANT result, command, empty, first;
        VariantInit(&result);
        VariantInit(&empty);
        VariantInit(&first);
        if (number >= 0) {
            first.vt = VT_I4;
            first.lVal = number;
        }
        command.vt = VT_BSTR;
        command.bstrVal = SysAllocString(name);
        m_params.command_handler(&result, this, &command, &first, &empty, &empty, &empty);
        VariantClear(&command);
        VariantClear(&result);
    }

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<ProbeDialog*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        switch (message) {
        case WM_CLOSE:
            self->run_command(L"quit");
            return 0;
        case WM_APP + 1:
            notify_device_change_listeners();
            return 0;
        case WM_APP + 2:
            self->run_command(L"restart_app");
            return 0;
        case WM_APP + 3:
            std::thread([] { quit_application(); }).join();
            return 0;
        case WM_APP + 4:
            if (!self->m_worker.joinable())
                self->m_worker = std::thread([self] { self->run_command(L"delay_ms", 10 * 60 * 1000); });
            log_line(L"worker");
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wparam, lparam);
        }
    }

private:
    UI::DialogCreateParams m_params;
    HWND m_hwnd = nullptr;
    std::thread m_worker;
};

class ProbeApp : public CAssistantApp {
protected:
    UI::IBSDialog* create_main_window(const UI::DialogCreateParams& params) override {
        log_line(L"params size=" + std::to_wstring(params.size) + L" title=" +
                 std::wstring(params.title ? params.title : L"(none)") + L" caption=" +
                 std::to_wstring(params.caption) + L" auto_size=" + std::to_wstring(params.auto_size) + L" page=" +
                 std::to_wstring(params.html_resource_id) + L" icon=" + (params.icon ? L"yes" : L"no") + L" handler=" +
                 (params.command_handler == &dispatch_command ? L"dispatch_command" : L"other") + L" parent=" +
                 (params.parent ? L"yes" : L"no"));
        log_line(L"switches " + std::to_wstring(FeatureSwitches::get(config_cache)) + L" " +
                 std::to_wstring(FeatureSwitches::get(config_envelope)) + L" " +
                 std::to_wstring(FeatureSwitches::get(download_beside_program)));
        log_line(L"apppath " + environment_value(L"AppPath"));

        auto* dialog = new ProbeDialog(params);
        if (!dialog->create()) {
            delete dialog;
            log_line(L"window-failed");
            return nullptr;
        }
        log_line(L"window");
        return dialog;
    }
    void destroy_main_window(UI::IBSDialog* dialog) override {
        log_line(L"destroyed");
        delete dialog;
    }
};

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    ProcessStartup startup;
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &ProbeDialog::window_proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = probe_window_class;
    RegisterClassW(&window_class);

    log_line(L"start");
    lifecycle_bounds().exit_ms = 2500;
    lifecycle_bounds().hand_over_ms = 6000;
    ProbeApp application;
    const int code = application.run(instance);
    log_line(L"end");
    return code;
}
