// The browser-settings checkers, the network checks and the cache cleaning
// under Wine: zone lookups and zone attributes against Wine's real zone
// objects and registry, the zone writes (which Wine's objects do not carry
// out) through the zone-object seam with fakes of ours, the resolver and
// WinINet against the machine's real sockets and the local server, and the
// cache rules through the cache-call seam. The engine's commands are reached
// through the dispatcher as the page reaches them.
#include "app/CommandDispatcher.h"
#include "base/win/ComTypes.h"
#include "base/win/Handles.h"
#include "base/win/TextConvert.h"
#include "checkfix/BrowserSettings.h"
#include "config/ConfigDocument.h"
#include "engine/BrowserSettingsRules.h"
#include "network/checks/NetworkChecks.h"
#include "system/BrowserCache.h"
#include "tests/support/BrowserProxySettings.h"
#include "tests/support/ConfigEntries.h"
#include "tests/support/TestServer.h"
#include "tests/support/WinTestSupport.h"

#include <gtest/gtest.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <iterator>
#include <thread>
#include <map>
#include <optional>

using namespace Selvarine;
using namespace Selvarine::Assistant;
using namespace Selvarine::Testing;

namespace {

// Runs the checkers directly and through dispatch_text, whose answer is compared with the text
// type_answer builds. The state is shared by the whole process: the published configuration, the
// seam pointers and the user's registry. Helper classes change the registry or a seam in their
// constructors and undo it in their destructors, so their scope and order of declaration matter.
// The fakes log the calls under test, which lets a test compare an exact sequence. main creates
// the application object and enters a COM apartment before the tests run.
const wchar_t zone_map_domains[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\Domains";
const wchar_t zones_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones";
const wchar_t compatibility_key[] = L"Software\\Microsoft\\Internet Explorer\\BrowserEmulation\\ClearableListData";
const wchar_t emulation_key[] = L"Software\\Microsoft\\Internet Explorer\\BrowserEmulation";
const wchar_t homepage_key[] = L"SOFTWARE\\Policies\\Microsoft\\Internet Explorer\\Control Panel";

// Passes the type as the command's only argument and converts the answer to UTF-8. An answer that
// is not a string becomes "(nothing)", which equals no type_answer, so the comparison fails with a
// readable text.
std::string dispatch_text(const char16_t* command, const std::u16string& type) {
    const ScriptValue answer = dispatch_values(ScriptValue::from_string(command), {ScriptValue::from_string(type)});
    if (!answer.is(ScriptType::string)) return "(nothing)";
    return utf16_to_utf8(answer.text());
}
// The spacing counts, since answers are compared as whole strings: type_answer("level", false) has
// blanks around the colons and none before the closing brace. The type is inserted without
// escaping, so it must be a plain word.
std::string type_answer(const std::string& type, bool result) {
    return "{ \"type\" : \"" + type + "\", \"result\" : " + (result ? "true" : "false") + "}";
}

// Publishes a new document that holds just these groups. Tests that use it call clear_config at
// their end, so that their groups do not outlast them.
void publish_groups(std::vector<ConfigGroup> groups) {
    auto document = std::make_shared<ConfigDocument>();
    document->groups = std::move(groups);
    publish_config(document);
}

// Creates the key if it is missing. A failed ASSERT returns from this helper only: the calling
// test goes on with the failure recorded. ASSERT also needs a void function, so constructors can
// use it only through a helper like this.
void set_dword(HKEY root, const std::wstring& key, const wchar_t* name, DWORD value) {
    RegKey k;
    ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, k.put(), nullptr), 0);
    ASSERT_EQ(RegSetValueExW(k.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), 0);
}
// Gives the raw bytes whatever the value's type, and nullopt when the read fails, so an absent
// value differs from an empty one. The type is not reported. A value of more than 70000 bytes does
// not fit and also comes back as nullopt.
std::optional<std::string> read_value(HKEY root, const std::wstring& key, const wchar_t* name) {
    std::string bytes(70000, '\0');
    DWORD size = static_cast<DWORD>(bytes.size());
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_ANY, nullptr, bytes.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    // size now holds the count really read; without the trim, comparisons would include the unused
    // zeros of the buffer.
    bytes.resize(size);
    return bytes;
}
void set_binary(const std::wstring& key, const wchar_t* name, const std::string& bytes) {
    RegKey k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, k.put(), nullptr),
              0);
    ASSERT_EQ(RegSetValueExW(k.get(), name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              0);
}
// Opens the key without creating it, so deleting below a missing key does nothing and leaves no
// empty key behind.
void delete_value(HKEY root, const std::wstring& key, const wchar_t* name) {
    RegKey k;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_SET_VALUE, k.put()) == 0) RegDeleteValueW(k.get(), name);
}

// --- Zone objects: Wine's real ones for lookups and attribute reads -------------

// A domain of this test mapped to a zone in the user's zone map, as the
// browser writes it; removed at the end.
class UserZoneMapping {
public:
    // The value's name is the scheme, with "*" for any scheme, and its data is the zone number.
    // The domain may hold a backslash to reach a host's own key, as in
    // "chenglan-test.example\\www".
    UserZoneMapping(const std::wstring& domain, DWORD zone, const wchar_t* scheme = L"*")
        : m_key(std::wstring(zone_map_domains) + L"\\" + domain) {
        set_dword(HKEY_CURRENT_USER, m_key, scheme, zone);
    }
    // Removes the mapping's own key with everything below it; a parent key created on the way to a
    // host key is not touched.
    ~UserZoneMapping() { SHDeleteKeyW(HKEY_CURRENT_USER, m_key.c_str()); }

private:
    std::wstring m_key;
};

// The templates of a zone written in the user's zone settings; restored at the end.
class ZoneTemplates {
public:
    ZoneTemplates(DWORD zone, DWORD current, DWORD recommended)
        : m_key(std::wstring(zones_key) + L"\\" + std::to_wstring(zone)) {
        // Both old values must be read before the writes below, because the destructor puts these
        // bytes back.
        m_current = read_value(HKEY_CURRENT_USER, m_key, L"CurrentLevel");
        m_recommended = read_value(HKEY_CURRENT_USER, m_key, L"RecommendedLevel");
        set_dword(HKEY_CURRENT_USER, m_key, L"CurrentLevel", current);
        set_dword(HKEY_CURRENT_USER, m_key, L"RecommendedLevel", recommended);
    }
    ~ZoneTemplates() {
        restore(L"CurrentLevel", m_current);
        restore(L"RecommendedLevel", m_recommended);
    }

private:
    // A value that was absent is deleted again, not written as zero. Otherwise the first four
    // bytes are taken as the DWORD, so the saved value must hold at least four.
    void restore(const wchar_t* name, const std::optional<std::string>& bytes) {
        if (!bytes) return delete_value(HKEY_CURRENT_USER, m_key, name);
        DWORD value = 0;
        memcpy(&value, bytes->data(), 4);
        set_dword(HKEY_CURRENT_USER, m_key, name, value);
    }
    std::wstring m_key;
    std::optional<std::string> m_current, m_recommended;
};

TEST(ZoneLookups, WinesZoneManagerReadsTheUsersZoneMap) {
    {
        UserZoneMapping trusted(L"trusted.chenglan-test.example", 2);
        UserZoneMapping restricted(L"restricted.chenglan-test.example", 4);
        EXPECT_EQ(GetUrlZone(L"http://trusted.chenglan-test.example/"), 2);
        // A host below a mapped domain is mapped by a key of its own, per scheme.
        UserZoneMapping host(L"chenglan-test.example\\www", 2, L"https");
        EXPECT_EQ(GetUrlZone(L"https://www.chenglan-test.example/login"), 2);
        // The host is mapped for https alone, so the same host over http stays in zone 3, the
        // Internet zone.
        EXPECT_EQ(GetUrlZone(L"http://www.chenglan-test.example/login"), 3);
        EXPECT_EQ(GetUrlZone(L"http://restricted.chenglan-test.example/"), 4);
        EXPECT_EQ(GetUrlZone(L"http://unmapped.chenglan-test.example/"), 3);

        CheckFixTrust trust;
        ConfigEntry good = entry("http://trusted.chenglan-test.example");
        ConfigEntry elsewhere = entry("http://restricted.chenglan-test.example");
        EXPECT_EQ(trust.Check(good), CHECK_OK);
        EXPECT_EQ(trust.Check(elsewhere), CHECK_FAILED);
        EXPECT_EQ(trust.Fix(good), CHECK_OK);  // already trusted: nothing to write
        // Wine's zone manager cannot write a mapping: the real fix fails and the site stays where it was.
        EXPECT_EQ(trust.Fix(elsewhere), CHECK_FAILED);
        EXPECT_EQ(GetUrlZone(L"http://restricted.chenglan-test.example/"), 4);
        // The lookup deleted nothing: the user's mappings are all still there.
        EXPECT_EQ(GetUrlZone(L"http://trusted.chenglan-test.example/"), 2);
    }
    // The mappings ended with their objects at the closing brace, so the same address is back in
    // the Internet zone.
    EXPECT_EQ(GetUrlZone(L"http://trusted.chenglan-test.example/"), 3);
}

TEST(ZoneLevels, WinesZoneManagerReadsTheUsersTemplates) {
    ZoneTemplates internet(3, 0, 0x11500);  // customised, recommended medium-high
    ZoneTemplates trusted(2, 0x10500, 0x10500);
    ZoneTemplates restricted(4, 0x12000, 0x12000);
    // -7 is no expected level, so an output that was never written shows up as a failure.
    std::int32_t current = -7, recommended = -7;
    ASSERT_EQ(GetZoneLevels(3, &current, &recommended), S_OK);
    // Templates come back as small level numbers: 0, a customised zone, stays 0, 0x11500 becomes
    // 4, and 0x10500, asked for zone 2 below, becomes 2.
    EXPECT_EQ(current, 0);
    EXPECT_EQ(recommended, 4);
    // At least one output is required. Both null give E_POINTER, while either one alone is
    // accepted, as the next calls show.
    EXPECT_EQ(GetZoneLevels(3, nullptr, nullptr), E_POINTER);
    ASSERT_EQ(GetZoneLevels(2, nullptr, &recommended), S_OK);
    EXPECT_EQ(recommended, 2);
    // A zone number outside the API's is the Internet zone.
    current = -7;
    ASSERT_EQ(GetZoneLevels(9, &current, nullptr), S_OK);
    EXPECT_EQ(current, 0);
    // The Internet zone causes this: it stands at 0 against a recommended 0x11500, while the other
    // two zones are at their recommended templates.
    EXPECT_FALSE(CheckZoneLevels(false));
    EXPECT_EQ(dispatch_text(u"do_check", u"level"), type_answer("level", false));
    // Wine's CopyTemplatePoliciesToZone is a stub: the real fix cannot complete.
    EXPECT_EQ(dispatch_text(u"do_fix", u"level"), type_answer("level", false));
}

TEST(ZoneLevels, ZonesAtTheirLevelsPassInBothModes) {
    ZoneTemplates internet(3, 0x11500, 0x11500);
    ZoneTemplates trusted(2, 0x10500, 0x10500);
    ZoneTemplates restricted(4, 0x12000, 0x12000);
    EXPECT_EQ(dispatch_text(u"do_check", u"level"), type_answer("level", true));
    // The fix succeeds here although Wine cannot copy template policies, because no zone is off
    // its level and nothing has to be copied.
    EXPECT_EQ(dispatch_text(u"do_fix", u"level"), type_answer("level", true));
}

// --- Zone writes through the seam ---------------------------------------------

class FakeZones : public IInternetSecurityManager, public IInternetZoneManager, public ZoneObjects {
public:
    std::map<std::wstring, DWORD> mappings;
    // The attributes by zone number. Tests change a zone here before the call and read the result
    // here afterwards.
    std::map<DWORD, ZONEATTRIBUTES> zones;
    std::map<DWORD, DWORD> copied_template;  // zone -> template its policies were copied from
    std::vector<std::wstring> calls;
    bool refuse_unverified = false;  // like a Trusted zone that demands https
    HRESULT refuse_with = S_OK;      // every new mapping refused with this
    bool unavailable = false;        // the objects cannot be created

    FakeZones() {
        // Zones 0 to 4 start with equal current and recommended templates and with flags 0, so a
        // zone is off its level or demands https only where a test says so.
        for (DWORD zone = 0; zone <= 4; ++zone) {
            ZONEATTRIBUTES a{};
            a.cbSize = sizeof(a);
            a.dwTemplateCurrentLevel = a.dwTemplateRecommended = 0x11000;
            zones[zone] = a;
        }
    }
    // Hands out this same object through its security-manager base. When unavailable is set it
    // fails as an unregistered class would and leaves *manager unwritten, so callers must go by
    // the result.
    HRESULT security_manager(IInternetSecurityManager** manager) override {
        if (unavailable) return REGDB_E_CLASSNOTREG;
        *manager = this;
        return S_OK;
    }
    HRESULT zone_manager(IInternetZoneManager** manager) override {
        if (unavailable) return REGDB_E_CLASSNOTREG;
        *manager = this;
        return S_OK;
    }
    // Not reference counted: lives on the test's stack.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    // Never reports zero and deletes nothing, so a caller's smart pointer can release the object
    // without ending it.
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE SetSecuritySite(IInternetSecurityMgrSite*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSecuritySite(IInternetSecurityMgrSite**) override { return E_NOTIMPL; }
    // Answers zone 3 for an address that is not mapped, so a lookup here succeeds even for unknown
    // sites.
    HRESULT STDMETHODCALLTYPE MapUrlToZone(LPCWSTR url, DWORD* zone, DWORD) override {
        auto found = mappings.find(url);
        *zone = found == mappings.end() ? 3 : found->second;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSecurityId(LPCWSTR, BYTE*, DWORD*, DWORD_PTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ProcessUrlAction(LPCWSTR, DWORD, BYTE*, DWORD, BYTE*, DWORD, DWORD, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE QueryCustomPolicy(LPCWSTR, REFGUID, BYTE**, DWORD*, BYTE*, DWORD, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetZoneMapping(DWORD zone, LPCWSTR url, DWORD flags) override {
        // Logged before any refusal, so the list shows failed attempts too.
        calls.push_back((flags == SZM_DELETE ? L"delete " : L"create ") + std::to_wstring(zone) + L" " + url);
        auto found = mappings.find(url);
        if (flags == SZM_DELETE) {
            // A deletion must name the zone the address is in now; the wrong zone fails just as an
            // unmapped address does.
            if (found == mappings.end() || found->second != zone) return E_FAIL;
            mappings.erase(found);
            return S_OK;
        }
        // An address that is already mapped, even to the same zone, cannot be mapped again. This
        // comes before the other refusals and makes the code under test delete the old mapping
        // first.
        if (found != mappings.end()) return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
        if (refuse_with != S_OK) return refuse_with;
        if (refuse_unverified && (zones[zone].dwFlags & 4) && std::wstring(url).rfind(L"https:", 0) != 0)
            return E_ACCESSDENIED;
        mappings[url] = zone;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetZoneMappings(DWORD, IEnumString**, DWORD) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE GetZoneAttributes(DWORD zone, ZONEATTRIBUTES* a) override {
        // Asked with count first, because indexing the map with an unknown zone would add that
        // zone.
        if (!zones.count(zone)) return E_INVALIDARG;
        *a = zones[zone];
        return S_OK;
    }
    // Replaces the whole record, templates included, so a caller that wants to change only the
    // flags has to read the attributes first. Flags are logged in decimal: 4 | 1 appears as "flags
    // 5".
    HRESULT STDMETHODCALLTYPE SetZoneAttributes(DWORD zone, ZONEATTRIBUTES* a) override {
        calls.push_back(L"attributes " + std::to_wstring(zone) + L" flags " + std::to_wstring(a->dwFlags));
        zones[zone] = *a;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetZoneCustomPolicy(DWORD, REFGUID, BYTE**, DWORD*, URLZONEREG) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetZoneCustomPolicy(DWORD, REFGUID, BYTE*, DWORD, URLZONEREG) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetZoneActionPolicy(DWORD, DWORD, BYTE*, DWORD, URLZONEREG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetZoneActionPolicy(DWORD, DWORD, BYTE*, DWORD, URLZONEREG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PromptAction(DWORD, HWND, LPCWSTR, LPCWSTR, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LogAction(DWORD, LPCWSTR, LPCWSTR, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateZoneEnumerator(DWORD*, DWORD*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetZoneAt(DWORD, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DestroyZoneEnumerator(DWORD) override { return E_NOTIMPL; }
    // Only notes which template was copied and leaves the zone's current level alone, so a fix
    // that copies policies but forgets the attributes is noticed.
    HRESULT STDMETHODCALLTYPE CopyTemplatePoliciesToZone(DWORD template_value, DWORD zone, DWORD) override {
        copied_template[zone] = template_value;
        return S_OK;
    }
};

class ZoneSeam {
public:
    // Installs the address of the fake, not a copy. Declare the seam after the fake: it is then
    // destroyed first, and the pointer is gone before the object it points to.
    explicit ZoneSeam(ZoneObjects& objects) { set_zone_objects(&objects); }
    ~ZoneSeam() { set_zone_objects(nullptr); }
};

TEST(ZoneWritesThroughSeam, TrustMovesASiteAndKeepsTheHttpsDemand) {
    FakeZones zones;
    ZoneSeam seam(zones);
    // The sites start in zones 4 and 1, so both need their old mapping deleted before they can
    // enter zone 2.
    zones.mappings[L"http://bank.example"] = 4;
    zones.mappings[L"http://other.example"] = 1;
    zones.refuse_unverified = true;
    zones.zones[2].dwFlags = 4 | 0x1;  // demands verified sites, and another flag
    publish_groups({ConfigGroup{"trust", {entry("http://bank.example"), entry("http://other.example")}}});
    // "trust" repairs during a check: both sites end in Trusted sites.
    EXPECT_EQ(dispatch_text(u"do_check", u"trust"), type_answer("trust", true));
    EXPECT_EQ(zones.mappings[L"http://bank.example"], 2u);
    EXPECT_EQ(zones.mappings[L"http://other.example"], 2u);
    EXPECT_EQ(zones.zones[2].dwFlags, 4u | 0x1u);  // the demand is back
    // The first creation fails because the site is still in zone 4, so that mapping is deleted.
    // The second is denied, as zone 2 has flag 4 and the site is plain http. Clearing the flag
    // turns 5 into 1, the third creation succeeds, and the flags go back to 5.
    const std::vector<std::wstring> first_site = {L"create 2 http://bank.example", L"delete 4 http://bank.example",
                                                  L"create 2 http://bank.example", L"attributes 2 flags 1",
                                                  L"create 2 http://bank.example", L"attributes 2 flags 5"};
    // Stops the test if the log is shorter than the expected part, because the range below would
    // then run past its end. The log goes on with the second site's calls, so only the first six
    // are compared.
    ASSERT_GE(zones.calls.size(), first_site.size());
    EXPECT_EQ(std::vector<std::wstring>(zones.calls.begin(), zones.calls.begin() + first_site.size()), first_site);
    zones.calls.clear();
    EXPECT_EQ(dispatch_text(u"do_fix", u"trust"), type_answer("trust", true));
    EXPECT_TRUE(zones.calls.empty());  // nothing left to write
    clear_config();
}

TEST(ZoneWritesThroughSeam, RefusedMappingsFailTheFixAndLeaveTheZoneAsItWas) {
    FakeZones zones;
    ZoneSeam seam(zones);
    CheckFixTrust trust;
    ConfigEntry site = entry("http://bank.example");
    // Refused for another reason: no retry, the fix fails.
    zones.refuse_with = E_FAIL;
    EXPECT_EQ(trust.Fix(site), CHECK_FAILED);
    // One entry only: an error other than an existing mapping or a denied access causes neither a
    // deletion nor a second try.
    EXPECT_EQ(zones.calls, std::vector<std::wstring>{L"create 2 http://bank.example"});
    // Access denied by a zone that does not demand verified sites: nothing more is tried.
    zones.calls.clear();
    zones.refuse_with = E_ACCESSDENIED;
    EXPECT_EQ(trust.Fix(site), CHECK_FAILED);
    // Zone 2 still has flags 0 from the fake's constructor, so there is no demand to clear and no
    // attribute write follows.
    EXPECT_EQ(zones.calls, std::vector<std::wstring>{L"create 2 http://bank.example"});
    // Demanding verified sites, and refused again once the demand is cleared:
    // the demand is set back all the same.
    zones.calls.clear();
    zones.zones[2].dwFlags = 4;
    EXPECT_EQ(trust.Fix(site), CHECK_FAILED);
    // refuse_with applies whatever the flags are, so the second creation fails as well. The fourth
    // call is the one that would be missing if the fix returned as soon as that creation failed.
    EXPECT_EQ(zones.calls, (std::vector<std::wstring>{L"create 2 http://bank.example", L"attributes 2 flags 0",
                                                      L"create 2 http://bank.example", L"attributes 2 flags 4"}));
    EXPECT_EQ(zones.zones[2].dwFlags, 4u);
    // Removal, and a removal of what is not mapped; a zone object that cannot be made.
    zones.refuse_with = S_OK;
    // The third argument asks for removal: the first call maps the site, the second removes it,
    // and the third finds nothing left and answers false.
    EXPECT_TRUE(SetUrlZone(L"http://x.example", 2, false));
    EXPECT_TRUE(SetUrlZone(L"http://x.example", 2, true));
    EXPECT_FALSE(SetUrlZone(L"http://x.example", 2, true));
    zones.unavailable = true;
    // -1 stands for no answer at all and cannot be mistaken for a zone number, which starts at 0.
    EXPECT_EQ(GetUrlZone(L"http://x.example"), -1);
    EXPECT_FALSE(SetUrlZone(L"http://x.example", 2, false));
    std::int32_t level = 0;
    EXPECT_EQ(GetZoneLevels(3, &level, nullptr), REGDB_E_CLASSNOTREG);
    // With no zone to be had, the site counts as not trusted: the check fails and does not answer
    // CHECK_ERROR.
    EXPECT_EQ(trust.Check(site), CHECK_FAILED);
}

TEST(ZoneWritesThroughSeam, LevelResetCopiesTheTemplatePolicies) {
    FakeZones zones;
    ZoneSeam seam(zones);
    zones.zones[3].dwTemplateCurrentLevel = 0;  // customised Internet zone
    zones.zones[3].dwTemplateRecommended = 0x11500;
    zones.zones[4].dwTemplateCurrentLevel = 0x10700;  // outside the table
    zones.zones[4].dwTemplateRecommended = 0x12000;
    zones.zones[2].dwTemplateRecommended = 0x10900;  // no known target: left alone
    // Zone 3 is customised and zone 4 is off its recommended template, so the check has reason to
    // fail before the fix.
    EXPECT_EQ(dispatch_text(u"do_check", u"level"), type_answer("level", false));
    EXPECT_TRUE(zones.copied_template.empty());  // the check changes nothing
    EXPECT_EQ(dispatch_text(u"do_fix", u"level"), type_answer("level", true));
    // A reset has two halves, the level in the zone's attributes and the policies copied from the
    // same template. Both are checked for zones 3 and 4.
    EXPECT_EQ(zones.zones[3].dwTemplateCurrentLevel, 0x11500u);
    EXPECT_EQ(zones.copied_template[3], 0x11500u);
    EXPECT_EQ(zones.zones[4].dwTemplateCurrentLevel, 0x12000u);
    EXPECT_EQ(zones.copied_template[4], 0x12000u);
    EXPECT_EQ(zones.copied_template.count(2), 0u);
    // Passes although zone 2 still stands at 0x11000 against a recommended 0x10900: a
    // recommendation without a known target does not fail the check.
    EXPECT_EQ(dispatch_text(u"do_check", u"level"), type_answer("level", true));
}

// --- Compatibility View and the home-page lock, real registry ------------------

class CompatibilityState {
public:
    // Clears at both ends and saves nothing: whatever the user had in these two values is gone
    // after the test, unlike with ZoneTemplates, which restores.
    CompatibilityState() { clear(); }
    ~CompatibilityState() { clear(); }
    void clear() {
        delete_value(HKEY_CURRENT_USER, compatibility_key, L"UserFilter");
        delete_value(HKEY_CURRENT_USER, emulation_key, L"AllSitesCompatibilityMode");
    }
};

TEST(CompatibilityView, MissingListIsWrittenAndPrefixesCount) {
    CompatibilityState state;
    publish_groups({ConfigGroup{"compatibility", {entry("chenglanbank.example")}}});
    CheckFixCompatibilityView checker;
    ConfigEntry bank = entry("chenglanbank.example");
    // BeginCheck comes before each direct Check in these tests, and is called again whenever the
    // registry value was changed from outside the checker.
    checker.BeginCheck();
    EXPECT_EQ(checker.Check(bank), CHECK_FAILED);
    // The type query repairs during a check.
    EXPECT_EQ(dispatch_text(u"do_check", u"compatibility"), type_answer("compatibility", true));
    const auto written = read_value(HKEY_CURRENT_USER, compatibility_key, L"UserFilter");
    ASSERT_TRUE(written);
    // Compares the registry with what the list routine makes from an empty list, so this test
    // needs no byte table of its own.
    EXPECT_EQ(*written, *append_to_compatibility_list("", u"chenglanbank.example"));
    // A listed name matches without regard to case and as a prefix, so the entry ending in
    // ".example" also covers the longer name ending in ".example.cn".
    EXPECT_TRUE(IsInCompatibilityList(L"CHENGLANBANK.example.cn"));
    EXPECT_TRUE(AddToCompatibilityList(L"chenglanbank.example.cn"));  // covered: nothing written
    EXPECT_EQ(read_value(HKEY_CURRENT_USER, compatibility_key, L"UserFilter"), written);

    // A value that is not a list fails the check and is replaced by the fix.
    set_binary(compatibility_key, L"UserFilter",
               std::string("\x41\x1f\0\0\x53\x08\xad\xba\xff\xff\xff\x7f", 12) + std::string(40, 'x'));
    checker.BeginCheck();
    EXPECT_EQ(checker.Check(bank), CHECK_FAILED);
    EXPECT_EQ(checker.Fix(bank), CHECK_OK);
    // The bytes equal those written for a missing list, which shows that the bad value was
    // replaced and not appended to.
    EXPECT_EQ(read_value(HKEY_CURRENT_USER, compatibility_key, L"UserFilter"), written);
    // The right bytes under another value type are not a list either.
    {
        RegKey k;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, compatibility_key, 0, KEY_SET_VALUE, k.put()), 0);
        // Stores the same good bytes with another type, so the checker can notice the difference
        // only by looking at the type.
        ASSERT_EQ(RegSetValueExW(k.get(), L"UserFilter", 0, REG_NONE, reinterpret_cast<const BYTE*>(written->data()),
                                 static_cast<DWORD>(written->size())),
                  0);
    }
    checker.BeginCheck();
    EXPECT_EQ(checker.Check(bank), CHECK_FAILED);
    EXPECT_EQ(checker.Fix(bank), CHECK_OK);
    EXPECT_EQ(read_value(HKEY_CURRENT_USER, compatibility_key, L"UserFilter"), written);
    clear_config();
}

TEST(CompatibilityView, AllSitesSwitchPassesAndWritesNothing) {
    CompatibilityState state;
    set_dword(HKEY_CURRENT_USER, emulation_key, L"AllSitesCompatibilityMode", 1);
    publish_groups({ConfigGroup{"compatibility", {entry("a.example"), entry("b.example")}}});
    // Neither site is listed, so the switch alone makes the check pass.
    EXPECT_EQ(dispatch_text(u"do_check", u"compatibility"), type_answer("compatibility", true));
    EXPECT_EQ(dispatch_text(u"do_fix", u"compatibility"), type_answer("compatibility", true));
    // nullopt means that no list was created, either by the check or by the fix.
    EXPECT_EQ(read_value(HKEY_CURRENT_USER, compatibility_key, L"UserFilter"), std::nullopt);
    // Zero does not switch it on.
    set_dword(HKEY_CURRENT_USER, emulation_key, L"AllSitesCompatibilityMode", 0);
    CheckFixCompatibilityView checker;
    checker.BeginCheck();
    ConfigEntry a = entry("a.example");
    // With the switch at zero the list counts again, and a.example is not in it.
    EXPECT_EQ(checker.Check(a), CHECK_FAILED);
    clear_config();
}

TEST(HomePageLock, AbsentOrZeroPassesAndALockIsRemoved) {
    // The group has no entries; the answers below change with the registry value alone.
    publish_groups({ConfigGroup{"iehomepage", {}}});
    // Starts from an absent key, whatever an earlier run left behind.
    SHDeleteKeyW(HKEY_CURRENT_USER, homepage_key);
    EXPECT_EQ(dispatch_text(u"do_check", u"iehomepage"), type_answer("iehomepage", true));
    EXPECT_EQ(dispatch_text(u"do_fix", u"iehomepage"), type_answer("iehomepage", true));
    set_dword(HKEY_CURRENT_USER, homepage_key, L"Homepage", 0);
    EXPECT_EQ(dispatch_text(u"do_check", u"iehomepage"), type_answer("iehomepage", true));
    EXPECT_EQ(dispatch_text(u"do_fix", u"iehomepage"), type_answer("iehomepage", true));
    EXPECT_TRUE(read_value(HKEY_CURRENT_USER, homepage_key, L"Homepage"));  // left as it was
    set_dword(HKEY_CURRENT_USER, homepage_key, L"Homepage", 1);
    EXPECT_EQ(dispatch_text(u"do_check", u"iehomepage"), type_answer("iehomepage", false));
    EXPECT_TRUE(read_value(HKEY_CURRENT_USER, homepage_key, L"Homepage"));  // the check changes nothing
    EXPECT_EQ(dispatch_text(u"do_fix", u"iehomepage"), type_answer("iehomepage", true));
    // The fix deletes the value and does not set it to zero.
    EXPECT_EQ(read_value(HKEY_CURRENT_USER, homepage_key, L"Homepage"), std::nullopt);
    SHDeleteKeyW(HKEY_CURRENT_USER, homepage_key);
    clear_config();
}

// --- Network checks -------------------------------------------------------------

TEST(NetworkChecks, RealResolverAndLocalServer) {
    // What the machine's own resolver gives for localhost decides what is expected.
    const std::vector<std::string> localhost = Network::resolve_host("localhost");
    ASSERT_FALSE(localhost.empty());
    // resolve_host lists IPv4 addresses before an IPv6 one, so this holds even where localhost
    // also has ::1.
    EXPECT_EQ(localhost.front(), "127.0.0.1");
    std::string seen;
    for (const std::string& address : localhost) seen += " " + address;
    std::printf("localhost resolves to:%s\n", seen.c_str());
    std::string expected;
    for (const std::string& address : localhost) expected += address + "|";
    Network::CheckFixDns dns;
    ConfigEntry listed = entry("localhost", {{"ip", expected}});
    ConfigEntry only_v4 = entry("localhost", {{"ip", "127.0.0.1"}});
    EXPECT_EQ(dns.Check(listed), CHECK_OK);
    // Every resolved address must be listed. If localhost also gives ::1, the IPv4 entry alone is
    // not enough and the check fails.
    EXPECT_EQ(dns.Check(only_v4), localhost.size() == 1 ? CHECK_OK : CHECK_FAILED);
    ConfigEntry literal = entry("127.0.0.1", {{"ip", "127.0.0.1"}});
    EXPECT_EQ(dns.Check(literal), CHECK_OK);
    ConfigEntry nowhere = entry("nowhere.invalid", {{"ip", "127.0.0.1"}});
    // Names under .invalid are reserved never to resolve, so this needs no particular network.
    EXPECT_EQ(dns.Check(nowhere), CHECK_FAILED);
    // There is no repair for name resolution: Fix answers CHECK_ERROR even for an entry whose
    // check passes.
    EXPECT_EQ(dns.Fix(listed), CHECK_ERROR);

    TestServer server;
    ASSERT_TRUE(server.ready());
    Network::CheckFixUrl url;
    ConfigEntry live = entry(wide_to_utf8(server.http_url(L"/")));
    ConfigEntry closed = entry("http://127.0.0.1:9/");
    EXPECT_EQ(url.Check(live), CHECK_OK);
    EXPECT_EQ(url.Check(closed), CHECK_FAILED);
    EXPECT_EQ(url.Fix(live), CHECK_ERROR);

    // The calls above were handed their entries; the dispatcher has to find them in the published
    // groups.
    publish_groups({ConfigGroup{"dns", {listed}}, ConfigGroup{"url", {live}}});
    EXPECT_EQ(dispatch_text(u"do_check", u"dns"), type_answer("dns", true));
    EXPECT_EQ(dispatch_text(u"do_check", u"url"), type_answer("url", true));
    // No group named "connection" is published, yet the dispatcher answers for it in both modes.
    EXPECT_EQ(dispatch_text(u"do_check", u"connection"), type_answer("connection", true));
    EXPECT_EQ(dispatch_text(u"do_fix", u"connection"), type_answer("connection", true));
    clear_config();
}

// The values of the user's Internet Settings that WinINet's per-connection
// options report under Wine; restored at the end.
class InternetSettingsValues {
public:
    InternetSettingsValues() {
        // Saved in the order of names; the destructor relies on the same index for both arrays.
        for (const wchar_t* name : names) m_saved.emplace_back(read_value(HKEY_CURRENT_USER, key, name));
    }
    ~InternetSettingsValues() {
        for (std::size_t i = 0; i < std::size(names); ++i) {
            if (!m_saved[i]) {
                delete_value(HKEY_CURRENT_USER, key, names[i]);
                continue;
            }
            RegKey k;
            RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_SET_VALUE, k.put());
            // read_value does not keep the type, so it follows from the position: names[0],
            // ProxyEnable, is a number and the other two are text. Reordering or extending names
            // means changing this line.
            const DWORD type = i == 0 ? REG_DWORD : REG_SZ;
            RegSetValueExW(k.get(), names[i], 0, type, reinterpret_cast<const BYTE*>(m_saved[i]->data()),
                           static_cast<DWORD>(m_saved[i]->size()));
        }
    }
    // An empty server or script removes that value, so one call fully describes a case and leaves
    // nothing over from the case before it.
    void set(DWORD enable, const std::wstring& server, const std::wstring& script) {
        set_dword(HKEY_CURRENT_USER, key, L"ProxyEnable", enable);
        set_text(L"ProxyServer", server);
        set_text(L"AutoConfigURL", script);
    }

private:
    static void set_text(const wchar_t* name, const std::wstring& text) {
        if (text.empty()) return delete_value(HKEY_CURRENT_USER, key, name);
        RegKey k;
        RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, k.put(), nullptr);
        RegSetValueExW(k.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * 2));
    }
    static constexpr const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    static constexpr const wchar_t* names[] = {L"ProxyEnable", L"ProxyServer", L"AutoConfigURL"};
    std::vector<std::optional<std::string>> m_saved;
};

TEST(NetworkChecks, AProxyInTheBrowserSettingsMakesTheDnsCheckUnanswerable) {
    Network::CheckFixDns dns;
    // A literal address that matches its own list passes without a proxy, so a different answer
    // below comes from the proxy settings.
    ConfigEntry listed = entry("127.0.0.1", {{"ip", "127.0.0.1"}});
    InternetSettingsValues settings;
    // Wine's WinINet reports what the user's Internet Settings values say (the
    // connection blob that WinHTTP reads is not what it answers from).
    struct Case {
        const char* name;
        DWORD enable;
        const wchar_t* server;
        const wchar_t* script;
        bool proxy;
    };
    const Case cases[] = {
        {"fixed proxy", 1, L"127.0.0.1:3128", L"", true},
        {"proxy server written but off", 0, L"127.0.0.1:3128", L"", false},
        {"direct", 0, L"", L"", false},
    };
    for (const Case& c : cases) {
        settings.set(c.enable, c.server, c.script);
        EXPECT_EQ(Network::connection_uses_proxy(), c.proxy) << c.name;
        // With a proxy, the browser leaves the lookup to the proxy, so this machine's own answer
        // proves nothing. The check then answers CHECK_ERROR, neither passed nor failed.
        EXPECT_EQ(dns.Check(listed), c.proxy ? CHECK_ERROR : CHECK_OK) << c.name;
    }
    // Wine 8's WinINet never reports a proxy script in the connection flags,
    // whether it is written in the connection settings or as AutoConfigURL:
    // there the check resolves as without a proxy (the flag rule itself is a
    // table test of the portable rules).
    {
        BrowserProxySettings script(kDirect | kScript, "", "", "http://127.0.0.1:9/proxy.pac");
        settings.set(0, L"", L"http://127.0.0.1:9/proxy.pac");
        EXPECT_FALSE(Network::connection_uses_proxy()) << "Wine now reports proxy scripts: make this case expect -1";
    }
    // Removes the script address set in the block above, so that only automatic detection is left
    // to test.
    settings.set(0, L"", L"");
    // Automatic detection alone, in the connection settings: not a proxy.
    BrowserProxySettings detect(kDirect | 0x08, "", "", "");
    EXPECT_FALSE(Network::connection_uses_proxy());
    EXPECT_EQ(dns.Check(listed), CHECK_OK);
}

class FakeResolver : public Network::NameResolver {
public:
    std::vector<std::array<std::uint8_t, 16>> v6;
    // nullopt means the host has no entry, which sends the lookup on to the direct query.
    std::optional<std::vector<std::array<std::uint8_t, 4>>> entry;
    std::optional<std::array<std::uint8_t, 4>> a_record;
    // Records which lookup was asked for which host, so a test can check the order of the steps.
    std::vector<std::string> asked;
    // Succeeds when there are IPv6 addresses or a host entry, so a host with IPv4 only is still
    // known here while out stays empty. error is set even on success, so it means something only
    // after false.
    bool ipv6_addresses(const std::string& host, std::vector<std::array<std::uint8_t, 16>>& out, int& error) override {
        asked.push_back("addrinfo " + host);
        out = v6;
        error = 11001;
        return !v6.empty() || entry;
    }
    std::optional<std::vector<std::array<std::uint8_t, 4>>> host_entry(const std::string& host) override {
        asked.push_back("hostent " + host);
        return entry;
    }
    std::optional<std::array<std::uint8_t, 4>> first_a_record(const std::string& host) override {
        asked.push_back("dns " + host);
        return a_record;
    }
};

TEST(NetworkChecksThroughResolverSeam, SeveralRecordsAndTheLastResort) {
    FakeResolver resolver;
    Network::set_name_resolver(&resolver);
    Network::CheckFixDns dns;
    resolver.entry = std::vector<std::array<std::uint8_t, 4>>{{10, 0, 0, 1}, {10, 0, 0, 2}};
    ConfigEntry both = entry("ebank.example", {{"ip", "10.0.0.1|10.0.0.2"}});
    ConfigEntry one = entry("ebank.example", {{"ip", "10.0.0.1|"}});
    EXPECT_EQ(dns.Check(both), CHECK_OK);
    EXPECT_EQ(dns.Check(one), CHECK_FAILED);
    // An extra AAAA record: the last IPv6 address, in its text form, must be listed too.
    std::array<std::uint8_t, 16> first{}, last{};
    first[15] = 9;
    // These bytes are 2001:db8::1. The other address, ::9, comes first and must not appear in the
    // result, because only the last IPv6 address is kept.
    last[0] = 0x20, last[1] = 0x01, last[2] = 0x0d, last[3] = 0xb8, last[15] = 1;
    resolver.v6 = {first, last};
    EXPECT_EQ(Network::resolve_host("ebank.example"),
              (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "2001:db8::1"}));
    EXPECT_EQ(dns.Check(both), CHECK_FAILED);
    ConfigEntry with_v6 = entry("ebank.example", {{"ip", "10.0.0.1|10.0.0.2|2001:db8::1"}});
    EXPECT_EQ(dns.Check(with_v6), CHECK_OK);
    // No host entry: the first A record of the direct query.
    resolver.v6.clear();
    resolver.entry.reset();
    resolver.a_record = std::array<std::uint8_t, 4>{192, 0, 2, 7};
    resolver.asked.clear();
    // With no IPv6 address and no host entry, the first two steps find nothing and the direct
    // query supplies 192.0.2.7. The numeric name is not short-cut: it passes through the same
    // three steps as any host.
    EXPECT_EQ(Network::resolve_host("10.9.9.9"), std::vector<std::string>{"192.0.2.7"});
    EXPECT_EQ(resolver.asked, (std::vector<std::string>{"addrinfo 10.9.9.9", "hostent 10.9.9.9", "dns 10.9.9.9"}));
    resolver.a_record.reset();
    EXPECT_TRUE(Network::resolve_host("gone.example").empty());
    ConfigEntry gone = entry("gone.example", {{"ip", ""}});
    // An unresolved name fails even against an empty list, though there is no address that could
    // be missing from it.
    EXPECT_EQ(dns.Check(gone), CHECK_FAILED);
    // The resolver lives in this stack frame, so the pointer must be taken back before the test
    // returns. The checks above are EXPECTs, which do not return early and skip this line.
    Network::set_name_resolver(nullptr);
}

// --- Cache cleaning -------------------------------------------------------------

class FakeCache : public BrowserCacheCalls {
public:
    struct Entry {
        std::wstring url;
        std::uint32_t kind;  // the filter bit it matches
        // The bytes the fake demands for the record. It must cover the fixed part plus the address
        // with its terminator, because fill copies the address without a further length check.
        std::uint32_t info_size;
    };
    std::vector<Entry> entries;
    std::vector<std::int64_t> groups;
    std::vector<std::pair<std::int64_t, std::uint32_t>> deleted_groups;
    std::vector<std::wstring> deleted;
    // Returned as it stands: 1 is success, and the test uses -1 for a missing SSL function.
    int ssl = 1;
    // open_finds rises when a search opens and falls when it is closed, so anything but 0 at the
    // end is a search left open or closed twice.
    int history_cleared = 0, sessions_ended = 0, headers = 0, open_finds = 0;
    std::uint32_t error = 0;

    int empty_ssl_cache() override { return ssl; }
    void end_browser_session() override { ++sessions_ended; }
    // Counts calls with index 14 only, so headers == 1 also proves that the right index was used.
    void increment_header_data(std::uint32_t index) override { headers += index == 14; }
    void clear_history() override { ++history_cleared; }
    // Any non-null pointer will do as a handle, so the address of the position serves. With no
    // groups it returns null and counts no open search, so the caller must not close one.
    void* find_first_group(std::int64_t& group) override {
        m_group = 0;
        if (groups.empty()) return nullptr;
        ++open_finds;
        group = groups[0];
        return &m_group;
    }
    bool find_next_group(void*, std::int64_t& group) override {
        // Steps on before reading, because find_first_group has already given group 0. For {7, 8}
        // this gives 8 and then false.
        if (++m_group >= groups.size()) return false;
        group = groups[m_group];
        return true;
    }
    bool delete_group(std::int64_t group, std::uint32_t flags) override {
        deleted_groups.emplace_back(group, flags);
        return true;
    }
    // Starts again at the first entry and keeps the filter for the calls that follow. When the
    // buffer is too small no search is opened, and the caller has to call this again with a larger
    // one.
    void* find_first_entry(std::uint32_t filter, void* buffer, std::uint32_t& size) override {
        m_filter = filter;
        m_next = 0;
        if (!fill(buffer, size)) return nullptr;
        ++open_finds;
        return &m_next;
    }
    bool find_next_entry(void*, void* buffer, std::uint32_t& size) override { return fill(buffer, size); }
    std::uint32_t last_error() override { return error; }
    bool delete_entry(const wchar_t* url) override {
        // Only noted: the entry stays in entries, so positions do not shift during a search and
        // later calls in the same test meet the same entries.
        deleted.push_back(url);
        return true;
    }
    void close_find(void*) override { --open_finds; }

private:
    // The next matching entry, as WinINet writes one: the record, then its URL.
    bool fill(void* buffer, std::uint32_t& size) {
        while (m_next < entries.size() && !(entries[m_next].kind & m_filter)) ++m_next;
        if (m_next >= entries.size()) {
            error = ERROR_NO_MORE_ITEMS;
            return false;
        }
        const Entry& e = entries[m_next];
        auto* info = static_cast<INTERNET_CACHE_ENTRY_INFOW_VIEW*>(buffer);
        // The caller must set dwStructSize before each call and offer enough room. If not, it
        // learns the size needed and m_next stays put, so the repeated call gets the same entry
        // and none is skipped.
        if (info->dwStructSize != sizeof(INTERNET_CACHE_ENTRY_INFOW_VIEW) || size < e.info_size) {
            size = e.info_size;
            error = ERROR_INSUFFICIENT_BUFFER;
            return false;
        }
        // The address goes right behind the record in the caller's own buffer, so the pointer is
        // good only until that buffer is reused or freed.
        wchar_t* text = reinterpret_cast<wchar_t*>(info + 1);
        wcscpy(text, e.url.c_str());
        info->lpszSourceUrlName = text;
        ++m_next;
        return true;
    }

public:
    // The leading fields of the entry-information record that the routine reads.
    struct INTERNET_CACHE_ENTRY_INFOW_VIEW {
        DWORD dwStructSize;
        LPWSTR lpszSourceUrlName;
        // Pads the record: with 4-byte pointers it is 4 + 4 + 72 = 80 bytes. fill compares
        // dwStructSize with this size, so it must equal the one the routine sets.
        char rest[72];
    };

private:
    std::size_t m_group = 0, m_next = 0;
    std::uint32_t m_filter = 0;
};

class CacheSeam {
public:
    // Works like ZoneSeam: it keeps the fake's address, so declare it after the fake.
    explicit CacheSeam(BrowserCacheCalls& calls) { set_browser_cache_calls(&calls); }
    ~CacheSeam() { set_browser_cache_calls(nullptr); }
};

TEST(CacheCleaningThroughSeam, GroupsEntriesAndCookies) {
    FakeCache cache;
    CacheSeam seam(cache);
    cache.groups = {7, 8};
    cache.entries = {{L"http://bank.example/a.js", 0x1, 200},
                     {L"Cookie:user@bank.example/", 0x100000, 200},
                     {L"http://bank.example/big.bin", 0x1, 5000},  // more than the first buffer holds
                     {L"http://bank.example/sticky", 0x4, 300}};
    clean_browser_cache_routine();
    EXPECT_EQ(cache.sessions_ended, 1);
    EXPECT_EQ(cache.headers, 1);
    EXPECT_EQ(cache.history_cleared, 1);
    EXPECT_EQ(cache.deleted_groups, (std::vector<std::pair<std::int64_t, std::uint32_t>>{{7, 2}, {8, 2}}));
    // The cookie is left out and the others go in order. big.bin needs 5000 bytes, so its presence
    // shows that the routine enlarged its buffer and asked for the same entry again.
    EXPECT_EQ(cache.deleted, (std::vector<std::wstring>{L"http://bank.example/a.js", L"http://bank.example/big.bin",
                                                        L"http://bank.example/sticky"}));
    EXPECT_EQ(cache.open_finds, 0);
    // Cookies only when asked for.
    cache.deleted.clear();
    cache.groups.clear();
    // 4 asks for cookies. The plain entries stay, while the sticky one goes here as it did in the
    // full routine.
    EXPECT_EQ(ClearUrlCache(4), 0);
    EXPECT_EQ(cache.deleted, (std::vector<std::wstring>{L"Cookie:user@bank.example/", L"http://bank.example/sticky"}));
    // Without the SSL function the URL cache is still cleared.
    cache.ssl = -1;
    cache.deleted.clear();
    EXPECT_FALSE(ClearSslState(nullptr));
    clean_browser_cache_routine();
    // Still 1 from the first run: after the SSL step fails the routine does not end the session,
    // yet the three entries are deleted.
    EXPECT_EQ(cache.sessions_ended, 1);
    EXPECT_EQ(cache.deleted.size(), 3u);
    // An empty cache: nothing found, still fine.
    cache.entries.clear();
    cache.deleted.clear();
    // ERROR_NO_MORE_ITEMS on the very first search is the normal end, not a failure, so the answer
    // is 0.
    EXPECT_EQ(ClearUrlCache(3), 0);
    EXPECT_TRUE(cache.deleted.empty());
    // A search that returned null must not be closed; closing it would bring the count to -1.
    EXPECT_EQ(cache.open_finds, 0);
}

TEST(CacheCleaning, TheRealRoutineUnderWine) {
    // Wine's SslEmptyCacheW answers TRUE; its Ex enumeration and groups are stubs.
    EXPECT_TRUE(ClearSslState(nullptr));
    EXPECT_EQ(ClearUrlCache(3), 0);
    // A repeated run over a cache that was just cleared must succeed too. The 7 below is 3 with
    // the cookie bit 4 added.
    EXPECT_EQ(ClearUrlCache(3), 0);
    EXPECT_EQ(ClearUrlCache(7), 0);
}

// The "cache" fix through the dispatcher, with the real routine: the
// information box in the user-interface language of the run, closed by its
// button. (The build runs this once per language.)
TEST(CacheNotice, TheFixShowsTheCompletionBoxInTheUserInterfaceLanguage) {
    const char* expected = std::getenv("SELVARINE_EXPECT_UI_LANGUAGE");
    ASSERT_TRUE(expected);
    // Read as hexadecimal with or without a prefix: 0804 and 0x0804 both give 0x0804.
    const LANGID language = static_cast<LANGID>(std::strtoul(expected, nullptr, 16));
    ASSERT_EQ(GetUserDefaultUILanguage(), language);
    const wchar_t* heading = L"Completed";
    const wchar_t* text = L"Clean completed";
    // 0x0804 is Simplified and 0x0404 Traditional Chinese; for any other language the English
    // texts are expected.
    if (language == 0x0804) heading = L"完成", text = L"清理结束";
    if (language == 0x0404) heading = L"完成", text = L"清理結束";

    // Passes the fixer's thread id across before the dispatch blocks on the box; the test thread
    // waits on the future for it.
    std::promise<DWORD> thread_id;
    std::string answer;
    std::thread fixer([&] {
        thread_id.set_value(GetCurrentThreadId());
        // COM is entered per thread, so the apartment opened in main does not cover this one.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        answer = dispatch_text(u"do_fix", u"cache");
        CoUninitialize();
    });
    const DialogView view = wait_for_dialog(thread_id.get_future().get(), 60000);
    // An EXPECT, because returning here would destroy a thread that is still joinable and end the
    // program.
    EXPECT_TRUE(view.window) << "no box appeared";
    if (view.window) {
        EXPECT_TRUE(view.has_text(heading));
        EXPECT_TRUE(view.has_text(text));
        EXPECT_TRUE(click_dialog_button(view.window, IDOK));
    }
    fixer.join();
    // answer is a plain string written by the fixer, so it may be read only after the join.
    EXPECT_EQ(answer, type_answer("cache", true));
    // This call runs on the test thread with nobody to click, so a box in check mode would block
    // it here.
    EXPECT_EQ(dispatch_text(u"do_check", u"cache"), type_answer("cache", true));  // no box in check mode
}

}  // namespace

int main(int argc, char** argv) {
    TestApplication application;
    // Opens the apartment of the thread that runs the tests, which the real zone objects need
    // because they are COM objects.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ::testing::InitGoogleTest(&argc, argv);
    // The result is kept so that COM can be closed after the last test and before main returns.
    const int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}
