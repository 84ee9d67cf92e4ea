// Nothing that the earlier search pattern detects is lost by the line
// scanner. The Part's own check and fix (std::regex, small inputs only) are
// the oracle; over a table of lines and a generated corpus, every text that
// the pattern finds mapped is found mapped by the scanner unless the match
// is one of the pattern's false positives, and every difference falls in a
// listed class:
//   the pattern's false positives: a bare name (the first field of its line,
//     the match reaching back over a line end), a name glued to digits or dots
//     before it ("1.2.3.4www.bank.example", "1.2.3.4 3bank.example");
//   the pattern's faults: other names on the line, a comment that does not
//     end in white space, an address that is not digits and dots (IPv6), the
//     second of two consecutive mapping lines (left by one fix);
//   the changed meaning: a name with one trailing dot, and a NUL byte, which
//     ends a name as a blank does (the pattern's white space has no NUL; a
//     reader that takes the line as text stops there and sees the mapping).
#include "engine/HostsText.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

using namespace Selvarine::Assistant;
using namespace std::string_literals;

namespace {

// --- The Part's form, as written there -------------------------------------------

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string part_pattern_text(const std::string& host, bool with_groups) {
    const std::string name = replace_all(host, ".", "\\.");
    return with_groups ? "\\n([\\s\\d\\.]+)(" + name + ")\\s*(\\n|#.+\\s\\n)"
                       : "\\n[\\s\\d\\.]+" + name + "\\s*(\\n|#.+\\s\\n)";
}

// Built once per host name (building is the slow part of std::regex).
const std::regex& part_pattern(const std::string& host, bool with_groups = false) {
    static std::map<std::string, std::regex> built;
    const std::string text = part_pattern_text(host, with_groups);
    auto it = built.find(text);
    if (it == built.end()) it = built.emplace(text, std::regex(text, std::regex::ECMAScript | std::regex::icase)).first;
    return it->second;
}

// BeginCheck's held text: CR LF turned into LF, one LF added at each end.
std::string part_held_text(const std::string& file) { return "\n" + replace_all(file, "\r\n", "\n") + "\n"; }

bool part_check_maps(const std::string& file, const std::string& host) {
    return std::regex_search(part_held_text(file), part_pattern(host));
}

// Fix, then EndFix's copy.
std::string part_fix(const std::string& file, const std::string& host) {
    std::string text = std::regex_replace(part_held_text(file), part_pattern(host), "\n");
    if (text.size() > 1) {
        if (text.front() == '\n') text.erase(0, 1);
        if (text.back() == '\n') text.pop_back();
    }
    if (file.find("\r\n") != std::string::npos) text = replace_all(text, "\n", "\r\n");
    return text;
}

// --- Classes ----------------------------------------------------------------------

bool regex_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool white_or_nul(char c) { return regex_white(c) || c == '\0'; }

std::vector<std::string> lines_of(const std::string& file) {
    const std::string text = replace_all(file, "\r\n", "\n");
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The fields as the pattern sees them, or split at NUL bytes as well.
std::vector<std::string> fields_of(const std::string& line, bool (*separates)(char) = regex_white) {
    std::vector<std::string> fields;
    const std::string body = line.substr(0, line.find('#'));
    std::size_t at = 0;
    while (at < body.size()) {
        while (at < body.size() && separates(body[at])) ++at;
        const std::size_t begin = at;
        while (at < body.size() && !separates(body[at])) ++at;
        if (at > begin) fields.push_back(body.substr(begin, at - begin));
    }
    return fields;
}

bool same_letters(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

const std::regex comment_ending_in_white_space("#.+\\s", std::regex::ECMAScript);

// Why the pattern does not see a line that the scanner finds mapping the
// host: the classes that apply (none: the pattern must see it).
std::vector<std::string> fault_classes(const std::string& line, const std::string& host) {
    std::vector<std::string> classes;
    const std::vector<std::string> fields = fields_of(line, white_or_nul);
    if (line.find('\0') != std::string::npos) classes.push_back("a NUL byte on the line");
    if (fields.size() > 2) classes.push_back("other names on the line");
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos && !std::regex_match(line.substr(hash), comment_ending_in_white_space))
        classes.push_back("comment not ending in white space");
    if (!fields.empty() && fields[0].find_first_not_of("0123456789.") != std::string::npos)
        classes.push_back("address not digits and dots");
    bool exact = false;
    for (std::size_t i = 1; i < fields.size(); ++i) exact = exact || same_letters(fields[i], host);
    if (!exact) classes.push_back("trailing dot");
    return classes;
}

// Why a match of the pattern is no mapping (empty: it is one).
std::string false_positive_class(const std::string& held, std::size_t name_at) {
    std::size_t line_start = held.rfind('\n', name_at - 1) + 1;
    bool bare = true;
    for (std::size_t i = line_start; i < name_at; ++i) bare = bare && regex_white(held[i]);
    if (bare) return "bare name";
    if (!regex_white(held[name_at - 1])) return "glued name";
    return "";
}

struct Tally {
    std::map<std::string, int> classes;
    int texts = 0, agreed = 0;
};

// Compares the two forms on one text; failures name the text.
void compare(const std::string& file, const std::string& host, Tally& tally) {
    ++tally.texts;
    const bool pattern = part_check_maps(file, host);
    HostsText scanner;
    scanner.load(file);
    const bool scanned = scanner.maps(host);
    ASSERT_EQ(scanned, hosts_text_maps(file, host)) << testing::PrintToString(file);
    const std::string context = testing::PrintToString(file) + " host " + host;
    // A reader that takes a line as text stops at its first NUL: what it
    // sees mapped, the scanner sees mapped.
    for (const std::string& line : lines_of(file))
        if (line.find('\0') != std::string::npos)
            ASSERT_TRUE(!hosts_line_maps(line.substr(0, line.find('\0')), normalized_host_name(host)) ||
                        hosts_line_maps(line, normalized_host_name(host)))
                << "a NUL hides a mapping: " << context;

    if (pattern && !scanned) {
        // Every match of the pattern is one of its false positives.
        const std::string held = part_held_text(file);
        const std::regex grouped = part_pattern(host, true);
        for (auto it = std::sregex_iterator(held.begin(), held.end(), grouped); it != std::sregex_iterator(); ++it) {
            const std::string why = false_positive_class(held, static_cast<std::size_t>(it->position(2)));
            ASSERT_FALSE(why.empty()) << "the pattern found a mapping the scanner missed: " << context;
            ++tally.classes[why];
        }
    } else if (scanned && !pattern) {
        // Every mapping line is in a fault class.
        for (const std::string& line : lines_of(file)) {
            if (!hosts_line_maps(line, normalized_host_name(host))) continue;
            const std::vector<std::string> why = fault_classes(line, host);
            ASSERT_FALSE(why.empty()) << "the pattern missed a plain mapping: " << context;
            for (const std::string& c : why) ++tally.classes[c];
        }
    } else {
        ++tally.agreed;
    }

    // The Part's fix: what it leaves mapped is in a fault class, or is the
    // second of two consecutive lines, which the pattern sees only now.
    const std::string part_fixed = part_fix(file, host);
    for (const std::string& line : lines_of(part_fixed)) {
        if (!hosts_line_maps(line, normalized_host_name(host))) continue;
        if (fault_classes(line, host).empty()) {
            ASSERT_TRUE(pattern && part_check_maps(part_fixed, host))
                << "the Part's fix left a plain mapping it cannot see: " << context;
            ++tally.classes["second of consecutive lines"];
        }
    }
    // The scanner's fix leaves nothing, in the scanner's eyes and in the pattern's.
    scanner.remove(host);
    const std::string fixed = scanner.file_bytes();
    ASSERT_FALSE(hosts_text_maps(fixed, host)) << context;
    const std::string held = part_held_text(fixed);
    const std::regex grouped = part_pattern(host, true);
    for (auto it = std::sregex_iterator(held.begin(), held.end(), grouped); it != std::sregex_iterator(); ++it)
        ASSERT_FALSE(false_positive_class(held, static_cast<std::size_t>(it->position(2))).empty())
            << "after the scanner's fix the pattern still finds a mapping: " << context;
}

struct LineCase {
    std::string file;
    const char* host;
    bool pattern, scanner;
    const char* why;  // the class of the difference, or "" where they agree
};

const LineCase line_cases[] = {
    {"127.0.0.1 www.bank.example\n", "www.bank.example", true, true, ""},
    {"127.0.0.1 WWW.BANK.EXAMPLE\n", "www.bank.example", true, true, ""},
    {"127.0.0.1 www.bank.example # c \n", "www.bank.example", true, true, ""},
    {"127.0.0.1 www.bank.example #c\n\n", "www.bank.example", true, true, ""},
    {"# 127.0.0.1 www.bank.example\n", "www.bank.example", false, false, ""},
    {"1.2.3.4 a.example www.bank.example\n", "www.bank.example", false, true, "other names on the line"},
    {"1.2.3.4 www.bank.example a.example\n", "www.bank.example", false, true, "other names on the line"},
    // (Followed by an empty line, as the Part's added line feed makes a last line, it matches.)
    {"1.2.3.4 www.bank.example #x\n# end\n", "www.bank.example", false, true, "comment not ending in white space"},
    {"1.2.3.4 www.bank.example #x\n", "www.bank.example", true, true, ""},
    {"::1 www.bank.example\n", "www.bank.example", false, true, "address not digits and dots"},
    {"1.2.3.4 www.bank.example.\n", "www.bank.example", false, true, "trailing dot"},
    {"\nwww.bank.example\n", "www.bank.example", true, false, "bare name"},
    {"1.2.3.4\nwww.bank.example\n", "www.bank.example", true, false, "bare name"},
    {"1.2.3.4www.bank.example\n", "www.bank.example", true, false, "glued name"},
    {"1.2.3.4 3bank.example\n", "bank.example", true, false, "glued name"},
    {"127.0.0.1 www.bank.example\0junk\n"s, "www.bank.example", false, true, "a NUL byte on the line"},
    {"127.0.0.1\0www.bank.example\n"s, "www.bank.example", false, true, "a NUL byte on the line"},
};

TEST(HostsPatternDifferential, TableOfLines) {
    for (const LineCase& c : line_cases) {
        EXPECT_EQ(part_check_maps(c.file, c.host), c.pattern) << c.file;
        EXPECT_EQ(hosts_text_maps(c.file, c.host), c.scanner) << c.file;
        Tally tally;
        compare(c.file, c.host, tally);
        if (*c.why) {
            EXPECT_EQ(tally.classes.count(c.why), 1u) << c.file;
        } else {
            EXPECT_EQ(tally.agreed, 1) << c.file;
        }
    }
    // Two consecutive mapping lines: the Part's fix reports success and leaves the second.
    const std::string two = "127.0.0.1 www.bank.example\n127.0.0.1 www.bank.example\n";
    EXPECT_EQ(part_fix(two, "www.bank.example"), "127.0.0.1 www.bank.example\n");
    Tally tally;
    compare(two, "www.bank.example", tally);
    EXPECT_EQ(tally.classes["second of consecutive lines"], 1);
}

TEST(HostsPatternDifferential, GeneratedCorpus) {
    const std::vector<std::string> hosts = {"bank.example", "www.bank.example", "a.b"};
    const std::vector<std::string> addresses = {"127.0.0.1", "0.0.0.0", "1.2.3.4", "::1", "fe80::1%lo0", "999", "."};
    const std::vector<std::string> blanks = {" ", "\t", "  ", " \t", "\v", "\r", "\0"s, " \0x"s};
    const std::vector<std::string> comments = {"", "", "#x", "# x ", "#", " #c", "#c\t", "#  ", "# \r"};
    std::mt19937 random(20240611);
    auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };

    Tally tally;
    for (int round = 0; round < 10000; ++round) {
        const std::string host = pick(hosts);
        std::string upper = host;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const std::vector<std::string> names = {host,          host,        upper,       host + ".",
                                                "www." + host, "3" + host,  "a.example", "x" + host,
                                                host + "x",    host + "..", "."};
        std::string file;
        const int lines = 1 + static_cast<int>(random() % 6);
        for (int l = 0; l < lines; ++l) {
            std::string line;
            switch (random() % 8) {
            case 0:
                break;  // empty
            case 1:
                line = pick(blanks);
                break;
            case 2:
                line = (random() % 2 ? "" : " ") + pick(names);  // a bare name
                break;
            case 3:
                line = pick(addresses) + pick(names);  // glued
                break;
            default: {
                line = (random() % 3 ? "" : pick(blanks)) + pick(addresses);
                const int count = 1 + static_cast<int>(random() % 3);
                for (int n = 0; n < count; ++n) line += pick(blanks) + pick(names);
                if (random() % 3 == 0) line += pick(blanks);
                line += pick(comments);
            }
            }
            file += line;
            if (l + 1 < lines || random() % 2) file += random() % 3 ? "\n" : "\r\n";
        }
        compare(file, host, tally);
        if (testing::Test::HasFatalFailure()) return;
    }
    std::cout << tally.texts << " texts, " << tally.agreed << " alike; differences by class:\n";
    for (const auto& [name, count] : tally.classes) std::cout << "  " << name << ": " << count << "\n";
    // The corpus reaches every class.
    for (const char* name :
         {"bare name", "glued name", "other names on the line", "comment not ending in white space",
          "address not digits and dots", "trailing dot", "second of consecutive lines", "a NUL byte on the line"})
        EXPECT_GT(tally.classes[name], 0) << name;
}

}  // namespace
