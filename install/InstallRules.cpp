#include "install/InstallRules.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace Selvarine::Assistant {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Makes a single pass, so "%41" gives "A" while "%2541" gives "%41" and is not decoded again. A
// "%" without two hex digits after it is kept as ordinary text.
std::string percent_decoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

bool refused_in_names(unsigned char c) {
    return c < 32 || c == 127 || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' || c == '|' ||
           c == '?' || c == '*';
}

// Decoded escapes may form bytes that are no UTF-8; such a name has no one
// meaning as a Windows name.
bool valid_utf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        // Bytes 0x80 to 0xC1 cannot begin a character: they are continuation bytes or would start
        // an overlong two-byte form. They fall through to the last branch, as do those above 0xF4.
        if (c >= 0xC2 && c <= 0xDF)
            extra = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            extra = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            extra = 3;
        else if (c >= 0x80)
            return false;
        // A character cut off by the end of the text is refused here, before the loop below would
        // read past it.
        if (i + extra >= text.size() && extra > 0) return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

bool reserved_device_name(const std::string& name) {
    // The part before the first dot names the device ("CON.exe" is CON), and
    // Windows ignores trailing spaces there.
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    // Upper case makes the comparison blind to case, as Windows is for device names: "con.txt" has
    // the stem "CON" and is reserved.
    std::transform(stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return std::toupper(c); });
    static const char* const fixed[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char* device : fixed)
        if (stem == device) return true;
    // Exactly one digit must follow, so "com1.exe" is reserved and "COM10" is not.
    if (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) && stem[3] >= '0' &&
        stem[3] <= '9')
        return true;
    return false;
}

}  // namespace

std::string installer_command_line(const std::string& command, const std::string& quoted_path) {
    const std::string quoted_placeholder = "\"%1\"";
    std::string line = command;
    // The quoted form is tried first because quoted_path brings its own quotation marks; replacing
    // only the inner %1 would double them. With "C:\a.exe" in quotation marks, "%1" /q becomes
    // "C:\a.exe" /q.
    std::size_t at = line.find(quoted_placeholder);
    if (at != std::string::npos) return line.replace(at, quoted_placeholder.size(), quoted_path);
    at = line.find("%1");
    if (at != std::string::npos) line.replace(at, 2, quoted_path);
    return line;
}

std::string uninstaller_command_line(const std::string& command) { return command + " /S"; }

bool is_installer_package(const std::string& file_name) {
    static constexpr char extension[] = ".msi";
    constexpr std::size_t length = sizeof(extension) - 1;
    if (file_name.size() <= length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = file_name[file_name.size() - length + i];
        if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != extension[i]) return false;
    }
    return true;
}

std::string package_command_line(const std::string& quoted_program, const std::string& quoted_package,
                                 const std::string& parameters) {
    std::string line = quoted_program + " /i " + quoted_package;
    if (!parameters.empty()) line += " " + parameters;
    return line;
}

std::optional<std::int32_t> ProgressThrottle::pass(std::int32_t percent) {
    // Widened to 64 bits so the subtraction cannot overflow. A held report leaves m_last alone, so
    // small steps add up: after 40, 41 is held and 42 passes.
    const std::int64_t moved = static_cast<std::int64_t>(percent) - m_last;
    if (percent != 0 && moved >= -1 && moved <= 1) return std::nullopt;
    if (m_map_negative && percent < 0 && m_last >= 1) percent = 100;
    m_last = percent;
    return percent;
}

std::optional<std::string> safe_installer_name(const std::string& url) {
    std::string path = url.substr(0, url.find_first_of("?#"));
    // Only "/" separates the URL's segments; a "\" inside a segment is refused below.
    const std::size_t slash = path.rfind('/');
    // Decoding comes after the split, so an escaped slash cannot add a segment: "a%2Fb.exe"
    // becomes "a/b.exe" and then "a_b.exe".
    std::string name = percent_decoded(slash == std::string::npos ? path : path.substr(slash + 1));
    for (char& c : name)
        if (refused_in_names(static_cast<unsigned char>(c))) c = '_';
    // Windows drops trailing dots and spaces from names; a name made of them is none.
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    // The length is counted in UTF-8 bytes after decoding, not in characters.
    if (name.empty() || name.size() > max_installer_name_chars || !valid_utf8(name)) return std::nullopt;
    if (reserved_device_name(name)) return std::nullopt;
    return name;
}

}  // namespace Selvarine::Assistant
