// Thin wrappers over libcrypto used by the whole program.
#pragma once

#include <cstddef>
#include <string>

namespace Selvarine::Crypto {

// Makes the cipher AES-256-CBC and the digests MD4, MD5, SHA-1 and SHA-256
// available by name (EVP_get_cipherbyname / EVP_get_digestbyname) and loads
// the providers that implement them; MD4 lives in the legacy provider.
// Returns false when any of them is missing.
bool register_crypto_algorithms();

// Releases what register_crypto_algorithms loaded.
void release_crypto_algorithms();

// Two lower-case hexadecimal digits per byte.
std::string hex_lower(const unsigned char* bytes, std::size_t size);

}  // namespace Selvarine::Crypto
