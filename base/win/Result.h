// One failure style at Windows boundaries: HRESULT, with helpers that turn the
// other conventions of the API (BOOL with a last error, Win32 codes, null
// handles) into it and return early on failure. Every failure they return, and
// every one named with LOG_FAILURE, is reported with its file, line and
// expression on the debugger output (Log.log is written only when the page
// asks), except the answers that callers expect on hot paths: E_NOINTERFACE
// and a file or folder that is not there.
#pragma once

#include <windows.h>

namespace Selvarine {

// Where the failures go; the default writes a line to the debugger output.
using FailureReporter = void (*)(const char* file, int line, const char* expression, HRESULT result);
// Puts another reporter in place (null: the default) and returns the one it replaces.
FailureReporter set_failure_reporter(FailureReporter reporter) noexcept;
// False for the failures that are expected answers (see above).
[[nodiscard]] bool failure_worth_reporting(HRESULT result) noexcept;
// The hook of the helpers below; keeps the last error.
void report_failure(const char* file, int line, const char* expression, HRESULT result) noexcept;

// The last error as an HRESULT; E_FAIL when the failing call set none.
[[nodiscard]] inline HRESULT last_error_result() noexcept {
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

[[nodiscard]] inline HRESULT win32_result(LONG error) noexcept {
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(error));
}

}  // namespace Selvarine

#define SELVARINE_CONCAT_INNER(a, b) a##b
#define SELVARINE_CONCAT(a, b) SELVARINE_CONCAT_INNER(a, b)

// Names a failure that the code goes on from: what failed and its result.
#define LOG_FAILURE(what, result) ::Selvarine::report_failure(__FILE__, __LINE__, (what), (result))

// Returns the HRESULT of the expression when it is a failure.
#define RETURN_IF_FAILED(expression)                                                                           \
    do {                                                                                                       \
        const HRESULT SELVARINE_CONCAT(result_, __LINE__) = (expression);                                      \
        if (FAILED(SELVARINE_CONCAT(result_, __LINE__))) {                                                     \
            ::Selvarine::report_failure(__FILE__, __LINE__, #expression, SELVARINE_CONCAT(result_, __LINE__)); \
            return SELVARINE_CONCAT(result_, __LINE__);                                                        \
        }                                                                                                      \
    } while (0)

// Returns the last error (as an HRESULT) when a BOOL-returning call fails.
#define RETURN_IF_WIN32_BOOL_FALSE(expression)                                                                 \
    do {                                                                                                       \
        if (!(expression)) {                                                                                   \
            const HRESULT SELVARINE_CONCAT(result_, __LINE__) = ::Selvarine::last_error_result();              \
            ::Selvarine::report_failure(__FILE__, __LINE__, #expression, SELVARINE_CONCAT(result_, __LINE__)); \
            return SELVARINE_CONCAT(result_, __LINE__);                                                        \
        }                                                                                                      \
    } while (0)

// Returns the Win32 code (as an HRESULT) when a LONG-returning call fails.
#define RETURN_IF_WIN32_ERROR(expression)                                                                      \
    do {                                                                                                       \
        const LONG SELVARINE_CONCAT(error_, __LINE__) = (expression);                                          \
        if (SELVARINE_CONCAT(error_, __LINE__) != ERROR_SUCCESS) {                                             \
            const HRESULT SELVARINE_CONCAT(result_, __LINE__) =                                                \
                ::Selvarine::win32_result(SELVARINE_CONCAT(error_, __LINE__));                                 \
            ::Selvarine::report_failure(__FILE__, __LINE__, #expression, SELVARINE_CONCAT(result_, __LINE__)); \
            return SELVARINE_CONCAT(result_, __LINE__);                                                        \
        }                                                                                                      \
    } while (0)

// Returns the last error when a call gave no handle or pointer.
#define RETURN_LAST_ERROR_IF_NULL(expression) RETURN_IF_WIN32_BOOL_FALSE(expression)

// Returns the result when the condition holds.
#define RETURN_HR_IF(result, condition)                                                                       \
    do {                                                                                                      \
        if (condition) {                                                                                      \
            const HRESULT SELVARINE_CONCAT(result_, __LINE__) = (result);                                     \
            ::Selvarine::report_failure(__FILE__, __LINE__, #condition, SELVARINE_CONCAT(result_, __LINE__)); \
            return SELVARINE_CONCAT(result_, __LINE__);                                                       \
        }                                                                                                     \
    } while (0)
