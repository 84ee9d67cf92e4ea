// A USB device tree that answers the walk's requests with the real structures,
// in place of the host controllers and hubs that Wine and test machines lack.
// It can also lie about sizes and fail requests, as a broken driver might.
#pragma once

#include "usbkey/UsbDeviceIo.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Selvarine::Assistant::Testing {

struct FakePort {
    std::uint32_t status = 1;  // DeviceConnected; 0 no device, 2 failed enumeration, ...
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::u16string hub;               // set: a hub of this name is on the port
    bool older_request_only = false;  // the EX request fails
    bool requests_fail = false;       // both connection requests fail
};

struct FakeHub {
    std::vector<FakePort> ports;                 // port 1 first
    std::optional<std::uint8_t> reported_ports;  // bNumberOfPorts, when it differs from ports.size()
    bool information_fails = false;
};

struct FakeController {
    std::u16string driver_key;
    std::u16string root_hub;
    std::set<std::uint32_t> failing_codes;
};

// How a driver lies about one name it reports (driver key, root hub or
// downstream hub name): the ActualLength it gives instead of the true one, and
// whether the name's terminator is counted and written.
struct NameLie {
    std::optional<std::uint32_t> actual_length;
    bool terminator = true;
};

class FakeUsbTree : public UsbDeviceIo {
public:
    std::unique_ptr<UsbDevice> open(const std::u16string& name) override;
    std::vector<std::u16string> host_controller_interface_paths() override { return interface_paths; }

    // Controllers by device name ("\\.\HCD0" or an interface path).
    std::map<std::u16string, FakeController> controllers;
    std::vector<std::u16string> interface_paths;
    // Hubs by the name their controller or parent hub reports.
    std::map<std::u16string, FakeHub> hubs;
    std::map<std::u16string, NameLie> name_lies;

    // A hub of a name not in `hubs`, made when the walk first opens it (a
    // driver that invents hubs); none when it answers nothing.
    std::function<std::optional<FakeHub>(const std::u16string& name)> invent_hub;

    // Every name the walk tried to open, in order, and every request it sent.
    std::vector<std::u16string> opened;
    long control_requests = 0;
};

}  // namespace Selvarine::Assistant::Testing
