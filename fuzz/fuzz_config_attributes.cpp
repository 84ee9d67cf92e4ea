// The rules that read a configuration entry's attributes and text, which the
// configuration target never calls: a registry key path, a hexadecimal value,
// a decimal attribute, a version demand and a list of expected addresses, all
// over the same text.
#include "engine/RegistryRules.h"
#include "engine/VersionDemand.h"
#include "network/checks/NetworkCheckRules.h"
#include "FuzzInput.h"

#include <climits>

using namespace Selvarine::Assistant;
using namespace Selvarine::Network;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    RegistryKeyPath path;
    if (split_registry_key_path(text, path)) require(text.find('\\') != std::string::npos);
    require(decode_hex_value(text).size() <= text.size() / 2);
    (void)parse_decimal_attribute(text);

    const VersionDemand demand = parse_version_demand(text);
    (void)version_satisfies(0x00010002, 0x00030004, demand);
    (void)demand.value();

    std::size_t joined = 0;
    for (const std::string& address : split_expected_addresses(text)) joined += address.size();
    require(joined <= text.size());
    return 0;
}
