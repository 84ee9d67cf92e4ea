// Helpers for tests that run Windows programs of the build under Wine.
#pragma once

#include "base/win/Handles.h"

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace Selvarine::Testing {

// The folder of the running test program (where the build puts every program).
std::wstring build_bin_folder();

// A fresh folder under %TEMP%, removed with its files when the object goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::wstring& path() const { return m_path; }
    std::wstring file(const std::wstring& name) const { return m_path + L"\\" + name; }
    // Copies a program of the build into this folder, under another name if given.
    bool copy_program(const std::wstring& name, const std::wstring& as = L"") const;

private:
    std::wstring m_path;
};

// Programs started inside one job object, so that a test sees every process
// they start in turn, and nothing outlives the test.
class ProcessGroup {
public:
    ProcessGroup();
    // Starts a command line (program path quoted by the caller) in the job;
    // the one inheritable handle given is the only one the process inherits.
    bool start(const std::wstring& command_line, DWORD* pid = nullptr, HANDLE inherited = nullptr);
    // Waits until no process of the job runs; false after the time-out.
    bool wait_until_empty(DWORD timeout_ms);
    DWORD total_processes() const;
    DWORD active_processes() const;

private:
    UniqueHandle m_job;
};

// The desktop shell's stand-in (ShellStandIn.exe of the build) in `group`,
// once the desktop has it as its shell window: programs find a desktop user
// to start things as. It ends with the group. Tests that start one, and
// tests that expect none, take the lock "desktop_shell".
bool start_shell_stand_in(ProcessGroup& group);

// Polls a condition every 20 ms until it holds or the time runs out.
bool wait_for(const std::function<bool()>& condition, DWORD timeout_ms);

// The whole file, byte for byte (text files are UTF-8); empty when missing.
std::string read_text_file(const std::wstring& path);
bool file_exists(const std::wstring& path);
std::vector<std::string> split_lines(const std::string& text);

// HKCU\Software\Selvarine\<application>\Settings
std::wstring settings_key(const std::wstring& application);
void delete_settings(const std::wstring& application);
void write_settings_dword(const std::wstring& application, const wchar_t* name, DWORD value);

}  // namespace Selvarine::Testing

namespace Selvarine::Testing {

struct ProgramRun {
    bool started = false;
    DWORD exit_code = 0;
    std::string output;  // what the program wrote to its standard output
};
// Runs a command line to its end, with its standard output captured.
ProgramRun run_program(const std::wstring& command_line, DWORD timeout_ms = 60000);

// A dialog window (#32770) of a thread, as the user sees it.
struct DialogView {
    HWND window = nullptr;
    std::wstring title;
    std::vector<std::wstring> texts;  // window texts of its child windows, in order
    bool has_text(const std::wstring& text) const;
};
// Waits for a dialog of the thread to show; the view is empty after the time-out.
DialogView wait_for_dialog(DWORD thread_id, DWORD timeout_ms);
// Clicks the dialog's child window with that control id; false when there is none.
bool click_dialog_button(HWND dialog, int control_id);

}  // namespace Selvarine::Testing

#include "base/ScriptValue.h"
#include "base/win/WinApplication.h"

namespace Selvarine::Testing {

// An application object for test programs: its profile is
// HKCU\Software\Selvarine\<program name>.
class TestApplication : public WinApplication {
public:
    TestApplication();
    BOOL InitInstance() override { return FALSE; }
};

// dispatch_command with VARIANTs made from script values, as the browser
// control passes them, and its result read back.
Assistant::ScriptValue dispatch_values(const Assistant::ScriptValue& command,
                                       const std::vector<Assistant::ScriptValue>& args = {});

}  // namespace Selvarine::Testing
