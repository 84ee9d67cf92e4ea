#include "system/ProcessStart.h"

#include "base/win/Handles.h"
#include "base/win/Logging.h"
#include "base/win/TextConvert.h"
#include "commands/PageService.h"
#include "system/OsInfo.h"
#include "system/ProgramPath.h"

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
    // The privilege stays enabled in this process afterwards. The error is read before the token's
    // handle closes, as closing could change it.
    AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
    // AdjustTokenPrivileges succeeds even when the privilege is not held.
    return GetLastError() == ERROR_SUCCESS;
}

// Starts the command line with the token of the desktop shell's process.
bool start_as_desktop_user(const wchar_t* program, wchar_t* command_line, STARTUPINFOW* startup,
                           PROCESS_INFORMATION* process) {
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
    return create_with_token(primary.get(), 0, program, command_line, 0, nullptr, nullptr, startup, process) != FALSE;
}

std::u16string as_u16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

std::wstring system_folder() {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? std::wstring() : std::wstring(folder, length);
}

bool is_file(const std::u16string& path) {
    const DWORD attributes = GetFileAttributesW(std::wstring(path.begin(), path.end()).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::wstring program_of_command_line(const std::wstring& command_line) {
    const ProgramPath found = resolve_program_path(as_u16(command_line), as_u16(system_folder()), &is_file);
    if (found.status == ProgramPathStatus::resolved) return std::wstring(found.program.begin(), found.program.end());
    const std::string line = "start: not started (" + utf16_to_utf8(found.reason) + "): " + wide_to_utf8(command_line);
    debug_printf("%s", line.c_str());
    page_service().write_log(line);
    return {};
}

int start_command_line(const std::wstring& command_line, bool hidden, bool wait, bool as_desktop_user) {
    return start_command_line_shown(command_line, hidden ? SW_HIDE : -1, wait, as_desktop_user);
}

int start_command_line_shown(const std::wstring& command_line, int show, bool wait, bool as_desktop_user) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    if (show >= 0) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = static_cast<WORD>(show);
    }
    if (command_line.size() >= command_line_buffer_chars) return -1;
    // Named by its full path: with the command line alone Windows would look
    // in this program's folder and the current folder first.
    const std::wstring program = program_of_command_line(command_line);
    if (program.empty()) return -1;
    std::vector<wchar_t> buffer(command_line_buffer_chars, L'\0');
    command_line.copy(buffer.data(), command_line.size());

    if (as_desktop_user && !IsVistaOrLater()) as_desktop_user = false;

    PROCESS_INFORMATION process{};
    if (as_desktop_user) {
        if (!start_as_desktop_user(program.c_str(), buffer.data(), &startup, &process)) return -1;
    } else if (!CreateProcessW(program.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process)) {
        return -1;
    }
    UniqueHandle process_handle(process.hProcess);
    UniqueHandle thread_handle(process.hThread);

    if (wait) WaitForSingleObject(process_handle.get(), INFINITE);
    DWORD exit_code = 0;
    GetExitCodeProcess(process_handle.get(), &exit_code);
    if (exit_code == STILL_ACTIVE) exit_code = 0;
    return static_cast<int>(exit_code);
}

}  // namespace Selvarine::Assistant
