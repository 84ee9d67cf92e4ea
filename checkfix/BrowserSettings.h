// The browser's settings: the zone of a site and its mapping, the security
// levels of the zones, the Compatibility View list and the home-page lock,
// with the checkers "trust", "compatibility" and "iehomepage" and the routine
// of the built-in type "level". The zone lookup reads and never deletes:
// machine-wide mappings are left as they are.
#pragma once

#include "engine/EngineRoutines.h"
#include "engine/ICheckFix.h"

#include <windows.h>
#include <urlmon.h>

#include <string>

namespace Selvarine::Assistant {

// Where the two zone objects come from: the system's by default; tests put
// objects of their own in place where the system's cannot write.
class ZoneObjects {
public:
    virtual ~ZoneObjects() = default;
    virtual HRESULT security_manager(IInternetSecurityManager** manager) = 0;
    virtual HRESULT zone_manager(IInternetZoneManager** manager) = 0;
};
// Null restores the system's objects.
void set_zone_objects(ZoneObjects* objects);

// The zone of a URL, or -1 when it cannot be found.
std::int32_t GetUrlZone(const std::wstring& url);
// Adds (remove false) or deletes (remove true) the mapping of a URL to a zone.
// A site mapped to another zone is moved; a zone that demands verified
// (https) sites accepts it with the demand cleared for the call and set again after.
bool SetUrlZone(const std::wstring& url, std::uint32_t zone, bool remove);
// Either output may be null, not both (E_POINTER). An output whose template is
// outside the level table is left unchanged.
HRESULT GetZoneLevels(std::int32_t zone, std::int32_t* current, std::int32_t* recommended);
HRESULT SetZoneLevel(std::int32_t zone, std::int32_t level);
// The Internet, Trusted and Restricted zones at their recommended levels; with
// fix, each differing zone is reset. Every zone is visited.
bool CheckZoneLevels(bool fix);
// The engine's "level" routine.
bool security_level_routine(CheckMode mode);

bool IsInCompatibilityList(const std::wstring& domain);
bool AddToCompatibilityList(const std::wstring& domain);

class CheckFixTrust : public ICheckFix {
public:
    std::int32_t Check(ConfigEntry& entry) override;
    std::int32_t Fix(ConfigEntry& entry) override;
};

class CheckFixCompatibilityView : public ICheckFix {
public:
    std::int32_t BeginCheck() override;
    std::int32_t Check(ConfigEntry& entry) override;
    std::int32_t Fix(ConfigEntry& entry) override;

private:
    bool m_all_sites = false;
};

class CheckFixIEHomepage : public ICheckFix {
public:
    std::int32_t BeginCheck() override;
    std::int32_t Check(ConfigEntry&) override { return CHECK_ERROR; }
    std::int32_t BeginFix() override;
    std::int32_t Fix(ConfigEntry&) override { return CHECK_ERROR; }
};

}  // namespace Selvarine::Assistant
