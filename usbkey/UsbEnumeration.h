// The walk over every USB host controller, its root hub and every hub below
// it, collecting the ids of the devices on the ports. Nothing is kept between
// walks: each question about a key runs a complete fresh walk.
#pragma once

#include "usbkey/UsbDeviceIo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Selvarine::Assistant {

// idVendor in bits 31 to 16, idProduct in bits 15 to 0.
using usb_device_id = std::uint32_t;

// Hubs nest at most five deep below a root hub; a deeper chain can only be a
// loop a lying driver reports, and ends the walk of that branch.
constexpr int max_hub_depth = 8;
// Longest name a driver may report, in bytes of the whole structure.
constexpr std::uint32_t max_name_structure_size = 4096;
// Requests (opens and control requests) of one whole walk. A machine with ten
// controllers and a few dozen ports needs a few hundred; a driver that reports
// hubs without end (each port a new hub) ends the walk here, with the ids found
// so far. Each hub is walked once, by its name in any letter case.
constexpr int max_walk_requests = 4096;

// The ids of the devices on all ports, in discovery order, duplicates kept.
// Never fails as a whole: what cannot be read is skipped, and a walk that
// spends its requests ends with what it found.
[[nodiscard]] std::vector<usb_device_id> enum_usb_device_ids(UsbDeviceIo& io);
[[nodiscard]] bool is_usb_device_connected(UsbDeviceIo& io, usb_device_id id);
// One walk, also for an empty list; true at the first id present.
[[nodiscard]] bool is_any_usb_device_connected(UsbDeviceIo& io, const std::vector<usb_device_id>& ids);

// The name in a name structure as the driver filled it: the characters from
// `name_offset` up to the terminator or the end of the buffer, whichever comes
// first (a trailing odd byte is no character).
[[nodiscard]] std::u16string name_from_structure(const std::vector<std::uint8_t>& buffer, std::size_t name_offset);

// The legacy device names of host controllers, "\\.\HCD0" to "\\.\HCD9".
[[nodiscard]] std::u16string legacy_controller_name(int number);

}  // namespace Selvarine::Assistant
