// The application object: single instance, process environment, the main
// window and its message loop, and the hand-over to the tray program.
#pragma once

#include "base/win/Synchronization.h"
#include "base/win/WinApplication.h"
#include "ui/IBSDialog.h"

#include <atomic>

namespace Selvarine::Assistant {

extern const wchar_t single_instance_mutex_name[];

// Process-wide state of the application core.
struct ApplicationState {
    std::atomic<UI::IBSDialog*> main_dialog{nullptr};
    std::atomic<bool> loop_running{true};
    std::atomic<bool> restart_requested{false};
    std::atomic<DWORD> ui_thread_id{0};
    std::atomic<bool> com_initialised{false};
    Mutex single_instance_mutex;
};
ApplicationState& application_state();

// The IBSDialog of the main window; null while there is none.
UI::IBSDialog* main_dialog();

// Negative when the program must not run (another instance holds the mutex,
// or the mutex or COM cannot be set up).
[[nodiscard]] HRESULT init_environment(const wchar_t* mutex_name);
void shutdown_environment();
void run_message_loop();
// Both may be called from any thread; neither waits for the loop to end.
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

private:
    void hand_over_to_tray();
};

}  // namespace Selvarine::Assistant
