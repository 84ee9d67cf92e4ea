#include "checkfix/SecurityStateReader.h"

#include "base/win/ComScope.h"
#include "base/win/ComTypes.h"
#include "base/win/TextConvert.h"

#include <netfw.h>
#include <wbemcli.h>
#include <wuapi.h>

namespace Selvarine::Assistant {
namespace {

// How long one step of a WMI enumeration may take before the answer is given up.
constexpr long wmi_step_timeout_ms = 10000;
// More products than any computer registers: the enumeration ends there.
constexpr int most_products = 64;

std::optional<std::uint32_t> number_property(IWbemClassObject* object, const wchar_t* name) {
    Variant value;
    if (FAILED(object->Get(name, 0, value.put(), nullptr, nullptr))) return std::nullopt;
    // WMI hands a uint32 over as VT_I4, so the cast restores the unsigned value: -1 becomes
    // 4294967295. A null property or another type yields no answer.
    switch (value.type()) {
    case VT_I4:
        return static_cast<std::uint32_t>(value->lVal);
    case VT_UI4:
        return value->ulVal;
    default:
        return std::nullopt;
    }
}

std::optional<bool> boolean_property(IWbemClassObject* object, const wchar_t* name) {
    Variant value;
    if (FAILED(object->Get(name, 0, value.put(), nullptr, nullptr)) || value.type() != VT_BOOL) return std::nullopt;
    return value->boolVal != VARIANT_FALSE;
}

// Vista and later: every current profile and whether the firewall is on for it.
std::optional<FirewallSwitch> firewall_policy_switch() {
    ComPtr<INetFwPolicy2> policy;
    if (FAILED(CoCreateInstance(__uuidof(NetFwPolicy2), nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&policy))))
        return std::nullopt;
    long current = 0;
    if (FAILED(policy->get_CurrentProfileTypes(&current))) return std::nullopt;
    FirewallSwitch firewall;
    firewall.current_profiles = static_cast<std::uint32_t>(current);
    for (const NET_FW_PROFILE_TYPE2 profile :
         {NET_FW_PROFILE2_DOMAIN, NET_FW_PROFILE2_PRIVATE, NET_FW_PROFILE2_PUBLIC}) {
        // Domain is 1, private 2 and public 4. With current 6 and only the public firewall on,
        // domain is skipped and 4 is the one bit added to enabled_profiles.
        if (!(firewall.current_profiles & profile)) continue;
        VARIANT_BOOL enabled = VARIANT_FALSE;
        // One profile without an answer voids the whole result, so the manager is asked instead of
        // the profile passing for off.
        if (FAILED(policy->get_FirewallEnabled(profile, &enabled))) return std::nullopt;
        if (enabled != VARIANT_FALSE) firewall.enabled_profiles |= profile;
    }
    return firewall;
}

// Windows XP, or a policy object that cannot answer: the manager's current
// profile, counted as the one current profile.
std::optional<FirewallSwitch> firewall_manager_switch() {
    ComPtr<INetFwMgr> manager;
    if (FAILED(CoCreateInstance(__uuidof(NetFwMgr), nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&manager))))
        return std::nullopt;
    ComPtr<INetFwPolicy> local;
    ComPtr<INetFwProfile> profile;
    // Off unless the call says otherwise (an implementation may succeed without answering).
    VARIANT_BOOL enabled = VARIANT_FALSE;
    // The order matters: the later calls use the pointer filled just before them, and || stops at
    // the first failure.
    if (FAILED(manager->get_LocalPolicy(&local)) || FAILED(local->get_CurrentProfile(&profile)) ||
        FAILED(profile->get_FirewallEnabled(&enabled)))
        return std::nullopt;
    return FirewallSwitch{1, enabled != VARIANT_FALSE ? 1u : 0u};
}

}  // namespace

bool WindowsSecurityState::query_products(const std::string& wmi_namespace, const std::string& class_name,
                                          std::vector<SecurityProduct>& products) {
    // COM on the calling thread for the call (the queue worker has it already;
    // then this only balances its own start).
    const ComScope com;
    ComPtr<IWbemLocator> locator;
    if (FAILED(CoCreateInstance(__uuidof(WbemLocator), nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&locator))))
        return false;
    ComPtr<IWbemServices> services;
    const Bstr path(utf8_to_wide(wmi_namespace));
    if (FAILED(locator->ConnectServer(path.get(), nullptr, nullptr, nullptr, WBEM_FLAG_CONNECT_USE_MAX_WAIT, nullptr,
                                      nullptr, &services)))
        return false;
    CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    ComPtr<IEnumWbemClassObject> rows;
    const Bstr language(L"WQL");
    const Bstr query(L"SELECT * FROM " + utf8_to_wide(class_name));
    if (FAILED(services->ExecQuery(language.get(), query.get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                   nullptr, &rows)))
        return false;
    const bool second_generation = wmi_namespace == "root\\SecurityCenter2";
    for (int count = 0; count < most_products; ++count) {
        ComPtr<IWbemClassObject> object;
        ULONG returned = 0;
        const HRESULT step = rows->Next(wmi_step_timeout_ms, 1, &object, &returned);
        if (FAILED(step)) return false;
        if (step == WBEM_S_TIMEDOUT) return false;
        if (returned == 0) break;
        SecurityProduct product;
        if (second_generation) {
            product.product_state = number_property(object.Get(), L"productState");
        } else {
            product.enabled = boolean_property(object.Get(), L"enabled");
            product.on_access_scanning = boolean_property(object.Get(), L"onAccessScanningEnabled");
            product.up_to_date = boolean_property(object.Get(), L"productUptoDate");
        }
        products.push_back(product);
    }
    return true;
}

std::optional<FirewallSwitch> WindowsSecurityState::windows_firewall() {
    const ComScope com;
    if (const auto firewall = firewall_policy_switch()) return firewall;
    return firewall_manager_switch();
}

std::optional<int> WindowsSecurityState::automatic_update_level() {
    const ComScope com;
    ComPtr<IAutomaticUpdates> updates;
    if (FAILED(CoCreateInstance(__uuidof(AutomaticUpdates), nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                IID_PPV_ARGS(&updates))))
        return std::nullopt;
    ComPtr<IAutomaticUpdatesSettings> settings;
    AutomaticUpdatesNotificationLevel level = aunlNotConfigured;
    if (FAILED(updates->get_Settings(&settings)) || !settings || FAILED(settings->get_NotificationLevel(&level)))
        return std::nullopt;
    return static_cast<int>(level);
}

SecurityStateSource& windows_security_state() {
    // Made on the first call and shared by later callers until the process ends.
    static WindowsSecurityState state;
    return state;
}

}  // namespace Selvarine::Assistant
