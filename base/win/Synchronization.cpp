/*
 * Keeps one kernel handle in an atomic slot; each change swaps the old value out, so two threads
 * cannot both close the same handle.
 */
#include "base/win/Synchronization.h"

namespace Selvarine {

SynchronizationObject::~SynchronizationObject() { close(); }

void SynchronizationObject::close() {
    if (HANDLE handle = m_handle.exchange(nullptr)) CloseHandle(handle);
}

void SynchronizationObject::attach(HANDLE handle) {
    if (HANDLE previous = m_handle.exchange(handle)) CloseHandle(previous);
}

HRESULT SynchronizationObject::check_creation(HANDLE handle) {
    // Read first, because attach may call CloseHandle, which can change the last error.
    const DWORD error = GetLastError();
    if (!handle) {
        if (error == ERROR_INVALID_HANDLE) return E_INVALIDARG;
        // A failed create with no error code still must not read as success.
        return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
    }
    attach(handle);
    return error == ERROR_ALREADY_EXISTS ? S_FALSE : S_OK;
}

HRESULT Mutex::create(const wchar_t* name, bool initial_owner, SECURITY_ATTRIBUTES* security) {
    // CreateMutexW reports an already existing mutex through the last error, so a stale value must
    // not survive until check_creation.
    SetLastError(ERROR_SUCCESS);
    HANDLE handle = CreateMutexW(security, initial_owner ? TRUE : FALSE, name);
    return check_creation(handle);
}

}  // namespace Selvarine
