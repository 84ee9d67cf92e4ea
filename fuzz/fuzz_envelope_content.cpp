// The layer under the envelope's RSA block, reached directly: the first byte
// gives the key material's length, the material follows, the rest is the
// ciphertext. Whatever it decrypts to goes to the configuration parser.
#include "config/ConfigDocument.h"
#include "config/ConfigEnvelope.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace Selvarine::Assistant;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t material_size = std::min<std::size_t>(data[0], input.size());
    const std::string plain = decrypt_envelope_content(input.substr(0, material_size), input.substr(material_size));
    ConfigDocument document;
    (void)parse_config_text(plain, document);
    return 0;
}
