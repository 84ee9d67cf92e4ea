// The result helpers' failure hook: where a failure started (file, line, the
// failing expression) goes to the debugger output; the answers callers expect
// on hot paths do not.
#include "base/win/Handles.h"
#include "base/win/Result.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Selvarine;

namespace {

struct Report {
    std::string file;
    int line;
    std::string expression;
    HRESULT result;
};
std::vector<Report> g_reports;

void record(const char* file, int line, const char* expression, HRESULT result) {
    g_reports.push_back({file, line, expression, result});
    SetLastError(ERROR_ACCESS_DENIED);  // the hook keeps the caller's last error regardless
}

HRESULT fails_with(HRESULT result) { return result; }

int g_line = 0;
// clang-format off
HRESULT through_return_if_failed(HRESULT result) { g_line = __LINE__; RETURN_IF_FAILED(fails_with(result)); return S_OK; }
HRESULT through_bool_false() { SetLastError(ERROR_INVALID_HANDLE); g_line = __LINE__; RETURN_IF_WIN32_BOOL_FALSE(CloseHandle(nullptr)); return S_OK; }
HRESULT through_win32_error(LONG error) { g_line = __LINE__; RETURN_IF_WIN32_ERROR(error); return S_OK; }
HRESULT through_null() { SetLastError(ERROR_NOT_ENOUGH_MEMORY); g_line = __LINE__; RETURN_LAST_ERROR_IF_NULL(static_cast<void*>(nullptr)); return S_OK; }
HRESULT through_hr_if(bool condition) { g_line = __LINE__; RETURN_HR_IF(E_ABORT, condition && true); return S_OK; }
// clang-format on

class FailureReport : public ::testing::Test {
protected:
    void SetUp() override {
        g_reports.clear();
        m_previous = set_failure_reporter(&record);
    }
    void TearDown() override { set_failure_reporter(m_previous); }

    FailureReporter m_previous = nullptr;
};

bool from_this_file(const std::string& file) {
    return file.size() >= std::strlen("ResultWinTest.cpp") &&
           file.compare(file.size() - std::strlen("ResultWinTest.cpp"), std::string::npos, "ResultWinTest.cpp") == 0;
}

}  // namespace

TEST_F(FailureReport, EachHelperReportsWhereItsFailureStarted) {
    struct Case {
        const char* what;
        HRESULT (*run)();
        const char* expression;
        HRESULT result;
    };
    const Case cases[] = {
        {"RETURN_IF_FAILED", [] { return through_return_if_failed(E_ACCESSDENIED); }, "fails_with(result)",
         E_ACCESSDENIED},
        {"RETURN_IF_WIN32_BOOL_FALSE", [] { return through_bool_false(); }, "CloseHandle(nullptr)",
         HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE)},
        {"RETURN_IF_WIN32_ERROR", [] { return through_win32_error(ERROR_ACCESS_DENIED); }, "error",
         HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
        {"RETURN_LAST_ERROR_IF_NULL", [] { return through_null(); }, "static_cast<void*>(nullptr)",
         HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)},
        {"RETURN_HR_IF", [] { return through_hr_if(true); }, "condition && true", E_ABORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_reports.clear();
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(c.run(), c.result);
        ASSERT_EQ(g_reports.size(), 1u);
        EXPECT_TRUE(from_this_file(g_reports[0].file)) << g_reports[0].file;
        EXPECT_EQ(g_reports[0].line, g_line);
        EXPECT_EQ(g_reports[0].expression, c.expression);
        EXPECT_EQ(g_reports[0].result, c.result);
    }
    // LOG_FAILURE names a failure the code goes on from.
    g_reports.clear();
    const int line = __LINE__ + 1;
    LOG_FAILURE("writing the address file", E_OUTOFMEMORY);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].line, line);
    EXPECT_EQ(g_reports[0].expression, "writing the address file");
}

TEST_F(FailureReport, SuccessAndExpectedAnswersAreNotReported) {
    EXPECT_EQ(through_return_if_failed(S_FALSE), S_OK);
    EXPECT_EQ(through_hr_if(false), S_OK);
    EXPECT_EQ(through_win32_error(ERROR_SUCCESS), S_OK);
    EXPECT_EQ(through_return_if_failed(E_NOINTERFACE), E_NOINTERFACE);
    EXPECT_EQ(through_win32_error(ERROR_FILE_NOT_FOUND), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(through_win32_error(ERROR_PATH_NOT_FOUND), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(g_reports.empty()) << g_reports.size() << " reported, the first: " << g_reports.front().expression;
}

TEST_F(FailureReport, TheCallersLastErrorSurvivesTheReport) {
    SetLastError(ERROR_SUCCESS);
    SetLastError(ERROR_BAD_FORMAT);
    LOG_FAILURE("reading", E_FAIL);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_FORMAT));
    EXPECT_EQ(g_reports.size(), 1u);
}

// Run only as the child of the next test: fails once as the program would.
TEST(FailureReportChild, FailsOnce) {
    if (!std::getenv("SELVARINE_FAILURE_CHILD")) GTEST_SKIP() << "only as the child of the debugger test";
    EXPECT_EQ(through_return_if_failed(E_ACCESSDENIED), E_ACCESSDENIED);
    EXPECT_EQ(through_return_if_failed(E_NOINTERFACE), E_NOINTERFACE);
}

// The default reporter, as a developer's debugger sees it: this program run
// again under a debugger loop, its debugger output read.
TEST(FailureReportDebugger, TheDefaultReporterWritesOneLineToTheDebugger) {
    wchar_t program[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
    std::wstring command = L"\"" + std::wstring(program) + L"\" --gtest_filter=FailureReportChild.FailsOnce";
    ASSERT_TRUE(SetEnvironmentVariableW(L"SELVARINE_FAILURE_CHILD", L"1"));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS,
                                        nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableW(L"SELVARINE_FAILURE_CHILD", nullptr);
    ASSERT_TRUE(started);
    const UniqueHandle owned_process(process.hProcess), owned_thread(process.hThread);
    std::vector<std::string> lines;
    bool exited = false;
    while (!exited) {
        DEBUG_EVENT event{};
        ASSERT_TRUE(WaitForDebugEvent(&event, 60000)) << "the child went silent";
        DWORD answer = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case OUTPUT_DEBUG_STRING_EVENT: {
            const OUTPUT_DEBUG_STRING_INFO& info = event.u.DebugString;
            std::string text(info.nDebugStringLength, '\0');
            SIZE_T read = 0;
            if (!info.fUnicode &&
                ReadProcessMemory(process.hProcess, info.lpDebugStringData, text.data(), text.size(), &read))
                lines.push_back(text.substr(0, std::min<std::size_t>(read, text.find('\0'))));
            break;
        }
        case EXCEPTION_DEBUG_EVENT:
            if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                answer = DBG_EXCEPTION_NOT_HANDLED;
            break;
        case CREATE_PROCESS_DEBUG_EVENT:
            if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            exited = true;
            break;
        default:
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer);
    }
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    EXPECT_EQ(code, 0u) << "the child's own test failed";
    std::vector<std::string> reports;
    for (const std::string& line : lines)
        if (line.find("failed (0x") != std::string::npos) reports.push_back(line);
    ASSERT_EQ(reports.size(), 1u) << "one report: the access failure, not the missing interface";
    EXPECT_NE(reports[0].find("ResultWinTest.cpp("), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("): fails_with(result) failed (0x80070005)"), std::string::npos) << reports[0];
}
