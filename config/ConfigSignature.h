// A signed configuration: when the program carries the bank's signing key, a
// document counts only with a valid Ed25519 signature over its exact bytes,
// made no earlier than the last one accepted.
//
// The signature file (the document's address with ".sig" appended) is text:
//   signed-at <seconds since 1970, UTC>
//   <Base64 of the 64-byte Ed25519 signature>
// and the signature covers the first line, a line feed, then the document.
#pragma once

#include "base/Result.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Selvarine::Assistant {

constexpr std::size_t config_signing_key_size = 32;
constexpr std::size_t config_signature_size = 64;
// A signature file longer than this is no signature file.
constexpr std::size_t max_config_signature_file = 1024;

struct ConfigSignature {
    std::string signed_line;  // "signed-at <seconds>"
    std::int64_t signed_at = 0;
    std::string signature;  // the 64 bytes
};

// The raw 32-byte key from 64 hexadecimal digits (letter case ignored; white
// space around allowed); empty for anything else.
std::string config_signing_key_from_hex(const std::string& hex);

// Nothing for a file that does not have exactly the form above.
std::optional<ConfigSignature> parse_config_signature(const std::string& text);

// What the signature covers.
std::string config_signed_message(const std::string& signed_line, const std::string& document);

// Why a signed document does not count (the loader's results).
constexpr Result config_signature_missing = static_cast<Result>(0x80040200u);
constexpr Result config_signature_bad = static_cast<Result>(0x80040201u);
constexpr Result config_signature_older = static_cast<Result>(0x80040202u);

// result_ok when `signature_file` is a good signature by `key` over
// `document`, signed no earlier than `last_signed_at`; config_signature_older
// for a good form signed earlier than that; config_signature_bad otherwise.
[[nodiscard]] Result verify_config_signature(const std::string& key, const std::string& document,
                                             const std::string& signature_file, std::int64_t last_signed_at,
                                             std::int64_t* signed_at);

}  // namespace Selvarine::Assistant
