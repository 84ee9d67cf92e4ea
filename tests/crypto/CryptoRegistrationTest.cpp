#include "External/include/openssl/OpenSSLHelper.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

std::string hex_digest_by_name(const char* name, const std::string& data) {
    const EVP_MD* md = EVP_get_digestbyname(name);
    if (!md) return "no digest";
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 || EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), out, &length) != 1)
        return "digest failed";
    std::string text;
    char byte[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof(byte), "%02x", out[i]);
        text += byte;
    }
    return text;
}

}  // namespace

TEST(CryptoRegistration, DigestsAndCipherAreFoundByNameAndWork) {
    ASSERT_TRUE(Selvarine::Crypto::register_crypto_algorithms());
    struct Case {
        const char* name;
        const char* abc;
    };
    const Case cases[] = {
        {"MD4", "a448017aaf21d8525fc10ae87aa6729d"},
        {"MD5", "900150983cd24fb0d6963f7d28e17f72"},
        {"SHA1", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"SHA256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex_digest_by_name(c.name, "abc"), c.abc) << c.name;

    const EVP_CIPHER* aes = EVP_get_cipherbyname("AES-256-CBC");
    ASSERT_NE(aes, nullptr);
    EXPECT_EQ(EVP_CIPHER_get_key_length(aes), 32);
    EXPECT_EQ(EVP_CIPHER_get_iv_length(aes), 16);

    // Registering twice is harmless; release is balanced.
    EXPECT_TRUE(Selvarine::Crypto::register_crypto_algorithms());
    Selvarine::Crypto::release_crypto_algorithms();
}
