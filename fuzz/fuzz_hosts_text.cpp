// Any hosts text and host name (the input's first line is the name, the rest
// the file): the scanner does not crash, its filter agrees with the exact
// pass, after a fix the check passes, a second fix changes nothing, and every
// line that does not map the name comes out as it was, apart from the
// line-end rule (CR LF throughout when the file had a CR LF pair, no final
// line end that the file did not have); and no line maps the name for a
// reader that stops at the line's first NUL byte unless it maps it for the
// scanner.
#include "engine/HostsText.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Selvarine::Assistant;

namespace {

// Ends the run, naming the line of the property that failed.
#define require(condition) \
    ((condition) ? (void)0 \
                 : (std::fprintf(stderr, "property failed: line %d: %s\n", __LINE__, #condition), std::abort()))

// Line contents without their line ends (LF, or the CR LF pair).
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool terminated = end != std::string::npos;
        if (!terminated) end = text.size();
        std::size_t content_end = end;
        if (terminated && content_end > start && text[content_end - 1] == '\r') --content_end;
        lines.push_back(text.substr(start, content_end - start));
        start = terminated ? end + 1 : end;
    }
    return lines;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\0'; }

std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    const std::string body = line.substr(0, line.find('#'));
    std::size_t at = 0;
    while (at < body.size()) {
        while (at < body.size() && is_blank(body[at])) ++at;
        const std::size_t begin = at;
        while (at < body.size() && !is_blank(body[at])) ++at;
        if (at > begin) fields.push_back(body.substr(begin, at - begin));
    }
    return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\n');
    const std::string host = split == std::string::npos ? input : input.substr(0, split);
    const std::string file = split == std::string::npos ? std::string() : input.substr(split + 1);
    const std::string normalized = normalized_host_name(host);

    HostsText text;
    text.load(file);
    const bool mapped = text.maps(host);
    require(mapped == hosts_text_maps(file, host));
    for (const std::string& line : lines_of(file)) {
        const std::size_t nul = line.find('\0');
        if (nul != std::string::npos && hosts_line_maps(line.substr(0, nul), normalized))
            require(hosts_line_maps(line, normalized));
    }

    const std::size_t removed = text.remove(host);
    require((removed > 0) == mapped);
    const std::string fixed = text.file_bytes();
    require(!text.maps(host));
    require(!hosts_text_maps(fixed, host));
    HostsText reread;
    reread.load(fixed);
    require(!reread.maps(host));

    // A second fix changes nothing.
    require(text.remove(host) == 0);
    require(text.file_bytes() == fixed);

    // The line-end rule.
    const bool crlf = file.find("\r\n") != std::string::npos;
    if (crlf)
        for (std::size_t i = 0; i < fixed.size(); ++i) require(fixed[i] != '\n' || (i > 0 && fixed[i - 1] == '\r'));
    else
        require(fixed.find("\r\n") == std::string::npos);
    const bool ended = !file.empty() && file.back() == '\n';
    if (file.empty()) require(fixed.empty());

    // Line by line: a line that does not map the name is as it was; one that
    // maps it has lost exactly those names, or is gone when no other was left.
    const std::vector<std::string> before = lines_of(file), after = lines_of(fixed);
    std::size_t next = 0;
    // An empty line that ends up last in a file without a final line end is
    // written as nothing ("c\n" + "" is "c\n").
    bool trailing_empty = false;
    for (const std::string& line : before) {
        if (!hosts_line_maps(line, normalized)) {
            if (next == after.size() && line.empty() && !ended) {
                trailing_empty = true;
                continue;
            }
            require(next < after.size() && after[next] == line && !trailing_empty);
            ++next;
            continue;
        }
        std::vector<std::string> kept;
        const std::vector<std::string> fields = fields_of(line);
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (i == 0 || !hosts_line_maps("x " + fields[i], normalized)) kept.push_back(fields[i]);
        if (kept.size() < 2) continue;  // no name left: the line is gone
        require(next < after.size() && fields_of(after[next]) == kept && !trailing_empty);
        require(!hosts_line_maps(after[next], normalized));
        ++next;
    }
    require(next == after.size());
    // No final line end that the file did not have.
    if (!fixed.empty()) require((fixed.back() == '\n') == (ended || trailing_empty));
    return 0;
}
