#include "engine/FailureCause.h"

namespace Selvarine::Assistant {
namespace {

// Trivially destructible: a thread-local with a destructor is not safe at
// thread exit on every system we run on.
thread_local FailureNote t_noted;

// Win32 error numbers (the portable core names them without <windows.h>).
constexpr std::uint32_t error_access_denied = 5;
constexpr std::uint32_t error_write_protect = 19;
constexpr std::uint32_t error_sharing_violation = 32;
constexpr std::uint32_t error_lock_violation = 33;
constexpr std::uint32_t error_privilege_not_held = 1314;
constexpr std::uint32_t error_user_mapped_file = 1224;
constexpr std::uint32_t error_unable_to_remove_replaced = 1175;
constexpr std::uint32_t error_unable_to_move_replacement = 1176;
constexpr std::uint32_t error_elevation_required = 740;

}  // namespace

std::string_view failure_cause_name(FailureCause cause) {
    switch (cause) {
    case FailureCause::none:
        return "";
    case FailureCause::file_locked:
        return "file_locked";
    case FailureCause::file_read_only:
        return "file_read_only";
    case FailureCause::access_denied:
        return "access_denied";
    case FailureCause::needs_admin:
        return "needs_admin";
    case FailureCause::download_failed:
        return "download_failed";
    case FailureCause::download_cut:
        return "download_cut";
    case FailureCause::download_stalled:
        return "download_stalled";
    case FailureCause::certificate_refused:
        return "certificate_refused";
    case FailureCause::server_error:
        return "server_error";
    case FailureCause::server_unreachable:
        return "server_unreachable";
    case FailureCause::cancelled:
        return "cancelled";
    case FailureCause::digest_mismatch:
        return "digest_mismatch";
    case FailureCause::installer_missing:
        return "installer_missing";
    case FailureCause::installer_not_pinned:
        return "installer_not_pinned";
    case FailureCause::installer_not_started:
        return "installer_not_started";
    case FailureCause::still_missing:
        return "still_missing";
    case FailureCause::uninstaller_missing:
        return "uninstaller_missing";
    case FailureCause::still_installed:
        return "still_installed";
    case FailureCause::declined:
        return "declined";
    case FailureCause::not_possible:
        return "not_possible";
    case FailureCause::system_error:
        return "system_error";
    }
    return "";
}

bool failure_cause_has_number(FailureCause cause) {
    return cause == FailureCause::server_error || cause == FailureCause::system_error;
}

FailureNote failure_of_system_error(std::uint32_t error, bool read_only) {
    switch (error) {
    case error_sharing_violation:
    case error_lock_violation:
    case error_user_mapped_file:
        return {FailureCause::file_locked, 0};
    case error_write_protect:
        return {FailureCause::file_read_only, 0};
    case error_access_denied:
    case error_unable_to_remove_replaced:
    case error_unable_to_move_replacement:
        return {read_only ? FailureCause::file_read_only : FailureCause::access_denied, 0};
    case error_privilege_not_held:
    case error_elevation_required:
        return {FailureCause::needs_admin, 0};
    default:
        return {FailureCause::system_error, static_cast<std::int32_t>(error)};
    }
}

void note_failure(FailureNote note) { t_noted = note; }

void note_system_failure(std::uint32_t error, bool read_only) {
    note_failure(failure_of_system_error(error, read_only));
}

FailureNote take_failure() {
    const FailureNote note = t_noted;
    t_noted = FailureNote{};
    return note;
}

bool failure_noted() { return t_noted.cause != FailureCause::none; }

}  // namespace Selvarine::Assistant
