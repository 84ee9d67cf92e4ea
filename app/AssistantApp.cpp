#include "app/AssistantApp.h"

#include "External/include/openssl/OpenSSLHelper.h"
#include "app/CommandDispatcher.h"
#include "app/DialogPageService.h"
#include "resources/resource.h"
#include "base/FeatureSwitches.h"
#include "base/win/HostDialogs.h"
#include "app/HostSettings.h"
#include "base/win/TextConvert.h"
#include "app/TrayCommandLine.h"
#include "system/ProcessStart.h"
#include "ui/BrowserHost.h"
#include "network/HttpAgent.h"
#include "usbkey/DeviceChangeListeners.h"
#include "usbkey/UsbArrivalWatcher.h"

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <vector>

namespace Selvarine::Assistant {

const wchar_t single_instance_mutex_name[] = L"D83F8931-F65A-4E06-84E9-2F685A35BDD7";

namespace {

// Page calls and boxes of code outside the commands go to the main dialog.
DialogPageService application_page_service;

void post_quit_to_ui_thread() {
    auto& state = application_state();
    const DWORD ui_thread = state.ui_thread_id.load();
    if (ui_thread == 0 || ui_thread == GetCurrentThreadId()) {
        PostQuitMessage(0);
    } else {
        PostThreadMessageW(ui_thread, WM_QUIT, 0, 0);
    }
}

}  // namespace

ApplicationState& application_state() {
    static ApplicationState state;
    return state;
}

UI::IBSDialog* main_dialog() { return application_state().main_dialog.load(); }

HRESULT init_environment(const wchar_t* mutex_name) {
    auto& state = application_state();

    const std::wstring folder = executable_folder();
    if (!folder.empty()) SetEnvironmentVariableW(L"AppPath", folder.c_str());

    const HRESULT created = state.single_instance_mutex.create(mutex_name, true);
    if (created == S_FALSE) {
        state.single_instance_mutex.close();
        return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    }
    if (FAILED(created)) return created;

    // Later lookups by name (envelope, installer digests) rely on this.
    Crypto::register_crypto_algorithms();

    const HRESULT com = CoInitialize(nullptr);
    state.com_initialised = SUCCEEDED(com);
    return com;
}

void shutdown_environment() {
    auto& state = application_state();
    Crypto::release_crypto_algorithms();
    state.single_instance_mutex.close();
    if (state.com_initialised.exchange(false)) CoUninitialize();
    set_page_service(nullptr);
}

void run_message_loop() {
    auto& state = application_state();
    MSG message;
    while (state.loop_running.load()) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == -1) continue;
        if (got == 0) break;
        if (UI::pretranslate_dialog_message(&message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void quit_application() {
    auto& state = application_state();
    state.single_instance_mutex.close();
    post_quit_to_ui_thread();
    state.loop_running = false;
}

void restart_application() {
    auto& state = application_state();
    // Set first, so that whatever ends the loop the tray program stays unstarted.
    state.restart_requested = true;
    // Closed before the new instance starts, so that it passes its single-instance test.
    state.single_instance_mutex.close();
    const std::wstring self = module_file_path(nullptr);
    ShellExecuteW(nullptr, L"open", self.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    post_quit_to_ui_thread();
    state.loop_running = false;
}

CAssistantApp::CAssistantApp() = default;
CAssistantApp::~CAssistantApp() = default;

UI::IBSDialog* CAssistantApp::create_main_window(const UI::DialogCreateParams& params) {
    // The browser control, unless the settings ask for the browser host; the
    // browser host also when the control cannot be made.
    UI::IBSDialog* dialog = nullptr;
    if (ui_host_setting() != L"browser") dialog = UI::create_bs_dialog(&params);
    if (!dialog) dialog = UI::create_browser_host(&params, browser_host_settings());
    return dialog;
}

void CAssistantApp::destroy_main_window(UI::IBSDialog* dialog) { UI::destroy_bs_dialog(dialog); }

void CAssistantApp::hand_over_to_tray() {
    if (close_to_tray_setting() != 0 || application_state().restart_requested.load()) return;
    const std::wstring command_line = utf8_to_wide(tray_command_line(wide_to_utf8(module_path())));
    // A missing or failing tray program is not the assistant's concern.
    start_command_line(command_line, false, false, false);
}

BOOL CAssistantApp::InitInstance() {
    auto& state = application_state();
    state.ui_thread_id = GetCurrentThreadId();

    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);

    // The framework's own initialisation (module, name) ran in run(); the
    // dialog window hosts the browser control with a COM site of its own.
    set_registry_key(L"Selvarine");

    if (SUCCEEDED(init_environment(single_instance_mutex_name))) {
        set_startup_feature_switches();
        // The HTTP agent reads the user's proxy settings once, now.
        Network::assistant_http();

        set_page_service(&application_page_service);
        add_device_change_listener([] { page_service().run_page_function(u"isAnyKeyConnect", {}); });
        // Without its window the page sees key changes only when it asks itself.
        (void)start_usb_arrival_watcher();

        const std::wstring title = load_host_string(IDS_APP_TITLE);
        UI::DialogCreateParams params;
        params.title = title.c_str();
        params.caption = 0;
        params.icon = LoadIconW(resource_module(), MAKEINTRESOURCEW(IDI_APP_ICON));
        params.html_resource_id = IDR_PAGE_HTML;
        params.command_handler = &dispatch_command;

        UI::IBSDialog* dialog = create_main_window(params);
        state.main_dialog = dialog;
        if (dialog) {
            ShowWindow(dialog->GetHwnd(), SW_SHOW);
            run_message_loop();
            state.main_dialog = nullptr;
            destroy_main_window(dialog);
        }

        hand_over_to_tray();
    }

    shutdown_environment();
    return FALSE;
}

}  // namespace Selvarine::Assistant
