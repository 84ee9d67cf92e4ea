// The application object: single instance, process environment, the main
// window and its message loop, and the hand-over to the tray program.
#pragma once

#include "base/win/Synchronization.h"
#include "base/win/WinApplication.h"
#include "ui/bridge/IBSDialog.h"

#include <atomic>

namespace Selvarine::Assistant {

extern const wchar_t single_instance_mutex_name[];
// Names, for the instance that restart_application starts, the old
// instance's process handle it inherited; removed by it at once. With that
// handle (and only then) it may wait for the old one's mutex.
extern const wchar_t hand_over_variable[];

// How long the end of a run may take. Once the loop has ended the process
// ends within exit_ms: what still runs then (a queued command, say) is named
// on the debugger output and the process ends anyway, after the tray
// hand-over. An instance started by restart_application waits up to
// hand_over_ms for the old instance to end; any other second start ends at
// once. The lifecycle probe sets shorter ones.
struct LifecycleBounds {
    DWORD exit_ms = 10000;
    DWORD hand_over_ms = 20000;
};
LifecycleBounds& lifecycle_bounds();

// Process-wide state of the application core.
struct ApplicationState {
    std::atomic<UI::IBSDialog*> main_dialog{nullptr};
    std::atomic<bool> loop_running{true};
    std::atomic<bool> restart_requested{false};
    std::atomic<DWORD> ui_thread_id{0};
    std::atomic<bool> tray_handed_over{false};
    // Held until the process ends, whatever ends it: the system releases it then.
    Mutex single_instance_mutex;
};
ApplicationState& application_state();

// The IBSDialog of the main window; null while there is none.
UI::IBSDialog* main_dialog();

// Negative when the program must not run (another instance holds the mutex,
// or the mutex cannot be made, or the process's startup was not entered or
// could not start COM). An instance handed over by restart_application that
// finds the mutex held waits for it (lifecycle_bounds()).
[[nodiscard]] HRESULT init_environment(const wchar_t* mutex_name);
void shutdown_environment();
void run_message_loop();
// Both may be called from any thread; neither waits for the loop to end.
// Neither gives up the single-instance mutex: restart_application starts the
// new instance with its own process handle, and it waits for the mutex.
void quit_application();
void restart_application();

class CAssistantApp : public WinApplication {
public:
    CAssistantApp();
    ~CAssistantApp() override;

    BOOL InitInstance() override;

protected:
    // The main window; overridable so that a test host can stand in for it.
    virtual UI::IBSDialog* create_main_window(const UI::DialogCreateParams& params);
    virtual void destroy_main_window(UI::IBSDialog* dialog);
};

}  // namespace Selvarine::Assistant
