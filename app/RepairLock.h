// The machine-wide lock that both programs of the build hold around repair
// work (do_fix, do_install, do_uninstall), so that the assistant and the
// console tool never repair at once. It lives in a private namespace whose
// boundary holds the Administrators group, so that no program without
// administrator rights can make or hold it. Where the system has no private
// namespaces (Wine), the machine-wide name below is used, made
// administrators-only, and one that another program made first is refused.
#pragma once

#include "base/win/Synchronization.h"

#include <windows.h>

#include <memory>
#include <string>

namespace Selvarine::Assistant {

extern const wchar_t repair_lock_name[];       // the machine-wide name
extern const wchar_t repair_lock_namespace[];  // the private namespace's alias (and boundary name)

// What came of an attempt to take the lock.
enum class RepairLockState {
    held,         // this thread holds it
    busy,         // another program of ours repairs: the wait ran out
    blocked,      // another program made or holds the machine-wide name
    unavailable,  // the lock cannot be made (no administrator rights, say)
};
// "held", "busy", "blocked", "unavailable": how the page's answers name them.
const char* repair_lock_state_name(RepairLockState state);

// The private namespace of the lock, behind one seam: the system's calls by
// default; a test puts another in its place.
class RepairLockNamespace {
public:
    enum class Outcome { opened, unsupported, failed };
    virtual ~RepairLockNamespace() = default;
    // Opens the namespace (making it when no program has it), keeping it open
    // until close(); on success `prefix` is what object names in it begin
    // with. unsupported: the system has no private namespaces; failed: it has
    // them, and `error` says why this one could not be had.
    virtual Outcome open(std::wstring& prefix, DWORD& error) = 0;
    virtual void close() = 0;
};
// The seam's maker; null puts the system's back. Returns the one it replaces.
using RepairLockNamespaceMaker = std::unique_ptr<RepairLockNamespace> (*)();
RepairLockNamespaceMaker set_repair_lock_namespace_maker(RepairLockNamespaceMaker maker);

class RepairLock {
public:
    RepairLock() = default;
    ~RepairLock();
    RepairLock(const RepairLock&) = delete;
    RepairLock& operator=(const RepairLock&) = delete;

    // Waits at most that long while another program of ours holds it (a
    // holder that ended without releasing it leaves it to the next); a lock
    // that cannot be had at all answers at once.
    [[nodiscard]] RepairLockState acquire(DWORD timeout_milliseconds);
    bool held() const { return m_held; }
    // The system's error behind an unavailable lock.
    DWORD error() const { return m_error; }

private:
    // The lock's mutex, made or opened; false with the reason it cannot be had.
    bool make(RepairLockState& refusal);

    std::unique_ptr<RepairLockNamespace> m_namespace;
    Mutex m_mutex;
    bool m_held = false;
    DWORD m_error = 0;
};

}  // namespace Selvarine::Assistant
