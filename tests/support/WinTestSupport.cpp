#include "tests/support/WinTestSupport.h"

#include "base/win/WinApplication.h"

#include <shlwapi.h>

#include <atomic>

namespace Selvarine::Testing {

// Cuts the path before its last backslash: "C:\bin\test.exe" gives "C:\bin".
std::wstring build_bin_folder() {
    std::wstring path = module_file_path(nullptr);
    return path.substr(0, path.rfind(L'\\'));
}

TempFolder::TempFolder() {
    static std::atomic<int> counter{0};
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    for (;;) {
        // The process id separates test programs running at once, and the counter separates
        // folders made within the same tick.
        m_path = std::wstring(temp) + L"selvarine-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(counter++);
        // Creation fails if the folder already exists, so success proves that it is new; otherwise
        // the next counter value is tried.
        if (CreateDirectoryW(m_path.c_str(), nullptr)) break;
    }
}

// Deletes the files directly inside and then the folder. RemoveDirectoryW takes only an empty
// folder, so a subfolder or a file still in use keeps it in place.
TempFolder::~TempFolder() {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((m_path + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") DeleteFileW(file(name).c_str());
        } while (FindNextFileW(find, &found));
        // An open search handle can hold the folder, so it is closed before the removal.
        FindClose(find);
    }
    RemoveDirectoryW(m_path.c_str());
}

// An existing file of the target name is overwritten.
bool TempFolder::copy_program(const std::wstring& name, const std::wstring& as) const {
    return CopyFileW((build_bin_folder() + L"\\" + name).c_str(), file(as.empty() ? name : as).c_str(), FALSE) != FALSE;
}

ProcessGroup::ProcessGroup() : m_job(CreateJobObjectW(nullptr, nullptr)) {
    // Wine starts its desktop process for the first program that needs one;
    // started from inside the job it would count as one of the job's processes.
    GetDesktopWindow();
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // The job's last handle closes when m_job is destroyed, and that ends every process still in
    // the job.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(m_job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits));
}

bool ProcessGroup::start(const std::wstring& command_line, DWORD* pid, HANDLE inherited) {
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    std::vector<wchar_t> buffer(command_line.begin(), command_line.end());
    buffer.push_back(L'\0');
    std::vector<BYTE> storage;
    auto* attributes = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(nullptr);
    if (inherited) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage.resize(size);
        attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
        if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
            !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inherited, sizeof(inherited),
                                       nullptr, nullptr))
            return false;
        startup.lpAttributeList = attributes;
    }
    const BOOL created = CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, inherited ? TRUE : FALSE,
                                        CREATE_SUSPENDED | (inherited ? EXTENDED_STARTUPINFO_PRESENT : 0), nullptr,
                                        nullptr, &startup.StartupInfo, &process);
    if (attributes) DeleteProcThreadAttributeList(attributes);
    if (!created) return false;
    UniqueHandle process_handle(process.hProcess);
    UniqueHandle thread_handle(process.hThread);
    if (!AssignProcessToJobObject(m_job.get(), process.hProcess)) {
        TerminateProcess(process.hProcess, 1);
        return false;
    }
    ResumeThread(process.hThread);
    if (pid) *pid = process.dwProcessId;
    return true;
}

static JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting(HANDLE job) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof(info), nullptr);
    return info;
}

// Counts ended processes too: a program that started one child gives 2 here, and 0 active once
// both are gone.
DWORD ProcessGroup::total_processes() const { return accounting(m_job.get()).TotalProcesses; }
DWORD ProcessGroup::active_processes() const { return accounting(m_job.get()).ActiveProcesses; }

bool ProcessGroup::wait_until_empty(DWORD timeout_ms) {
    return wait_for([this] { return active_processes() == 0; }, timeout_ms);
}

bool start_shell_stand_in(ProcessGroup& group) {
    if (GetShellWindow()) return false;  // another test's, or a real shell
    if (!group.start(L"\"" + build_bin_folder() + L"\\ShellStandIn.exe\"")) return false;
    return wait_for([] { return GetShellWindow() != nullptr; }, 30000);
}

bool wait_for(const std::function<bool()>& condition, DWORD timeout_ms) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (condition()) return true;
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms. The last check catches a condition that came true during the final sleep.
        if (GetTickCount() - start >= timeout_ms) return condition();
        Sleep(20);
    }
}

std::string read_text_file(const std::wstring& path) {
    // Sharing for writing allows reading a file that a running program still holds open for
    // writing.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return {};
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) text.append(buffer, read);
    return text;
}

// A folder of that name does not count as a file.
bool file_exists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// "a\r\n\nb\n" gives "a", "" and "b": empty lines are kept, but a final newline adds no extra
// line. Empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::wstring settings_key(const std::wstring& application) {
    return L"Software\\Selvarine\\" + application + L"\\Settings";
}

// Removes the application's whole key with all its subkeys, not just Settings. Results are
// ignored, so keys that do not exist are no problem.
void delete_settings(const std::wstring& application) {
    // The user's settings and the machine-wide ones an administrator sets.
    SHDeleteKeyW(HKEY_CURRENT_USER, (L"Software\\Selvarine\\" + application).c_str());
    SHDeleteKeyW(HKEY_LOCAL_MACHINE, (L"Software\\Selvarine\\" + application).c_str());
}

void write_settings_dword(const std::wstring& application, const wchar_t* name, DWORD value) {
    RegKey key;
    // Creates the key if it is missing and opens it otherwise.
    RegCreateKeyExW(HKEY_CURRENT_USER, settings_key(application).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                    key.put(), nullptr);
    RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

}  // namespace Selvarine::Testing

namespace Selvarine::Testing {

ProgramRun run_program(const std::wstring& command_line, DWORD timeout_ms) {
    ProgramRun run;
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE read_raw = nullptr, write_raw = nullptr;
    if (!CreatePipe(&read_raw, &write_raw, &inherit, 0)) return run;
    UniqueHandle read_end(read_raw), write_end(write_raw);
    // Both ends were created inheritable; the child needs only the write end.
    SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end.get();
    // Standard error shares the pipe, so output holds both streams in the order they were written.
    startup.hStdError = write_end.get();
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    std::vector<wchar_t> buffer(command_line.begin(), command_line.end());
    buffer.push_back(L'\0');
    if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return run;
    run.started = true;
    UniqueHandle process_handle(process.hProcess), thread_handle(process.hThread);
    // While this process kept its own write end open, the read loop below would never see the end
    // of the output.
    write_end.reset();  // the child holds the only writer now

    // Reading comes before waiting, because a child that fills the pipe blocks until someone
    // reads. timeout_ms therefore counts only from the end of the output.
    char chunk[4096];
    DWORD read = 0;
    while (ReadFile(read_end.get(), chunk, sizeof(chunk), &read, nullptr) && read > 0) run.output.append(chunk, read);
    WaitForSingleObject(process_handle.get(), timeout_ms);
    // If the wait timed out, the exit code is STILL_ACTIVE (259).
    GetExitCodeProcess(process_handle.get(), &run.exit_code);
    return run;
}

bool DialogView::has_text(const std::wstring& text) const {
    for (const auto& t : texts)
        if (t == text) return true;
    return false;
}

namespace {

// For a window of this process the text is requested by message, so the thread owning the window
// must be handling messages. Longer texts are cut to 2047 characters.
std::wstring window_text(HWND hwnd) {
    wchar_t text[2048] = {};
    GetWindowTextW(hwnd, text, 2048);
    return text;
}

BOOL CALLBACK collect_child(HWND child, LPARAM lparam) {
    // EnumChildWindows also visits children of children, so nested controls are listed too.
    reinterpret_cast<DialogView*>(lparam)->texts.push_back(window_text(child));
    return TRUE;
}

BOOL CALLBACK find_dialog(HWND hwnd, LPARAM lparam) {
    wchar_t name[32] = {};
    GetClassNameW(hwnd, name, 32);
    if (std::wstring(name) == L"#32770" && IsWindowVisible(hwnd)) {
        *reinterpret_cast<HWND*>(lparam) = hwnd;
        // Returning FALSE stops the enumeration at the first visible dialog.
        return FALSE;
    }
    return TRUE;
}

}  // namespace

DialogView wait_for_dialog(DWORD thread_id, DWORD timeout_ms) {
    DialogView view;
    HWND found = nullptr;
    // The dialog and its children are waited for separately, each with the full time-out, so the
    // call can take up to about twice timeout_ms.
    wait_for(
        [&] {
            EnumThreadWindows(thread_id, &find_dialog, reinterpret_cast<LPARAM>(&found));
            return found != nullptr;
        },
        timeout_ms);
    if (!found) return view;
    // Give the dialog its children before reading them.
    wait_for([&] { return GetWindow(found, GW_CHILD) != nullptr; }, timeout_ms);
    view.window = found;
    view.title = window_text(found);
    EnumChildWindows(found, &collect_child, reinterpret_cast<LPARAM>(&view));
    return view;
}

bool click_dialog_button(HWND dialog, int control_id) {
    HWND button = GetDlgItem(dialog, control_id);
    if (!button) return false;
    // SendMessageW returns only after the dialog's thread has handled the click.
    SendMessageW(button, BM_CLICK, 0, 0);
    return true;
}

}  // namespace Selvarine::Testing

#include "app/CommandDispatcher.h"
#include "base/win/VariantConvert.h"

#include <oleauto.h>

namespace Selvarine::Testing {

TestApplication::TestApplication() {
    initialise_framework(GetModuleHandleW(nullptr));
    set_registry_key(L"Selvarine");
}

Assistant::ScriptValue dispatch_values(const Assistant::ScriptValue& command,
                                       const std::vector<Assistant::ScriptValue>& args) {
    // One slot for the command and four for arguments. Unused slots stay empty variants, and
    // arguments past the fourth are dropped.
    VARIANT variants[5];
    // Every slot must be initialised, because all five are cleared at the end whether or not they
    // were filled.
    for (auto& v : variants) VariantInit(&v);
    Assistant::script_value_to_variant(command, &variants[0]);
    for (std::size_t i = 0; i < args.size() && i < 4; ++i)
        Assistant::script_value_to_variant(args[i], &variants[i + 1]);
    VARIANT result;
    VariantInit(&result);
    Assistant::dispatch_command(&result, nullptr, &variants[0], &variants[1], &variants[2], &variants[3], &variants[4]);
    // Read before clearing, which frees any string the result holds.
    Assistant::ScriptValue answer = Assistant::script_value_from_variant(result);
    VariantClear(&result);
    for (auto& v : variants) VariantClear(&v);
    return answer;
}

}  // namespace Selvarine::Testing
