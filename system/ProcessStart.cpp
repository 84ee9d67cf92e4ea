#include "system/ProcessStart.h"

#include "base/win/Handles.h"
#include "system/OsInfo.h"

#include <windows.h>

#include <vector>

namespace Selvarine::Assistant {
namespace {

using CreateProcessWithTokenWFn = BOOL(WINAPI*)(HANDLE, DWORD, LPCWSTR, LPWSTR, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW,
                                                LPPROCESS_INFORMATION);

// Enables SeIncreaseQuotaPrivilege, which starting under another token needs.
bool enable_increase_quota_privilege() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &raw)) return false;
    UniqueHandle token(raw);
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, L"SeIncreaseQuotaPrivilege", &privileges.Privileges[0].Luid)) return false;
    AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
    // AdjustTokenPrivileges succeeds even when the privilege is not held.
    return GetLastError() == ERROR_SUCCESS;
}

// Starts the command line with the token of the desktop shell's process.
bool start_as_desktop_user(wchar_t* command_line, STARTUPINFOW* startup, PROCESS_INFORMATION* process) {
    if (!enable_increase_quota_privilege()) return false;

    HWND shell = GetShellWindow();
    if (!shell) return false;
    DWORD shell_pid = 0;
    GetWindowThreadProcessId(shell, &shell_pid);
    if (!shell_pid) return false;

    UniqueHandle shell_process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, shell_pid));
    if (!shell_process) return false;
    HANDLE raw = nullptr;
    if (!OpenProcessToken(shell_process.get(), TOKEN_DUPLICATE, &raw)) return false;
    UniqueHandle shell_token(raw);
    raw = nullptr;
    constexpr DWORD access =
        TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID;
    if (!DuplicateTokenEx(shell_token.get(), access, nullptr, SecurityImpersonation, TokenPrimary, &raw)) return false;
    UniqueHandle primary(raw);

    // Looked up at run time: Windows XP has no CreateProcessWithTokenW.
    auto create_with_token = reinterpret_cast<CreateProcessWithTokenWFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"advapi32.dll"), "CreateProcessWithTokenW")));
    if (!create_with_token) return false;
    return create_with_token(primary.get(), 0, nullptr, command_line, 0, nullptr, nullptr, startup, process) != FALSE;
}

}  // namespace

ProcessRun run_command_line(const std::wstring& command_line, bool hidden, bool wait, bool as_desktop_user) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    if (hidden) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
    }
    if (command_line.size() >= command_line_buffer_chars) return {};
    std::vector<wchar_t> buffer(command_line_buffer_chars, L'\0');
    command_line.copy(buffer.data(), command_line.size());

    if (as_desktop_user && !IsVistaOrLater()) as_desktop_user = false;

    PROCESS_INFORMATION process{};
    if (as_desktop_user) {
        if (!start_as_desktop_user(buffer.data(), &startup, &process)) return {};
    } else if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process)) {
        return {};
    }
    UniqueHandle process_handle(process.hProcess);
    UniqueHandle thread_handle(process.hThread);

    if (wait) WaitForSingleObject(process_handle.get(), INFINITE);
    DWORD exit_code = 0;
    GetExitCodeProcess(process_handle.get(), &exit_code);
    if (exit_code == STILL_ACTIVE) exit_code = 0;
    return {true, static_cast<int>(exit_code)};
}

int start_command_line(const std::wstring& command_line, bool hidden, bool wait, bool as_desktop_user) {
    const ProcessRun run = run_command_line(command_line, hidden, wait, as_desktop_user);
    return run.started ? run.exit_code : -1;
}

}  // namespace Selvarine::Assistant
