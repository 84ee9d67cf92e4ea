// "registry": named registry values hold what the bank demands, and the fix
// writes them. A registry-tools policy that forbids editing ends a check run
// before any entry is looked at; a fix run removes that policy first.
#pragma once

#include "engine/ICheckFix.h"

namespace Selvarine::Assistant {

class CheckFixRegistry : public ICheckFix {
public:
    std::int32_t BeginCheck() override;
    std::int32_t Check(ConfigEntry& entry) override;
    std::int32_t BeginFix() override;
    std::int32_t Fix(ConfigEntry& entry) override;
};

}  // namespace Selvarine::Assistant
