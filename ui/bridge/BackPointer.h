// A COM object's pointer back to the object that owns it, for objects that
// others may keep after their owner has ended (the control's site and event
// sinks, the page's external object). The owner clears it at its end; a
// holder gets a counted reference to the owner, or nothing once it has ended,
// and so never calls into a freed owner.
#pragma once

#include "base/win/ComTypes.h"

#include <windows.h>

namespace Selvarine::UI {

template <class Owner>
class BackPointer {
public:
    explicit BackPointer(Owner* owner) noexcept : m_owner(owner) {}
    BackPointer(const BackPointer&) = delete;
    BackPointer& operator=(const BackPointer&) = delete;

    // A reference on the owner, or null once it has ended. The owner lets go
    // of its own last reference only after clear(), so one taken here under
    // the lock is always on a live owner.
    ComPtr<Owner> get() const noexcept {
        AcquireSRWLockShared(&m_lock);
        ComPtr<Owner> owner(m_owner);
        ReleaseSRWLockShared(&m_lock);
        return owner;
    }
    void clear() noexcept {
        AcquireSRWLockExclusive(&m_lock);
        m_owner = nullptr;
        ReleaseSRWLockExclusive(&m_lock);
    }

private:
    mutable SRWLOCK m_lock = SRWLOCK_INIT;
    Owner* m_owner;
};

}  // namespace Selvarine::UI
