#include "install/CheckFixService.h"

#include "base/win/Handles.h"
#include "base/win/TextConvert.h"

#include <windows.h>

#include <algorithm>

namespace Selvarine::Assistant {
namespace {

bool open_service(const std::string& name, UniqueService& manager, UniqueService& service) {
    if (name.empty()) return false;
    manager.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return false;
    service.reset(OpenServiceW(manager.get(), utf8_to_wide(name).c_str(), SERVICE_ALL_ACCESS));
    return static_cast<bool>(service);
}

bool query(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
    DWORD needed = 0;
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status),
                                &needed) != FALSE;
}

// Waits while the service stays in the pending state, as long as its check
// point keeps advancing within its wait hint. False when the query fails or
// the service stops making progress.
bool wait_while_pending(SC_HANDLE service, SERVICE_STATUS_PROCESS& status, DWORD pending) {
    DWORD last_advance = GetTickCount();
    DWORD check_point = status.dwCheckPoint;
    while (status.dwCurrentState == pending) {
        Sleep(std::clamp<DWORD>(status.dwWaitHint / 10, 1000, 10000));
        if (!query(service, status)) return false;
        if (status.dwCheckPoint > check_point) {
            check_point = status.dwCheckPoint;
            last_advance = GetTickCount();
        } else if (status.dwCurrentState == pending && GetTickCount() - last_advance > status.dwWaitHint) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::int32_t CheckFixService::Check(ConfigEntry& entry) {
    UniqueService manager, service;
    if (!open_service(entry.text, manager, service)) return CHECK_FAILED;
    SERVICE_STATUS_PROCESS status{};
    if (!query(service.get(), status)) return CHECK_FAILED;
    return status.dwCurrentState == SERVICE_RUNNING ? CHECK_OK : CHECK_FAILED;
}

std::int32_t CheckFixService::Fix(ConfigEntry& entry) {
    UniqueService manager, service;
    if (!open_service(entry.text, manager, service)) return CHECK_FAILED;
    SERVICE_STATUS_PROCESS status{};
    if (!query(service.get(), status)) return CHECK_FAILED;
    // Already running or on its way there.
    if (status.dwCurrentState != SERVICE_STOPPED && status.dwCurrentState != SERVICE_STOP_PENDING) return CHECK_OK;
    if (!wait_while_pending(service.get(), status, SERVICE_STOP_PENDING)) return CHECK_FAILED;
    if (!StartServiceW(service.get(), 0, nullptr)) return CHECK_FAILED;
    if (!query(service.get(), status)) return CHECK_FAILED;
    // A start that stops advancing ends the wait; the state then decides.
    wait_while_pending(service.get(), status, SERVICE_START_PENDING);
    return status.dwCurrentState == SERVICE_RUNNING ? CHECK_OK : CHECK_FAILED;
}

}  // namespace Selvarine::Assistant
