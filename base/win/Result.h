// One failure style at Windows boundaries: HRESULT, with helpers that turn the
// other conventions of the API (BOOL with a last error, Win32 codes, null
// handles) into it and return early on failure.
#pragma once

#include <windows.h>

namespace Selvarine {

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

// Returns the HRESULT of the expression when it is a failure.
#define RETURN_IF_FAILED(expression)                                                                 \
    do {                                                                                             \
        const HRESULT SELVARINE_CONCAT(result_, __LINE__) = (expression);                            \
        if (FAILED(SELVARINE_CONCAT(result_, __LINE__))) return SELVARINE_CONCAT(result_, __LINE__); \
    } while (0)

// Returns the last error (as an HRESULT) when a BOOL-returning call fails.
#define RETURN_IF_WIN32_BOOL_FALSE(expression)                      \
    do {                                                            \
        if (!(expression)) return ::Selvarine::last_error_result(); \
    } while (0)

// Returns the Win32 code (as an HRESULT) when a LONG-returning call fails.
#define RETURN_IF_WIN32_ERROR(expression)                                         \
    do {                                                                          \
        const LONG SELVARINE_CONCAT(error_, __LINE__) = (expression);             \
        if (SELVARINE_CONCAT(error_, __LINE__) != ERROR_SUCCESS)                  \
            return ::Selvarine::win32_result(SELVARINE_CONCAT(error_, __LINE__)); \
    } while (0)

// Returns the last error when a call gave no handle or pointer.
#define RETURN_LAST_ERROR_IF_NULL(expression)                       \
    do {                                                            \
        if (!(expression)) return ::Selvarine::last_error_result(); \
    } while (0)

#define RETURN_HR_IF(result, condition) \
    do {                                \
        if (condition) return (result); \
    } while (0)
