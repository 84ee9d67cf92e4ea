// Process-wide feature switches: switch number -> integer, 0 (off) when never set.
#pragma once

namespace Selvarine::Assistant {

enum FeatureSwitch : int {
    config_cache = 1000,             // keep a copy of the downloaded configuration
    config_envelope = 1002,          // the configuration arrives in the encrypted envelope
    download_beside_program = 1004,  // installers go to "Download" beside the program
};

class FeatureSwitches {
public:
    static void set(int number, int value);
    static int get(int number);
    static bool enabled(int number) { return get(number) != 0; }
    // Forgets every switch (for a fresh start and for tests).
    static void clear();
};

// The switches as startup sets them.
void set_startup_feature_switches();

}  // namespace Selvarine::Assistant
