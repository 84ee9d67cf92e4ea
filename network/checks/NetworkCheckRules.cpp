#include "network/checks/NetworkCheckRules.h"

#include <algorithm>

namespace Selvarine::Network {

std::string ipv6_text(const std::array<std::uint8_t, 16>& address) {
    unsigned groups[8];
    for (int i = 0; i < 8; ++i) groups[i] = (static_cast<unsigned>(address[2 * i]) << 8) | address[2 * i + 1];
    int run_start = -1, run_length = 0;
    for (int i = 0; i < 8 && run_start < 0;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int end = i;
        while (end < 8 && groups[end] == 0) ++end;
        if (end - i >= 3) {
            run_start = i;
            run_length = end - i;
        }
        i = end;
    }
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 8; ++i) {
        if (i == run_start) {
            text += "::";
            i += run_length - 1;
            continue;
        }
        if (!text.empty() && text.back() != ':') text += ':';
        std::string group;
        unsigned value = groups[i];
        do {
            group.insert(group.begin(), digits[value & 0xF]);
            value >>= 4;
        } while (value);
        text += group;
    }
    return text;
}

std::vector<std::string> split_expected_addresses(std::string_view ip) {
    std::vector<std::string> list;
    std::size_t start = 0;
    for (std::size_t bar = ip.find('|'); bar != std::string_view::npos; bar = ip.find('|', start)) {
        list.emplace_back(ip.substr(start, bar - start));
        start = bar + 1;
    }
    if (start < ip.size()) list.emplace_back(ip.substr(start));
    return list;
}

bool looks_like_name(std::string_view host) {
    return std::any_of(host.begin(), host.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

bool connection_flags_name_a_proxy(std::uint32_t flags) { return (flags & (0x2 | 0x4)) != 0; }

bool addresses_conform(const std::vector<std::string>& resolved, const std::vector<std::string>& expected) {
    if (resolved.empty()) return false;
    for (const std::string& address : resolved)
        if (std::find(expected.begin(), expected.end(), address) == expected.end()) return false;
    return true;
}

}  // namespace Selvarine::Network
