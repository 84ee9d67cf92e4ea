#include "config/ConfigSignature.h"

#include "External/include/openssl/CryptoOwners.h"
#include "config/ConfigEnvelope.h"

#include <openssl/evp.h>

#include <memory>

namespace Selvarine::Assistant {
namespace {

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit, so callers test the sign
// before combining digits.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string trimmed(const std::string& text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

std::string config_signing_key_from_hex(const std::string& hex) {
    const std::string text = trimmed(hex);
    // The exact length is tested before indexing: with 64 characters, 2 * i + 1 reaches 63 at
    // most.
    if (text.size() != config_signing_key_size * 2) return {};
    std::string key(config_signing_key_size, '\0');
    for (std::size_t i = 0; i < config_signing_key_size; ++i) {
        const int high = hex_digit(text[2 * i]), low = hex_digit(text[2 * i + 1]);
        if (high < 0 || low < 0) return {};
        // High digit first: "3f" gives 3 * 16 + 15 = 63.
        key[i] = static_cast<char>(high * 16 + low);
    }
    return key;
}

std::optional<ConfigSignature> parse_config_signature(const std::string& text) {
    if (text.empty() || text.size() > max_config_signature_file) return std::nullopt;
    const std::size_t line_end = text.find('\n');
    if (line_end == std::string::npos) return std::nullopt;
    std::string first = text.substr(0, line_end);
    // A file saved with CR LF still verifies, because the signed message is rebuilt with a bare
    // line feed.
    if (!first.empty() && first.back() == '\r') first.pop_back();
    const std::string prefix = "signed-at ";
    if (first.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::string digits = first.substr(prefix.size());
    // Eighteen digits stay below the 64-bit signed limit of about 9.2e18, so the sum below can't
    // overflow.
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    std::int64_t seconds = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        seconds = seconds * 10 + (c - '0');
    }
    const std::string encoded = trimmed(text.substr(line_end + 1));
    // White space around the Base64 is dropped above, but inside it is refused: the signature has
    // to stand on one line.
    if (encoded.empty() || encoded.find_first_of(" \t\r\n") != std::string::npos) return std::nullopt;
    ConfigSignature signature;
    // The line is kept as text, not rebuilt from the number: leading zeros are covered by the
    // signature too.
    signature.signed_line = first;
    signature.signed_at = seconds;
    signature.signature = decode_envelope_base64(encoded);
    if (signature.signature.size() != config_signature_size) return std::nullopt;
    return signature;
}

std::string config_signed_message(const std::string& signed_line, const std::string& document) {
    return signed_line + "\n" + document;
}

Result verify_config_signature(const std::string& key, const std::string& document, const std::string& signature_file,
                               std::int64_t last_signed_at, std::int64_t* signed_at) {
    if (key.size() != config_signing_key_size) return config_signature_bad;
    const auto signature = parse_config_signature(signature_file);
    if (!signature) return config_signature_bad;
    // No rollback to an older document, however well signed.
    if (signature->signed_at < last_signed_at) return config_signature_older;
    Crypto::UniqueKey public_key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size()));
    Crypto::UniqueDigestContext context(EVP_MD_CTX_new());
    if (!public_key || !context) return config_signature_bad;
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, public_key.get()) != 1)
        return config_signature_bad;
    const std::string message = config_signed_message(signature->signed_line, document);
    const int verified = EVP_DigestVerify(
        context.get(), reinterpret_cast<const unsigned char*>(signature->signature.data()), signature->signature.size(),
        reinterpret_cast<const unsigned char*>(message.data()), message.size());
    if (verified != 1) return config_signature_bad;
    if (signed_at) *signed_at = signature->signed_at;
    return result_ok;
}

}  // namespace Selvarine::Assistant
