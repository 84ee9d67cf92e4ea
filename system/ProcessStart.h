// Starting other programs: by command line, optionally under the desktop
// user's token instead of the assistant's elevated one.
#pragma once

#include <string>

namespace Selvarine::Assistant {

// The writable command-line buffer holds 520 characters with its terminator.
constexpr std::size_t command_line_buffer_chars = 520;

// Starts a process from a command line of at most 519 characters. Returns the
// exit code when waiting, 0 when started without waiting (or still running),
// -1 when no process was started. A longer command line is refused (-1): cut
// short it would run something else.
int start_command_line(const std::wstring& command_line, bool hidden, bool wait, bool as_desktop_user);

}  // namespace Selvarine::Assistant
