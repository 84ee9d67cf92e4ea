// Makes envelopes the way the bank's tooling does, with a key of the test's own.
#pragma once

#include <string>

namespace Selvarine::Testing {

struct EnvelopeKeys {
    std::string private_der;  // PKCS#1 RSAPrivateKey
    std::string other_private_der;
};
// Two 4096-bit keys, made once per test program.
const EnvelopeKeys& envelope_keys();

// RSA PKCS#1 v1.5 block of `material` under the public half of `private_der`,
// then AES-256-CBC of `document` with `aes_key` (32 bytes) and `iv` (16 bytes).
std::string seal_envelope_bytes(const std::string& private_der, const std::string& material, const std::string& aes_key,
                                const std::string& iv, const std::string& document);
std::string base64(const std::string& bytes);

}  // namespace Selvarine::Testing
