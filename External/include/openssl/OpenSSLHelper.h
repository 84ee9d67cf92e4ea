// Thin wrappers over libcrypto used by the whole program.
#pragma once

#include <cstddef>
#include <string>

namespace Selvarine::Crypto {

// Makes the cipher AES-256-CBC and the digests MD4, MD5, SHA-1, SHA-256 and
// SM3 available by name (EVP_get_cipherbyname / EVP_get_digestbyname) and loads
// the providers that implement them; MD4 lives in the legacy provider.
// Returns false when any of them is missing.
bool register_crypto_algorithms();

// Releases what register_crypto_algorithms loaded.
void release_crypto_algorithms();

// Two lower-case hexadecimal digits per byte.
std::string hex_lower(const unsigned char* bytes, std::size_t size);

// A digest computed piece by piece, by its EVP name ("MD5", "SHA1", "SM3",
// ...), from the providers loaded.
class DigestStream {
public:
    explicit DigestStream(const char* name);
    ~DigestStream();
    DigestStream(const DigestStream&) = delete;
    DigestStream& operator=(const DigestStream&) = delete;
    // False once the digest is unavailable or a step failed.
    bool ok() const { return m_context != nullptr; }
    void update(const void* data, std::size_t size);
    // Lower-case hexadecimal; empty when not ok. Ends the stream.
    std::string final_hex();

private:
    void* m_context = nullptr;  // EVP_MD_CTX
};

// The digest of the bytes as lower-case hexadecimal; empty when no loaded
// provider offers it.
std::string digest_hex(const char* name, const void* data, std::size_t size);

}  // namespace Selvarine::Crypto
