// HRESULT-style results in portable code: negative is failure, 0 success,
// 1 success with a remark (S_FALSE). The same numbers as on Windows, so a
// portable result crosses into Windows code unchanged.
#pragma once

#include <cstdint>

namespace Selvarine {

using Result = std::int32_t;

constexpr Result result_ok = 0;                                               // S_OK
constexpr Result result_false = 1;                                            // S_FALSE
constexpr Result result_fail = static_cast<Result>(0x80004005u);              // E_FAIL
constexpr Result result_invalid_argument = static_cast<Result>(0x80070057u);  // E_INVALIDARG
// More bytes than the reader takes (HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)).
constexpr Result result_too_large = static_cast<Result>(0x800700DFu);

[[nodiscard]] constexpr bool failed(Result result) { return result < 0; }
[[nodiscard]] constexpr bool succeeded(Result result) { return result >= 0; }

}  // namespace Selvarine
