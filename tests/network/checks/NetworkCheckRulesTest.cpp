// The network checks' rules: the IPv6 text form, the expected-address list of
// a "dns" entry, and the comparison of resolved addresses with it.
#include "network/checks/NetworkCheckRules.h"

#include <gtest/gtest.h>

using namespace Selvarine::Network;

namespace {

std::array<std::uint8_t, 16> groups(std::initializer_list<unsigned> values) {
    std::array<std::uint8_t, 16> bytes{};
    int i = 0;
    for (unsigned v : values) {
        bytes[2 * i] = static_cast<std::uint8_t>(v >> 8);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(v & 0xFF);
        ++i;
    }
    return bytes;
}

TEST(Ipv6Text, GroupsAndTheFirstLongZeroRun) {
    const std::pair<std::array<std::uint8_t, 16>, const char*> cases[] = {
        {groups({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
        {groups({0x2001, 0, 0, 0, 0, 0, 0, 1}), "2001::1"},
        {groups({0xfe80, 0, 0, 0, 0, 0, 0, 0}), "fe80::"},
        {groups({0x2001, 0xdb8, 0, 0, 1, 2, 3, 4}), "2001:db8:0:0:1:2:3:4"},
        {groups({0, 0, 0, 1, 0, 0, 0, 2}), "::1:0:0:0:2"},
        {groups({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
        {groups({1, 0, 0, 2, 0, 0, 0, 0}), "1:0:0:2::"},
        {groups({1, 2, 3, 4, 5, 0, 0, 0}), "1:2:3:4:5::"},
        {groups({1, 2, 3, 4, 5, 6, 0, 0}), "1:2:3:4:5:6:0:0"},
        {groups({0xABCD, 0x0F00, 0x00F0, 0x000F, 0xFFFF, 0x1000, 0, 0x10}), "abcd:f00:f0:f:ffff:1000:0:10"},
    };
    for (const auto& [address, text] : cases) EXPECT_EQ(ipv6_text(address), text);
}

TEST(ExpectedAddresses, SplittingAtBars) {
    using List = std::vector<std::string>;
    const std::pair<const char*, List> cases[] = {
        {"", {}},
        {"1.2.3.4", {"1.2.3.4"}},
        {"1.2.3.4|5.6.7.8", {"1.2.3.4", "5.6.7.8"}},
        {"1.2.3.4|", {"1.2.3.4"}},
        {"1.2.3.4||5.6.7.8", {"1.2.3.4", "", "5.6.7.8"}},
        {"|1.2.3.4", {"", "1.2.3.4"}},
        {"|", {""}},
        {" 1.2.3.4 | ::1", {" 1.2.3.4 ", " ::1"}},
    };
    for (const auto& [ip, list] : cases) EXPECT_EQ(split_expected_addresses(ip), list) << ip;
}

TEST(ExpectedAddresses, ResolvedAddressesMustAllBeListed) {
    using List = std::vector<std::string>;
    const List both = {"10.0.0.1", "10.0.0.2"};
    EXPECT_TRUE(addresses_conform({"10.0.0.1", "10.0.0.2"}, both));
    EXPECT_TRUE(addresses_conform({"10.0.0.2"}, both));
    EXPECT_FALSE(addresses_conform({"10.0.0.1", "10.0.0.3"}, both));
    EXPECT_FALSE(addresses_conform({}, both));
    EXPECT_FALSE(addresses_conform({"10.0.0.1", "2001::1"}, both));
    EXPECT_TRUE(addresses_conform({"10.0.0.1", "2001::1"}, {"10.0.0.1", "2001::1"}));
    EXPECT_FALSE(addresses_conform({"2001::1"}, {"2001::0001"}));  // exact text
    EXPECT_FALSE(addresses_conform({""}, {"10.0.0.1"}));
    EXPECT_TRUE(addresses_conform(
        {""}, split_expected_addresses("10.0.0.1||")));  // the empty element matches only an empty text

    const std::pair<std::uint32_t, bool> flags[] = {{0x1, false}, {0x2, true},  {0x3, true}, {0x4, true}, {0x5, true},
                                                    {0x8, false}, {0x9, false}, {0xF, true}, {0, false}};
    for (const auto& [value, proxy] : flags) EXPECT_EQ(connection_flags_name_a_proxy(value), proxy) << value;

    for (const char* name : {"localhost", "a1.example", "1.2.3.x"}) EXPECT_TRUE(looks_like_name(name));
    for (const char* literal : {"127.0.0.1", "10.0.0.1", "::1", ""}) EXPECT_FALSE(looks_like_name(literal));
}

}  // namespace
