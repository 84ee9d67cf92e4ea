#include "network/checks/NetworkChecks.h"

#include "base/win/Handles.h"
#include "base/win/TextConvert.h"
#include "engine/CheckerFactory.h"
#include "engine/EngineRoutines.h"
#include "network/CurlTransfer.h"
#include "network/checks/InternetState.h"
#include "network/checks/NetworkCheckRules.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windns.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

namespace Selvarine::Network {
namespace {

std::string dotted(const std::array<std::uint8_t, 4>& address) {
    in_addr value;
    std::memcpy(&value, address.data(), 4);
    const char* text = inet_ntoa(value);
    return text ? std::string(text) : std::string();
}

// Windows Sockets started for one lookup and stopped after it.
class SocketsScope {
public:
    SocketsScope() {
        WSADATA data;
        m_error = WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~SocketsScope() {
        if (m_error == 0) WSACleanup();
    }
    int error() const { return m_error; }

private:
    int m_error = 0;
};

class SystemResolver : public NameResolver {
public:
    bool ipv6_addresses(const std::string& host, std::vector<std::array<std::uint8_t, 16>>& addresses,
                        int& error) override {
        ADDRINFOW hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        UniqueAddressInfo results;
        error = GetAddrInfoW(utf8_to_wide(host).c_str(), nullptr, &hints, results.put());
        if (error != 0) return false;
        for (const ADDRINFOW* info = results.get(); info; info = info->ai_next) {
            if (info->ai_family != AF_INET6 || !info->ai_addr || info->ai_addrlen < sizeof(sockaddr_in6)) continue;
            const auto* address = reinterpret_cast<const sockaddr_in6*>(info->ai_addr);
            std::array<std::uint8_t, 16> bytes;
            std::memcpy(bytes.data(), &address->sin6_addr, 16);
            addresses.push_back(bytes);
        }
        return true;
    }

    std::optional<std::vector<std::array<std::uint8_t, 4>>> host_entry(const std::string& host) override {
        SocketsScope sockets;
        if (sockets.error() != 0) return std::nullopt;
        const hostent* entry = nullptr;
        if (looks_like_name(host)) {
            entry = gethostbyname(host.c_str());
        } else {
            const unsigned long address = inet_addr(host.c_str());
            if (address != INADDR_NONE) entry = gethostbyaddr(reinterpret_cast<const char*>(&address), 4, AF_INET);
        }
        if (!entry) return std::nullopt;
        std::vector<std::array<std::uint8_t, 4>> addresses;
        if (entry->h_addrtype == AF_INET && entry->h_length == 4 && entry->h_addr_list)
            for (char** item = entry->h_addr_list; *item; ++item) {
                std::array<std::uint8_t, 4> bytes;
                std::memcpy(bytes.data(), *item, 4);
                addresses.push_back(bytes);
            }
        return addresses;
    }

    std::optional<std::array<std::uint8_t, 4>> first_a_record(const std::string& host) override {
        UniqueDnsRecords records;
        if (DnsQuery_A(host.c_str(), DNS_TYPE_A, DNS_QUERY_STANDARD, nullptr, records.put(), nullptr) != 0)
            return std::nullopt;
        for (const DNS_RECORDA* record = reinterpret_cast<const DNS_RECORDA*>(records.get()); record;
             record = record->pNext) {
            if (record->wType != DNS_TYPE_A) continue;
            std::array<std::uint8_t, 4> bytes;
            std::memcpy(bytes.data(), &record->Data.A.IpAddress, 4);
            return bytes;
        }
        return std::nullopt;
    }
};

SystemResolver system_resolver;
std::atomic<NameResolver*> name_resolver{&system_resolver};

bool internet_connection_routine() { return connection_test(); }

void add_network_checkers(Assistant::CheckerRegistrar& registrar) {
    registrar.add("dns", std::make_unique<CheckFixDns>());
    registrar.add("url", std::make_unique<CheckFixUrl>());
}

}  // namespace

void set_name_resolver(NameResolver* resolver) { name_resolver = resolver ? resolver : &system_resolver; }

std::vector<std::string> resolve_host(const std::string& host) {
    NameResolver& resolver = *name_resolver.load();
    std::optional<std::string> ipv6;
    {
        SocketsScope sockets;
        if (sockets.error() != 0) {
            std::fprintf(stderr, "WSAStartup failed with error %d\n", sockets.error());
        } else {
            std::vector<std::array<std::uint8_t, 16>> addresses;
            int error = 0;
            if (resolver.ipv6_addresses(host, addresses, error)) {
                if (!addresses.empty()) ipv6 = ipv6_text(addresses.back());
            } else {
                std::fprintf(stderr, "Cannot resolve address [%s] and port [%s], error %d: %s\n", host.c_str(), "443",
                             error, gai_strerrorA(error));
            }
        }
    }
    std::vector<std::string> resolved;
    if (const auto entry = resolver.host_entry(host)) {
        for (const auto& address : *entry) resolved.push_back(dotted(address));
    } else if (const auto record = resolver.first_a_record(host)) {
        resolved.push_back(dotted(*record));
    }
    if (ipv6) resolved.push_back(*ipv6);
    return resolved;
}

void free_internet_text(void* text) { UniqueGlobal owned(static_cast<HGLOBAL>(text)); }

bool connection_uses_proxy() { return default_connection_uses_proxy(); }

bool connection_test() { return internet_connected_state(); }

std::int32_t CheckFixDns::Check(Assistant::ConfigEntry& entry) {
    if (connection_uses_proxy()) return Assistant::CHECK_ERROR;
    const std::vector<std::string> expected = split_expected_addresses(entry.attributes.get("ip"));
    return addresses_conform(resolve_host(entry.text), expected) ? Assistant::CHECK_OK : Assistant::CHECK_FAILED;
}

std::int32_t CheckFixUrl::Check(Assistant::ConfigEntry& entry) {
    // A bank service over HTTPS counts as reachable only when its server also
    // passes the handshake the program's own fetches would make.
    const bool reachable = internet_check_connection(utf8_to_wide(entry.text)) && https_handshake_passes(entry.text);
    return reachable ? Assistant::CHECK_OK : Assistant::CHECK_FAILED;
}

void register_network_checkers() {
    Assistant::add_checker_source(&add_network_checkers);
    Assistant::set_connection_routine(&internet_connection_routine);
}

}  // namespace Selvarine::Network
