// The USB host-controller and hub requests the device walk sends, and the
// byte layout of their structures as the USB stack defines them (packed, little
// endian). Our own definitions, so that the walk stays portable; the Windows
// layer checks them against the system's sizes where its headers have them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Selvarine::Assistant::UsbLayout {

// FILE_DEVICE_USB, METHOD_BUFFERED, FILE_ANY_ACCESS.
constexpr std::uint32_t usb_control_code(std::uint32_t function) { return (0x22u << 16) | (function << 2); }

constexpr std::uint32_t get_hcd_driverkey_name = usb_control_code(265);
constexpr std::uint32_t get_root_hub_name = usb_control_code(258);
constexpr std::uint32_t get_node_information = usb_control_code(258);  // same value, sent to a hub
constexpr std::uint32_t get_node_connection_information = usb_control_code(259);
constexpr std::uint32_t get_node_connection_name = usb_control_code(261);
constexpr std::uint32_t get_node_connection_information_ex = usb_control_code(274);

static_assert(get_hcd_driverkey_name == 0x220424);
static_assert(get_root_hub_name == 0x220408 && get_node_information == 0x220408);
static_assert(get_node_connection_information == 0x22040C);
static_assert(get_node_connection_name == 0x220414);
static_assert(get_node_connection_information_ex == 0x220448);

#pragma pack(push, 1)
// USB_HCD_DRIVERKEY_NAME and USB_ROOT_HUB_NAME: the size of the whole
// structure with its name, then the name.
struct Name {
    std::uint32_t actual_length;
    char16_t first_char;
};
// USB_NODE_CONNECTION_NAME.
struct ConnectionName {
    std::uint32_t connection_index;
    std::uint32_t actual_length;
    char16_t first_char;
};
// USB_DEVICE_DESCRIPTOR.
struct DeviceDescriptor {
    std::uint8_t bLength;
    std::uint8_t bDescriptorType;
    std::uint16_t bcdUSB;
    std::uint8_t bDeviceClass;
    std::uint8_t bDeviceSubClass;
    std::uint8_t bDeviceProtocol;
    std::uint8_t bMaxPacketSize0;
    std::uint16_t idVendor;
    std::uint16_t idProduct;
    std::uint16_t bcdDevice;
    std::uint8_t iManufacturer;
    std::uint8_t iProduct;
    std::uint8_t iSerialNumber;
    std::uint8_t bNumConfigurations;
};
// USB_PIPE_INFO: an endpoint descriptor and the schedule offset.
struct PipeInfo {
    std::uint8_t endpoint_descriptor[7];
    std::uint32_t schedule_offset;
};
// USB_NODE_CONNECTION_INFORMATION_EX; the older USB_NODE_CONNECTION_INFORMATION
// has the same layout with a LowSpeed flag in place of Speed.
struct ConnectionInformation {
    std::uint32_t connection_index;
    DeviceDescriptor device_descriptor;
    std::uint8_t current_configuration_value;
    std::uint8_t speed;  // LowSpeed in the older form
    std::uint8_t device_is_hub;
    std::uint16_t device_address;
    std::uint32_t number_of_open_pipes;
    std::uint32_t connection_status;
};
// USB_HUB_DESCRIPTOR.
struct HubDescriptor {
    std::uint8_t bDescriptorLength;
    std::uint8_t bDescriptorType;
    std::uint8_t bNumberOfPorts;
    std::uint16_t wHubCharacteristics;
    std::uint8_t bPowerOnToPowerGood;
    std::uint8_t bHubControlCurrent;
    std::uint8_t bRemoveAndPowerMask[64];
};
// USB_NODE_INFORMATION with its hub member (the larger of the union).
struct NodeInformation {
    std::uint32_t node_type;  // UsbHub 0, UsbMIParent 1
    HubDescriptor hub_descriptor;
    std::uint8_t hub_is_bus_powered;
};
#pragma pack(pop)

static_assert(sizeof(Name) == 6);
static_assert(sizeof(ConnectionName) == 10);
static_assert(sizeof(DeviceDescriptor) == 18);
static_assert(sizeof(PipeInfo) == 11);
static_assert(sizeof(ConnectionInformation) == 35);
static_assert(offsetof(ConnectionInformation, device_is_hub) == 24);
static_assert(offsetof(ConnectionInformation, connection_status) == 31);
static_assert(sizeof(HubDescriptor) == 71);
static_assert(sizeof(NodeInformation) == 76);
static_assert(offsetof(NodeInformation, hub_descriptor) + offsetof(HubDescriptor, bNumberOfPorts) == 6);

// The connection request's buffer: the fixed part and room for 30 pipes.
constexpr std::size_t connection_buffer_size = sizeof(ConnectionInformation) + 30 * sizeof(PipeInfo);
static_assert(connection_buffer_size == 365);

// Speeds of the EX form.
constexpr std::uint8_t usb_low_speed = 0;
constexpr std::uint8_t usb_full_speed = 1;
// ConnectionStatus NoDeviceConnected.
constexpr std::uint32_t no_device_connected = 0;

}  // namespace Selvarine::Assistant::UsbLayout
