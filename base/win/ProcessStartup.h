// The first thing both programs do. They run elevated, started by a program of
// the user from a folder of the user's, with the user's environment: before
// anything loads a library, reads a variable, opens a relative path or starts
// a program, the process is put on ground of its own.
#pragma once

#include "base/win/ComScope.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace Selvarine {

class ProcessStartup {
public:
    // `arguments` (after the program's name): the value after each option of
    // `path_options` is made absolute against the starting folder, unless it
    // is a web address or another option. Then, in this order: the library search restricted to
    // the system folder; the cryptographic and HTTP libraries' variables
    // removed from the environment; NoDefaultCurrentDirectoryInExePath set, so
    // that no program is looked for in the current folder; the current folder
    // the system folder; AppPath set to the executable's folder; the
    // cryptographic library's algorithms registered (never from a
    // configuration file); COM started for this thread.
    explicit ProcessStartup(std::vector<std::wstring>* arguments = nullptr,
                            const std::vector<std::wstring>& path_options = {});
    ~ProcessStartup();
    ProcessStartup(const ProcessStartup&) = delete;
    ProcessStartup& operator=(const ProcessStartup&) = delete;

    // The result of starting COM; the program does not run when it failed.
    HRESULT com_result() const { return m_com ? m_com->result() : E_FAIL; }

private:
    std::optional<ComScope> m_com;
};

// The process's startup, null before it is entered and after it is left.
const ProcessStartup* process_startup();

// The path made absolute against the current folder (GetFullPathNameW); an
// http: or https: address, or a path that cannot be made absolute, unchanged.
std::wstring absolute_path_argument(const std::wstring& value);

}  // namespace Selvarine
