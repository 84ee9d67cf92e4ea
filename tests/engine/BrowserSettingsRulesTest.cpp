// The browser-settings rules: levels and templates, the decision for one zone,
// and the Compatibility View list as bytes, well-formed and hostile.
#include "engine/BrowserSettingsRules.h"

#include <gtest/gtest.h>

#include <string>

using namespace Selvarine::Assistant;

namespace {

std::string u32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}
std::string u16(std::uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

std::string header(std::uint32_t count, std::uint32_t size_field, std::uint32_t second_count) {
    return u32(8001) + u32(0xBAAD0853) + u32(count) + u32(size_field) + u32(1) + u32(second_count);
}
// One entry as the list stores it, with the length field given separately so
// that a test can make it lie.
std::string entry(const std::u16string& domain, std::uint16_t claimed_units) {
    std::string e = u32(12) + u32(0) + u32(0x01CE1A48) + u32(1) + u16(claimed_units);
    for (char16_t c : domain) e += u16(static_cast<std::uint16_t>(c));
    return e;
}
std::string entry(const std::u16string& domain) { return entry(domain, static_cast<std::uint16_t>(domain.size())); }

TEST(ZoneLevels, LevelsAndTemplatesBothWays) {
    const std::pair<std::int32_t, std::uint32_t> table[] = {{0, 0},       {1, 0x10000}, {2, 0x10500},
                                                            {3, 0x11000}, {4, 0x11500}, {5, 0x12000}};
    for (const auto& [level, value] : table) {
        EXPECT_EQ(template_of_level(level), value);
        EXPECT_EQ(level_of_template(value), level);
    }
    for (std::int32_t level : {-1, 6, 100}) EXPECT_EQ(template_of_level(level), std::nullopt);
    for (std::uint32_t value : {1u, 0x10001u, 0x11501u, 0x13000u}) EXPECT_EQ(level_of_template(value), std::nullopt);
    for (const auto& [zone, number] : std::initializer_list<std::pair<std::int32_t, std::uint32_t>>{
             {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 3}, {-1, 3}, {1000, 3}})
        EXPECT_EQ(zone_number(zone), number);
}

TEST(ZoneLevels, DecisionForOneZone) {
    struct Case {
        std::uint32_t current, recommended;
        bool conforms;
        std::int32_t reset_to;
    };
    const Case cases[] = {
        {0x11500, 0x11500, true, 0},   // at its recommended level
        {0, 0x11500, false, 4},        // customised Internet zone
        {0x12000, 0x11000, false, 3},  // higher than recommended is still different
        {0x10700, 0x11500, false, 4},  // current template outside the table: reset
        {0x11500, 0x10700, true, 0},   // recommended outside the table: no target, left alone
        {0x10700, 0x10700, true, 0},
    };
    for (const Case& c : cases) {
        const ZoneLevelDecision d = decide_zone_level(c.current, c.recommended);
        EXPECT_EQ(d.conforms, c.conforms) << std::hex << c.current << " " << c.recommended;
        if (!c.conforms) EXPECT_EQ(d.reset_to, c.reset_to);
    }
}

TEST(CompatibilityList, ANewListIsTheHeaderAndOneEntry) {
    const std::u16string domain = u"ebank.chenglanbank.example";
    const std::string expected = header(1, 30 + 2 * static_cast<std::uint32_t>(domain.size()), 1) + entry(domain);
    // Missing, empty and unreadable values all start a new list.
    for (const std::string& before : {std::string(), std::string(23, 'x'), header(5, 12, 5)}) {
        const auto after = append_to_compatibility_list(before, domain);
        ASSERT_TRUE(after);
        EXPECT_EQ(*after, expected);
        EXPECT_EQ(after->size(), 24 + 18 + 2 * domain.size());
    }
    const auto list = read_compatibility_list(expected);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->domains, std::vector<std::u16string>{domain});
}

TEST(CompatibilityList, AppendingKeepsTheEntriesAndRaisesTheCounts) {
    const std::string before = header(2, 12 + 26 + 22, 2) + entry(u"bank.cn") + entry(u"a.cn");
    const auto after = append_to_compatibility_list(before, u"xyz");
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, header(3, 12 + 26 + 22 + 24, 3) + entry(u"bank.cn") + entry(u"a.cn") + entry(u"xyz"));
    // Bytes after the counted entries stay after them.
    const auto with_tail = append_to_compatibility_list(header(1, 12 + 20, 1) + entry(u"q") + "TAIL", u"r");
    ASSERT_TRUE(with_tail);
    EXPECT_EQ(*with_tail, header(2, 12 + 20 + 20, 2) + entry(u"q") + entry(u"r") + "TAIL");
    EXPECT_EQ(read_compatibility_list(*with_tail)->domains, (std::vector<std::u16string>{u"q", u"r"}));
    // Nothing to add, or no room for it.
    EXPECT_EQ(append_to_compatibility_list(before, u""), std::nullopt);
    const std::string nearly_full = header(1, 0, 1) + entry(std::u16string(32000, u'a'));
    EXPECT_EQ(append_to_compatibility_list(nearly_full, std::u16string(1000, u'b')), std::nullopt);
}

TEST(CompatibilityList, PrefixesAndCase) {
    const std::string bytes = header(3, 0, 3) + entry(u"Bank.Example") + entry(u"") + entry(u"other.cn");
    const auto list = read_compatibility_list(bytes);
    ASSERT_TRUE(list);
    struct Case {
        const char16_t* domain;
        bool covered;
    };
    const Case cases[] = {
        {u"bank.example", true}, {u"BANK.EXAMPLE", true}, {u"bank.example.cn", true},   {u"www.bank.example", false},
        {u"bank.exampl", false}, {u"other.cn", true},     {u"unlisted.example", false}, {u"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compatibility_list_covers(*list, c.domain), c.covered) << std::u16string(c.domain).size();
}

TEST(CompatibilityList, HostileCountsAndLengthsAreNotAList) {
    const std::string good = entry(u"bank.cn");
    const std::string cases[] = {
        std::string(),
        std::string(23, '\0'),
        header(1, 0, 1),                                       // counted entry missing
        header(2, 0, 2) + good,                                // one entry short
        header(0xFFFFFFFF, 0, 0) + good,                       // absurd count
        header(1, 0, 1) + entry(u"bank.cn", 8),                // length one unit past the value
        header(1, 0, 1) + entry(u"bank.cn", 0xFFFF),           // length far past the value
        header(1, 0, 1) + good.substr(0, 17),                  // entry cut inside its fixed part
        header(1, 0, 1) + good + std::string(64 * 1024, 'x'),  // larger than the room
    };
    for (const std::string& bytes : cases) EXPECT_EQ(read_compatibility_list(bytes), std::nullopt) << bytes.size();
    // A zero count reads as an empty list; the size field and marks are not trusted for the walk.
    const auto empty = read_compatibility_list(u32(1) + u32(2) + u32(0) + u32(99) + u32(0) + u32(7));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->domains.empty());
}

}  // namespace
