#include "config/ConfigEnvelope.h"

#include "base/FeatureSwitches.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <string_view>
#include <vector>

namespace Selvarine::Assistant {
namespace {

// AES-256 reads 32 key bytes from the start of this buffer, so it must not become smaller than
// that.
constexpr std::size_t key_buffer_size = 64;

// These deleters let unique_ptr free the OpenSSL objects on each early return.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Decrypts the RSA block; empty on failure.
std::vector<unsigned char> decrypt_key_material(EVP_PKEY* key, const unsigned char* block, std::size_t size) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
        return {};
    std::size_t length = 0;
    // The first call, without an output buffer, only reports the largest possible size, 256 for a
    // 2048-bit key. The second writes the real length, perhaps 32, and the vector is cut to it.
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &length, block, size) <= 0) return {};
    std::vector<unsigned char> material(length);
    if (EVP_PKEY_decrypt(ctx.get(), material.data(), &length, block, size) <= 0) return {};
    material.resize(length);
    return material;
}

}  // namespace

std::string decode_envelope_base64(const std::string& text) {
    std::size_t padding = 0;
    // Counted on the text as given, before any trimming: "QUI=" decodes to 3 bytes and keeps 2,
    // while the same text followed by a line feed counts no "=" and keeps all 3.
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
    // EVP_DecodeBlock applies the trimming rules and decodes whole groups, "=" as zero.
    std::string decoded(text.size() / 4 * 3 + 3, '\0');
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length <= 0) return {};
    // The comparison keeps the unsigned subtraction from wrapping: "====" gives 3 bytes but 4
    // signs, so nothing is kept.
    const std::size_t kept =
        static_cast<std::size_t>(length) > padding ? static_cast<std::size_t>(length) - padding : 0;
    decoded.resize(kept);
    return decoded;
}

std::string decode_config_envelope(const std::string& downloaded, const std::string& private_key_der) {
    if (!FeatureSwitches::enabled(config_envelope)) return downloaded;

    const std::string decoded = decode_envelope_base64(downloaded);
    if (decoded.empty() || private_key_der.empty()) return {};

    const unsigned char* der = reinterpret_cast<const unsigned char*>(private_key_der.data());
    std::unique_ptr<EVP_PKEY, PkeyFree> key(
        d2i_AutoPrivateKey(nullptr, &der, static_cast<long>(private_key_der.size())));
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return {};
    const std::size_t k = static_cast<std::size_t>(EVP_PKEY_get_size(key.get()));
    // Shorter than one RSA block: nothing to decrypt, and nothing past the end is read.
    if (k == 0 || decoded.size() < k) return {};

    std::vector<unsigned char> material =
        decrypt_key_material(key.get(), reinterpret_cast<const unsigned char*>(decoded.data()), k);
    if (material.empty()) return {};

    const std::string plain =
        decrypt_envelope_content(std::string_view(reinterpret_cast<const char*>(material.data()), material.size()),
                                 std::string_view(decoded).substr(k));
    OPENSSL_cleanse(material.data(), material.size());
    return plain;
}

std::string decrypt_envelope_content(std::string_view material, std::string_view ciphertext) {
    if (material.empty()) return {};
    unsigned char buffer[key_buffer_size];
    for (std::size_t i = 0; i < key_buffer_size; ++i)
        buffer[i] = static_cast<unsigned char>(material[i % material.size()]);

    std::string plain;
    const std::size_t cipher_size = ciphertext.size();
    if (cipher_size > 0) {
        std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
        if (ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, buffer, buffer) == 1) {
            std::string out(cipher_size + EVP_MAX_BLOCK_LENGTH, '\0');
            int update = 0, final_length = 0;
            // As the bank's format defines it: update and final output, their codes not tested,
            // so a wrong padding just loses the last block.
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &update,
                              reinterpret_cast<const unsigned char*>(ciphertext.data()), static_cast<int>(cipher_size));
            if (update < 0) update = 0;
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + update, &final_length);
            if (final_length < 0) final_length = 0;
            out.resize(static_cast<std::size_t>(update) + static_cast<std::size_t>(final_length));
            plain = std::move(out);
        }
    }
    OPENSSL_cleanse(buffer, sizeof(buffer));
    return plain;
}

}  // namespace Selvarine::Assistant
