#include "network/CertificateStrength.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>
#include <memory>

namespace Selvarine::Network {
namespace {

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using UniqueX509 = std::unique_ptr<X509, X509Free>;

constexpr int minimum_signature_bits = 112;
constexpr int minimum_rsa_bits = 2048;
constexpr int minimum_elliptic_bits = 256;

bool weak_digest(int digest) {
    return digest == NID_md2 || digest == NID_md4 || digest == NID_md5 || digest == NID_md5_sha1 ||
           digest == NID_sha1 || digest == NID_mdc2 || digest == NID_ripemd160;
}

CertificateWeakness judge_signature(X509* certificate) {
    int digest = NID_undef;
    int key_kind = NID_undef;
    int bits = 0;
    std::uint32_t flags = 0;
    if (!X509_get_signature_info(certificate, &digest, &key_kind, &bits, &flags))
        return CertificateWeakness::unreadable;
    if (weak_digest(digest)) return CertificateWeakness::weak_signature;
    // EdDSA names no digest of its own; its bits are the scheme's.
    if (bits < minimum_signature_bits) return CertificateWeakness::weak_signature;
    return CertificateWeakness::none;
}

CertificateWeakness judge_key(X509* certificate) {
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    if (!key) return CertificateWeakness::unreadable;
    const int bits = EVP_PKEY_get_bits(key);
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_RSA_PSS:
    case EVP_PKEY_DSA:
        return bits >= minimum_rsa_bits ? CertificateWeakness::none : CertificateWeakness::small_key;
    case EVP_PKEY_EC:
    case EVP_PKEY_SM2:
        return bits >= minimum_elliptic_bits ? CertificateWeakness::none : CertificateWeakness::small_key;
    case EVP_PKEY_ED25519:  // 253 bits of curve, the strength class of P-256
    case EVP_PKEY_ED448:
        return CertificateWeakness::none;
    default:
        return CertificateWeakness::unreadable;  // a kind of key this rule cannot weigh
    }
}

bool self_signed(X509* certificate) { return X509_check_issued(certificate, certificate) == X509_V_OK; }

}  // namespace

ChainVerdict judge_certificate_chain(const std::vector<std::string>& der_chain) {
    ChainVerdict verdict;
    if (der_chain.empty()) return verdict;
    for (std::size_t i = 0; i < der_chain.size(); ++i) {
        verdict.index = i;
        const std::string& der = der_chain[i];
        if (der.empty() || der.size() > static_cast<std::size_t>(LONG_MAX)) {
            verdict.weakness = CertificateWeakness::unreadable;
            return verdict;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
        UniqueX509 certificate(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
        // Trailing bytes are no part of a certificate either.
        if (!certificate || bytes != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
            verdict.weakness = CertificateWeakness::unreadable;
            return verdict;
        }
        CertificateWeakness weakness = judge_key(certificate.get());
        // A trust anchor is trusted for being in the store, not for its own
        // signature: only the root's self-signature is exempt.
        const bool anchor = i + 1 == der_chain.size() && self_signed(certificate.get());
        if (weakness == CertificateWeakness::none && !anchor) weakness = judge_signature(certificate.get());
        if (weakness != CertificateWeakness::none) {
            verdict.weakness = weakness;
            return verdict;
        }
    }
    verdict.weakness = CertificateWeakness::none;
    verdict.index = 0;
    return verdict;
}

}  // namespace Selvarine::Network
