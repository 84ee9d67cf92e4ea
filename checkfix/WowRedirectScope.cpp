#include "checkfix/WowRedirectScope.h"

#include "system/OsInfo.h"

namespace Selvarine::Assistant {
namespace {

using DisableRedirectionFn = BOOL(WINAPI*)(PVOID*);
using RevertRedirectionFn = BOOL(WINAPI*)(PVOID);

// Looked up at run time: 32-bit Windows before XP SP2 lacks them.
template <class Function>
Function kernel32_function(const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

}  // namespace

WowRedirectScope::WowRedirectScope(const ConfigEntry& entry) {
    if (entry.attributes.get("bit") != "64" || !IsWow64()) return;
    turn_redirection_off();
}

WowRedirectScope::WowRedirectScope(SystemFilesSide) {
    if (IsWow64()) turn_redirection_off();
}

void WowRedirectScope::turn_redirection_off() {
    m_64bit = true;
    // The state is kept by the scope itself: redirection is per thread.
    if (auto disable = kernel32_function<DisableRedirectionFn>("Wow64DisableWow64FsRedirection"))
        m_redirection_off = disable(&m_old_state) != FALSE;
}

WowRedirectScope::~WowRedirectScope() {
    if (!m_redirection_off) return;
    if (auto revert = kernel32_function<RevertRedirectionFn>("Wow64RevertWow64FsRedirection")) revert(m_old_state);
}

}  // namespace Selvarine::Assistant
