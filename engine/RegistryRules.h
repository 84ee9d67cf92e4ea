// The rules of the registry and COM control checkers that need no registry:
// how an entry names its key and value, how its demanded content is read,
// and when a stored value conforms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Selvarine::Assistant {

enum class RegistryRoot { local_machine, current_user, classes_root };

// Compared upper-cased: "HKLM"/"HKEY_LOCAL_MACHINE", "HKCR"/"HKEY_CLASSES_ROOT";
// "HKCU"/"HKEY_CURRENT_USER" and any other name select the current user.
RegistryRoot registry_root_of(const std::string& name);

struct RegistryKeyPath {
    RegistryRoot root = RegistryRoot::current_user;
    std::string subkey;
};
// A root name, "\", then the subkey path; false without a "\".
bool split_registry_key_path(const std::string& text, RegistryKeyPath& path);

// A decimal attribute as the C library's atoi reads it: optional leading
// white space and sign, digits up to the first other character, no digits 0,
// values outside the signed 32-bit range clamped.
std::int32_t parse_decimal_attribute(std::string_view text);

// Two characters per byte, 0-9 and A-F in either case; decoding stops at the
// first pair holding another character; a last single character is ignored.
std::string decode_hex_value(std::string_view text);

// The `type` attribute: "reg_dword", "reg_sz", "reg_binary"; anything else
// (or none) only demands that the value exists.
enum class RegistryValueKind { dword, string, binary, any };
RegistryValueKind registry_value_kind(std::string_view type);

// Room of the reads: 512 UTF-16 units of text, 4096 bytes otherwise.
constexpr std::size_t registry_text_room = 512;
constexpr std::size_t registry_byte_room = 4096;

// The bits of the mask agree.
bool dword_conforms(std::uint32_t stored, std::uint32_t demanded, std::uint32_t mask);
// The demanded bits inside the mask, the stored ones outside it.
std::uint32_t dword_repaired(std::uint32_t stored, std::uint32_t demanded, std::uint32_t mask);

// A CLSID in registry form: "{" 8-4-4-4-12 hexadecimal digits "}". The text
// becomes part of registry paths that are read and deleted, so nothing else
// is used as one.
bool is_registry_clsid(const std::string& text);

}  // namespace Selvarine::Assistant
