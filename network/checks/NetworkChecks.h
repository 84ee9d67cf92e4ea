// The network checks: "connection" (the computer is on line), "dns" (a bank
// host resolves only to the listed addresses) and "url" (a bank service can be
// reached). None can be repaired.
#pragma once

#include "engine/ICheckFix.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Selvarine::Network {

// The three resolver calls of the DNS check, so that tests can answer with
// records the machine's resolver cannot produce.
class NameResolver {
public:
    virtual ~NameResolver() = default;
    // The name's addresses by the system's address lookup (stream sockets, any
    // family); false, with the error, when it does not resolve. Only the IPv6
    // ones are given.
    virtual bool ipv6_addresses(const std::string& host, std::vector<std::array<std::uint8_t, 16>>& addresses,
                                int& error) = 0;
    // A host entry by name, or for a dotted IPv4 literal by reverse lookup of
    // the address; nothing when no entry came back. Only IPv4 entries are given.
    virtual std::optional<std::vector<std::array<std::uint8_t, 4>>> host_entry(const std::string& host) = 0;
    // The first A record of a direct DNS query.
    virtual std::optional<std::array<std::uint8_t, 4>> first_a_record(const std::string& host) = 0;
};
// Null restores the system's resolver.
void set_name_resolver(NameResolver* resolver);

// The addresses of a host text: IPv4 ones from the host entry (else the first
// A record), then the last IPv6 one.
std::vector<std::string> resolve_host(const std::string& host);

// The default connection uses a fixed proxy or a proxy script (automatic
// detection alone does not count).
bool connection_uses_proxy();
// The computer has a connection.
bool connection_test();

class CheckFixDns : public Assistant::ICheckFix {
public:
    std::int32_t Check(Assistant::ConfigEntry& entry) override;
    std::int32_t Fix(Assistant::ConfigEntry&) override { return Assistant::CHECK_ERROR; }
};

class CheckFixUrl : public Assistant::ICheckFix {
public:
    std::int32_t Check(Assistant::ConfigEntry& entry) override;
    std::int32_t Fix(Assistant::ConfigEntry&) override { return Assistant::CHECK_ERROR; }
};

// Offers "dns" and "url" to the engine's factory and hands it the connection test.
void register_network_checkers();

}  // namespace Selvarine::Network
