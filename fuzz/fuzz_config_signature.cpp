// Any signing-key text, document and signature file (the first line is the
// key's hexadecimal text, the second the document, the rest the signature
// file): a signature file is read only in its exact form, and a document
// counts only with a good signature by the key read.
#include "config/ConfigSignature.h"
#include "FuzzInput.h"

using namespace Selvarine::Assistant;
using namespace Selvarine::Fuzzing;
using Selvarine::result_ok;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> fields = fields_of(data, size, 3);
    const std::string key = config_signing_key_from_hex(fields[0]);
    require(key.empty() || key.size() == config_signing_key_size);

    const std::optional<ConfigSignature> signature = parse_config_signature(fields[2]);
    if (signature) {
        require(signature->signature.size() == config_signature_size);
        require(signature->signed_line.compare(0, 10, "signed-at ") == 0);
        require(signature->signed_at >= 0);
        require(fields[2].size() <= max_config_signature_file);
    }
    std::int64_t signed_at = -1;
    if (verify_config_signature(key, fields[1], fields[2], 0, &signed_at) == result_ok) {
        require(signature && signed_at == signature->signed_at);
        require(!key.empty());
    }
    return 0;
}
