// Which program a command line starts: a bare name only from the system
// folder, an absolute path as given, everything else refused.
#include "system/ProgramPath.h"

#include <gtest/gtest.h>

#include <set>

using namespace Selvarine::Assistant;

namespace {

const std::u16string system_folder = u"C:\\Windows\\system32";
const std::set<std::u16string> files = {
    u"C:\\Windows\\system32\\msiexec.exe",
    u"C:\\Windows\\system32\\rundll32.exe",
    u"C:\\Program Files\\Bank Tools\\Uninstall.exe",
    u"C:\\Tools\\setup.exe",
    u"C:\\Tools\\noext",
    // Both a short and a long reading of one unquoted line.
    u"C:\\Program Files\\Other.exe",
    u"C:\\Program Files\\Other App\\remove.exe",
};

// File names compare as Windows compares them: whatever the letter case.
std::u16string lower(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return text;
}

ProgramPath resolve(const std::u16string& line) {
    return resolve_program_path(line, system_folder, [](const std::u16string& path) {
        for (const std::u16string& file : files)
            if (lower(file) == lower(path)) return true;
        return false;
    });
}

std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(ProgramPath, CommandLinesNameTheirProgramByFullPathOrAreRefused) {
    using S = ProgramPathStatus;
    struct Case {
        std::u16string line;
        S status;
        std::u16string program;
    };
    const Case cases[] = {
        // Bare names: only the system folder's, with or without the extension, quoted or not.
        {u"MsiExec.exe /X{12345678-1234-1234-1234-123456789012}", S::resolved, u"C:\\Windows\\system32\\MsiExec.exe"},
        {u"msiexec /i \"C:\\Tools\\a.msi\" /qn", S::resolved, u"C:\\Windows\\system32\\msiexec.exe"},
        {u"\"msiexec\" /x", S::resolved, u"C:\\Windows\\system32\\msiexec.exe"},
        {u"  \trundll32.exe shell32.dll,Control_RunDLL", S::resolved, u"C:\\Windows\\system32\\rundll32.exe"},
        {u"planted.exe /S", S::not_found, u""},
        {u"uninst /S", S::not_found, u""},
        // Absolute paths as given, quoted or not; the system folder's msiexec by its path.
        {u"C:\\Windows\\system32\\msiexec.exe /i \"C:\\Tools\\a.msi\"", S::resolved,
         u"C:\\Windows\\system32\\msiexec.exe"},
        {u"\"C:\\Tools\\setup.exe\" /S", S::resolved, u"C:\\Tools\\setup.exe"},
        {u"\"C:\\Tools\\setup\" /S", S::resolved, u"C:\\Tools\\setup.exe"},
        {u"\"C:\\Tools\\missing.exe\"", S::resolved, u"C:\\Tools\\missing.exe"},  // the start itself fails
        {u"\"C:/Tools/setup.exe\"", S::resolved, u"C:/Tools/setup.exe"},
        {u"C:\\Tools\\setup /S", S::resolved, u"C:\\Tools\\setup.exe"},
        {u"\"C:\\Tools\\noext.\"", S::resolved, u"C:\\Tools\\noext."},
        // Spaces: quoted as one path; unquoted, the one reading that names a file.
        {u"\"C:\\Program Files\\Bank Tools\\Uninstall.exe\" /S", S::resolved,
         u"C:\\Program Files\\Bank Tools\\Uninstall.exe"},
        {u"C:\\Program Files\\Bank Tools\\Uninstall.exe /S", S::resolved,
         u"C:\\Program Files\\Bank Tools\\Uninstall.exe"},
        {u"C:\\Program Files\\Bank Tools\\Missing.exe /S", S::not_found, u""},
        {u"C:\\Program Files\\Other App\\remove.exe /S", S::ambiguous, u""},
        // Relative paths, "..", network and device paths: refused.
        {u"tools\\setup.exe", S::refused, u""},
        {u".\\msiexec.exe /x", S::refused, u""},
        {u"\".\\msiexec.exe\" /x", S::refused, u""},
        {u"..\\setup.exe", S::refused, u""},
        {u"C:\\Windows\\..\\Users\\Public\\setup.exe", S::refused, u""},
        {u"\"C:\\Tools\\..\\Tools\\setup.exe\"", S::refused, u""},
        {u"C:setup.exe", S::refused, u""},
        {u"\\Tools\\setup.exe", S::refused, u""},
        {u"\\\\server\\share\\setup.exe", S::refused, u""},
        {u"\"\\\\server\\share\\setup.exe\"", S::refused, u""},
        {u"//server/share/setup.exe", S::refused, u""},
        {u"\\\\?\\C:\\Tools\\setup.exe", S::refused, u""},
        {u"\\\\.\\C:\\Tools\\setup.exe", S::refused, u""},
        {u"..", S::refused, u""},
        // Malformed.
        {u"", S::refused, u""},
        {u"   ", S::refused, u""},
        {u"\"\" /S", S::refused, u""},
        {u"\"C:\\Tools\\setup.exe /S", S::refused, u""},
        {u"ms\"iexec\" /x", S::refused, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.line));
        const ProgramPath found = resolve(c.line);
        EXPECT_EQ(found.status, c.status);
        EXPECT_EQ(narrow(found.program), narrow(c.program));
        EXPECT_EQ(found.reason.empty(), c.status == S::resolved) << narrow(found.reason);
    }
}

TEST(ProgramPath, WithoutASystemFolderNoBareNameIsStarted) {
    const ProgramPath found = resolve_program_path(u"msiexec /x", u"", [](const std::u16string&) { return true; });
    EXPECT_EQ(found.status, ProgramPathStatus::not_found);
}

}  // namespace
