// The CFCA certificates the program carries: the table is the documented one, the
// root is CFCA's own, the four intermediates are honest stand-ins (what the
// table says of them, signed with keys of ours, never chaining to the root),
// and only CFCA's own may reach a store in the product.
#include "External/include/openssl/CryptoOwners.h"
#include "engine/CfcaCertificates.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

using namespace Selvarine::Assistant;

namespace {

using X509Ptr = Selvarine::Crypto::UniqueCertificate;

X509Ptr parse(std::string_view der) {
    // d2i_X509 moves the pointer it is given past what it has read, so it gets a local one. On
    // malformed input it returns null, and the caller must test for that before using the result.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

std::string organization(const X509_NAME* name) {
    // The buffer starts zeroed, so a name without an organization gives an empty string and not
    // stray bytes.
    char text[256] = {};
    X509_NAME_get_text_by_NID(const_cast<X509_NAME*>(name), NID_organizationName, text, sizeof text);
    return text;
}

std::string country(const X509_NAME* name) {
    char text[16] = {};
    X509_NAME_get_text_by_NID(const_cast<X509_NAME*>(name), NID_countryName, text, sizeof text);
    return text;
}

std::string time_text(const ASN1_TIME* time) {
    struct tm t = {};
    ASN1_TIME_to_tm(time, &t);
    char text[32];
    // struct tm counts years from 1900 and months from 0: a tm_year of 100 and a tm_mon of 5 print
    // as 2000-06. The text is in UTC, as the certificate stores it.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// The name serves twice, as the table's name and as the organization expected in the certificate's
// subject. Serial and thumbprint are upper-case hex without separators, because they are compared
// as text.
struct Row {
    const char *name, *store, *issuer, *serial, *from, *to;
    std::size_t size;
    const char* thumbprint;
};
// The documented table, as written there.
const Row part_table[] = {
    {"CFCA Root CA", "ROOT", "CFCA Root CA", "39446898", "2000-06-12 04:07:06", "2020-06-12 04:37:06", 717,
     "31BD6AEF73031C5A49338E7A06040DD815EF7512"},
    {"CFCA Policy CA", "CA", "CFCA Root CA", "394468AB", "2000-06-12 06:36:55", "2020-06-12 04:37:06", 649,
     "9B05D7C9D1DAACA1A5880E38AB7BFB35A417F9D0"},
    {"CFCA Operation CA", "CA", "CFCA Policy CA", "39448BB9", "2000-06-12 07:49:52", "2020-06-12 04:37:06", 656,
     "51FFA2AD82E01D0FB76FC7750BE646340B630195"},
    {"CFCA Operation CA1", "CA", "CFCA Root CA", "39448A6D", "2003-08-28 09:42:46", "2020-06-12 04:37:06", 653,
     "12844DEF9B03084180E4FB4DFDFBB4DA8E284602"},
    {"CFCA Operation CA2", "CA", "CFCA Root CA", "39449877", "2004-12-06 06:29:37", "2019-11-20 16:00:00", 653,
     "EEB3A1C5A0D7EF6E9604A09C38EB2AA69289AE75"},
};

TEST(CfcaCertificates, TheTableIsThePartsInItsOrder) {
    // The count is asserted first, so that the loop cannot index past the five rows of part_table.
    ASSERT_EQ(cfca_certificates().size(), 5u);
    std::size_t i = 0;
    for (const CfcaCertificate& c : cfca_certificates()) {
        const Row& row = part_table[i++];
        EXPECT_STREQ(c.name, row.name);
        EXPECT_STREQ(c.store, row.store);
        EXPECT_STREQ(c.serial, row.serial);
        EXPECT_STREQ(c.thumbprint, row.thumbprint);
        EXPECT_EQ(c.size, row.size);
    }
}

TEST(CfcaCertificates, EachCopySaysWhatTheTableSays) {
    std::size_t i = 0;
    for (const CfcaCertificate& c : cfca_certificates()) {
        const Row& row = part_table[i++];
        X509Ptr x = parse(c.der);
        // This has to be an assertion: the calls below would dereference a null certificate.
        ASSERT_TRUE(x) << c.name;
        EXPECT_EQ(X509_get_version(x.get()), 2) << c.name;  // version 3
        EXPECT_EQ(organization(X509_get_subject_name(x.get())), row.name);
        EXPECT_EQ(country(X509_get_subject_name(x.get())), "CN") << c.name;
        // An index of -1 means the entry is absent. These subjects carry their name in the
        // organization and have no common name.
        EXPECT_EQ(X509_NAME_get_index_by_NID(X509_get_subject_name(x.get()), NID_commonName, -1), -1) << c.name;
        EXPECT_EQ(organization(X509_get_issuer_name(x.get())), row.issuer) << c.name;
        // ASN1_INTEGER_to_BN and BN_bn2hex each allocate, and the caller owns both results. The
        // text is released with OPENSSL_free and the number with BN_free.
        BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x.get()), nullptr);
        char* hex = BN_bn2hex(serial);
        EXPECT_EQ(std::string(hex), row.serial) << c.name;
        OPENSSL_free(hex);
        BN_free(serial);
        EXPECT_EQ(time_text(X509_get0_notBefore(x.get())), row.from) << c.name;
        EXPECT_EQ(time_text(X509_get0_notAfter(x.get())), row.to) << c.name;
        EXPECT_EQ(X509_get_signature_nid(x.get()), NID_sha1WithRSAEncryption) << c.name;
        EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(x.get())), 1024) << c.name;
        // The comparison is exact, so an additional usage bit fails as well. OpenSSL returns all
        // bits set when the extension is absent, which fails too.
        EXPECT_EQ(X509_get_key_usage(x.get()), static_cast<std::uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN)) << c.name;
    }
}

TEST(CfcaCertificates, TheRootIsCfcasOwnAndTheStandInsChainToNothingOfCfca) {
    // The root is taken to be the first entry, the order that the first test establishes.
    const CfcaCertificate* root = cfca_certificates().begin();
    EXPECT_TRUE(is_cfca_own_copy(*root));
    X509Ptr real_root = parse(root->der);
    EXPECT_EQ(X509_verify(real_root.get(), X509_get0_pubkey(real_root.get())), 1);  // self-signed
    for (const CfcaCertificate& c : cfca_certificates()) {
        // Entries are told apart by address, which works because the loop refers to the table's
        // own elements and does not copy them.
        if (&c == root) continue;
        // Stand-ins until the bank supplies the real files; then this test
        // fails and says to drop these expectations.
        EXPECT_FALSE(is_cfca_own_copy(c)) << c.name << " is CFCA's own now: update this test";
        X509Ptr x = parse(c.der);
        // X509_verify gives 1 for a good signature, 0 for a bad one and a negative value on error,
        // so both other outcomes count as not signed by the root. An issuer name proves nothing
        // here: three of these certificates name the root as their issuer.
        EXPECT_NE(X509_verify(x.get(), X509_get0_pubkey(real_root.get())), 1) << c.name;
    }
}

TEST(CfcaCertificates, OnlyCfcasOwnMayReachAStoreInTheProduct) {
    for (const CfcaCertificate& c : cfca_certificates()) {
        // In this mode the answer must equal is_cfca_own_copy for each entry; in the other mode
        // each entry is accepted.
        EXPECT_EQ(cfca_copy_may_be_added(c, CfcaCopies::cfca_own_only), is_cfca_own_copy(c)) << c.name;
        EXPECT_TRUE(cfca_copy_may_be_added(c, CfcaCopies::stand_ins_allowed)) << c.name;
    }
    // A copy of the right size with other bytes is no copy of CFCA's.
    CfcaCertificate forged = *cfca_certificates().begin();
    std::string bytes(forged.der);
    // Flipping the lowest bit of the last byte keeps the length and the name, serial and
    // thumbprint fields as they were. Only a check of the bytes themselves can notice the change.
    bytes[bytes.size() - 1] ^= 1;
    forged.der = bytes;
    EXPECT_FALSE(is_cfca_own_copy(forged));
    EXPECT_FALSE(cfca_copy_may_be_added(forged, CfcaCopies::cfca_own_only));
}

}  // namespace
