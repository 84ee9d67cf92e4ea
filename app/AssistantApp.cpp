#include "app/AssistantApp.h"

#include "app/CommandDispatcher.h"
#include "app/DialogPageService.h"
#include "app/HostSettings.h"
#include "app/SecondStart.h"
#include "app/TrayCommandLine.h"
#include "base/FeatureSwitches.h"
#include "base/win/HostDialogs.h"
#include "base/win/Handles.h"
#include "base/win/Logging.h"
#include "base/win/ProcessStartup.h"
#include "base/win/TextConvert.h"
#include "network/HttpAgent.h"
#include "resources/resource.h"
#include "system/ProcessStart.h"
#include "ui/browserhost/BrowserHostOptions.h"
#include "usbkey/DeviceChangeListeners.h"
#include "usbkey/UsbArrivalWatcher.h"

#include <commctrl.h>
#include <tlhelp32.h>

#include <string>
#include <thread>
#include <vector>

namespace Selvarine::Assistant {

const wchar_t single_instance_mutex_name[] = L"D83F8931-F65A-4E06-84E9-2F685A35BDD7";
// The channel by which a second start asks the running instance forward.
const wchar_t second_start_channel_name[] = L"D83F8931-F65A-4E06-84E9-2F685A35BDD7-forward";
const wchar_t hand_over_variable[] = L"SelvarineAssistantHandOver";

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

DWORD parent_process_id() {
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
        if (entry.th32ProcessID == self) return entry.th32ParentProcessID;
    return 0;
}

// Whether this instance was started by restart_application. The variable
// only names a handle; what counts is the handle: the old instance's own
// process, which only a start by that instance with inheritance can place in
// this process (an elevated start by any other program inherits nothing). A
// value the user's environment plants names no such handle. The variable goes
// at once, so that no program this one starts inherits it.
bool take_hand_over() {
    wchar_t value[20] = L"";
    const DWORD length = GetEnvironmentVariableW(hand_over_variable, value, ARRAYSIZE(value));
    SetEnvironmentVariableW(hand_over_variable, nullptr);
    if (length == 0 || length >= ARRAYSIZE(value)) return false;
    wchar_t* end = nullptr;
    const unsigned long number = wcstoul(value, &end, 16);
    if (number == 0 || !end || *end != L'\0') return false;
    const HANDLE previous = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(number));
    // GetProcessId fails for anything but a process handle.
    const DWORD previous_id = GetProcessId(previous);
    const bool handed_over = previous_id != 0 && previous_id == parent_process_id();
    // Owned only once it is known to be the previous instance's handle: a
    // number planted in the environment names nothing of ours to close.
    if (handed_over) {
        const UniqueHandle inherited(previous);
    }
    if (!handed_over) debug_printf("start: a hand-over variable without the previous instance's handle is ignored");
    return handed_over;
}

// Starts this program again with a handle of this process that only the new
// instance inherits, named by the hand-over variable.
void start_next_instance() {
    const std::wstring self = module_file_path(nullptr);
    HANDLE raw = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &raw,
                         SYNCHRONIZE | PROCESS_QUERY_INFORMATION, TRUE, 0)) {
        debug_printf("restart: no handle to hand over (error %lu)", GetLastError());
        return;
    }
    UniqueHandle own(raw);
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<BYTE> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return;
    // Of this process's inheritable handles (sockets among them) the new
    // instance gets this one alone.
    HANDLE inherited[] = {own.get()};
    const bool listed = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                  sizeof(inherited), nullptr, nullptr) != FALSE;
    if (!listed) debug_printf("restart: the new instance is not started (error %lu)", GetLastError());
    if (listed) {
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof(startup);
        startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
        startup.StartupInfo.wShowWindow = SW_SHOWNORMAL;
        std::wstring command_line = L"\"" + self + L"\"";
        wchar_t value[20] = L"";
        wsprintfW(value, L"%lx", static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(own.get())));
        SetEnvironmentVariableW(hand_over_variable, value);
        PROCESS_INFORMATION process{};
        if (CreateProcessW(self.c_str(), command_line.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                           nullptr, nullptr, &startup.StartupInfo, &process)) {
            UniqueHandle started(process.hProcess), thread(process.hThread);
        } else {
            debug_printf("restart: the new instance did not start (error %lu)", GetLastError());
        }
        SetEnvironmentVariableW(hand_over_variable, nullptr);
    }
    DeleteProcThreadAttributeList(attributes);
}

// The old instance holds the mutex until its process ends; then the wait
// answers (abandoned, as the old instance never releases it) and the mutex is ours.
bool wait_for_previous_instance(HANDLE mutex) {
    const DWORD waited = WaitForSingleObject(mutex, lifecycle_bounds().hand_over_ms);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return true;
    debug_printf("start: the previous instance did not end within %lu ms; this one ends",
                 static_cast<unsigned long>(lifecycle_bounds().hand_over_ms));
    return false;
}

// Once per process, from the UI thread or the exit watchdog.
void hand_over_to_tray() {
    if (application_state().tray_handed_over.exchange(true)) return;
    if (close_to_tray_setting() != 0 || application_state().restart_requested.load()) return;
    const std::wstring command_line = utf8_to_wide(tray_command_line(wide_to_utf8(module_file_path(nullptr))));
    // A missing or failing tray program is not the assistant's concern. It
    // runs as the desktop user, never with the assistant's rights.
    start_command_line(command_line, false, false, true);
}

// From the end of the loop on, the process ends within lifecycle_bounds().exit_ms.
void arm_exit_watchdog() {
    const DWORD bound = lifecycle_bounds().exit_ms;
    try {
        std::thread([bound] {
            Sleep(bound);
            // Still here: something of the run has not ended (a queued command
            // that waits, the window's end waiting for it).
            try {
                const std::string running = running_commands_text();
                debug_printf(
                    "quit: the program has not ended %lu ms after its loop (%s); it ends now",
                    static_cast<unsigned long>(bound),
                    running.empty() ? "no command runs; its end waits" : ("still running: " + running).c_str());
                hand_over_to_tray();
            } catch (...) {
                debug_printf("quit: the program has not ended after its loop; it ends now");
            }
            TerminateProcess(GetCurrentProcess(), 0);
        }).detach();
    } catch (...) {
        debug_printf("quit: no watchdog for the end of the run (no thread)");
    }
}

}  // namespace

LifecycleBounds& lifecycle_bounds() {
    static LifecycleBounds bounds;
    return bounds;
}

ApplicationState& application_state() {
    static ApplicationState state;
    return state;
}

UI::IBSDialog* main_dialog() { return application_state().main_dialog.load(); }

HRESULT init_environment(const wchar_t* mutex_name) {
    auto& state = application_state();
    // The process's ground (AppPath, the cryptographic algorithms, COM) was
    // laid by the startup the program entered first.
    const ProcessStartup* startup = process_startup();
    if (!startup) return E_UNEXPECTED;

    const bool handed_over = take_hand_over();
    // An instance of ours runs elevated, so the Administrators group (or the
    // system) owns its mutex; one that anybody else made first is not ours.
    const HRESULT created = state.single_instance_mutex.create_administrators_only(mutex_name, true);
    if (created == squatted_object_result) {
        debug_printf("start: another program holds the single-instance mutex; the assistant cannot start");
        return created;
    }
    if (created == S_FALSE && !(handed_over && wait_for_previous_instance(state.single_instance_mutex.handle()))) {
        state.single_instance_mutex.close();
        // The running assistant comes forward instead.
        const HRESULT asked = ask_running_instance_forward(second_start_channel_name);
        if (FAILED(asked))
            debug_printf("second start: the running assistant was not told (0x%08lx)",
                         static_cast<unsigned long>(asked));
        return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    }
    if (FAILED(created)) return created;
    return startup->com_result();
}

void shutdown_environment() {
    // The single-instance mutex stays until the process ends; the startup's
    // ground goes when the program leaves it.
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
    post_quit_to_ui_thread();
    state.loop_running = false;
}

void restart_application() {
    auto& state = application_state();
    // Set first, so that whatever ends the loop the tray program stays unstarted.
    state.restart_requested = true;
    // The mutex stays with this instance until its process ends; the new one,
    // given this process's handle, waits for it.
    start_next_instance();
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

    const HRESULT environment = init_environment(single_instance_mutex_name);
    // Said, never a silent end: the user would wait for a window that never comes.
    if (environment == squatted_object_result)
        message_box(HostText::resource(IDS_START_BLOCKED), HostText(), BoxKind::error, nullptr);
    if (SUCCEEDED(environment)) {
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
            SecondStartListener second_start;
            if (!second_start.start(second_start_channel_name, [] {
                    UI::IBSDialog* shown = main_dialog();
                    return shown ? shown->GetHwnd() : static_cast<HWND>(nullptr);
                }))
                debug_printf("second start: a second start will not bring this one forward");
            run_message_loop();
            second_start.stop();
            // Downloads of queued commands stop now; the rest has its bound.
            Network::cancel_downloads();
            arm_exit_watchdog();
            state.main_dialog = nullptr;
            destroy_main_window(dialog);
        }

        hand_over_to_tray();
    }

    shutdown_environment();
    return FALSE;
}

}  // namespace Selvarine::Assistant
