// Reading the certificate on a key through its vendor's cryptographic
// service provider.
#pragma once

#include <cstdint>
#include <string>

namespace Selvarine::Assistant {

// Longest container name, terminator included, and longest certificate.
constexpr unsigned long container_name_buffer_size = 2048;
constexpr unsigned long certificate_buffer_size = 8192;
// A provider that never ends its container list is cut off here.
constexpr int max_containers = 1024;

// The text of the last certificate found: the containers in the provider's
// order, in each the signature key and then the key-exchange key. Empty when
// there is none or the provider cannot be acquired.
[[nodiscard]] std::u16string read_key_certificate(const std::u16string& csp_name, std::uint16_t ui_language);

}  // namespace Selvarine::Assistant
