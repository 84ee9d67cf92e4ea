// The rules of the built-in checks "firewall", "antivirus" and "winupdate",
// through the security-state seam with a fake in place of Windows.
#include "engine/SecurityState.h"

#include <gtest/gtest.h>

#include <map>

using namespace Selvarine::Assistant;

namespace {

// Tests the decisions about firewall, antivirus and automatic updates without touching Windows. A
// test fills the fake's answers, passes it to antivirus_on, firewall_on or automatic_updates_on,
// and compares the verdict. The fake also records each product query in order, which lets the
// antivirus test check which namespaces were asked as well as the result. The two functions that
// decode a product state word are tested directly, without the fake.
class FakeSecurityCenter : public SecurityStateSource {
public:
    bool query_products(const std::string& wmi_namespace, const std::string& class_name,
                        std::vector<SecurityProduct>& products) override {
        // Recorded before the lookup, so that queries which fail are listed too.
        asked.push_back(wmi_namespace + " " + class_name);
        auto found = answers.find(wmi_namespace + " " + class_name);
        // A missing key means that the namespace could not be read. That differs from a key with
        // an empty list, which succeeds with no products.
        if (found == answers.end()) return false;
        products = found->second;
        return true;
    }
    std::optional<FirewallSwitch> windows_firewall() override { return firewall; }
    std::optional<int> automatic_update_level() override { return update_level; }

    // The key has one space between its parts and must match exactly; a misspelt key makes the
    // query fail instead of reporting an error.
    std::map<std::string, std::vector<SecurityProduct>> answers;  // "namespace class" -> products
    std::optional<FirewallSwitch> firewall;
    std::optional<int> update_level;
    std::vector<std::string> asked;
};

// A product known by its state word alone; its three flags stay unknown.
SecurityProduct state(std::uint32_t word) { return SecurityProduct{word, {}, {}, {}}; }
// The reverse: no state word, just the flags, each of which may be unknown.
SecurityProduct first_generation(std::optional<bool> enabled, std::optional<bool> on_access,
                                 std::optional<bool> up_to_date) {
    return SecurityProduct{{}, enabled, on_access, up_to_date};
}

TEST(SecurityStateThroughSeam, ProductStateWordsDecode) {
    struct Case {
        std::uint32_t word;
        bool enabled, up_to_date;
    };
    // In these rows a product is on where 0x1000 is set and out of date where 0x0010 is set. The
    // 0x0100 in 0x060100 does not make it on.
    const Case cases[] = {
        {0x061100, true, true},    // on, signatures current
        {0x061110, true, false},   // on, out of date
        {0x060100, false, true},   // off
        {0x060110, false, false},  // off, out of date
        {0x041000, true, true},   {0x000000, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(product_state_enabled(c.word), c.enabled) << std::hex << c.word;
        EXPECT_EQ(product_state_up_to_date(c.word), c.up_to_date) << std::hex << c.word;
    }
}

TEST(SecurityStateThroughSeam, AntivirusNeedsAProductBothOnAndUpToDate) {
    struct Case {
        const char* name;
        std::map<std::string, std::vector<SecurityProduct>> answers;
        bool on;
        std::vector<std::string> asked;
    };
    // Must equal the text that the fake builds from namespace and class, or the answers would not
    // be found.
    const std::string second = "root\\SecurityCenter2 AntiVirusProduct";
    const std::string first = "root\\SecurityCenter AntiVirusProduct";
    // One product must meet both conditions. In the older namespace on_access decides, not
    // enabled: unknown, true, true counts as on, while true, false, true does not. A product of
    // the newer namespace without a state word is not on, even with its three flags true.
    const Case cases[] = {
        {"neither namespace", {}, false, {second, first}},
        {"on and current", {{second, {state(0x061100)}}}, true, {second}},
        {"on but out of date", {{second, {state(0x061110)}}}, false, {second}},
        {"off", {{second, {state(0x060100)}}}, false, {second}},
        {"the second of two", {{second, {state(0x060100), state(0x041000)}}}, true, {second}},
        {"no state word", {{second, {first_generation(true, true, true)}}}, false, {second}},
        // The second generation answers with no product: the first is not asked.
        {"no product", {{second, {}}, {first, {first_generation({}, true, true)}}}, false, {second}},
        {"first generation on and current", {{first, {first_generation({}, true, true)}}}, true, {second, first}},
        {"first generation out of date", {{first, {first_generation({}, true, false)}}}, false, {second, first}},
        {"first generation off", {{first, {first_generation(true, false, true)}}}, false, {second, first}},
        {"first generation unknown", {{first, {first_generation({}, {}, {})}}}, false, {second, first}},
    };
    for (const Case& c : cases) {
        FakeSecurityCenter center;
        center.answers = c.answers;
        EXPECT_EQ(antivirus_on(center), c.on) << c.name;
        // Compares the whole list, so an extra query or another order fails even when the verdict
        // is right.
        EXPECT_EQ(center.asked, c.asked) << c.name;
    }
}

TEST(SecurityStateThroughSeam, FirewallIsTheSwitchForEveryCurrentProfileOrAnEnabledProduct) {
    const std::string second = "root\\SecurityCenter2 FirewallProduct";
    const std::string first = "root\\SecurityCenter FirewallProduct";
    struct Case {
        const char* name;
        std::optional<FirewallSwitch> firewall;
        std::map<std::string, std::vector<SecurityProduct>> answers;
        bool on;
    };
    // The switch holds the current profiles as bits, then the profiles that are on. Each current
    // bit must be on: {6, 7} passes because 6 & 7 is 6, and {6, 2} fails because 6 & 2 is 2. {0,
    // 7} needs a rule of its own, since 0 & 7 equals 0 and would pass the same comparison. For an
    // older product the enabled flag decides here.
    const Case cases[] = {
        {"nothing readable", {}, {}, false},
        {"on for the current profile", FirewallSwitch{4, 4}, {}, true},
        {"on for both current profiles", FirewallSwitch{6, 7}, {}, true},
        {"off for one of two current profiles", FirewallSwitch{6, 2}, {}, false},
        {"on only for a profile not current", FirewallSwitch{4, 1}, {}, false},
        {"no current profile", FirewallSwitch{0, 7}, {}, false},
        {"off, but a product is on", FirewallSwitch{4, 0}, {{second, {state(0x021000)}}}, true},
        {"off, and the product is off", FirewallSwitch{4, 0}, {{second, {state(0x020000)}}}, false},
        {"first generation product enabled", {}, {{first, {first_generation(true, {}, {})}}}, true},
        {"first generation product disabled", {}, {{first, {first_generation(false, {}, {})}}}, false},
    };
    for (const Case& c : cases) {
        FakeSecurityCenter center;
        center.firewall = c.firewall;
        center.answers = c.answers;
        EXPECT_EQ(firewall_on(center), c.on) << c.name;
    }
}

TEST(SecurityStateThroughSeam, AutomaticUpdatesOnWhenWindowsLooksForThemItself) {
    // Levels 2 to 4 count as on; an unreadable level and values on either side of that range count
    // as off.
    const std::pair<std::optional<int>, bool> cases[] = {
        {std::nullopt, false}, {0, false}, {1, false}, {2, true}, {3, true}, {4, true}, {5, false}, {-1, false},
    };
    for (const auto& [level, on] : cases) {
        FakeSecurityCenter center;
        center.update_level = level;
        // The -99 appears only in a failure message, for the row without a level; -1 would be
        // confused with a real row.
        EXPECT_EQ(automatic_updates_on(center), on) << (level ? *level : -99);
    }
}

}  // namespace
