/*
 * Reads the text of registry entries into roots, numbers, bytes and kinds, and compares or merges
 * masked values. The functions share no state and need no call order. Odd text mostly falls back
 * to a default or a shorter result; only the path split and the CLSID test can refuse it.
 */
#include "engine/RegistryRules.h"

#include <climits>

namespace Selvarine::Assistant {
namespace {

std::string upper_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

RegistryRoot registry_root_of(const std::string& name) {
    const std::string upper = upper_ascii(name);
    if (upper == "HKLM" || upper == "HKEY_LOCAL_MACHINE") return RegistryRoot::local_machine;
    if (upper == "HKCR" || upper == "HKEY_CLASSES_ROOT") return RegistryRoot::classes_root;
    return RegistryRoot::current_user;
}

bool split_registry_key_path(const std::string& text, RegistryKeyPath& path) {
    // The first backslash alone splits: "HKLM\A\B" gives local_machine and "A\B", and "HKLM\"
    // gives an empty subkey. Without one, path is left untouched.
    const std::size_t separator = text.find('\\');
    if (separator == std::string::npos) return false;
    path.root = registry_root_of(text.substr(0, separator));
    path.subkey = text.substr(separator + 1);
    return true;
}

std::int32_t parse_decimal_attribute(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && is_space(text[at])) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    // Accumulated as a magnitude that stops growing past the clamp.
    std::int64_t magnitude = 0;
    // One above INT_MAX, so that -2147483648 keeps its full magnitude. Clamping after every digit
    // bounds the next step to 2^31 * 10 + 9, which fits 64 bits however long the text is.
    const std::int64_t limit = std::int64_t{INT_MAX} + 1;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        magnitude = magnitude * 10 + (text[at] - '0');
        if (magnitude > limit) magnitude = limit;
    }
    if (negative) return static_cast<std::int32_t>(-magnitude);  // -2^31 at most
    return magnitude > INT_MAX ? INT_MAX : static_cast<std::int32_t>(magnitude);
}

std::string decode_hex_value(std::string_view text) {
    std::string bytes;
    for (std::size_t at = 0; at + 1 < text.size(); at += 2) {
        const int high = hex_digit(text[at]);
        const int low = hex_digit(text[at + 1]);
        if (high < 0 || low < 0) break;
        // The result can hold zero bytes, so its length is size(): "4100" gives 0x41 and 0x00.
        bytes.push_back(static_cast<char>((high << 4) | low));
    }
    return bytes;
}

RegistryValueKind registry_value_kind(std::string_view type) {
    // Matched exactly, case included: "REG_DWORD" gives any.
    if (type == "reg_dword") return RegistryValueKind::dword;
    if (type == "reg_sz") return RegistryValueKind::string;
    if (type == "reg_binary") return RegistryValueKind::binary;
    return RegistryValueKind::any;
}

bool dword_conforms(std::uint32_t stored, std::uint32_t demanded, std::uint32_t mask) {
    return (stored & mask) == (demanded & mask);
}

std::uint32_t dword_repaired(std::uint32_t stored, std::uint32_t demanded, std::uint32_t mask) {
    // Stored 0xF5, demanded 0x0A and mask 0x0F give 0x0A | 0xF0 = 0xFA, which then passes
    // dword_conforms with the same demand and mask.
    return (demanded & mask) | (stored & ~mask);
}

bool is_registry_clsid(const std::string& text) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    for (std::size_t i = 1; i < 37; ++i) {
        // Index 0 is the brace, so eight digits fill 1 to 8 and the first dash is at 9; the last
        // twelve digits fill 25 to 36.
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? text[i] != '-' : hex_digit(text[i]) < 0) return false;
    }
    return true;
}

}  // namespace Selvarine::Assistant
