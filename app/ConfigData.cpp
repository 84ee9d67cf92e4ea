/*
 * Passes each read on to a function held in an atomic pointer, loaded once per call so that check
 * and call agree.
 */
#include "app/ConfigData.h"

#include <atomic>

namespace Selvarine::Assistant {
namespace {

std::atomic<ConfigDataLookup> installed_lookup{nullptr};

}  // namespace

void set_config_data_lookup(ConfigDataLookup lookup) { installed_lookup = lookup; }

std::u16string config_data_value(const std::u16string& name) {
    const ConfigDataLookup lookup = installed_lookup.load();
    return lookup ? lookup(name) : std::u16string();
}

}  // namespace Selvarine::Assistant
