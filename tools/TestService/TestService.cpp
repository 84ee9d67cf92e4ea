// A Windows service for the service checker's tests, installed by the test
// with the command line: TestService.exe <name> <start-ms> <stop-ms>. It reports
// START_PENDING for <start-ms> and, when asked to stop, STOP_PENDING for
// <stop-ms>, advancing its check point every 200 ms with a wait hint of 2000 ms.
// Never run it directly: only the service control manager starts it.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>

namespace {

constexpr DWORD step_ms = 200;
constexpr DWORD wait_hint_ms = 2000;

SERVICE_STATUS_HANDLE status_handle = nullptr;
HANDLE stop_requested = nullptr;
DWORD start_ms = 0, stop_ms = 0;
wchar_t service_name[257] = {};
SERVICE_STATUS status{};

void report(DWORD state, DWORD check_point) {
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    status.dwWin32ExitCode = NO_ERROR;
    status.dwCheckPoint = check_point;
    status.dwWaitHint = (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) ? wait_hint_ms : 0;
    SetServiceStatus(status_handle, &status);
}

// Pending for the time given, one check point per step.
void pending(DWORD state, DWORD duration) {
    DWORD check_point = 1;
    for (DWORD spent = 0; spent < duration; spent += step_ms) {
        report(state, check_point++);
        Sleep(step_ms);
    }
}

DWORD WINAPI control(DWORD code, DWORD, void*, void*) {
    if (code == SERVICE_CONTROL_STOP) {
        // Stopping from this moment on, as the caller of the stop sees at once.
        report(SERVICE_STOP_PENDING, 1);
        SetEvent(stop_requested);
        return NO_ERROR;
    }
    return code == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI service_main(DWORD, LPWSTR*) {
    status_handle = RegisterServiceCtrlHandlerExW(service_name, &control, nullptr);
    if (!status_handle) return;
    pending(SERVICE_START_PENDING, start_ms);
    report(SERVICE_RUNNING, 0);
    WaitForSingleObject(stop_requested, INFINITE);
    pending(SERVICE_STOP_PENDING, stop_ms);
    report(SERVICE_STOPPED, 0);
}

}  // namespace

int wmain() {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (count >= 4) {
        lstrcpynW(service_name, arguments[1], 257);
        start_ms = static_cast<DWORD>(_wtoi(arguments[2]));
        stop_ms = static_cast<DWORD>(_wtoi(arguments[3]));
    }
    LocalFree(arguments);
    stop_requested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const SERVICE_TABLE_ENTRYW table[] = {{service_name, &service_main}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
