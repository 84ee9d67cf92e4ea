// "host": the hosts file that Windows reads maps none of the bank's host
// names (the group's entries), and the fix removes those mappings and writes
// the file back. The file is loaded once per check run and held by the shared
// instance; the rules are those of engine/HostsText.h.
#pragma once

#include "engine/HostsText.h"
#include "engine/ICheckFix.h"

#include <windows.h>

#include <string>

namespace Selvarine::Assistant {

// The hosts file Windows itself uses: the TCP/IP parameters' DataBasePath
// expanded with the system's own values (never the process environment,
// which a per-user "windir" can steer), by default the system folder's
// drivers\etc; with the file name "hosts".
std::wstring hosts_file_path();

// Replaces the file's bytes without ever leaving it truncated: the bytes go
// to a new file beside it, which then takes its place (ReplaceFileW keeps
// the file's access list and attributes). The old file stays whole on failure.
HRESULT replace_file_content(const std::wstring& path, const std::string& bytes);

class CheckFixHost : public ICheckFix {
public:
    std::int32_t BeginCheck() override;
    std::int32_t Check(ConfigEntry& entry) override;
    // Loads the file when no text is held (no check yet, or its load failed),
    // so that a fix never writes an empty or stale text.
    std::int32_t BeginFix() override;
    std::int32_t Fix(ConfigEntry& entry) override;
    std::int32_t EndFix() override;

    const HostsText& held_text() const { return m_text; }
    const std::wstring& held_path() const { return m_path; }

private:
    std::int32_t load();

    HostsText m_text;
    std::wstring m_path;  // the file the text came from, written back by EndFix
};

}  // namespace Selvarine::Assistant
