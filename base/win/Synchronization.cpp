#include "base/win/Synchronization.h"

#include "base/win/Handles.h"

#include <aclapi.h>
#include <sddl.h>

namespace Selvarine {

const wchar_t administrators_object_descriptor[] = L"O:BAD:P(A;;GA;;;BA)(A;;GA;;;SY)";

bool owned_by_administrators(HANDLE object) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &raw) != ERROR_SUCCESS)
        return false;
    UniqueLocal descriptor(raw);
    return owner && IsValidSid(owner) &&
           (IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || IsWellKnownSid(owner, WinLocalSystemSid));
}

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

HRESULT Mutex::create_administrators_only(const wchar_t* name, bool initial_owner) {
    UniqueLocal descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(administrators_object_descriptor, SDDL_REVISION_1,
                                                              descriptor.put(), nullptr))
        return HRESULT_FROM_WIN32(GetLastError());
    SECURITY_ATTRIBUTES security{sizeof(security), descriptor.get(), FALSE};
    const HRESULT created = create(name, initial_owner, &security);
    // Refused (its access list keeps us out) or of another kind: not ours.
    if (created == E_INVALIDARG || created == E_ACCESSDENIED) return squatted_object_result;
    if (created != S_FALSE) return created;
    if (owned_by_administrators(handle())) return S_FALSE;
    close();
    return squatted_object_result;
}

}  // namespace Selvarine
