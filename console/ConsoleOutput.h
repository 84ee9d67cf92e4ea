// Standard output and standard error of the console tool: to a console with
// WriteConsoleW (so that Chinese shows whatever the console's code page),
// redirected as UTF-8 bytes.
#pragma once

#include <string>

namespace Selvarine::Assistant {

enum class Stream { out, error };

// True when the stream is a console (not a file or a pipe).
bool is_console(Stream stream);
// Writes UTF-8 text as it is; nothing is added.
void write_text(Stream stream, const std::string& text);
// After this, write_text writes nothing on either stream (--quiet).
void silence_streams();

// Writes the text to the file as a whole: into a new file beside it, then
// moved over it, so that a reader never sees half a report. Win32 error code
// (0 on success).
unsigned long write_file_replacing(const std::wstring& path, const std::string& text);

}  // namespace Selvarine::Assistant
