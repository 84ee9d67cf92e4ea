// "clsid": a COM control of the bank is registered, its DLL is the demanded
// version with the demanded digests, and the browser has not disabled it.
// The fix re-enables a disabled control; it never installs one.
#pragma once

#include "engine/ICheckFix.h"

namespace Selvarine::Assistant {

class CheckFixCOM : public ICheckFix {
public:
    std::int32_t Check(ConfigEntry& entry) override;
    std::int32_t Fix(ConfigEntry& entry) override;
};

}  // namespace Selvarine::Assistant
