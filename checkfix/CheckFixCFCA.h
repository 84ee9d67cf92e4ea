// "cfca": the CFCA root certificate is in the current user's trusted root
// store and the four CFCA intermediates are in the current user's
// intermediate store; the fix adds the missing ones from the program's own
// copies (engine/CfcaCertificates.h). All the work is in BeginCheck and
// BeginFix; the configuration's "cfca" group lists no entries.
#pragma once

#include "engine/CfcaCertificates.h"
#include "engine/ICheckFix.h"

#include <windows.h>
#include <wincrypt.h>

#include <string>

namespace Selvarine::Assistant {

// The match kinds of find_certificate_by_name.
constexpr int match_common_name = 1;
constexpr int match_organization = 2;

// 0 when the current user's system store holds a certificate whose subject
// contains the name (case-insensitive) and, for kinds 1 and 2, whose common
// name or Organization equals it exactly, case included; E_FAIL otherwise,
// also when the store cannot be opened.
HRESULT find_certificate_by_name(const std::wstring& name, const std::wstring& store, int kind);

// The store call that adds a certificate, as CertAddEncodedCertificateToStore
// (a seam: Wine never shows the prompt of the root store, so tests decline it here).
using AddEncodedCertificateCall = BOOL(WINAPI*)(HCERTSTORE, DWORD, const BYTE*, DWORD, DWORD, PCCERT_CONTEXT*);

// Adds the DER bytes to the current user's system store, replacing an equal
// certificate: 0, E_ABORT when the user declined, E_FAIL for any other failure.
HRESULT add_certificate_to_store(const std::string& der, const std::wstring& store,
                                 AddEncodedCertificateCall add = &CertAddEncodedCertificateToStore);

class CheckFixCFCA : public ICheckFix {
public:
    explicit CheckFixCFCA(CfcaCopies copies = build_cfca_copies(),
                          AddEncodedCertificateCall add = &CertAddEncodedCertificateToStore)
        : m_copies(copies), m_add(add) {}

    // The five in the table's order; CHECK_FAILED at the first one missing.
    std::int32_t BeginCheck() override;
    std::int32_t Check(ConfigEntry&) override { return CHECK_ERROR; }
    // Adds each missing one in the table's order, stopping at the first
    // failure: CHECK_CANCELLED when the user declines the root, CHECK_FAILED
    // otherwise, also for a copy that may not be added (a stand-in in the
    // product), as for a missing copy.
    std::int32_t BeginFix() override;
    std::int32_t Fix(ConfigEntry&) override { return CHECK_ERROR; }

private:
    CfcaCopies m_copies;
    AddEncodedCertificateCall m_add;
};

}  // namespace Selvarine::Assistant
