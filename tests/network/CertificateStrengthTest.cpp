// The certificate rule over chains made here, one weakness at a time.
#include "network/CertificateStrength.h"

#include <gtest/gtest.h>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

using namespace Selvarine::Network;

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

Key rsa_key(unsigned bits) { return Key(EVP_RSA_gen(bits)); }
Key ec_key(const char* curve) { return Key(EVP_EC_gen(curve)); }
Key ed25519_key() { return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")); }

// One certificate in DER: subject's key, signed by the issuer's key with the
// digest (null for EdDSA); issuer_name null for a self-signed one.
std::string certificate(const char* subject, EVP_PKEY* key, const char* issuer_name, EVP_PKEY* issuer_key,
                        const EVP_MD* digest, bool authority) {
    std::unique_ptr<X509, decltype(&X509_free)> x509(X509_new(), &X509_free);
    X509_set_version(x509.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(x509.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(x509.get()), 3600);
    X509_set_pubkey(x509.get(), key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x509.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(subject), -1, -1, 0);
    X509_NAME_add_entry_by_txt(X509_get_issuer_name(x509.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(issuer_name ? issuer_name : subject), -1, -1, 0);
    if (authority) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:TRUE");
        X509_add_ext(x509.get(), extension, -1);
        X509_EXTENSION_free(extension);
    }
    EXPECT_GT(X509_sign(x509.get(), issuer_key ? issuer_key : key, digest), 0) << subject;
    unsigned char* der = nullptr;
    const int length = i2d_X509(x509.get(), &der);
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

class CertificateStrength : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rsa2048 = rsa_key(2048).release();
        rsa2048_b = rsa_key(2048).release();
        rsa1024 = rsa_key(1024).release();
        p224 = ec_key("P-224").release();
        p256 = ec_key("P-256").release();
        ed25519 = ed25519_key().release();
    }
    static void TearDownTestSuite() {
        for (EVP_PKEY* key : {rsa2048, rsa2048_b, rsa1024, p224, p256, ed25519}) EVP_PKEY_free(key);
    }
    static EVP_PKEY* rsa2048;
    static EVP_PKEY* rsa2048_b;
    static EVP_PKEY* rsa1024;
    static EVP_PKEY* p224;
    static EVP_PKEY* p256;
    static EVP_PKEY* ed25519;
};
EVP_PKEY* CertificateStrength::rsa2048 = nullptr;
EVP_PKEY* CertificateStrength::rsa2048_b = nullptr;
EVP_PKEY* CertificateStrength::rsa1024 = nullptr;
EVP_PKEY* CertificateStrength::p224 = nullptr;
EVP_PKEY* CertificateStrength::p256 = nullptr;
EVP_PKEY* CertificateStrength::ed25519 = nullptr;

TEST_F(CertificateStrength, EveryCertificateOfTheChainIsWeighedRootIncludedButNotItsSelfSignature) {
    const EVP_MD* sha256 = EVP_sha256();
    const EVP_MD* sha1 = EVP_sha1();
    const std::string root = certificate("root", rsa2048, nullptr, nullptr, sha256, true);
    const std::string sha1_root = certificate("root", rsa2048, nullptr, nullptr, sha1, true);
    const std::string weak_root = certificate("root", rsa1024, nullptr, nullptr, sha256, true);
    const std::string authority = certificate("authority", rsa2048_b, "root", rsa2048, sha256, true);
    const std::string sha1_authority = certificate("authority", rsa2048_b, "root", rsa2048, sha1, true);
    const std::string p224_authority = certificate("authority", p224, "root", rsa2048, sha256, true);
    const std::string leaf = certificate("localhost", rsa2048_b, "root", rsa2048, sha256, false);
    const std::string leaf_by_authority = certificate("localhost", rsa2048, "authority", rsa2048_b, sha256, false);
    const std::string leaf_by_p224 = certificate("localhost", rsa2048, "authority", p224, sha256, false);

    struct Case {
        const char* what;
        std::vector<std::string> chain;
        CertificateWeakness weakness;
        std::size_t index;
    };
    const std::vector<Case> cases = {
        {"RSA 2048 and SHA-256 throughout", {leaf, root}, CertificateWeakness::none, 0},
        {"through an intermediate", {leaf_by_authority, authority, root}, CertificateWeakness::none, 0},
        {"an ECDSA P-256 leaf",
         {certificate("localhost", p256, "root", rsa2048, sha256, false), root},
         CertificateWeakness::none,
         0},
        {"an Ed25519 leaf",
         {certificate("localhost", ed25519, "root", rsa2048, sha256, false), root},
         CertificateWeakness::none,
         0},
        {"a root's own SHA-1 self-signature", {leaf, sha1_root}, CertificateWeakness::none, 0},
        {"a leaf signed with SHA-1",
         {certificate("localhost", rsa2048_b, "root", rsa2048, sha1, false), root},
         CertificateWeakness::weak_signature,
         0},
        {"a leaf signed with MD5",
         {certificate("localhost", rsa2048_b, "root", rsa2048, EVP_md5(), false), root},
         CertificateWeakness::weak_signature,
         0},
        {"an intermediate signed with SHA-1",
         {leaf_by_authority, sha1_authority, root},
         CertificateWeakness::weak_signature,
         1},
        {"a chain that ends below its root: the last one's SHA-1 counts",
         {leaf_by_authority, sha1_authority},
         CertificateWeakness::weak_signature,
         1},
        {"a leaf with a 1024-bit RSA key",
         {certificate("localhost", rsa1024, "root", rsa2048, sha256, false), root},
         CertificateWeakness::small_key,
         0},
        {"a root with a 1024-bit RSA key",
         {certificate("localhost", rsa2048, "root", rsa1024, sha256, false), weak_root},
         CertificateWeakness::small_key,
         1},
        {"an intermediate with a P-224 key", {leaf_by_p224, p224_authority, root}, CertificateWeakness::small_key, 1},
        {"a P-224 leaf",
         {certificate("localhost", p224, "root", rsa2048, sha256, false), root},
         CertificateWeakness::small_key,
         0},
        {"no certificate", {}, CertificateWeakness::unreadable, 0},
        {"bytes that are no certificate",
         {leaf, std::string("\x30\x03\x02\x01\x01", 5)},
         CertificateWeakness::unreadable,
         1},
        {"a certificate with a byte after it", {leaf + '\0', root}, CertificateWeakness::unreadable, 0},
        {"an empty element", {leaf, std::string()}, CertificateWeakness::unreadable, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChainVerdict verdict = judge_certificate_chain(c.chain);
        EXPECT_EQ(verdict.weakness, c.weakness);
        EXPECT_EQ(verdict.acceptable(), c.weakness == CertificateWeakness::none);
        if (!verdict.acceptable()) {
            EXPECT_EQ(verdict.index, c.index);
        }
    }
}

}  // namespace
