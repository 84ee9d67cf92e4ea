#include "checkfix/CheckFixCFCA.h"

#include "base/win/Handles.h"
#include "base/win/TextConvert.h"

#include <vector>

namespace Selvarine::Assistant {
namespace {

UniqueCertStore open_system_store(const std::wstring& name) {
    return UniqueCertStore(CertOpenSystemStoreW(0, name.c_str()));
}

// The subject attribute of the OID (CertGetNameStringW: the length, then the text).
std::wstring subject_attribute(PCCERT_CONTEXT certificate, const char* oid) {
    // The call takes a non-const pointer but only reads the OID.
    void* type = const_cast<char*>(oid);
    const DWORD length = CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, type, nullptr, 0);
    // The length counts the terminator, so 1 means that the attribute is absent. A value of four
    // characters gives 5, and written - 1 below drops the terminator again.
    if (length <= 1) return {};
    std::vector<wchar_t> text(length);
    const DWORD written = CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, type, text.data(), length);
    return written > 1 ? std::wstring(text.data(), written - 1) : std::wstring();
}

}  // namespace

HRESULT find_certificate_by_name(const std::wstring& name, const std::wstring& store_name, int kind) {
    UniqueCertStore store = open_system_store(store_name);
    if (!store) return E_FAIL;
    UniqueCertContext hit;
    // Each search frees the hit it is given, so the owner hands it over; the
    // owner frees the match.
    for (;;) {
        hit.reset(CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W, name.c_str(),
                                             hit.release()));
        if (!hit) return E_FAIL;
        const bool matches = kind == match_common_name ? subject_attribute(hit.get(), szOID_COMMON_NAME) == name
                             : kind == match_organization
                                 ? subject_attribute(hit.get(), szOID_ORGANIZATION_NAME) == name
                                 : true;
        if (matches) return S_OK;
    }
}

HRESULT add_certificate_to_store(const std::string& der, const std::wstring& store_name,
                                 AddEncodedCertificateCall add) {
    UniqueCertStore store = open_system_store(store_name);
    if (!store) return E_FAIL;
    PCCERT_CONTEXT added = nullptr;
    if (!add(store.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()),
             CERT_STORE_ADD_REPLACE_EXISTING, &added))
        return GetLastError() == ERROR_CANCELLED ? E_ABORT : E_FAIL;
    // The add hands back a context of its own; the wrapper releases it on return, and the
    // certificate stays in the store.
    UniqueCertContext owned(added);
    return S_OK;
}

std::int32_t CheckFixCFCA::BeginCheck() {
    for (const CfcaCertificate& certificate : cfca_certificates()) {
        if (FAILED(find_certificate_by_name(utf8_to_wide(certificate.name), utf8_to_wide(certificate.store),
                                            match_organization)))
            return CHECK_FAILED;
    }
    return CHECK_OK;
}

// Certificates added before a failure stay in their stores, and the next run finds and skips them.
std::int32_t CheckFixCFCA::BeginFix() {
    for (const CfcaCertificate& certificate : cfca_certificates()) {
        const std::wstring name = utf8_to_wide(certificate.name);
        const std::wstring store = utf8_to_wide(certificate.store);
        if (SUCCEEDED(find_certificate_by_name(name, store, match_organization))) continue;
        // A copy that is not CFCA's own never reaches a customer's store.
        if (!cfca_copy_may_be_added(certificate, m_copies)) return CHECK_FAILED;
        const HRESULT added = add_certificate_to_store(std::string(certificate.der), store, m_add);
        // Only a refusal for the root store counts as cancelled; the same result from another
        // store falls through to CHECK_FAILED.
        if (added == E_ABORT && store == L"ROOT") return CHECK_CANCELLED;
        if (FAILED(added)) return CHECK_FAILED;
    }
    return CHECK_OK;
}

}  // namespace Selvarine::Assistant
