// The log file "Log.log" beside the executable, and trace lines to the debugger.
#pragma once

#include <string>

namespace Selvarine::Assistant {

// Appends prefix, text and CR LF as one line; lines of different threads never
// interleave. False when the file cannot be opened (tried again next time) or
// written.
bool write_log_line(const std::string& text);

// Formats with the printf conventions into 3072 bytes (longer output is cut)
// and sends the line to the debugger output.
void debug_printf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace Selvarine::Assistant
