// Owners of named kernel synchronisation objects.
#pragma once

#include <windows.h>

#include <atomic>

namespace Selvarine {

class SynchronizationObject {
public:
    SynchronizationObject() = default;
    virtual ~SynchronizationObject();
    SynchronizationObject(const SynchronizationObject&) = delete;
    SynchronizationObject& operator=(const SynchronizationObject&) = delete;

    // Closes the handle if there is one and marks the object empty.
    void close();
    // Closes the current handle and keeps the new one.
    void attach(HANDLE handle);
    HANDLE handle() const { return m_handle.load(); }
    bool empty() const { return m_handle.load() == nullptr; }

    // Interprets the last error after a create call that returned `handle`:
    // null gives E_INVALIDARG for ERROR_INVALID_HANDLE, else the last error as
    // an HRESULT; a valid handle is attached and the result is S_FALSE when
    // the object existed before (ERROR_ALREADY_EXISTS), else S_OK.
    [[nodiscard]] HRESULT check_creation(HANDLE handle);

private:
    // Atomic: quit and restart may close the object from a worker thread.
    std::atomic<HANDLE> m_handle{nullptr};
};

class Mutex : public SynchronizationObject {
public:
    [[nodiscard]] HRESULT create(const wchar_t* name, bool initial_owner, SECURITY_ATTRIBUTES* security = nullptr);
};

}  // namespace Selvarine
