// Starting other programs: by command line, optionally under the desktop
// user's token instead of the assistant's elevated one.
#pragma once

#include <string>

namespace Selvarine::Assistant {

// The writable command-line buffer holds 520 characters with its terminator.
constexpr std::size_t command_line_buffer_chars = 520;

// What became of a start: whether a process started at all, and its exit
// code (0 when not waited for, or still running). An exit code of -1 is a
// program's own answer, not a failure to start.
struct ProcessRun {
    bool started = false;
    int exit_code = 0;
};

// Starts a process from a command line of at most 519 characters, waiting
// for its end when asked. A longer command line is refused (not started):
// cut short it would run something else.
ProcessRun run_command_line(const std::wstring& command_line, bool hidden, bool wait, bool as_desktop_user);

// The same, answering the exit code when waiting, 0 when started without
// waiting (or still running), -1 when no process was started.
int start_command_line(const std::wstring& command_line, bool hidden, bool wait, bool as_desktop_user);

}  // namespace Selvarine::Assistant
