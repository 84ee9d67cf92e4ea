// Which program a command line starts. Windows, given a command line alone,
// looks for a bare program name in the program's own folder and the current
// folder before the system folder, and tries an unquoted path with blanks at
// every blank: a program planted in a folder the user writes would then run
// with the assistant's rights. So every start names its program by a full
// path, found by these rules.
#pragma once

#include <functional>
#include <string>

namespace Selvarine::Assistant {

enum class ProgramPathStatus {
    resolved,   // program holds the full path
    refused,    // relative, with "..", a network or device path, unquoted in a quotation mark
    not_found,  // a bare name the system folder does not hold, an unquoted path no file matches
    ambiguous,  // an unquoted path with blanks that more than one file matches
};

struct ProgramPath {
    ProgramPathStatus status = ProgramPathStatus::refused;
    std::u16string program;
    std::u16string reason;  // for the log when not resolved
};

// The program of a command line:
// - a bare name ("msiexec", "MsiExec.exe"): only from the system folder,
//   ".exe" added when the name has no extension;
// - an absolute path with a drive ("C:\Dir\Setup.exe", quoted or not): as
//   given, ".exe" added when its file name has no extension; unquoted with
//   blanks, the one prefix ending at a blank that names a file;
// - anything else (a relative path, a component "..", "\\server\share",
//   "\\?\" or "\\.\", a drive-relative "C:file", a root-relative "\file",
//   an unclosed quotation mark, nothing at all): refused.
// `is_file` says whether a full path names an existing file.
ProgramPath resolve_program_path(const std::u16string& command_line, const std::u16string& system_folder,
                                 const std::function<bool(const std::u16string&)>& is_file);

}  // namespace Selvarine::Assistant
