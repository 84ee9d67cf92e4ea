// Starting other programs: by command line, optionally under the desktop
// user's token instead of the assistant's elevated one. The program of every
// command line is found first (system/ProgramPath.h) and started by its full
// path: never from the current folder or the program's own folder.
#pragma once

#include <string>

namespace Selvarine::Assistant {

// The writable command-line buffer holds 520 characters with its terminator.
constexpr std::size_t command_line_buffer_chars = 520;

// Starts a process from a command line of at most 519 characters. Returns the
// exit code when waiting, 0 when started without waiting (or still running),
// -1 when no process was started. A longer command line is refused (-1): cut
// short it would run something else. So is a command line whose program is
// not a bare name of the system folder or an absolute path (-1, with a log line).
int start_command_line(const std::wstring& command_line, bool hidden, bool wait, bool as_desktop_user);

// The same with the window's show state given (SW_SHOWMINIMIZED, ...).
int start_command_line_shown(const std::wstring& command_line, int show, bool wait, bool as_desktop_user);

// The full path of the program a command line names, by the rules of
// system/ProgramPath.h, with this process's system folder and files; empty,
// with a log line, when it is refused or not found.
std::wstring program_of_command_line(const std::wstring& command_line);

}  // namespace Selvarine::Assistant
