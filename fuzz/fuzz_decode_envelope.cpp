// Any downloaded text, with the envelope switch on and the fuzz build's fixed
// test key (the seeds are sealed to it, so mutations reach the AES layer and
// the parse of what it gives): decoding never fails other than by giving an
// empty or a garbled text, and any finding reproduces in another process.
#include "base/FeatureSwitches.h"
#include "config/ConfigDocument.h"
#include "config/ConfigEnvelope.h"
#include "envelope_fuzz_key.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace Selvarine::Assistant;

namespace {
const std::string key_der(reinterpret_cast<const char*>(envelope_fuzz_key), sizeof(envelope_fuzz_key));
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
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
