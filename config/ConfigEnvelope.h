// The optional envelope around the configuration text: Base64 of an RSA
// PKCS#1 v1.5 block holding key material, followed by the AES-256-CBC
// ciphertext of the document.
#pragma once

#include <string>
#include <string_view>

namespace Selvarine::Assistant {

// With the feature switch config_envelope off: the text unchanged. With it
// on: the decoded document, or empty on any failure. `private_key_der` is the
// deployment's RSA private key (PKCS#1 or PKCS#8 DER); empty means no key.
std::string decode_config_envelope(const std::string& downloaded, const std::string& private_key_der);

// The layer under the RSA block: the AES-256 key and IV taken from the
// decrypted key material (repeated to fill them), then the CBC decryption of
// the rest. Empty for empty material or ciphertext.
std::string decrypt_envelope_content(std::string_view material, std::string_view ciphertext);

// The envelope's Base64 rules: leading blanks skipped, trailing blanks, CR, LF
// and "-" dropped, whole groups only; the length is reduced by one byte for
// every "=" at the very end of the text as given. Empty when not decodable.
std::string decode_envelope_base64(const std::string& text);

}  // namespace Selvarine::Assistant
