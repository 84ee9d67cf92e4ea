// The rules of the network checks that need no Windows call: the text form of
// an IPv6 address, the expected addresses of a "dns" entry, and when the
// resolved addresses of a name conform to them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Selvarine::Network {

// Eight 16-bit groups in lowercase hexadecimal without leading zeros, joined
// by colons; the first run of three or more zero groups becomes "::" (a run
// of two is written out).
std::string ipv6_text(const std::array<std::uint8_t, 16>& address);

// The `ip` attribute cut at each "|": the text between separators is kept as
// it is (two in a row give an empty element); text after the last separator
// only when it is not empty.
std::vector<std::string> split_expected_addresses(std::string_view ip);

// A host text with at least one ASCII letter is looked up as a name; one
// without as a dotted address.
bool looks_like_name(std::string_view host);

// The connection flags of the browser's settings name a fixed proxy (2) or a
// proxy script (4); automatic detection alone (8) does not count.
bool connection_flags_name_a_proxy(std::uint32_t flags);

// Conforms when something was resolved and every resolved address is one of
// the expected ones (exact text).
bool addresses_conform(const std::vector<std::string>& resolved, const std::vector<std::string>& expected);

}  // namespace Selvarine::Network
