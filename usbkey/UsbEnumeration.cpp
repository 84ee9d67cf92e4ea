#include "usbkey/UsbEnumeration.h"

#include "usbkey/UsbLayout.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

namespace Selvarine::Assistant {
namespace {

using namespace UsbLayout;

// An offset past the buffer reads as 0, which read_name then rejects as too short a length. The
// copy by memcpy needs no alignment of the offset.
std::uint32_t read_u32(const std::vector<std::uint8_t>& buffer, std::size_t offset) {
    std::uint32_t value = 0;
    if (offset + sizeof(value) <= buffer.size()) std::memcpy(&value, buffer.data() + offset, sizeof(value));
    return value;
}

void write_u32(std::vector<std::uint8_t>& buffer, std::size_t offset, std::uint32_t value) {
    if (offset + sizeof(value) <= buffer.size()) std::memcpy(buffer.data() + offset, &value, sizeof(value));
}

// Where a name request keeps its fields.
struct NameRequest {
    std::uint32_t code;
    std::size_t fixed_size;
    std::size_t length_offset;
    bool is_input;                                  // the structure goes in as well as out
    std::optional<std::uint32_t> connection_index;  // the port, for a downstream hub's name
};

// What one walk may still ask of the drivers; every request spends one.
class RequestBudget {
public:
    bool spend() {
        if (m_left == 0) return false;
        --m_left;
        return true;
    }
    bool spent() const { return m_left == 0; }
    bool control(UsbDevice& device, std::uint32_t code, std::uint8_t* buffer, std::size_t input_size,
                 std::size_t output_size, std::size_t& returned) {
        return spend() && device.control(code, buffer, input_size, output_size, returned);
    }

private:
    int m_left = max_walk_requests;
};

// The two-step name protocol: the fixed structure first to learn the whole
// size, then a buffer of that size. Any failure, and any size that cannot
// hold a name or is beyond reason, gives an empty name.
std::u16string read_name(UsbDevice& device, const NameRequest& request, RequestBudget& budget) {
    std::vector<std::uint8_t> fixed(request.fixed_size, 0);
    if (request.connection_index) write_u32(fixed, 0, *request.connection_index);
    std::size_t returned = 0;
    if (!budget.control(device, request.code, fixed.data(), request.is_input ? fixed.size() : 0, fixed.size(),
                        returned))
        return {};
    const std::uint32_t actual_length = read_u32(fixed, request.length_offset);
    if (actual_length <= request.fixed_size || actual_length > max_name_structure_size) return {};
    std::vector<std::uint8_t> full(actual_length, 0);
    if (request.connection_index) write_u32(full, 0, *request.connection_index);
    if (!budget.control(device, request.code, full.data(), request.is_input ? full.size() : 0, full.size(), returned))
        return {};
    return name_from_structure(full, request.length_offset + sizeof(std::uint32_t));
}

// Device names are case-insensitive: a hub reported again in other letters is the same hub.
std::u16string folded(std::u16string name) {
    for (char16_t& c : name)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return name;
}

// A device name is appended to "\\.\": one that could leave that namespace is
// no hub of ours.
bool is_plain_device_name(const std::u16string& name) {
    return !name.empty() && name.find_first_of(u"\\/") == std::u16string::npos;
}

class Walk {
public:
    explicit Walk(UsbDeviceIo& io) : m_io(io) {}

    void controller(UsbDevice& device) {
        const std::u16string driver_key = read_name(
            device, {get_hcd_driverkey_name, sizeof(Name), offsetof(Name, actual_length), true, {}}, m_budget);
        if (driver_key.empty() || !m_visited.insert(driver_key).second) return;
        const std::u16string root_hub =
            read_name(device, {get_root_hub_name, sizeof(Name), offsetof(Name, actual_length), false, {}}, m_budget);
        if (!root_hub.empty()) hub(root_hub, 1);
    }

    // Opens a device of the walk, within its budget.
    std::unique_ptr<UsbDevice> open(const std::u16string& name) { return m_budget.spend() ? m_io.open(name) : nullptr; }

    // Moves the ids out, so it is called once, after the last controller.
    std::vector<usb_device_id> take_ids() { return std::move(m_ids); }

private:
    void hub(const std::u16string& name, int depth) {
        if (depth > max_hub_depth || !is_plain_device_name(name)) return;
        // A hub reported twice (a loop, or every port naming one hub) is walked once.
        if (!m_visited_hubs.insert(folded(name)).second) return;
        std::unique_ptr<UsbDevice> device = open(u"\\\\.\\" + name);
        if (!device) return;
        std::vector<std::uint8_t> information(sizeof(NodeInformation), 0);
        std::size_t returned = 0;
        constexpr std::size_t ports_offset =
            offsetof(NodeInformation, hub_descriptor) + offsetof(HubDescriptor, bNumberOfPorts);
        if (!m_budget.control(*device, get_node_information, information.data(), information.size(), information.size(),
                              returned) ||
            returned <= ports_offset)
            return;
        const unsigned ports = information[ports_offset];
        for (unsigned port_number = 1; port_number <= ports && !m_budget.spent(); ++port_number)
            port(*device, port_number, depth);
    }

    // The port's connection information, by the EX request or else the older one.
    std::optional<ConnectionInformation> connection(UsbDevice& hub, std::uint32_t port_number) {
        ConnectionInformation information{};
        std::vector<std::uint8_t> buffer(connection_buffer_size, 0);
        write_u32(buffer, 0, port_number);
        std::size_t returned = 0;
        if (m_budget.control(hub, get_node_connection_information_ex, buffer.data(), buffer.size(), buffer.size(),
                             returned) &&
            returned >= sizeof(information)) {
            std::memcpy(&information, buffer.data(), sizeof(information));
            return information;
        }
        std::vector<std::uint8_t> older(connection_buffer_size, 0);
        write_u32(older, 0, port_number);
        if (!m_budget.control(hub, get_node_connection_information, older.data(), older.size(), older.size(),
                              returned) ||
            returned < sizeof(information))
            return std::nullopt;
        std::memcpy(&information, older.data(), sizeof(information));
        information.speed = information.speed ? usb_low_speed : usb_full_speed;  // the older LowSpeed flag
        return information;
    }

    void port(UsbDevice& hub_device, std::uint32_t port_number, int depth) {
        const std::optional<ConnectionInformation> information = connection(hub_device, port_number);
        if (!information) return;
        if (information->device_is_hub) {
            const std::u16string name = read_name(hub_device,
                                                  {get_node_connection_name, sizeof(ConnectionName),
                                                   offsetof(ConnectionName, actual_length), true, port_number},
                                                  m_budget);
            if (!name.empty()) hub(name, depth + 1);
            return;
        }
        if (information->connection_status == no_device_connected) return;
        const DeviceDescriptor& descriptor = information->device_descriptor;
        m_ids.push_back((static_cast<usb_device_id>(descriptor.idVendor) << 16) | descriptor.idProduct);
    }

    UsbDeviceIo& m_io;
    std::vector<usb_device_id> m_ids;
    std::set<std::u16string> m_visited;       // controllers, by driver key
    std::set<std::u16string> m_visited_hubs;  // by name, letter case folded
    RequestBudget m_budget;
};

}  // namespace

std::u16string name_from_structure(const std::vector<std::uint8_t>& buffer, std::size_t name_offset) {
    std::u16string name;
    for (std::size_t at = name_offset; at + sizeof(char16_t) <= buffer.size(); at += sizeof(char16_t)) {
        char16_t c;
        std::memcpy(&c, buffer.data() + at, sizeof(c));
        if (c == 0) break;
        name.push_back(c);
    }
    return name;
}

// Adds the number to the character '0', so it holds for the single digits 0 to 9 only.
std::u16string legacy_controller_name(int number) { return u"\\\\.\\HCD" + std::u16string(1, u'0' + number); }

std::vector<usb_device_id> enum_usb_device_ids(UsbDeviceIo& io) {
    Walk walk(io);
    for (int number = 0; number <= 9; ++number) {
        if (std::unique_ptr<UsbDevice> controller = walk.open(legacy_controller_name(number)))
            walk.controller(*controller);
    }
    for (const std::u16string& path : io.host_controller_interface_paths()) {
        if (std::unique_ptr<UsbDevice> controller = walk.open(path)) walk.controller(*controller);
    }
    return walk.take_ids();
}

bool is_usb_device_connected(UsbDeviceIo& io, usb_device_id id) {
    const std::vector<usb_device_id> ids = enum_usb_device_ids(io);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool is_any_usb_device_connected(UsbDeviceIo& io, const std::vector<usb_device_id>& wanted) {
    const std::vector<usb_device_id> ids = enum_usb_device_ids(io);
    for (usb_device_id id : wanted) {
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) return true;
    }
    return false;
}

}  // namespace Selvarine::Assistant
