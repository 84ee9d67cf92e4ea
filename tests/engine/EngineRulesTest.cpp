// The checkers' rules that need no Windows call: version demands, file
// conformance over a fake file, digests, and the registry entry rules.
#include "External/include/openssl/OpenSSLHelper.h"
#include "engine/CheckResult.h"
#include "engine/Digest.h"
#include "engine/FileConformance.h"
#include "engine/RegistryRules.h"
#include "engine/VersionDemand.h"

#include <gtest/gtest.h>

#include <map>

using namespace Selvarine::Assistant;

namespace {

std::uint32_t high(int a, int b) { return (static_cast<std::uint32_t>(a) << 16) | static_cast<std::uint32_t>(b); }

TEST(VersionDemands, RelationsAndPartsAreReadAsWritten) {
    struct Case {
        const char* text;
        VersionRelation relation;
        std::uint16_t parts[4];
    };
    const Case cases[] = {
        {"6.0.1", VersionRelation::equal, {6, 0, 1, 0}},
        {">=6.0", VersionRelation::at_least, {6, 0, 0, 0}},
        {">6", VersionRelation::greater, {6, 0, 0, 0}},
        {"<=1.2.3.4", VersionRelation::at_most, {1, 2, 3, 4}},
        {"<7.5", VersionRelation::less, {7, 5, 0, 0}},
        {"=2.1", VersionRelation::equal, {2, 1, 0, 0}},
        {"~3.1", VersionRelation::equal, {3, 1, 0, 0}},                       // any other character: equal
        {">= v 6.1", VersionRelation::at_least, {6, 1, 0, 0}},                // skipped to the first digit
        {"1.2.3.4.5", VersionRelation::equal, {1, 2, 3, 4}},                  // four parts at most
        {"65537.70000", VersionRelation::equal, {1, 4464, 0, 0}},             // each cut to 16 bits
        {"99999999999999999999", VersionRelation::equal, {0xFFFF, 0, 0, 0}},  // 10^20 - 1 mod 2^16
        {"6.x.1", VersionRelation::equal, {6, 0, 0, 0}},                      // stops at another character
        {"", VersionRelation::equal, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const VersionDemand demand = parse_version_demand(c.text);
        EXPECT_EQ(demand.relation, c.relation) << c.text;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(demand.parts[i], c.parts[i]) << c.text << " part " << i;
    }
}

TEST(VersionDemands, FileVersionsAgainstDemands) {
    struct Case {
        const char* demand;
        int file[4];
        bool satisfied;
    };
    // A version is compared as two words, the high one first. For ">=1.2.40000.1" both high words
    // are 0x00010002, so the low words decide: 0x9C400000 is below 0x9C400001, while 40001 in the
    // third part is above it. 40000 sets the top bit of a word, so a signed comparison would take
    // it for a negative number and turn the two rows with 40000 in front round.
    const Case cases[] = {
        {">=6.0", {6, 0, 0, 0}, true},
        {">=6.0", {7, 1, 0, 0}, true},
        {">=6.0", {5, 9, 0, 0}, false},
        {"6.0.1", {6, 0, 1, 0}, true},
        {"6.0.1", {6, 0, 1, 1}, false},
        {"6.0.1", {6, 0, 0, 0}, false},
        {">6.0.1", {6, 0, 1, 0}, false},
        {">6.0.1", {6, 0, 1, 1}, true},
        {"<7", {6, 65535, 65535, 65535}, true},
        {"<7", {7, 0, 0, 0}, false},
        {"<=7", {7, 0, 0, 0}, true},
        {"<=7", {7, 0, 0, 1}, false},
        // Unsigned words: a high part of 40000 is greater than 2.
        {">=2", {40000, 0, 0, 0}, true},
        {"<2", {40000, 0, 0, 0}, false},
        // The low word decides when the high words agree.
        {">=1.2.40000.1", {1, 2, 40000, 0}, false},
        {">=1.2.40000.1", {1, 2, 40001, 0}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            version_satisfies(high(c.file[0], c.file[1]), high(c.file[2], c.file[3]), parse_version_demand(c.demand)),
            c.satisfied)
            << c.demand << " against " << c.file[0] << "." << c.file[1] << "." << c.file[2] << "." << c.file[3];
    }
}

class FakeFile : public FileProbe {
public:
    bool exists() override { return present; }
    bool read_file_version(std::uint32_t& h, std::uint32_t& l) override {
        // Counted before the outcome is known, so a failed attempt to read the version shows up as
        // well. On failure the two output words are left untouched.
        ++version_reads;
        if (!has_version) return false;
        h = version_high;
        l = version_low;
        return true;
    }
    std::string digest_hex(int algorithm) override {
        // An algorithm without an entry gives an empty text, the same as a file that can't be
        // read.
        digests_asked.push_back(algorithm);
        auto found = digests.find(algorithm);
        return found == digests.end() ? std::string() : found->second;
    }
    bool present = true, has_version = true;
    std::uint32_t version_high = high(6, 0), version_low = high(1, 0);
    std::map<int, std::string> digests = {
        {digest_md5, "900150983cd24fb0d6963f7d28e17f72"},
        {digest_sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {digest_sm3, "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"}};
    int version_reads = 0;
    std::vector<int> digests_asked;
};

TEST(FileConformance, ExistenceVersionAndDigests) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> attributes;
        bool present, has_version;
        std::int32_t result;
    };
    const Case cases[] = {
        {"no file", {{"version", "6.0.1"}}, false, true, CHECK_FAILED},
        {"no file, no demands", {}, false, true, CHECK_FAILED},
        {"no demands", {}, true, false, CHECK_OK},
        {"version without a version resource", {{"version", "1"}}, true, false, CHECK_OUTDATED},
        {"exact version", {{"version", "6.0.1"}}, true, true, CHECK_OK},
        {"other version", {{"version", "6.0.2"}}, true, true, CHECK_OUTDATED},
        {"at least", {{"version", ">=5.9"}}, true, true, CHECK_OK},
        {"md5 in upper case", {{"md5", "900150983CD24FB0D6963F7D28E17F72"}}, true, false, CHECK_OK},
        {"md5 differs", {{"md5", "00000000000000000000000000000000"}}, true, false, CHECK_OUTDATED},
        {"sha1", {{"sha1", "A9993E364706816ABA3E25717850C26C9CD0D89D"}}, true, false, CHECK_OK},
        {"sha1 differs", {{"sha1", "a9993e364706816aba3e25717850c26c9cd0d89e"}}, true, false, CHECK_OUTDATED},
        {"sm3", {{"sm3", "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0"}}, true, false, CHECK_OK},
        {"sm3 differs",
         {{"sm3", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e1"}},
         true,
         false,
         CHECK_OUTDATED},
        {"all of them",
         {{"version", ">6"},
          {"md5", "900150983cd24fb0d6963f7d28e17f72"},
          {"sha1", "a9993e364706816aba3e25717850c26c9cd0d89d"},
          {"sm3", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"}},
         true,
         true,
         CHECK_OK},
    };
    for (const Case& c : cases) {
        ConfigEntry entry;
        for (const auto& [name, value] : c.attributes) entry.attributes.set(name, value);
        // A new file for each case, so changes to its fields do not reach the next one.
        FakeFile file;
        file.present = c.present;
        file.has_version = c.has_version;
        EXPECT_EQ(check_file_conformance(entry, file), c.result) << c.name;
    }
    {  // An unreadable file has no digest: a demanded one differs.
        ConfigEntry entry;
        entry.attributes.set("md5", "900150983cd24fb0d6963f7d28e17f72");
        FakeFile file;
        // digest_hex() now returns an empty text, which must count as a difference and not as
        // "nothing to compare".
        file.digests.clear();
        EXPECT_EQ(check_file_conformance(entry, file), CHECK_OUTDATED);
    }
    {  // Without a `version` the version resource is not read; only demanded digests are computed.
        ConfigEntry entry;
        entry.attributes.set("sha1", "a9993e364706816aba3e25717850c26c9cd0d89d");
        FakeFile file;
        EXPECT_EQ(check_file_conformance(entry, file), CHECK_OK);
        EXPECT_EQ(file.version_reads, 0);
        // The file could give three digests, but only the one the entry names is asked for, and
        // only once.
        EXPECT_EQ(file.digests_asked, std::vector<int>{digest_sha1});
    }
}

TEST(Digests, StandardVectorsOfEveryAlgorithm) {
    // Has to come before the first digest. It is an assertion because without the algorithms every
    // vector below would fail for this one reason.
    ASSERT_TRUE(Selvarine::Crypto::register_crypto_algorithms());
    // The 64-byte vector of the SM3 standard: "abcd" sixteen times.
    std::string abcd16;
    // 64 bytes fill exactly one SM3 block, so the padding has to go into a second one.
    for (int i = 0; i < 16; ++i) abcd16 += "abcd";
    struct Case {
        int algorithm;
        std::string bytes, hex;
    };
    const Case cases[] = {
        {digest_md4, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {digest_md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {digest_md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {digest_sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {digest_sm3, "abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
        {digest_sm3, abcd16, "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
        {digest_sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {5, "abc", ""},
        {-1, "abc", ""},
    };
    // The last two cases use numbers that name no algorithm, and the answer is an empty text, not
    // an exception.
    for (const Case& c : cases) EXPECT_EQ(digest_hex(c.bytes, c.algorithm), c.hex) << c.algorithm;

    // In pieces, the same as at once.
    Selvarine::Crypto::DigestStream stream("SM3");
    // Pieces of 4 bytes, the same 64 bytes as abcd16, so the result must equal the one in the
    // table.
    for (int i = 0; i < 16; ++i) stream.update("abcd", 4);
    EXPECT_EQ(stream.final_hex(), "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732");
    // The digest can be taken once; a second request gives an empty text and not the old value.
    EXPECT_EQ(stream.final_hex(), "");  // ended
    // An unknown name can still be constructed and asked. It is ok() that reports the failure, and
    // the result stays empty.
    Selvarine::Crypto::DigestStream unknown("NO-SUCH-DIGEST");
    EXPECT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.final_hex(), "");
}

TEST(RegistryRules, RootNamesAndKeyPaths) {
    // Short and long names match in any mix of case. A name that is not known, or none at all,
    // means the current user, so a misspelt root is not reported as an error.
    const std::pair<const char*, RegistryRoot> roots[] = {
        {"HKLM", RegistryRoot::local_machine},
        {"hklm", RegistryRoot::local_machine},
        {"HKEY_LOCAL_MACHINE", RegistryRoot::local_machine},
        {"hkey_local_machine", RegistryRoot::local_machine},
        {"HKCU", RegistryRoot::current_user},
        {"HKEY_CURRENT_USER", RegistryRoot::current_user},
        {"HKCR", RegistryRoot::classes_root},
        {"Hkey_Classes_Root", RegistryRoot::classes_root},
        {"HKU", RegistryRoot::current_user},
        {"", RegistryRoot::current_user},
    };
    for (const auto& [name, root] : roots) EXPECT_EQ(registry_root_of(name), root) << name;

    // The same object is used for each split, so a successful one must overwrite both fields.
    RegistryKeyPath path;
    ASSERT_TRUE(split_registry_key_path("hklm\\Software\\Selvarine\\A", path));
    EXPECT_EQ(path.root, RegistryRoot::local_machine);
    EXPECT_EQ(path.subkey, "Software\\Selvarine\\A");
    // A backslash with nothing after it is a valid path to the root itself. The subkey must come
    // back empty and not keep the one from the split before.
    ASSERT_TRUE(split_registry_key_path("HKCR\\", path));
    EXPECT_EQ(path.root, RegistryRoot::classes_root);
    EXPECT_EQ(path.subkey, "");
    // Without a backslash there is no path, even if the root name is known.
    EXPECT_FALSE(split_registry_key_path("HKLM", path));
    EXPECT_FALSE(split_registry_key_path("", path));
}

TEST(RegistryRules, DecimalAttributesAsAtoiReadsThem) {
    // Leading blanks and one sign are skipped, then digits are read up to the first other
    // character, so "0x10" is 0 and "12 34" is 12. A number that does not fit is held at the
    // nearest 32-bit limit and does not wrap: "2147483648" gives 2147483647.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"4", 4},
        {"  \t-12abc", -12},
        {"+7", 7},
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {"-1", -1},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"99999999999999999999", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-99999999999999999999", -2147483647 - 1},
        {"0x10", 0},
        {"12 34", 12},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parse_decimal_attribute(text), value) << text;
}

TEST(RegistryRules, HexadecimalValues) {
    // The expected bytes carry an explicit length because a std::string made from "\0" alone would
    // be empty, and the "00" case could then not tell one zero byte from none. Pairs before a bad
    // one are kept: "01zz02" gives the byte 1, and the 02 is not read.
    const std::pair<const char*, std::string> cases[] = {
        {"0aFf", std::string("\x0a\xff", 2)},
        {"0aF", std::string("\x0a", 1)},     // a single character left over is ignored
        {"01zz02", std::string("\x01", 1)},  // stops at the first pair holding another character
        {"0z01", std::string()},
        {"", std::string()},
        {"00", std::string("\0", 1)},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(decode_hex_value(text), bytes) << text;
}

TEST(RegistryRules, TypesMasksAndControlIds) {
    EXPECT_EQ(registry_value_kind("reg_dword"), RegistryValueKind::dword);
    EXPECT_EQ(registry_value_kind("reg_sz"), RegistryValueKind::string);
    EXPECT_EQ(registry_value_kind("reg_binary"), RegistryValueKind::binary);
    // The names match in lower case only, and whatever is not one of the three means any type.
    for (const char* other : {"", "REG_DWORD", "reg_expand_sz", "dword"})
        EXPECT_EQ(registry_value_kind(other), RegistryValueKind::any) << other;

    // Mask 4, value 4: conforms whatever the other bits hold; the repair keeps them.
    EXPECT_TRUE(dword_conforms(0xF4, 4, 4));
    EXPECT_FALSE(dword_conforms(0xF0, 4, 4));
    // The masked bits come from the wanted value and the others from the current one: 0xF0 without
    // bit 4 is 0xF0, and with the wanted 4 it is 0xF4.
    EXPECT_EQ(dword_repaired(0xF0, 4, 4), 0xF4u);
    // Wanted 0 under mask 4 clears just that bit: 0xFFFFFFFF - 4 = 0xFFFFFFFB.
    EXPECT_EQ(dword_repaired(0xFFFFFFFF, 0, 4), 0xFFFFFFFBu);
    // A full mask keeps nothing of the old value.
    EXPECT_EQ(dword_repaired(0x12345678, 0xCAFE, 0xFFFFFFFF), 0xCAFEu);
    EXPECT_TRUE(dword_conforms(1, 2, 0));  // mask 0: nothing matters

    // Upper and lower case hex digits may be mixed.
    EXPECT_TRUE(is_registry_clsid("{6BF52A52-394A-11d3-B153-00C04F79FAA6}"));
    // Each text breaks one part of the form: nothing at all, no digits, no braces, text after the
    // closing brace, a G among the hex digits, an underscore for a hyphen, no closing brace. The
    // whole text has to match, so an accepted id can't carry a further piece of a key path behind
    // it.
    for (const char* not_clsid :
         {"", "{}", "6BF52A52-394A-11d3-B153-00C04F79FAA6", "{6BF52A52-394A-11d3-B153-00C04F79FAA6}\\..",
          "{6BF52A52-394A-11d3-B153-00C04F79FAAG}", "{6BF52A52_394A-11d3-B153-00C04F79FAA6}",
          "{6BF52A52-394A-11d3-B153-00C04F79FAA6"})
        EXPECT_FALSE(is_registry_clsid(not_clsid)) << not_clsid;
}

}  // namespace
