// The firewall, antivirus and automatic-update states behind the built-in
// checks "firewall", "antivirus" and "winupdate". What the system reports
// comes through one small interface (the Windows Security Center over WMI,
// the Windows firewall's switch, the Windows Update Agent's settings); the
// rules that decide the answers are here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Selvarine::Assistant {

// One product registered with the Security Center, with the properties its namespace has.
struct SecurityProduct {
    std::optional<std::uint32_t> product_state;  // root\SecurityCenter2: productState
    std::optional<bool> enabled;                 // root\SecurityCenter, FirewallProduct
    std::optional<bool> on_access_scanning;      // root\SecurityCenter, AntiVirusProduct: onAccessScanningEnabled
    std::optional<bool> up_to_date;              // root\SecurityCenter, AntiVirusProduct: productUptoDate
};

// The Windows firewall's own switch: the current profiles and those of them
// (same bits) where it is on.
struct FirewallSwitch {
    std::uint32_t current_profiles = 0;
    std::uint32_t enabled_profiles = 0;
};

class SecurityStateSource {
public:
    virtual ~SecurityStateSource() = default;
    // The instances of a class ("FirewallProduct", "AntiVirusProduct") in a
    // namespace ("root\SecurityCenter2", "root\SecurityCenter"); false when
    // the namespace or class cannot be queried.
    virtual bool query_products(const std::string& wmi_namespace, const std::string& class_name,
                                std::vector<SecurityProduct>& products) = 0;
    // Nothing when the firewall's settings cannot be read.
    virtual std::optional<FirewallSwitch> windows_firewall() = 0;
    // The automatic-update notification level of the Windows Update Agent
    // (0 not configured, 1 disabled, 2 notify before download, 3 notify
    // before installation, 4 scheduled installation); nothing when unreadable.
    virtual std::optional<int> automatic_update_level() = 0;
};

// The product state word of root\SecurityCenter2: bit 12 set when the
// product is on, bit 4 set when its signatures are out of date.
bool product_state_enabled(std::uint32_t state);
bool product_state_up_to_date(std::uint32_t state);

// The Security Center's products of a class: root\SecurityCenter2, or
// root\SecurityCenter where the first cannot be queried. `second_generation`
// tells which one answered; false when neither could be queried.
bool security_center_products(SecurityStateSource& source, const std::string& class_name,
                              std::vector<SecurityProduct>& products, bool& second_generation);

// "firewall": the Windows firewall is on for every current profile, or a
// firewall product reports itself enabled.
bool firewall_on(SecurityStateSource& source);
// "antivirus": an antivirus product reports itself enabled and up to date.
bool antivirus_on(SecurityStateSource& source);
// "winupdate": Windows looks for updates by itself (levels 2 to 4).
bool automatic_updates_on(SecurityStateSource& source);

}  // namespace Selvarine::Assistant
