#include "tests/usbkey/FakeUsbTree.h"

#include "usbkey/UsbLayout.h"

#include <algorithm>
#include <cstring>

namespace Selvarine::Assistant::Testing {
namespace {

using namespace UsbLayout;

// Writes what fits of `size` bytes into the caller's output, as a buffered
// driver does; the rest is cut.
void put(std::uint8_t* out, std::size_t out_size, std::size_t offset, const void* data, std::size_t size) {
    // Without this check the unsigned subtraction below would wrap: an offset of 8 in a 6-byte
    // output would leave a huge room to copy into.
    if (offset >= out_size) return;
    std::memcpy(out + offset, data, std::min(size, out_size - offset));
}

class FakeDevice : public UsbDevice {
public:
    FakeDevice(FakeUsbTree& tree, const FakeController* controller, const FakeHub* hub)
        : m_tree(tree), m_controller(controller), m_hub(hub) {}

    bool control(std::uint32_t code, std::uint8_t* buffer, std::size_t input_size, std::size_t output_size,
                 std::size_t& returned) override {
        returned = 0;
        ++m_tree.control_requests;
        if (m_controller) return controller_request(code, buffer, output_size, returned);
        return hub_request(code, buffer, input_size, output_size, returned);
    }

private:
    bool controller_request(std::uint32_t code, std::uint8_t* buffer, std::size_t output_size, std::size_t& returned) {
        // Comes before the names, so a listed code fails even when its name is set.
        if (m_controller->failing_codes.count(code)) return false;
        if (code == get_hcd_driverkey_name)
            return answer_name(m_controller->driver_key, buffer, output_size, 4, returned);
        if (code == get_root_hub_name) return answer_name(m_controller->root_hub, buffer, output_size, 4, returned);
        return false;
    }

    bool hub_request(std::uint32_t code, std::uint8_t* buffer, std::size_t input_size, std::size_t output_size,
                     std::size_t& returned) {
        if (code == get_node_information) {
            if (m_hub->information_fails || output_size < sizeof(NodeInformation)) return false;
            NodeInformation information{};
            information.hub_descriptor.bDescriptorLength = 9;
            information.hub_descriptor.bDescriptorType = 0x29;
            // A differing count changes just what is told: with two ports and a reported count of
            // 5, requests for ports 3 to 5 still fail below.
            information.hub_descriptor.bNumberOfPorts =
                m_hub->reported_ports ? *m_hub->reported_ports : static_cast<std::uint8_t>(m_hub->ports.size());
            put(buffer, output_size, 0, &information, sizeof(information));
            returned = sizeof(information);
            return true;
        }
        // Every port request carries the port number first.
        if (input_size < sizeof(std::uint32_t) || output_size < sizeof(std::uint32_t)) return false;
        std::uint32_t port_number;
        std::memcpy(&port_number, buffer, sizeof(port_number));
        // Ports count from 1; zero must be refused before the subtraction below.
        if (port_number == 0 || port_number > m_hub->ports.size()) return false;
        const FakePort& port = m_hub->ports[port_number - 1];
        if (code == get_node_connection_information_ex || code == get_node_connection_information) {
            if (port.requests_fail || (code == get_node_connection_information_ex && port.older_request_only))
                return false;
            if (output_size < sizeof(ConnectionInformation)) return false;
            ConnectionInformation information{};
            information.connection_index = port_number;
            information.device_descriptor.bLength = 18;
            information.device_descriptor.bDescriptorType = 1;
            information.device_descriptor.idVendor = port.vendor;
            information.device_descriptor.idProduct = port.product;
            information.device_is_hub = port.hub.empty() ? 0 : 1;
            information.connection_status = port.status;
            // The older request's flag is LowSpeed; the EX request reports full speed (1).
            information.speed = code == get_node_connection_information ? 0 : 1;
            put(buffer, output_size, 0, &information, sizeof(information));
            returned = sizeof(information);
            return true;
        }
        if (code == get_node_connection_name) {
            if (port.hub.empty()) return false;
            // Offset 8 puts the length at byte 4, so the port number in bytes 0 to 3 stays as the
            // caller wrote it.
            return answer_name(port.hub, buffer, output_size, 8, returned);
        }
        return false;
    }

    // A name structure: the whole size at `name_offset - 4`, then the name.
    bool answer_name(const std::u16string& name, std::uint8_t* buffer, std::size_t output_size, std::size_t name_offset,
                     std::size_t& returned) {
        if (name.empty()) return false;
        const std::size_t length_offset = name_offset - sizeof(std::uint32_t);
        // One character of room is enough to succeed. The length is then whole and the name cut,
        // so a caller can learn the size first and ask again.
        if (output_size < name_offset + sizeof(char16_t)) return false;
        NameLie lie;
        if (auto found = m_tree.name_lies.find(name); found != m_tree.name_lies.end()) lie = found->second;
        std::u16string written = name;
        if (lie.terminator) written.push_back(0);
        // "AB" at offset 4 gives 4 + 3 * 2 = 10 with its terminator, 8 without. A false length
        // changes this number but not the bytes written.
        const std::uint32_t actual_length =
            lie.actual_length ? *lie.actual_length
                              : static_cast<std::uint32_t>(name_offset + written.size() * sizeof(char16_t));
        put(buffer, output_size, length_offset, &actual_length, sizeof(actual_length));
        put(buffer, output_size, name_offset, written.data(), written.size() * sizeof(char16_t));
        // Counts what fitted: a 6-byte output returns 6 while the length above says 10.
        returned = std::min<std::size_t>(output_size, name_offset + written.size() * sizeof(char16_t));
        return true;
    }

    FakeUsbTree& m_tree;
    const FakeController* m_controller;
    const FakeHub* m_hub;
};

}  // namespace

std::unique_ptr<UsbDevice> FakeUsbTree::open(const std::u16string& name) {
    opened.push_back(name);
    if (auto found = controllers.find(name); found != controllers.end())
        return std::make_unique<FakeDevice>(*this, &found->second, nullptr);
    const std::u16string prefix = u"\\\\.\\";
    if (name.compare(0, prefix.size(), prefix) == 0) {
        const std::u16string hub_name = name.substr(prefix.size());
        if (auto found = hubs.find(hub_name); found != hubs.end())
            return std::make_unique<FakeDevice>(*this, nullptr, &found->second);
        if (invent_hub) {
            if (std::optional<FakeHub> invented = invent_hub(hub_name))
                return std::make_unique<FakeDevice>(*this, nullptr,
                                                    &hubs.emplace(hub_name, std::move(*invented)).first->second);
        }
    }
    return nullptr;
}

}  // namespace Selvarine::Assistant::Testing
