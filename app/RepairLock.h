// The machine-wide lock that both programs of the build hold around repair
// work (do_fix, do_install, do_uninstall), so that the assistant and the
// console tool never repair at once.
#pragma once

#include "base/win/Synchronization.h"

#include <windows.h>

namespace Selvarine::Assistant {

extern const wchar_t repair_lock_name[];

class RepairLock {
public:
    RepairLock() = default;
    ~RepairLock();
    RepairLock(const RepairLock&) = delete;
    RepairLock& operator=(const RepairLock&) = delete;

    // Waits at most that long for the lock; true once this thread holds it (a
    // holder that ended without releasing it leaves it to the next).
    bool acquire(DWORD timeout_milliseconds);
    bool held() const { return m_held; }

private:
    Mutex m_mutex;
    bool m_held = false;
};

}  // namespace Selvarine::Assistant
