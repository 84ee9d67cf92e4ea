#include "engine/CfcaCertificates.h"

#include "base/Text.h"
#include "engine/Digest.h"

#include <cctype>

namespace Selvarine::Assistant {

const CfcaCertificate* CfcaCertificateList::begin() const { return cfca_certificates_begin(); }
const CfcaCertificate* CfcaCertificateList::end() const { return cfca_certificates_end(); }

bool is_cfca_own_copy(const CfcaCertificate& certificate) {
    if (certificate.der.size() != certificate.size) return false;
    // Computed here, not taken from the build's verdict.
    const std::string digest = ascii_uppered(digest_hex(std::string(certificate.der), digest_sha1));
    return !digest.empty() && digest == certificate.thumbprint;
}

bool cfca_copy_may_be_added(const CfcaCertificate& certificate, CfcaCopies copies) {
    return copies == CfcaCopies::stand_ins_allowed || is_cfca_own_copy(certificate);
}

CfcaCopies build_cfca_copies() {
#ifdef SELVARINE_CFCA_STAND_INS
    return CfcaCopies::stand_ins_allowed;
#else
    return CfcaCopies::cfca_own_only;
#endif
}

}  // namespace Selvarine::Assistant
