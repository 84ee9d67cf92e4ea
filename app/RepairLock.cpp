#include "app/RepairLock.h"

#include "base/win/Handles.h"

#include <sddl.h>

#include <atomic>

namespace Selvarine::Assistant {

const wchar_t repair_lock_name[] = L"Global\\Selvarine.ChenglanAssistant.Repair";
const wchar_t repair_lock_namespace[] = L"Selvarine.ChenglanAssistant";

namespace {

class SystemRepairLockNamespace : public RepairLockNamespace {
public:
    ~SystemRepairLockNamespace() override { close(); }

    Outcome open(std::wstring& prefix, DWORD& error) override {
        close();
        // Wine's boundary call is a stub that answers null without an error
        // (and its namespace calls are missing): no private namespaces there.
        SetLastError(ERROR_SUCCESS);
        m_boundary = CreateBoundaryDescriptorW(repair_lock_namespace, 0);
        if (!m_boundary) {
            error = GetLastError();
            return error == ERROR_SUCCESS || error == ERROR_CALL_NOT_IMPLEMENTED ? Outcome::unsupported
                                                                                 : Outcome::failed;
        }
        // Only a token with the Administrators group enabled may make or open it.
        BYTE administrators[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof(administrators);
        if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size) ||
            !AddSIDToBoundaryDescriptor(&m_boundary, administrators)) {
            error = GetLastError();
            return Outcome::failed;
        }
        UniqueLocal descriptor;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(administrators_object_descriptor, SDDL_REVISION_1,
                                                                  descriptor.put(), nullptr)) {
            error = GetLastError();
            return Outcome::failed;
        }
        SECURITY_ATTRIBUTES security{sizeof(security), descriptor.get(), FALSE};
        // Made by the first program; opened by the others while it lives. One
        // that goes away between the two is made again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            m_namespace = CreatePrivateNamespaceW(&security, m_boundary, repair_lock_namespace);
            if (!m_namespace && GetLastError() == ERROR_ALREADY_EXISTS)
                m_namespace = OpenPrivateNamespaceW(m_boundary, repair_lock_namespace);
            if (m_namespace) {
                prefix = std::wstring(repair_lock_namespace) + L"\\";
                return Outcome::opened;
            }
            error = GetLastError();
            if (error != ERROR_PATH_NOT_FOUND && error != ERROR_FILE_NOT_FOUND) break;
        }
        return Outcome::failed;
    }

    void close() override {
        if (m_namespace) ClosePrivateNamespace(m_namespace, 0);
        m_namespace = nullptr;
        if (m_boundary) DeleteBoundaryDescriptor(m_boundary);
        m_boundary = nullptr;
    }

private:
    HANDLE m_boundary = nullptr;
    HANDLE m_namespace = nullptr;
};

std::unique_ptr<RepairLockNamespace> make_system_namespace() { return std::make_unique<SystemRepairLockNamespace>(); }

std::atomic<RepairLockNamespaceMaker> namespace_maker{&make_system_namespace};

}  // namespace

const char* repair_lock_state_name(RepairLockState state) {
    switch (state) {
    case RepairLockState::held:
        return "held";
    case RepairLockState::busy:
        return "busy";
    case RepairLockState::blocked:
        return "blocked";
    default:
        return "unavailable";
    }
}

RepairLockNamespaceMaker set_repair_lock_namespace_maker(RepairLockNamespaceMaker maker) {
    return namespace_maker.exchange(maker ? maker : &make_system_namespace);
}

RepairLock::~RepairLock() {
    if (m_held) ReleaseMutex(m_mutex.handle());
    m_mutex.close();
    if (m_namespace) m_namespace->close();
}

// In the private namespace, or, where the system has none, under the
// machine-wide name, refused when another program made it.
bool RepairLock::make(RepairLockState& refusal) {
    if (!m_namespace) m_namespace = namespace_maker.load()();
    std::wstring name;
    switch (m_namespace->open(name, m_error)) {
    case RepairLockNamespace::Outcome::opened:
        name += L"Repair";
        break;
    case RepairLockNamespace::Outcome::unsupported:
        name = repair_lock_name;
        break;
    default:
        refusal = RepairLockState::unavailable;
        return false;
    }
    const HRESULT created = m_mutex.create_administrators_only(name.c_str(), false);
    if (SUCCEEDED(created)) return true;
    if (created == squatted_object_result) {
        refusal = RepairLockState::blocked;
    } else {
        m_error = HRESULT_CODE(created);
        refusal = RepairLockState::unavailable;
    }
    return false;
}

RepairLockState RepairLock::acquire(DWORD timeout_milliseconds) {
    if (m_held) return RepairLockState::held;
    RepairLockState refusal = RepairLockState::unavailable;
    if (m_mutex.empty() && !make(refusal)) return refusal;
    const DWORD waited = WaitForSingleObject(m_mutex.handle(), timeout_milliseconds);
    m_held = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    return m_held ? RepairLockState::held : RepairLockState::busy;
}

}  // namespace Selvarine::Assistant
