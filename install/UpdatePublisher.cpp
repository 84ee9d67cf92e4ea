#include "install/UpdatePublisher.h"

#include "base/win/Handles.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <atomic>
#include <cstdio>
#include <memory>

namespace Selvarine::Assistant {
namespace {

using UniqueStore = UniqueCertStore;
using UniqueMessage = UniqueCryptMessage;
using UniqueCertificate = UniqueCertContext;

std::atomic<TrustVerifier> trust_verifier{&verify_file_trust};

std::string hex_of(const CERT_NAME_BLOB& name) {
    std::string text;
    char digits[3];
    for (DWORD i = 0; i < name.cbData; ++i) {
        std::snprintf(digits, sizeof(digits), "%02x", name.pbData[i]);
        text += digits;
    }
    return text;
}

// The certificate of the store whose subject is `name` (enumerated: the
// find-by-issuer lookup of some systems compares the wrong names).
UniqueCertificate certificate_named(HCERTSTORE store, const CERT_NAME_BLOB& name) {
    PCCERT_CONTEXT found = nullptr;
    while ((found = CertEnumCertificatesInStore(store, found)) != nullptr) {
        CERT_NAME_BLOB subject = found->pCertInfo->Subject;
        CERT_NAME_BLOB wanted = name;
        if (CertCompareCertificateName(X509_ASN_ENCODING, &subject, &wanted))
            return UniqueCertificate(CertDuplicateCertificateContext(found));
    }
    return UniqueCertificate();
}

}  // namespace

Publisher signer_chain(const std::wstring& path) {
    // A file that is not there is no unsigned program.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::vector<std::string>{};
    HCERTSTORE raw_store = nullptr;
    HCRYPTMSG raw_message = nullptr;
    DWORD encoding = 0, content = 0, format = 0;
    if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                          CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &content, &format, &raw_store, &raw_message,
                          nullptr))
        return std::nullopt;
    UniqueStore store(raw_store);
    UniqueMessage message(raw_message);

    DWORD size = 0;
    if (!CryptMsgGetParam(message.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size) || size == 0)
        return std::vector<std::string>{};
    std::vector<BYTE> buffer(size);
    if (!CryptMsgGetParam(message.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, buffer.data(), &size))
        return std::vector<std::string>{};
    const auto* signer_info = reinterpret_cast<const CERT_INFO*>(buffer.data());
    UniqueCertificate certificate(CertFindCertificateInStore(store.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                             CERT_FIND_SUBJECT_CERT, signer_info, nullptr));
    if (!certificate) return std::vector<std::string>{};

    const auto self_signed = [](PCCERT_CONTEXT c) {
        CERT_NAME_BLOB subject = c->pCertInfo->Subject;
        CERT_NAME_BLOB issuer = c->pCertInfo->Issuer;
        return CertCompareCertificateName(X509_ASN_ENCODING, &subject, &issuer) != FALSE;
    };
    std::vector<std::string> chain{hex_of(certificate.get()->pCertInfo->Subject)};
    // Up the chain the signature carries, to a self-signed certificate or the
    // last one it has, at most a few links.
    for (int link = 0; link < 8; ++link) {
        chain.push_back(hex_of(certificate.get()->pCertInfo->Issuer));
        if (self_signed(certificate.get())) break;
        UniqueCertificate next = certificate_named(store.get(), certificate.get()->pCertInfo->Issuer);
        if (!next || self_signed(next.get())) break;
        certificate = std::move(next);
    }
    return chain;
}

LONG verify_file_trust(const std::wstring& path) {
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    // Nothing fetched from the network on the way: no revocation lists, no missing authorities.
    data.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return result;
}

void set_trust_verifier(TrustVerifier verifier) { trust_verifier = verifier ? verifier : &verify_file_trust; }

bool update_may_run(const Publisher& own, const std::wstring& update, std::string* why) {
    // A development build: the configuration's digests decide alone.
    if (!own) return true;
    const LONG verdict = trust_verifier.load()(update);
    if (verdict != ERROR_SUCCESS) {
        if (why) {
            char text[96];
            std::snprintf(text, sizeof(text), "the system's verifier refuses its signature (0x%08lx)",
                          static_cast<unsigned long>(verdict));
            *why = text;
        }
        return false;
    }
    const auto theirs = signer_chain(update);
    if (!theirs || own->empty() || *theirs != *own) {
        if (why) *why = "it is not signed by the program's own publisher";
        return false;
    }
    return true;
}

}  // namespace Selvarine::Assistant
