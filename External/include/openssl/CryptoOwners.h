// Owners of the cryptographic library's objects: one line per kind, freed
// with the library's own function, so that no free is written by hand.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace Selvarine::Crypto {

template <class T, void (*Free)(T*)>
struct FreeWith {
    void operator()(T* object) const noexcept { Free(object); }
};

using UniqueKey = std::unique_ptr<EVP_PKEY, FreeWith<EVP_PKEY, EVP_PKEY_free>>;
using UniqueKeyContext = std::unique_ptr<EVP_PKEY_CTX, FreeWith<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using UniqueDigestContext = std::unique_ptr<EVP_MD_CTX, FreeWith<EVP_MD_CTX, EVP_MD_CTX_free>>;
using UniqueCipherContext = std::unique_ptr<EVP_CIPHER_CTX, FreeWith<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using UniqueCertificate = std::unique_ptr<X509, FreeWith<X509, X509_free>>;

}  // namespace Selvarine::Crypto
