// The 64-bit side of 64-bit Windows for one entry: when the process runs
// under WOW64 and the entry's `bit` is "64", file-system redirection is off
// for the calling thread while the scope lives, and registry keys are opened
// in the 64-bit view. Otherwise it changes nothing and reports the default view.
#pragma once

#include "config/ConfigDocument.h"

#include <windows.h>

namespace Selvarine::Assistant {

// For the files of 64-bit Windows itself (the hosts file): the 64-bit side
// whenever the process runs under WOW64, whatever an entry says.
struct SystemFilesSide {};

class WowRedirectScope {
public:
    explicit WowRedirectScope(const ConfigEntry& entry);
    explicit WowRedirectScope(SystemFilesSide);
    ~WowRedirectScope();
    WowRedirectScope(const WowRedirectScope&) = delete;
    WowRedirectScope& operator=(const WowRedirectScope&) = delete;

    // KEY_WOW64_64KEY, or 0 for the default view.
    REGSAM registry_view() const { return m_64bit ? KEY_WOW64_64KEY : 0; }
    bool redirection_off() const { return m_redirection_off; }

private:
    void turn_redirection_off();

    bool m_64bit = false;
    bool m_redirection_off = false;
    PVOID m_old_state = nullptr;  // this thread's redirection state before the scope
};

}  // namespace Selvarine::Assistant
