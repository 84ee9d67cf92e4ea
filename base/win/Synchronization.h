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

// The descriptor of the elevated program's own named objects: owned by the
// Administrators group, for administrators and the system only.
extern const wchar_t administrators_object_descriptor[];

// A named object of ours that another program made first: it exists, but it
// is not owned by the Administrators group or the system (a program of a user
// made it), it refuses us, or it is another kind of object.
constexpr HRESULT squatted_object_result = HRESULT_FROM_WIN32(ERROR_INVALID_OWNER);

// Whether the object's owner is the Administrators group or the system, as for
// every object an elevated program makes; false for any other owner, for none,
// and when the owner cannot be read.
[[nodiscard]] bool owned_by_administrators(HANDLE object);

class Mutex : public SynchronizationObject {
public:
    [[nodiscard]] HRESULT create(const wchar_t* name, bool initial_owner, SECURITY_ATTRIBUTES* security = nullptr);
    // The same with administrators_object_descriptor; a mutex of that name that
    // is there already counts (S_FALSE) only when administrators own it, else
    // the result is squatted_object_result and no handle is kept.
    [[nodiscard]] HRESULT create_administrators_only(const wchar_t* name, bool initial_owner);
};

}  // namespace Selvarine
