// The USB walk over a fake device tree (through the device-I/O seam).
#include "tests/usbkey/FakeUsbTree.h"
#include "usbkey/UsbEnumeration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace Selvarine::Assistant;
using namespace Selvarine::Assistant::Testing;

namespace {

constexpr usb_device_id feitian = 0x096E0713;
constexpr usb_device_id haitai = 0xD4490004;
constexpr usb_device_id mouse = 0x046DC077;

// An id holds the vendor in its upper 16 bits and the product in its lower 16: 0x096E0713 splits
// into 0x096E and 0x0713. Status 1 is a working device, 0 an empty port, and other values a device
// in some other state.
FakePort device(usb_device_id id, std::uint32_t status = 1) {
    FakePort port;
    port.status = status;
    port.vendor = static_cast<std::uint16_t>(id >> 16);
    port.product = static_cast<std::uint16_t>(id & 0xFFFF);
    return port;
}
// Sets just the hub name and leaves status, vendor and product at their defaults, since the walk
// is to follow the name and not report the port.
FakePort hub_port(const std::u16string& name) {
    FakePort port;
    port.hub = name;
    return port;
}
FakePort empty_port() { return device(0, 0); }

// Serves both as the key of a controller in the fake tree and as an entry in its list of interface
// paths; a controller found this way needs both.
const std::u16string interface_path =
    u"\\\\?\\pci#ven_8086&dev_1e31#3&11583659&0&a0#{3abf6f2d-71c4-462a-8a92-1e6861e6af27}";

// One controller at HCD0 with root hub "ROOT0".
FakeUsbTree one_controller(std::vector<FakePort> root_ports) {
    FakeUsbTree tree;
    // The driver key comes first, then the name of the root hub, then the request codes that are
    // to fail. The hub name must match a key in the hubs map for the walk to get further.
    tree.controllers[u"\\\\.\\HCD0"] = {u"{36fc9e60-c465-11cf-8056-444553540000}\\0000", u"ROOT0", {}};
    tree.hubs[u"ROOT0"] = {std::move(root_ports), {}, false};
    return tree;
}

struct WalkCase {
    const char* name;
    // A function rather than a tree, so each case builds its own when it runs and can change it
    // without affecting the others.
    std::function<FakeUsbTree()> tree;
    std::vector<usb_device_id> ids;
};

}  // namespace

TEST(UsbEnumerationThroughFakeDeviceTree, FindsTheDevicesOfEveryTree) {
    const WalkCase cases[] = {
        {"devices on the root hub in port order, empty ports skipped, last port included",
         [] {
             return one_controller({device(mouse), empty_port(), device(haitai), device(feitian)});
         },
         {mouse, haitai, feitian}},
        {"a key behind three nested hubs, at its hub's position",
         [] {
             FakeUsbTree tree = one_controller({hub_port(u"HUB1"), device(mouse)});
             tree.hubs[u"HUB1"] = {{empty_port(), hub_port(u"HUB2")}, {}, false};
             tree.hubs[u"HUB2"] = {{hub_port(u"HUB3")}, {}, false};
             tree.hubs[u"HUB3"] = {{empty_port(), empty_port(), device(feitian)}, {}, false};
             return tree;
         },
         {feitian, mouse}},
        {"a hub port adds no entry of its own, whatever its status",
         [] {
             FakeUsbTree tree = one_controller({hub_port(u"HUB1")});
             tree.hubs[u"HUB1"] = {{}, {}, false};
             return tree;
         },
         {}},
        {"a controller reached by its legacy name and its interface is walked once",
         [] {
             FakeUsbTree tree = one_controller({device(feitian)});
             tree.controllers[interface_path] = tree.controllers[u"\\\\.\\HCD0"];
             tree.interface_paths = {interface_path};
             return tree;
         },
         {feitian}},
        {"a controller reached only by its interface",
         [] {
             FakeUsbTree tree;
             tree.controllers[interface_path] = {u"key-i", u"ROOTI", {}};
             tree.interface_paths = {interface_path};
             tree.hubs[u"ROOTI"] = {{device(haitai)}, {}, false};
             return tree;
         },
         {haitai}},
        {"two keys of one model give two equal entries",
         [] {
             return one_controller({device(feitian), device(feitian)});
         },
         {feitian, feitian}},
        {"a port whose device failed enumeration still counts",
         [] {
             return one_controller({device(feitian, 2), device(0, 2)});
         },
         {feitian, 0}},
        {"gaps among the legacy names do not stop the search",
         [] {
             FakeUsbTree tree;
             tree.controllers[u"\\\\.\\HCD1"] = {u"key-1", u"ROOT1", {}};
             tree.controllers[u"\\\\.\\HCD9"] = {u"key-9", u"ROOT9", {}};
             tree.hubs[u"ROOT1"] = {{device(feitian)}, {}, false};
             tree.hubs[u"ROOT9"] = {{device(haitai)}, {}, false};
             return tree;
         },
         {feitian, haitai}},
        {"a hub that knows only the older request",
         [] {
             FakePort key = device(feitian);
             key.older_request_only = true;
             FakePort sub = hub_port(u"HUB1");
             sub.older_request_only = true;
             FakeUsbTree tree = one_controller({key, sub});
             tree.hubs[u"HUB1"] = {{device(haitai)}, {}, false};
             return tree;
         },
         {feitian, haitai}},
        {"a port whose requests both fail is skipped, the next is read",
         [] {
             FakePort broken = device(mouse);
             broken.requests_fail = true;
             return one_controller({broken, device(feitian)});
         },
         {feitian}},
        {"a hub whose information fails ends only that hub",
         [] {
             FakeUsbTree tree = one_controller({hub_port(u"HUB1"), device(feitian)});
             tree.hubs[u"HUB1"] = {{device(mouse)}, {}, true};
             return tree;
         },
         {feitian}},
        {"a hub reporting more ports than it has",
         [] {
             FakeUsbTree tree = one_controller({device(feitian)});
             tree.hubs[u"ROOT0"].reported_ports = 255;
             return tree;
         },
         {feitian}},
        {"a controller whose driver-key request fails is skipped, the next is walked",
         [] {
             FakeUsbTree tree = one_controller({device(mouse)});
             tree.controllers[u"\\\\.\\HCD0"].failing_codes = {0x220424};
             tree.controllers[u"\\\\.\\HCD2"] = {u"key-2", u"ROOT2", {}};
             tree.hubs[u"ROOT2"] = {{device(feitian)}, {}, false};
             return tree;
         },
         {feitian}},
        {"a controller whose root-hub request fails adds nothing",
         [] {
             FakeUsbTree tree = one_controller({device(mouse)});
             tree.controllers[u"\\\\.\\HCD0"].failing_codes = {0x220408};
             return tree;
         },
         {}},
        {"a hub loop is walked once",
         [] {
             FakeUsbTree tree = one_controller({hub_port(u"LOOP")});
             tree.hubs[u"LOOP"] = {{hub_port(u"LOOP"), device(feitian)}, {}, false};
             return tree;
         },
         {feitian}},
        {"a chain of hubs ends at the depth limit",
         [] {
             FakeUsbTree tree = one_controller({hub_port(u"H1")});
             for (int level = 1; level <= max_hub_depth + 2; ++level) {
                 const std::u16string next = u"H" + std::u16string(1, static_cast<char16_t>(u'0' + level + 1));
                 tree.hubs[u"H" + std::u16string(1, static_cast<char16_t>(u'0' + level))] = {
                     {hub_port(next), device(feitian)}, {}, false};
             }
             return tree;
         },
         std::vector<usb_device_id>(max_hub_depth - 1, feitian)},
        {"a hub name that would leave the device namespace is not opened",
         [] {
             FakeUsbTree tree = one_controller({hub_port(u"..\\HUB1"), device(feitian)});
             tree.hubs[u"..\\HUB1"] = {{device(mouse)}, {}, false};
             return tree;
         },
         {feitian}},
        {"no controller at all", [] { return FakeUsbTree(); }, {}},
    };
    for (const auto& c : cases) {
        FakeUsbTree tree = c.tree();
        EXPECT_EQ(enum_usb_device_ids(tree), c.ids) << c.name;
    }
}

// A driver that reports the same hub on every port, in any letter case: each
// hub is walked once, so the walk is one pass over 255 ports, not 255 to the
// power of the depth.
TEST(UsbEnumerationThroughFakeDeviceTree, AHubReportedOnEveryPortIsWalkedOnce) {
    std::vector<FakePort> ports;
    for (int i = 0; i < 255; ++i) ports.push_back(hub_port(i % 2 ? u"same" : u"SAME"));
    FakeUsbTree tree = one_controller({hub_port(u"SAME"), device(haitai)});
    tree.hubs[u"SAME"] = {ports, {}, false};
    tree.hubs[u"same"] = {ports, {}, false};
    EXPECT_EQ(enum_usb_device_ids(tree), std::vector<usb_device_id>{haitai});
    EXPECT_EQ(std::count(tree.opened.begin(), tree.opened.end(), u"\\\\.\\SAME"), 1);
    EXPECT_EQ(std::count(tree.opened.begin(), tree.opened.end(), u"\\\\.\\same"), 0);
}

// A driver that invents a new hub on every port of every hub: the walk ends
// within its budget of requests, keeping what it found before.
TEST(UsbEnumerationThroughFakeDeviceTree, HubsWithoutEndSpendTheWalksBudgetAndNoMore) {
    FakeUsbTree tree = one_controller({device(feitian), hub_port(u"FOREST")});
    tree.invent_hub = [](const std::u16string& name) -> std::optional<FakeHub> {
        FakeHub hub;
        for (int port = 1; port <= 255; ++port) {
            std::u16string child = name + u".";
            for (const char c : std::to_string(port)) child.push_back(static_cast<char16_t>(c));
            hub.ports.push_back(hub_port(child));
        }
        return hub;
    };
    EXPECT_EQ(enum_usb_device_ids(tree), std::vector<usb_device_id>{feitian});
    EXPECT_LE(static_cast<long>(tree.opened.size()) + tree.control_requests, max_walk_requests);
    EXPECT_GT(static_cast<long>(tree.opened.size()) + tree.control_requests, max_walk_requests - 8)
        << "the walk stopped long before its budget";
    EXPECT_EQ(max_walk_requests, 4096);
}

TEST(UsbEnumerationThroughFakeDeviceTree, TriesEveryLegacyNameThenEveryInterface) {
    FakeUsbTree tree;
    // The tree has no controllers, so these paths fail to open as well. The log of opened names
    // holds attempts, not successes.
    tree.interface_paths = {u"\\\\?\\a", u"\\\\?\\b"};
    EXPECT_TRUE(enum_usb_device_ids(tree).empty());
    // The order matters when a controller has both kinds of name: the legacy name is met first and
    // the interface is then the repeat.
    const std::vector<std::u16string> expected = {u"\\\\.\\HCD0", u"\\\\.\\HCD1", u"\\\\.\\HCD2", u"\\\\.\\HCD3",
                                                  u"\\\\.\\HCD4", u"\\\\.\\HCD5", u"\\\\.\\HCD6", u"\\\\.\\HCD7",
                                                  u"\\\\.\\HCD8", u"\\\\.\\HCD9", u"\\\\?\\a",    u"\\\\?\\b"};
    EXPECT_EQ(tree.opened, expected);
}

TEST(UsbEnumerationThroughFakeDeviceTree, PresenceQueries) {
    FakeUsbTree keys = one_controller({device(mouse), device(haitai)});
    EXPECT_TRUE(is_usb_device_connected(keys, haitai));
    EXPECT_FALSE(is_usb_device_connected(keys, feitian));
    EXPECT_TRUE(is_any_usb_device_connected(keys, {feitian, haitai}));
    // The attached mouse and the other key do not count; just the listed ids do.
    EXPECT_FALSE(is_any_usb_device_connected(keys, {feitian}));

    FakeUsbTree nothing;
    EXPECT_FALSE(is_usb_device_connected(nothing, feitian));
    // Id 0 is no wildcard and does not stand for an empty result.
    EXPECT_FALSE(is_usb_device_connected(nothing, 0));
    EXPECT_FALSE(is_any_usb_device_connected(nothing, {feitian, haitai}));

    // An empty list still walks the whole tree, and answers false.
    FakeUsbTree walked = one_controller({device(feitian)});
    EXPECT_FALSE(is_any_usb_device_connected(walked, {}));
    // The root hub is opened under its reported name with the device prefix in front. Finding it
    // in the log proves that the walk went past the controller.
    EXPECT_NE(std::find(walked.opened.begin(), walked.opened.end(), u"\\\\.\\ROOT0"), walked.opened.end());
}

// Names whose reported sizes lie: none may make the walk read or allocate out
// of bounds (the native run is under AddressSanitizer), and only a name that
// is whole within its buffer is used.
TEST(UsbEnumerationThroughFakeDeviceTree, NamesWhoseSizesLie) {
    struct Case {
        const char* name;
        std::u16string lying;  // which name lies: the driver key, the root hub or the downstream hub
        // First the size to report, where no value leaves the true size, then whether the name
        // keeps its terminator.
        NameLie lie;
        std::vector<usb_device_id> ids;
    };
    const std::u16string key = u"key-0", root = u"ROOT0", sub = u"HUB1";
    // The name starts after 4 bytes for a driver key or root hub and after 8 for a downstream hub.
    // For "key-0" the odd size is 4 + 2 * 5 + 1 = 15: the spare byte is dropped and the name is
    // whole. For "ROOT0" it is 4 + 2 * 3 + 1 = 11, which leaves "ROO", and no hub has that name.
    const Case cases[] = {
        {"driver key: size zero", key, {0u, true}, {}},
        {"driver key: size smaller than the fixed part", key, {3u, true}, {}},
        {"driver key: size of the fixed part alone", key, {6u, true}, {}},
        {"driver key: absurdly large", key, {0xFFFFFFFFu, true}, {}},
        {"driver key: just past the limit", key, {max_name_structure_size + 1, true}, {}},
        {"driver key: odd size", key, {4 + 2 * 5 + 1, true}, {feitian, haitai}},
        {"driver key: no terminator", key, {std::nullopt, false}, {feitian, haitai}},
        {"root hub: size zero", root, {0u, true}, {}},
        {"root hub: size smaller than the fixed part", root, {5u, true}, {}},
        {"root hub: absurdly large", root, {0x7FFFFFFFu, true}, {}},
        {"root hub: odd size cuts the name", root, {4 + 2 * 3 + 1, true}, {}},
        {"root hub: larger than the name, within the limit", root, {200u, true}, {feitian, haitai}},
        {"root hub: no terminator", root, {std::nullopt, false}, {feitian, haitai}},
        {"downstream hub: size of the fixed part alone", sub, {10u, true}, {haitai}},
        {"downstream hub: smaller than the fixed part", sub, {9u, true}, {haitai}},
        {"downstream hub: absurdly large", sub, {0xFFFFFFF0u, true}, {haitai}},
        {"downstream hub: odd size", sub, {8 + 2 * 4 + 1, true}, {feitian, haitai}},
        {"downstream hub: no terminator", sub, {std::nullopt, false}, {feitian, haitai}},
    };
    for (const auto& c : cases) {
        FakeUsbTree tree;
        tree.controllers[u"\\\\.\\HCD0"] = {key, root, {}};
        // The layout tells which name was lost. A bad driver key or root hub gives an empty list,
        // a bad downstream hub costs the key behind it and leaves the device on port 2, and a
        // usable name gives both.
        tree.hubs[root] = {{hub_port(sub), device(haitai)}, {}, false};
        tree.hubs[sub] = {{device(feitian)}, {}, false};
        // Lies are looked up by the name itself, so the three names have to differ for just one of
        // them to lie.
        tree.name_lies[c.lying] = c.lie;
        EXPECT_EQ(enum_usb_device_ids(tree), c.ids) << c.name;
    }
}

// The end of the buffer limits the name, with or without a terminator. A buffer that ends at or
// before the offset gives an empty name.
TEST(UsbEnumeration, NameFromStructureStaysInsideItsBuffer) {
    struct Case {
        std::vector<std::uint8_t> buffer;
        std::size_t offset;
        std::u16string name;
    };
    // Characters are two bytes, low byte first. In the odd case 9 bytes less the offset of 4 leave
    // 5: "A", "B" and half a character that is dropped. In the last case bytes 4 to 7 are zero and
    // "Z" is still read, because reading begins at the offset and earlier zeros do not end the
    // name.
    const Case cases[] = {
        {{}, 4, u""},
        {{6, 0, 0, 0}, 4, u""},
        {{6, 0, 0, 0, 'A'}, 4, u""},                    // half a character
        {{8, 0, 0, 0, 'A', 0, 'B', 0}, 4, u"AB"},       // no terminator
        {{8, 0, 0, 0, 'A', 0, 'B', 0, 'C'}, 4, u"AB"},  // odd
        {{8, 0, 0, 0, 'A', 0, 0, 0, 'C', 0}, 4, u"A"},  // stops at the terminator
        {{1, 0, 0, 0, 0, 0, 0, 0, 'Z', 0, 0, 0}, 8, u"Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(name_from_structure(c.buffer, c.offset), c.name);
}
