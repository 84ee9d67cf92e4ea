// The five CFCA certificates of the "cfca" check, as the program
// carries them: the table of resources/cfca/certificates.txt with each DER
// copy (made into code by the build), in the order the check and the fix
// take them. A carried copy is CFCA's own when its SHA-1 thumbprint and size
// are the table's; the others are stand-ins, which the product never adds
// to a store.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Selvarine::Assistant {

struct CfcaCertificate {
    const char* name;        // the Organization (O) of its subject
    const char* store;       // the current user's system store: "ROOT" or "CA"
    const char* serial;      // hexadecimal
    const char* thumbprint;  // SHA-1 of CFCA's DER bytes, upper-case hexadecimal
    std::size_t size;        // size of CFCA's DER bytes
    std::string_view der;    // the carried copy
};

struct CfcaCertificateList {
    const CfcaCertificate* begin() const;
    const CfcaCertificate* end() const;
    std::size_t size() const { return static_cast<std::size_t>(end() - begin()); }
};
inline CfcaCertificateList cfca_certificates() { return {}; }

// The carried copy is CFCA's own: its SHA-1 thumbprint and size are the table's.
bool is_cfca_own_copy(const CfcaCertificate& certificate);

// Which carried copies a fix may add to a store.
enum class CfcaCopies {
    cfca_own_only,      // the product
    stand_ins_allowed,  // tests and the demo (build option SELVARINE_CFCA_STAND_INS)
};
bool cfca_copy_may_be_added(const CfcaCertificate& certificate, CfcaCopies copies);
// What this build allows: CfcaCopies::cfca_own_only unless it was made with
// the build option SELVARINE_CFCA_STAND_INS.
CfcaCopies build_cfca_copies();

// Made by the build from the table (CfcaCertificateData.cpp).
const CfcaCertificate* cfca_certificates_begin();
const CfcaCertificate* cfca_certificates_end();

}  // namespace Selvarine::Assistant
