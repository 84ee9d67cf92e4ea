/*
 * Wraps libcrypto for by-name digests and hex text. Registration and release share two provider
 * pointers under one mutex, so either may be called from several threads and repeated. A
 * DigestStream holds one context that exists only while the digest can go on: a failed start, a
 * failed update or the final step frees it, and the later calls then do nothing or return an empty
 * string.
 */
#include "External/include/openssl/OpenSSLHelper.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <mutex>

namespace Selvarine::Crypto {
namespace {

std::mutex providers_lock;
OSSL_PROVIDER* default_provider = nullptr;
OSSL_PROVIDER* legacy_provider = nullptr;

}  // namespace

bool register_crypto_algorithms() {
    std::lock_guard<std::mutex> guard(providers_lock);
    // No configuration file, ever: the first initialisation decides, and the
    // later ones (the HTTP library's) find it done.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    // Once a provider is loaded explicitly, libcrypto no longer brings in the default one by
    // itself, so both are loaded here. A pointer already set is kept, which keeps repeated calls
    // from loading twice.
    if (!default_provider) default_provider = OSSL_PROVIDER_load(nullptr, "default");
    if (!legacy_provider) legacy_provider = OSSL_PROVIDER_load(nullptr, "legacy");

    bool ok = default_provider != nullptr && legacy_provider != nullptr;
    // The call stands left of "&& ok", so an earlier failure does not stop the remaining
    // algorithms from being added.
    ok = EVP_add_cipher(EVP_aes_256_cbc()) == 1 && ok;
    ok = EVP_add_digest(EVP_md4()) == 1 && ok;
    ok = EVP_add_digest(EVP_md5()) == 1 && ok;
    ok = EVP_add_digest(EVP_sha1()) == 1 && ok;
    ok = EVP_add_digest(EVP_sha256()) == 1 && ok;
    ok = EVP_add_digest(EVP_sm3()) == 1 && ok;
    return ok;
}

void release_crypto_algorithms() {
    std::lock_guard<std::mutex> guard(providers_lock);
    if (legacy_provider) OSSL_PROVIDER_unload(legacy_provider);
    if (default_provider) OSSL_PROVIDER_unload(default_provider);
    // Cleared under the lock, so a second release unloads nothing and a later registration loads
    // again.
    legacy_provider = nullptr;
    default_provider = nullptr;
}

std::string hex_lower(const unsigned char* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High half first: 0xAF gives "a" from 0xA, then "f" from 0xF.
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

DigestStream::DigestStream(const char* name) {
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    EVP_MD_CTX* context = md ? EVP_MD_CTX_new() : nullptr;
    if (context && EVP_DigestInit_ex(context, md, nullptr) == 1) {
        m_context = context;
    } else {
        EVP_MD_CTX_free(context);
    }
    EVP_MD_free(md);  // the context keeps its own reference
}

DigestStream::~DigestStream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_context)); }

void DigestStream::update(const void* data, std::size_t size) {
    if (!m_context || size == 0) return;
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_context), data, size) != 1) {
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_context));
        m_context = nullptr;
    }
}

std::string DigestStream::final_hex() {
    // Without a context the answer is empty, while a stream that was never fed still yields the
    // digest of zero bytes.
    if (!m_context) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool done = EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_context), digest, &length) == 1;
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_context));
    m_context = nullptr;
    return done ? hex_lower(digest, length) : std::string();
}

std::string digest_hex(const char* name, const void* data, std::size_t size) {
    DigestStream stream(name);
    stream.update(data, size);
    return stream.final_hex();
}

}  // namespace Selvarine::Crypto
