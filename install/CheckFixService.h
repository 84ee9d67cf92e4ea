// The "service" checker: a Windows service named by the entry's text must be
// running; the repair starts it, waiting for a stop in progress to end first.
#pragma once

#include "engine/ICheckFix.h"

#include <cstdint>

namespace Selvarine::Assistant {

class CheckFixService : public ICheckFix {
public:
    // CHECK_OK when the service runs; CHECK_FAILED in any other state or when it cannot be opened.
    std::int32_t Check(ConfigEntry& entry) override;
    // CHECK_OK when the service runs or is starting afterwards; the waits are
    // bounded by the wait hints the service itself announces.
    std::int32_t Fix(ConfigEntry& entry) override;
};

}  // namespace Selvarine::Assistant
