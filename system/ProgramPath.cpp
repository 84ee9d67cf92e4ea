#include "system/ProgramPath.h"

#include <vector>

namespace Selvarine::Assistant {
namespace {

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }
bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }
bool is_drive_letter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

bool has_drive_root(const std::u16string& path) {
    return path.size() >= 3 && is_drive_letter(path[0]) && path[1] == u':' && is_separator(path[2]);
}

bool has_parent_component(const std::u16string& path) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || is_separator(path[i])) {
            if (path.compare(start, i - start, u"..") == 0) return true;
            start = i + 1;
        }
    }
    return false;
}

// As Windows reads a program name: ".exe" when the file name has no extension.
std::u16string with_extension(const std::u16string& path) {
    std::size_t name = path.size();
    while (name > 0 && !is_separator(path[name - 1]) && path[name - 1] != u':') --name;
    return path.find(u'.', name) == std::u16string::npos ? path + u".exe" : path;
}

ProgramPath refused(std::u16string reason) { return {ProgramPathStatus::refused, {}, std::move(reason)}; }

// What an absolute path may not be; empty when it may be started.
std::u16string refusal_of_path(const std::u16string& path) {
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]))
        return u"a network or device path is not started";
    if (has_parent_component(path)) return u"a path with \"..\" is not started";
    if (!has_drive_root(path)) return u"a relative path is not started";
    if (path.find(u'"') != std::u16string::npos) return u"a quotation mark inside the program's path";
    return {};
}

}  // namespace

ProgramPath resolve_program_path(const std::u16string& command_line, const std::u16string& system_folder,
                                 const std::function<bool(const std::u16string&)>& is_file) {
    std::size_t begin = 0;
    while (begin < command_line.size() && is_blank(command_line[begin])) ++begin;
    if (begin == command_line.size()) return refused(u"the command line names no program");

    if (command_line[begin] == u'"') {
        const std::size_t close = command_line.find(u'"', begin + 1);
        if (close == std::u16string::npos) return refused(u"the program's quotation mark is not closed");
        const std::u16string path = command_line.substr(begin + 1, close - begin - 1);
        if (path.empty()) return refused(u"the command line names no program");
        const bool bare = path.find_first_of(u"\\/:") == std::u16string::npos;
        if (!bare) {
            const std::u16string refusal = refusal_of_path(path);
            if (!refusal.empty()) return refused(refusal);
            return {ProgramPathStatus::resolved, with_extension(path), {}};
        }
        if (path == u"." || path == u"..") return refused(u"a relative path is not started");
        if (system_folder.empty()) return {ProgramPathStatus::not_found, {}, u"the system folder is not known"};
        const std::u16string full = system_folder + u"\\" + with_extension(path);
        if (!is_file(full)) return {ProgramPathStatus::not_found, {}, u"the system folder holds no such program"};
        return {ProgramPathStatus::resolved, full, {}};
    }

    std::size_t end = begin;
    while (end < command_line.size() && !is_blank(command_line[end])) ++end;
    const std::u16string first = command_line.substr(begin, end - begin);
    if (first.find_first_of(u"\\/:") == std::u16string::npos) {
        if (first.find(u'"') != std::u16string::npos) return refused(u"a quotation mark inside the program's name");
        if (first == u"." || first == u"..") return refused(u"a relative path is not started");
        if (system_folder.empty()) return {ProgramPathStatus::not_found, {}, u"the system folder is not known"};
        const std::u16string full = system_folder + u"\\" + with_extension(first);
        if (!is_file(full)) return {ProgramPathStatus::not_found, {}, u"the system folder holds no such program"};
        return {ProgramPathStatus::resolved, full, {}};
    }
    const std::u16string refusal = refusal_of_path(first);
    if (!refusal.empty()) return refused(refusal);

    // Unquoted: every prefix that ends at a blank could be the program, as
    // Windows would try them. Exactly one may name a file.
    std::vector<std::u16string> found;
    std::size_t stop = end;
    for (;;) {
        const std::u16string candidate = command_line.substr(begin, stop - begin);
        const std::u16string path = with_extension(candidate);
        if (candidate.find(u'"') == std::u16string::npos && !has_parent_component(candidate) && is_file(path))
            found.push_back(path);
        if (stop == command_line.size()) break;
        while (stop < command_line.size() && is_blank(command_line[stop])) ++stop;
        while (stop < command_line.size() && !is_blank(command_line[stop])) ++stop;
    }
    if (found.empty()) return {ProgramPathStatus::not_found, {}, u"no file is the program's path"};
    if (found.size() > 1)
        return {ProgramPathStatus::ambiguous, {}, u"the unquoted path names more than one file: quote it"};
    return {ProgramPathStatus::resolved, found.front(), {}};
}

}  // namespace Selvarine::Assistant
