#include "checkfix/BrowserSettings.h"

#include "base/Text.h"
#include "base/win/ComTypes.h"
#include "base/win/Handles.h"
#include "base/win/Result.h"
#include "base/win/TextConvert.h"
#include "engine/BrowserSettingsRules.h"

#include <shlwapi.h>

#include <atomic>
#include <string_view>

namespace Selvarine::Assistant {
namespace {

// {7B8A2D94-0AC9-11D1-896C-00C04FB6BFC4} and {7B8A2D95-...}
const CLSID security_manager_class = {0x7B8A2D94, 0x0AC9, 0x11D1, {0x89, 0x6C, 0x00, 0xC0, 0x4F, 0xB6, 0xBF, 0xC4}};
const CLSID zone_manager_class = {0x7B8A2D95, 0x0AC9, 0x11D1, {0x89, 0x6C, 0x00, 0xC0, 0x4F, 0xB6, 0xBF, 0xC4}};

class SystemZoneObjects : public ZoneObjects {
public:
    HRESULT security_manager(IInternetSecurityManager** manager) override {
        return CoCreateInstance(security_manager_class, nullptr, CLSCTX_INPROC_SERVER, IID_IInternetSecurityManager,
                                reinterpret_cast<void**>(manager));
    }
    HRESULT zone_manager(IInternetZoneManager** manager) override {
        return CoCreateInstance(zone_manager_class, nullptr, CLSCTX_INPROC_SERVER, IID_IInternetZoneManager,
                                reinterpret_cast<void**>(manager));
    }
};

// Static storage, so the pointer below has a valid default for the life of the program.
SystemZoneObjects system_zone_objects;
std::atomic<ZoneObjects*> zone_objects{&system_zone_objects};

// 0x80070050, the answer of SetZoneMapping to a create when the site is already mapped; SetUrlZone
// tests for this exact value.
const HRESULT file_exists_result = HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
const DWORD require_verification = 4;  // ZAFLAGS_REQUIRE_VERIFICATION

const wchar_t compatibility_key[] = L"Software\\Microsoft\\Internet Explorer\\BrowserEmulation\\ClearableListData";
const wchar_t emulation_key[] = L"Software\\Microsoft\\Internet Explorer\\BrowserEmulation";
const wchar_t homepage_policy_key[] = L"SOFTWARE\\Policies\\Microsoft\\Internet Explorer\\Control Panel";

// The structure is cleared and its size set before the call, as the interface requires. Callers
// get the whole set of attributes, so they can change one field and write the rest back as it was.
HRESULT read_zone(IInternetZoneManager* manager, DWORD zone, ZONEATTRIBUTES& attributes) {
    attributes = ZONEATTRIBUTES{};
    attributes.cbSize = sizeof(ZONEATTRIBUTES);
    return manager->GetZoneAttributes(zone, &attributes);
}

// The user's value, then the machine's, at most the room; false when neither is there.
bool read_user_or_machine(const wchar_t* key, const wchar_t* name, DWORD& type, std::string& bytes, DWORD room) {
    bytes.assign(room, '\0');
    DWORD size = room;
    // FALSE means that the user's hive is not ignored: it is asked first, and the machine's only
    // when the user has no such value.
    if (SHRegGetUSValueW(key, name, &type, bytes.data(), &size, FALSE, nullptr, 0) != ERROR_SUCCESS) return false;
    bytes.resize(size < room ? size : room);
    return true;
}

// A missing key or value, another type or another size all count as unlocked; only a nonzero DWORD
// locks.
bool homepage_locked() {
    RegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, homepage_policy_key, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
    DWORD type = REG_NONE, value = 0, size = sizeof(value);
    if (RegQueryValueExW(key.get(), L"Homepage", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(value))
        return false;
    return value != 0;
}

}  // namespace

// The pointer is stored without ownership, so the object must outlive its last use here.
void set_zone_objects(ZoneObjects* objects) { zone_objects = objects ? objects : &system_zone_objects; }

// Zone numbers start at 0 (the local machine), so -1 cannot be mistaken for a zone.
std::int32_t GetUrlZone(const std::wstring& url) {
    ComPtr<IInternetSecurityManager> manager;
    if (FAILED(zone_objects.load()->security_manager(manager.GetAddressOf())) || !manager) return -1;
    DWORD zone = 0;
    if (FAILED(manager->MapUrlToZone(url.c_str(), &zone, 0))) return -1;
    return static_cast<std::int32_t>(zone);
}

// Tries the plain mapping first and then up to two recoveries, each chosen by the error in result:
// a move out of another zone, then a retry with the https demand lifted. The second test follows
// the first because the retry after a move can itself be denied.
bool SetUrlZone(const std::wstring& url, std::uint32_t zone, bool remove) {
    ComPtr<IInternetSecurityManager> manager;
    if (FAILED(zone_objects.load()->security_manager(manager.GetAddressOf())) || !manager) return false;
    const DWORD flags = remove ? SZM_DELETE : SZM_CREATE;
    HRESULT result = manager->SetZoneMapping(zone, url.c_str(), flags);
    if (result == file_exists_result) {
        // Mapped to another zone already: take it out of that one first.
        const std::int32_t current = GetUrlZone(url);
        // For a site in Restricted (4) wanted in Trusted (2), the mapping is deleted from 4 and
        // then created in 2. The deletion's result is not tested, since the second create decides.
        // When no zone is found, the "file exists" error stands and the call returns false.
        if (current >= 0) {
            manager->SetZoneMapping(static_cast<DWORD>(current), url.c_str(), SZM_DELETE);
            result = manager->SetZoneMapping(zone, url.c_str(), flags);
        }
    }
    // A zone that requires verification refuses a site that is not https with this error. If the
    // flag is not set the denial has another cause, and it stands.
    if (result == E_ACCESSDENIED) {
        ComPtr<IInternetZoneManager> zones;
        ZONEATTRIBUTES attributes;
        if (SUCCEEDED(zone_objects.load()->zone_manager(zones.GetAddressOf())) && zones &&
            SUCCEEDED(read_zone(zones.Get(), zone, attributes)) && (attributes.dwFlags & require_verification)) {
            // Only this bit changes: flags of 0x47 become 0x43 for the mapping and 0x47 again
            // afterwards.
            attributes.dwFlags &= ~require_verification;
            result = zones->SetZoneAttributes(zone, &attributes);
            if (SUCCEEDED(result)) {
                result = manager->SetZoneMapping(zone, url.c_str(), flags);
                // The zone demands verified sites again whatever the mapping did.
                attributes.dwFlags |= require_verification;
                const HRESULT restored = zones->SetZoneAttributes(zone, &attributes);
                // A failed mapping keeps its own error; a successful one still becomes a failure
                // if the flag could not be put back.
                if (SUCCEEDED(result)) result = restored;
            }
        }
    }
    return SUCCEEDED(result);
}

HRESULT GetZoneLevels(std::int32_t zone, std::int32_t* current, std::int32_t* recommended) {
    if (!current && !recommended) return E_POINTER;
    ComPtr<IInternetZoneManager> manager;
    RETURN_IF_FAILED(zone_objects.load()->zone_manager(manager.GetAddressOf()));
    // Covers a source that reports success but hands out no object.
    if (!manager) return E_NOINTERFACE;
    ZONEATTRIBUTES attributes;
    RETURN_IF_FAILED(read_zone(manager.Get(), zone_number(zone), attributes));
    if (current)
        if (const auto level = level_of_template(attributes.dwTemplateCurrentLevel)) *current = *level;
    if (recommended)
        if (const auto level = level_of_template(attributes.dwTemplateRecommended)) *recommended = *level;
    return S_OK;
}

// The level is translated before any COM object is created, so an unknown level gives E_INVALIDARG
// and touches nothing. The attributes are read first so that only the current template differs
// when they are written back.
HRESULT SetZoneLevel(std::int32_t zone, std::int32_t level) {
    const std::optional<std::uint32_t> template_value = template_of_level(level);
    if (!template_value) return E_INVALIDARG;
    ComPtr<IInternetZoneManager> manager;
    RETURN_IF_FAILED(zone_objects.load()->zone_manager(manager.GetAddressOf()));
    if (!manager) return E_NOINTERFACE;
    const DWORD number = zone_number(zone);
    ZONEATTRIBUTES attributes;
    RETURN_IF_FAILED(read_zone(manager.Get(), number, attributes));
    attributes.dwTemplateCurrentLevel = *template_value;
    RETURN_IF_FAILED(manager->SetZoneAttributes(number, &attributes));
    // The attributes only record which template the zone is at; this call copies that template's
    // policies into the zone. Without it the zone would show the new level and still act by its
    // old policies.
    return manager->CopyTemplatePoliciesToZone(*template_value, number, 0);
}

// A zone that cannot be read is passed over and leaves the result as it was, so false means a
// difference that was seen and not reset.
bool CheckZoneLevels(bool fix) {
    bool result = true;
    ComPtr<IInternetZoneManager> manager;
    for (std::uint32_t zone : {zone_internet, zone_trusted, zone_restricted}) {
        // The templates are read raw, so that one outside the table is seen as such.
        if (!manager && FAILED(zone_objects.load()->zone_manager(manager.GetAddressOf()))) manager.Reset();
        // One manager serves all three zones once it is created; after a failed creation the next
        // zone tries again.
        if (!manager) continue;
        ZONEATTRIBUTES attributes;
        if (FAILED(read_zone(manager.Get(), zone, attributes))) continue;
        const ZoneLevelDecision decision =
            decide_zone_level(attributes.dwTemplateCurrentLevel, attributes.dwTemplateRecommended);
        if (decision.conforms) continue;
        // Without fix the first operand is already true, so SetZoneLevel is not called and the
        // difference is just reported.
        if (!fix || FAILED(SetZoneLevel(static_cast<std::int32_t>(zone), decision.reset_to))) result = false;
    }
    return result;
}

// Every mode but check resets the levels, uninstall included.
bool security_level_routine(CheckMode mode) { return CheckZoneLevels(mode != CheckMode::check); }

bool IsInCompatibilityList(const std::wstring& domain) {
    DWORD type = REG_NONE;
    std::string bytes;
    if (!read_user_or_machine(compatibility_key, L"UserFilter", type, bytes,
                              static_cast<DWORD>(compatibility_list_room)) ||
        type != REG_BINARY)
        return false;
    const std::optional<CompatibilityList> list = read_compatibility_list(bytes);
    // wchar_t is 16 bits on Windows, so this copies UTF-16 units one for one.
    const std::u16string text(domain.begin(), domain.end());
    return list && compatibility_list_covers(*list, text);
}

bool AddToCompatibilityList(const std::wstring& domain) {
    if (IsInCompatibilityList(domain)) return true;
    RegKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, compatibility_key, 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, key.put(),
                        nullptr) != ERROR_SUCCESS)
        return false;
    std::string bytes(compatibility_list_room, '\0');
    DWORD type = REG_NONE, size = static_cast<DWORD>(bytes.size());
    const LONG read =
        RegQueryValueExW(key.get(), L"UserFilter", nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size);
    // Absent, of another type or too large to be a list: a new list replaces it.
    if (read != ERROR_SUCCESS || type != REG_BINARY) size = 0;
    bytes.resize(size);
    const std::optional<std::string> value = append_to_compatibility_list(bytes, as_u16(domain));
    if (!value) return false;
    return RegSetValueExW(key.get(), L"UserFilter", 0, REG_BINARY, reinterpret_cast<const BYTE*>(value->data()),
                          static_cast<DWORD>(value->size())) == ERROR_SUCCESS;
}

// A failed lookup gives -1, which differs from the trusted zone and so counts as CHECK_FAILED.
std::int32_t CheckFixTrust::Check(ConfigEntry& entry) {
    return GetUrlZone(utf8_to_wide(entry.text)) == static_cast<std::int32_t>(zone_trusted) ? CHECK_OK : CHECK_FAILED;
}

std::int32_t CheckFixTrust::Fix(ConfigEntry& entry) {
    const std::wstring site = utf8_to_wide(entry.text);
    if (GetUrlZone(site) == static_cast<std::int32_t>(zone_trusted)) return CHECK_OK;
    return SetUrlZone(site, zone_trusted, false) ? CHECK_OK : CHECK_FAILED;
}

// Clears the switch first, so a value from an earlier run does not linger. The entries give the
// verdict, hence CHECK_OK even when the value is absent.
std::int32_t CheckFixCompatibilityView::BeginCheck() {
    m_all_sites = false;
    DWORD type = REG_NONE;
    std::string bytes;
    if (read_user_or_machine(emulation_key, L"AllSitesCompatibilityMode", type, bytes, sizeof(DWORD)) &&
        type == REG_DWORD && bytes.size() == sizeof(DWORD))
        m_all_sites = bytes != std::string(sizeof(DWORD), '\0');
    return CHECK_OK;
}

std::int32_t CheckFixCompatibilityView::Check(ConfigEntry& entry) {
    if (m_all_sites) return CHECK_OK;
    return IsInCompatibilityList(utf8_to_wide(entry.text)) ? CHECK_OK : CHECK_FAILED;
}

// With all sites in Compatibility View the list does not matter, so nothing is added to it.
std::int32_t CheckFixCompatibilityView::Fix(ConfigEntry& entry) {
    if (m_all_sites) return CHECK_OK;
    return AddToCompatibilityList(utf8_to_wide(entry.text)) ? CHECK_OK : CHECK_FAILED;
}

std::int32_t CheckFixIEHomepage::BeginCheck() { return homepage_locked() ? CHECK_FAILED : CHECK_OK; }

// Deletes the value rather than writing 0, leaving the policy unset. Only this step needs write
// access to the policy key; where the user lacks it, the result is CHECK_FAILED.
std::int32_t CheckFixIEHomepage::BeginFix() {
    if (!homepage_locked()) return CHECK_OK;
    RegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, homepage_policy_key, 0, KEY_SET_VALUE, key.put()) != ERROR_SUCCESS)
        return CHECK_FAILED;
    return RegDeleteValueW(key.get(), L"Homepage") == ERROR_SUCCESS ? CHECK_OK : CHECK_FAILED;
}

}  // namespace Selvarine::Assistant
