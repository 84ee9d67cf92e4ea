#include "usbkey/KeyCertificateReader.h"

#include "base/ScriptValue.h"
#include "base/Text.h"
#include "base/win/Handles.h"
#include "usbkey/KeyCertificateText.h"

#include <cstring>
#include <vector>

namespace Selvarine::Assistant {
namespace {

// The reverse flag lists the parts of a name in the opposite order to their encoding.
constexpr DWORD name_flags = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
static_assert(name_flags == 0x02000003);
constexpr DWORD certificate_encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

std::u16string name_text(CERT_NAME_BLOB* name) {
    const DWORD length = CertNameToStrW(X509_ASN_ENCODING, name, name_flags, nullptr, 0);
    // The length counts the terminator, so an empty name gives 1. For "CN=A" it is 5, and the loop
    // below stops at the terminator after four characters.
    if (length <= 1) return {};
    std::vector<wchar_t> buffer(length, 0);
    const DWORD written = CertNameToStrW(X509_ASN_ENCODING, name, name_flags, buffer.data(), length);
    std::u16string text;
    for (DWORD i = 0; i < written && i < length && buffer[i]; ++i) text.push_back(static_cast<char16_t>(buffer[i]));
    return text;
}

bool local_date(const FILETIME& time, CalendarDate& date) {
    FILETIME local{};
    SYSTEMTIME system{};
    // Certificate times are UTC, so the local day can differ: 2021-03-08 16:30 UTC is 9 March at
    // UTC+8.
    if (!FileTimeToLocalFileTime(&time, &local) || !FileTimeToSystemTime(&local, &system)) return false;
    date = {system.wYear, system.wMonth, system.wDay};
    return true;
}

std::u16string certificate_text(PCCERT_CONTEXT certificate, std::uint16_t ui_language) {
    const CERT_INFO* info = certificate->pCertInfo;
    std::vector<std::uint8_t> serial(info->SerialNumber.pbData, info->SerialNumber.pbData + info->SerialNumber.cbData);
    CalendarDate from{}, to{};
    std::u16string validity;
    // Both dates must convert; otherwise the validity part stays empty and the rest of the text is
    // still built.
    if (local_date(info->NotBefore, from) && local_date(info->NotAfter, to))
        validity = validity_text(from, to, ui_language);
    return key_certificate_text(serial_text(serial), name_text(&certificate->pCertInfo->Issuer),
                                name_text(&certificate->pCertInfo->Subject), validity);
}

// The container names in the provider's order; the list ends at the first
// failure, and at a name that does not fit its buffer.
std::vector<std::string> container_names(HCRYPTPROV provider) {
    std::vector<std::string> names;
    std::vector<BYTE> buffer(container_name_buffer_size);
    // CRYPT_FIRST starts the enumeration and must be passed once only; repeating it would return
    // the first name again.
    for (DWORD flags = CRYPT_FIRST; static_cast<int>(names.size()) < max_containers; flags = CRYPT_NEXT) {
        std::fill(buffer.begin(), buffer.end(), 0);
        // The provider overwrites length with the size it reports, so it is reset to the full
        // buffer on each round.
        DWORD length = container_name_buffer_size;
        if (!CryptGetProvParam(provider, PP_ENUMCONTAINERS, buffer.data(), &length, flags)) break;
        // The reported size is capped so that the search for the terminator stays inside the
        // buffer.
        const DWORD filled = length < container_name_buffer_size ? length : container_name_buffer_size;
        const void* end = std::memchr(buffer.data(), 0, filled);
        if (!end) break;
        names.emplace_back(reinterpret_cast<const char*>(buffer.data()), static_cast<const BYTE*>(end) - buffer.data());
    }
    return names;
}

}  // namespace

std::u16string read_key_certificate(const std::u16string& csp_name, std::uint16_t ui_language) {
    std::u16string result;
    const std::wstring provider_name = std::wstring(as_wide(csp_name));
    UniqueCryptProvider provider;
    if (!CryptAcquireContextW(provider.put(), nullptr, provider_name.c_str(), PROV_RSA_FULL, 0)) return result;
    std::vector<BYTE> certificate(certificate_buffer_size);
    for (const std::string& name : container_names(provider.get())) {
        UniqueCryptProvider container;
        const std::wstring container_name = std::wstring(as_wide(utf8_to_utf16(name)));
        if (!CryptAcquireContextW(container.put(), container_name.c_str(), provider_name.c_str(), PROV_RSA_FULL, 0))
            continue;
        for (DWORD spec : {DWORD(AT_SIGNATURE), DWORD(AT_KEYEXCHANGE)}) {
            UniqueCryptKey key;
            if (!CryptGetUserKey(container.get(), spec, key.put())) continue;
            DWORD length = certificate_buffer_size;
            if (!CryptGetKeyParam(key.get(), KP_CERTIFICATE, certificate.data(), &length, 0) || length == 0 ||
                length > certificate_buffer_size)
                continue;
            UniqueCertContext context(CertCreateCertificateContext(certificate_encoding, certificate.data(), length));
            if (!context) continue;
            result = certificate_text(context.get(), ui_language);
        }
    }
    return result;
}

}  // namespace Selvarine::Assistant
