// What Windows reports for the built-in checks "firewall", "antivirus" and
// "winupdate": the Security Center's products over WMI, the Windows
// firewall's switch (firewall policy objects) and the Windows Update Agent's
// automatic-update settings.
#pragma once

#include "engine/SecurityState.h"

namespace Selvarine::Assistant {

class WindowsSecurityState : public SecurityStateSource {
public:
    bool query_products(const std::string& wmi_namespace, const std::string& class_name,
                        std::vector<SecurityProduct>& products) override;
    std::optional<FirewallSwitch> windows_firewall() override;
    std::optional<int> automatic_update_level() override;
};

// The process's reader.
SecurityStateSource& windows_security_state();

}  // namespace Selvarine::Assistant
