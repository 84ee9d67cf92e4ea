/*
 * Waits on a named mutex and gives it back when the object dies, which must happen on the thread
 * that acquired it, since only the owner can release a mutex.
 */
#include "app/RepairLock.h"

namespace Selvarine::Assistant {

const wchar_t repair_lock_name[] = L"Global\\Selvarine.ChenglanAssistant.Repair";

RepairLock::~RepairLock() {
    if (m_held) ReleaseMutex(m_mutex.handle());
}

bool RepairLock::acquire(DWORD timeout_milliseconds) {
    // A second wait would raise the mutex's recursion count, which the destructor's single release
    // would not undo.
    if (m_held) return true;
    if (m_mutex.empty() && FAILED(m_mutex.create(repair_lock_name, false))) return false;
    const DWORD waited = WaitForSingleObject(m_mutex.handle(), timeout_milliseconds);
    m_held = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    return m_held;
}

}  // namespace Selvarine::Assistant
