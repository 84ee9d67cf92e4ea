#include "base/FeatureSwitches.h"

#include <map>
#include <mutex>

namespace Selvarine::Assistant {
namespace {

// Read by worker threads, written at startup; a lock keeps the map sound.
std::mutex switches_lock;
std::map<int, int>& switches() {
    static std::map<int, int> table;
    return table;
}

}  // namespace

void FeatureSwitches::set(int number, int value) {
    std::lock_guard<std::mutex> guard(switches_lock);
    switches()[number] = value;
}

int FeatureSwitches::get(int number) {
    std::lock_guard<std::mutex> guard(switches_lock);
    auto found = switches().find(number);
    return found == switches().end() ? 0 : found->second;
}

void FeatureSwitches::clear() {
    std::lock_guard<std::mutex> guard(switches_lock);
    switches().clear();
}

void set_startup_feature_switches() {
    FeatureSwitches::set(download_beside_program, 1);
    FeatureSwitches::set(config_cache, 0);
    // config_envelope stays unset and so reads as off.
}

}  // namespace Selvarine::Assistant
