// Digests of bytes as lower-case hexadecimal, by the algorithm numbers of the
// configuration's digest attributes.
#pragma once

#include <string>

namespace Selvarine::Assistant {

enum DigestAlgorithm : int {
    digest_md4 = 0,
    digest_md5 = 1,
    digest_sha1 = 2,
    digest_sm3 = 3,
    digest_sha256 = 4,
};

// Two lower-case digits per byte; empty for an unknown number or when the
// cryptographic library cannot compute it.
std::string digest_hex(const std::string& bytes, int algorithm);

}  // namespace Selvarine::Assistant
