// The rules of item installation that need no Windows call: the installer's
// command line, the throttling of progress reports, and the local file name
// an installer URL may be saved under.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Selvarine::Assistant {

// The command line for an installer entry's `command`: the first "%1" in
// quotation marks, else the first bare "%1", replaced by quoted_path (which
// already carries its quotation marks); a command without "%1" unchanged.
std::string installer_command_line(const std::string& command, const std::string& quoted_path);

// Whether an installer saved under this name is a Windows Installer package
// (".msi", any letter case), which Windows Installer runs rather than Windows.
bool is_installer_package(const std::string& file_name);

// The command line that has Windows Installer install a package: the program
// msiexec (quoted_program, its full path in quotation marks), "/i", the
// package (quoted_package, in quotation marks) and the entry's parameters.
std::string package_command_line(const std::string& quoted_program, const std::string& quoted_package,
                                 const std::string& parameters);

// The silent switch appended to every uninstaller's command line.
std::string uninstaller_command_line(const std::string& command);

// Passes a progress report on only when its percent moved by more than one
// point since the last one passed, or is 0 (so a failure always shows).
class ProgressThrottle {
public:
    // With map_negative_to_done, a negative percent after progress was shown
    // becomes 100 (the end of a download whose size turned out unknown).
    explicit ProgressThrottle(bool map_negative_to_done) : m_map_negative(map_negative_to_done) {}
    // The percent to report, or nothing when the report is held back.
    std::optional<std::int32_t> pass(std::int32_t percent);
    std::int32_t last() const { return m_last; }

private:
    bool m_map_negative;
    std::int32_t m_last = 0;
};

// The file name an installer URL is saved under inside the download folder:
// the last segment of the URL's path (query and fragment dropped, percent
// escapes decoded once), with the characters Windows refuses in names
// replaced by "_". Nothing when no safe name can be made: an empty or
// dot-only name, a reserved device name (with or without extension), or a
// name longer than max_installer_name_chars. UTF-8 in and out.
constexpr std::size_t max_installer_name_chars = 128;
std::optional<std::string> safe_installer_name(const std::string& url);

}  // namespace Selvarine::Assistant
