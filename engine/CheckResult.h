// The result codes of every check and fix: each ICheckFix operation and every
// engine routine returns one, and each ConfigEntry keeps its last one.
#pragma once

#include <cstdint>

namespace Selvarine::Assistant {

// Conforms, or the repair succeeded.
constexpr std::int32_t CHECK_OK = 2;
// Present, but its version or digest differs from what the entry demands.
constexpr std::int32_t CHECK_OUTDATED = 1;
// Not yet tested; also the answer for a configured group without a checker.
constexpr std::int32_t CHECK_UNTESTED = 0;
// This checker cannot repair it, or a required attribute is missing.
constexpr std::int32_t CHECK_ERROR = -1;
// Missing, unreadable, or does not conform.
constexpr std::int32_t CHECK_FAILED = -2;
// A COM control is installed but disabled in the browser's add-on settings.
constexpr std::int32_t CHECK_DISABLED = -3;
// The user declined a change that needs consent.
constexpr std::int32_t CHECK_CANCELLED = -4;
// A detect entry names a dtype that has no checker.
constexpr std::int32_t CHECK_NO_CHECKER = -5;

}  // namespace Selvarine::Assistant
