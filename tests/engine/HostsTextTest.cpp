// The hosts-file rules of the "host" check: which texts map a host name and
// what the repair leaves, as one table; every documented edge case that
// still holds, and each fault class of the Part's search pattern, detected
// and repaired.
#include "engine/HostsText.h"

#include <gtest/gtest.h>

#include <string>

using namespace Selvarine::Assistant;
using namespace std::string_literals;

namespace {

// Runs hosts texts through HostsText and the free functions hosts_text_maps, hosts_line_maps and
// normalized_host_name, and compares the results with expected values. Each table row goes through
// one sequence: load, check, fix, check again, fix a second time, then load the written bytes into
// a new object. Because a fix changes the loaded text, the first check must come before it. The
// later tests cover what a table of whole files shows poorly: the rule for a single line, an
// object with nothing loaded, and a list of 20000 names.
struct HostsCase {
    const char* name;
    std::string file;   // the hosts file as loaded
    // A std::string and not a C string, since one row builds its name at run time: 5000 letters,
    // far longer than the line it is looked up in.
    std::string host;   // the entry's text
    // Also decides what the fix must report: remove has to return more than zero exactly when this
    // is true.
    bool mapped;        // the check fails
    // Compared byte for byte, line ends included. In the row with mixed line ends a single CR LF
    // in the input makes the remaining LF lines come out as CR LF too.
    std::string fixed;  // the file as written after one fix run
};

const HostsCase hosts_cases[] = {
    // The documented edge cases that hold.
    {"loopback mapping", "127.0.0.1 www.bank.example\n", "www.bank.example", true, ""},
    {"loopback mapping, the name in capitals", "127.0.0.1 WWW.BANK.EXAMPLE\n", "www.bank.example", true, ""},
    {"the entry's name in capitals", "127.0.0.1 www.bank.example\n", "WWW.Bank.Example", true, ""},
    {"a suffix of a longer name", "127.0.0.1 evilwww.bank.example\n", "www.bank.example", false,
     "127.0.0.1 evilwww.bank.example\n"},
    {"a longer name that ends in the host's", "1.2.3.4 login.www.bank.example\n", "www.bank.example", false,
     "1.2.3.4 login.www.bank.example\n"},
    {"a commented line", "# 127.0.0.1 www.bank.example\n", "www.bank.example", false, "# 127.0.0.1 www.bank.example\n"},
    {"a line commented after its address", "127.0.0.1 # www.bank.example\n", "www.bank.example", false,
     "127.0.0.1 # www.bank.example\n"},
    {"a comment ending in white space", "127.0.0.1 www.bank.example # moved \n", "www.bank.example", true, ""},
    {"CR LF kept", "# hosts\r\n127.0.0.1 www.bank.example\r\n::1 localhost\r\n", "www.bank.example", true,
     "# hosts\r\n::1 localhost\r\n"},
    {"mixed line ends written as CR LF", "# hosts\n127.0.0.1 www.bank.example\r\n::1 localhost\n", "www.bank.example",
     true, "# hosts\r\n::1 localhost\r\n"},
    {"LF kept", "# hosts\n127.0.0.1 www.bank.example\n::1 localhost\n", "www.bank.example", true,
     "# hosts\n::1 localhost\n"},
    {"no final line end: none added", "# hosts\n127.0.0.1 localhost", "www.bank.example", false,
     "# hosts\n127.0.0.1 localhost"},
    {"no final line end, the last line removed", "# hosts\n127.0.0.1 www.bank.example", "www.bank.example", true,
     "# hosts"},
    {"no final line end, CR LF, the last line removed", "# hosts\r\n127.0.0.1 www.bank.example", "www.bank.example",
     true, "# hosts"},
    {"an empty file stays empty", "", "www.bank.example", false, ""},
    {"a file of one mapping becomes empty", "127.0.0.1 www.bank.example", "www.bank.example", true, ""},
    {"\"a.b\": the dot matches only a dot", "1.2.3.4 axb\n", "a.b", false, "1.2.3.4 axb\n"},
    {"\"a.b\" itself", "1.2.3.4 a.b\n", "a.b", true, ""},

    // The fault classes of the Part's pattern: each is a mapping, found and removed.
    {"other names on the line, the host last", "1.2.3.4 a.example www.bank.example\n", "www.bank.example", true,
     "1.2.3.4 a.example\n"},
    {"other names on the line, the host first", "1.2.3.4 www.bank.example a.example\n", "www.bank.example", true,
     "1.2.3.4 a.example\n"},
    {"other names on the line, the host between", "1.2.3.4\ta.example\twww.bank.example\tb.example # c\n",
     "www.bank.example", true, "1.2.3.4\ta.example\tb.example # c\n"},
    {"a comment not ending in white space", "1.2.3.4 www.bank.example #x\n", "www.bank.example", true, ""},
    {"a comment glued to the name", "1.2.3.4 www.bank.example#x\n", "www.bank.example", true, ""},
    {"a bare comment sign", "1.2.3.4 www.bank.example #\n", "www.bank.example", true, ""},
    {"an IPv6 address", "::1 www.bank.example\n", "www.bank.example", true, ""},
    {"an IPv6 address with a zone", "fe80::1%lo0 www.bank.example\n", "www.bank.example", true, ""},
    {"two consecutive mapping lines: one fix removes both",
     "127.0.0.1 www.bank.example\n127.0.0.1 www.bank.example\n::1 localhost\n", "www.bank.example", true,
     "::1 localhost\n"},
    {"the name twice on one line", "1.2.3.4 www.bank.example WWW.bank.example x\n", "www.bank.example", true,
     "1.2.3.4 x\n"},

    // The changed meaning: one trailing dot is the same name.
    {"the mapped name with a trailing dot", "1.2.3.4 www.bank.example.\n", "www.bank.example", true, ""},
    {"the entry's name with a trailing dot", "1.2.3.4 www.bank.example\n", "www.bank.example.", true, ""},
    {"two trailing dots are another name", "1.2.3.4 www.bank.example..\n", "www.bank.example", false,
     "1.2.3.4 www.bank.example..\n"},

    // The Part's false positives are not mappings.
    {"a bare name after an empty line", "\nwww.bank.example\n", "www.bank.example", false, "\nwww.bank.example\n"},
    {"a bare name after a line of digits", "1.2.3.4\nwww.bank.example\n", "www.bank.example", false,
     "1.2.3.4\nwww.bank.example\n"},
    {"a name glued to its address", "1.2.3.4www.bank.example\n", "www.bank.example", false,
     "1.2.3.4www.bank.example\n"},
    {"\"3bank.example\" after an address", "1.2.3.4 3bank.example\n", "bank.example", false, "1.2.3.4 3bank.example\n"},

    // Configuration text is never a pattern.
    {"a name with pattern characters", "1.2.3.4 bank(1)+.example\n", "bank(1)+.example", true, ""},
    {"pattern characters match only themselves", "1.2.3.4 bankk.example\n", "bank+.example", false,
     "1.2.3.4 bankk.example\n"},
    {"an empty entry maps nothing", "1.2.3.4 www.bank.example\n", "", false, "1.2.3.4 www.bank.example\n"},
    {"a dot alone maps nothing", "1.2.3.4 .\n", ".", false, "1.2.3.4 .\n"},
    {"an entry with a blank maps nothing", "1.2.3.4 a b\n", "a b", false, "1.2.3.4 a b\n"},

    // White space.
    {"tabs and several blanks", "  127.0.0.1 \t  www.bank.example  \t\n", "www.bank.example", true, ""},
    {"a lone CR ending the last line", "# x\n1.2.3.4 www.bank.example\r", "www.bank.example", true, "# x"},
    {"every other line byte for byte",
     "# c\n\n\n   \n0.0.0.0 ads.example   # ad\n1.2.3.4 www.bank.example\n\t0.0.0.0 b.example\n", "www.bank.example",
     true, "# c\n\n\n   \n0.0.0.0 ads.example   # ad\n\t0.0.0.0 b.example\n"},
    {"bytes below '$' inside a long name",
     "1.2.3.4 www!\"bank\x01"
     "long.example.cn\tx\n",
     "WWW!\"bank\x01"
     "long.example.cn",
     true, "1.2.3.4\tx\n"},
    {"a name longer than any line", "1.2.3.4 a\n", std::string(5000, 'a'), false, "1.2.3.4 a\n"},

    // A NUL byte ends a name: a reader that takes the line as text stops
    // there and sees the mapping. It separates as a blank does, so the bytes
    // after it are the line's other names, kept by the repair.
    {"a NUL after the name", "127.0.0.1 www.bank.example\0junk\n"s, "www.bank.example", true, "127.0.0.1\0junk\n"s},
    {"a NUL after the name, CR LF, other lines kept",
     "127.0.0.1 localhost\r\n127.0.0.1 WWW.bank.example.\0junk # x\r\n::1 localhost\r\n"s, "www.bank.example", true,
     "127.0.0.1 localhost\r\n127.0.0.1\0junk # x\r\n::1 localhost\r\n"s},
    {"a NUL after the name, another name before it", "1.2.3.4 a.example www.bank.example\0\0junk\n"s,
     "www.bank.example", true, "1.2.3.4 a.example\0\0junk\n"s},
    {"a NUL ending the line after the name", "1.2.3.4 www.bank.example\0\n# end\n"s, "www.bank.example", true,
     "# end\n"},
    {"a NUL between the address and the name", "1.2.3.4\0www.bank.example\n"s, "www.bank.example", true, ""},
    {"a NUL after a longer name", "1.2.3.4 www.bank.example.cn\0\n"s, "www.bank.example", false,
     "1.2.3.4 www.bank.example.cn\0\n"s},
    {"an entry with a NUL maps nothing", "1.2.3.4 www.bank.example\0junk\n"s, "www.bank.example\0junk"s, false,
     "1.2.3.4 www.bank.example\0junk\n"s},
};

// The expectations do not stop the test, so one run reports each failing row, and the row's name
// in the message is what tells them apart.
TEST(HostsText, CheckAndFixOverTheTable) {
    for (const HostsCase& c : hosts_cases) {
        HostsText text;
        text.load(c.file);
        EXPECT_EQ(text.maps(c.host), c.mapped) << c.name;
        // Asks the free function about the same bytes without the loaded object, so the two ways
        // of checking cannot drift apart.
        EXPECT_EQ(hosts_text_maps(c.file, c.host), c.mapped) << c.name << " (exact pass)";
        // The count is compared with zero alone, because some rows hold two mapping lines or the
        // name twice on one line, and the table does not say which count those give.
        const std::size_t removed = text.remove(c.host);
        EXPECT_EQ(removed > 0, c.mapped) << c.name;
        EXPECT_EQ(text.file_bytes(), c.fixed) << c.name;
        // One fix leaves no mapping; a second changes nothing.
        EXPECT_FALSE(text.maps(c.host)) << c.name << " (after the fix)";
        // The second fix is compared with this copy and not with the row's expected text, so a
        // wrong first fix is not reported again as a fault of the second.
        const std::string once = text.file_bytes();
        EXPECT_EQ(text.remove(c.host), 0u) << c.name;
        EXPECT_EQ(text.file_bytes(), once) << c.name << " (second fix)";
        // What is written reads back as written.
        HostsText reread;
        // The new object knows only the written bytes. A mapping that the first object no longer
        // counts but still writes out would show up here.
        reread.load(text.file_bytes());
        EXPECT_FALSE(reread.maps(c.host)) << c.name << " (read back)";
    }
}

TEST(HostsText, LineRule) {
    EXPECT_TRUE(hosts_line_maps("127.0.0.1 h", "h"));
    EXPECT_FALSE(hosts_line_maps("h", "h"));            // one field: no mapping
    EXPECT_FALSE(hosts_line_maps("h 127.0.0.1", "h"));  // the first field is the address
    EXPECT_TRUE(hosts_line_maps("h h", "h"));
    EXPECT_FALSE(hosts_line_maps("1.2.3.4 h", ""));
    EXPECT_EQ(normalized_host_name("WWW.Bank.Example."), "www.bank.example");
    EXPECT_EQ(normalized_host_name("a.."), "a.");
    EXPECT_EQ(normalized_host_name("a\tb"), "");
    EXPECT_EQ(normalized_host_name("a\0b"s), "");
    EXPECT_TRUE(hosts_line_maps("1.2.3.4 h\0x"s, "h"));
    EXPECT_EQ(normalized_host_name("\xC3\x84.example"), "\xC3\x84.example");  // only ASCII letters fold
}

TEST(HostsText, FixWithoutALoadChangesNothing) {
    HostsText text;
    EXPECT_FALSE(text.loaded());
    EXPECT_FALSE(text.maps("www.bank.example"));
    EXPECT_EQ(text.remove("www.bank.example"), 0u);
    // Loads a text that does map the host, so that clear has something to drop.
    text.load("1.2.3.4 www.bank.example\n");
    text.clear();
    EXPECT_FALSE(text.loaded());
    // Shows that the text itself is gone, which loaded() alone would not prove.
    EXPECT_EQ(text.text(), "");
}

TEST(HostsText, ManyNamesOneLoad) {
    // A large list: every name mapped is found, the others are not, whatever the filter says.
    std::string file = "# list\n";
    for (int i = 0; i < 20000; ++i) file += "0.0.0.0 ads" + std::to_string(i) + ".example\n";
    HostsText text;
    text.load(file);
    // Takes 21 samples, from 0 to 19940. Each is asked for in capitals and with a trailing dot, so
    // the name has to be normalized before it is looked up in any filter.
    for (int i = 0; i < 20000; i += 997) EXPECT_TRUE(text.maps("ADS" + std::to_string(i) + ".example.")) << i;
    // These 1000 names differ from listed ones in their digits alone, so a chance hit in the
    // filter must still be refused by an exact comparison.
    for (int i = 20000; i < 21000; ++i) EXPECT_FALSE(text.maps("ads" + std::to_string(i) + ".example")) << i;
    // Exactly one line may go, although "ads50.example" and many others begin with the same
    // letters and digit.
    EXPECT_EQ(text.remove("ads5.example"), 1u);
    EXPECT_FALSE(text.maps("ads5.example"));
    // The neighbouring line must still be found, so the lookup has to stay right for the rest of
    // the list after a removal.
    EXPECT_TRUE(text.maps("ads6.example"));
}

}  // namespace
