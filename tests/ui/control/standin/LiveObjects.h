// Every COM object of the stand-in counts itself here while it lives, so that
// a test can see that its host let go of all of them.
#pragma once

#include <windows.h>

#include <atomic>

namespace Selvarine::StandIn {

std::atomic<LONG>& live_objects();

struct Counted {
    Counted() noexcept { ++live_objects(); }
    ~Counted() { --live_objects(); }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
};

}  // namespace Selvarine::StandIn
