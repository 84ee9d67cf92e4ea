// The program's own floor for the certificates an HTTPS server presents, on
// top of the system's validation and the same on both transports: no
// certificate signed with MD5 or SHA-1 (a root's self-signature aside), RSA
// and DSA keys of at least 2048 bits, elliptic keys of at least 256 bits, over
// the whole chain, root included.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Selvarine::Network {

enum class CertificateWeakness {
    none,
    weak_signature,  // MD5, SHA-1 or another digest below 112 bits of strength
    small_key,
    unreadable,  // no certificate, or one whose encoding or key cannot be read
};

struct ChainVerdict {
    CertificateWeakness weakness = CertificateWeakness::unreadable;
    std::size_t index = 0;  // the first certificate that falls short
    bool acceptable() const { return weakness == CertificateWeakness::none; }
};

// The chain as the system built it, leaf first and the trust anchor last, each
// in DER.
ChainVerdict judge_certificate_chain(const std::vector<std::string>& der_chain);

}  // namespace Selvarine::Network
