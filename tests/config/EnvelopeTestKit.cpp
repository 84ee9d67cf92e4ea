/*
 * Builds encrypted envelopes with OpenSSL, for tests that need input made with known keys. Key
 * pairs are generated once and kept as DER text; sealing reads one back, encrypts the key material
 * with RSA and the document with AES, and joins the two results. The caller supplies the material
 * separately from the AES key and IV, so a test can make them disagree.
 */
#include "tests/config/EnvelopeTestKit.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace Selvarine::Testing {
namespace {

std::string make_key() {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(4096), EVP_PKEY_free);
    if (!key) throw std::runtime_error("no RSA key");
    unsigned char* der = nullptr;
    // With a null pointer passed in, OpenSSL allocates the buffer itself, so it has to be released
    // with OPENSSL_free.
    const int length = i2d_PrivateKey(key.get(), &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return out;
}

}  // namespace

const EnvelopeKeys& envelope_keys() {
    static const EnvelopeKeys keys{make_key(), make_key()};
    return keys;
}

std::string seal_envelope_bytes(const std::string& private_der, const std::string& material, const std::string& aes_key,
                                const std::string& iv, const std::string& document) {
    // d2i_AutoPrivateKey moves the pointer it is given, hence a local one.
    const unsigned char* der = reinterpret_cast<const unsigned char*>(private_der.data());
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        d2i_AutoPrivateKey(nullptr, &der, static_cast<long>(private_der.size())), EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                    EVP_PKEY_CTX_free);
    EVP_PKEY_encrypt_init(ctx.get());
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    // The first call only asks for the output size, 512 bytes for a 4096-bit key; the second
    // encrypts. PKCS#1 v1.5 padding takes at least 11 bytes, which leaves 501 for the material.
    std::size_t block_size = 0;
    EVP_PKEY_encrypt(ctx.get(), nullptr, &block_size, reinterpret_cast<const unsigned char*>(material.data()),
                     material.size());
    std::string block(block_size, '\0');
    EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(block.data()), &block_size,
                     reinterpret_cast<const unsigned char*>(material.data()), material.size());
    block.resize(block_size);

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> cipher(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    EVP_EncryptInit_ex(cipher.get(), EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(aes_key.data()),
                       reinterpret_cast<const unsigned char*>(iv.data()));
    // CBC padding adds 1 to 16 bytes, so 32 extra are enough: a 16-byte document becomes 32.
    std::string encrypted(document.size() + 32, '\0');
    int update = 0, final_length = 0;
    EVP_EncryptUpdate(cipher.get(), reinterpret_cast<unsigned char*>(encrypted.data()), &update,
                      reinterpret_cast<const unsigned char*>(document.data()), static_cast<int>(document.size()));
    EVP_EncryptFinal_ex(cipher.get(), reinterpret_cast<unsigned char*>(encrypted.data()) + update, &final_length);
    encrypted.resize(static_cast<std::size_t>(update + final_length));
    return block + encrypted;
}

std::string base64(const std::string& bytes) {
    // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte: 4 input bytes need 8 +
    // 1, and the resize drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

}  // namespace Selvarine::Testing
