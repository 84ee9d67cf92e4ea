/*
 * Turns an algorithm number into the name the cryptographic helper takes; the number is the index,
 * so the names must keep the order of DigestAlgorithm.
 */
#include "engine/Digest.h"

#include "External/include/openssl/OpenSSLHelper.h"

namespace Selvarine::Assistant {

std::string digest_hex(const std::string& bytes, int algorithm) {
    static const char* const names[] = {"MD4", "MD5", "SHA1", "SM3", "SHA256"};
    if (algorithm < 0 || algorithm > digest_sha256) return {};
    return Crypto::digest_hex(names[algorithm], bytes.data(), bytes.size());
}

}  // namespace Selvarine::Assistant
