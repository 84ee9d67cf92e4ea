// The one interface every check and repair goes through. One class implements
// it per kind of check; the factory (CheckerFactory.h) keeps one shared
// instance of each. Runs begin and end around the per-entry operations, and
// anything but CHECK_OK from a beginning ends the run with that code.
#pragma once

#include "config/ConfigDocument.h"
#include "engine/CheckResult.h"

#include <cstdint>

namespace Selvarine::Assistant {

class ICheckFix {
public:
    virtual ~ICheckFix() = default;
    // Prepares a check run (for example loads a file).
    virtual std::int32_t BeginCheck() { return CHECK_OK; }
    // Tests one entry; a checker reads its text and attributes and may add attributes.
    virtual std::int32_t Check(ConfigEntry& entry) = 0;
    virtual std::int32_t EndCheck() { return CHECK_OK; }
    // Prepares a fix run.
    virtual std::int32_t BeginFix() { return CHECK_OK; }
    // Repairs one entry.
    virtual std::int32_t Fix(ConfigEntry& entry) = 0;
    // Finishes a fix run (for example writes a file back).
    virtual std::int32_t EndFix() { return CHECK_OK; }
};

}  // namespace Selvarine::Assistant
