// Any downloaded text, with the envelope switch on and a key of our own:
// decoding never fails other than by giving an empty or a garbled text.
#include "base/FeatureSwitches.h"
#include "config/ConfigDocument.h"
#include "config/ConfigEnvelope.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <string>

using namespace Selvarine::Assistant;

namespace {
std::string key_der;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EVP_PKEY* key = EVP_RSA_gen(1024);
    unsigned char* der = nullptr;
    const int length = i2d_PrivateKey(key, &der);
    key_der.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    EVP_PKEY_free(key);
    FeatureSwitches::set(config_envelope, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)decode_envelope_base64(text);
    const std::string plain = decode_config_envelope(text, key_der);
    ConfigDocument document;
    (void)parse_config_text(plain, document);
    return 0;
}
