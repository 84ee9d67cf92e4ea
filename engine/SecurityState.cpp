/*
 * Turns raw firewall, Security Center and update readings into yes-or-no answers. The firewall and
 * antivirus checks share one product query, whose flag tells them whether to read the state word
 * or the separate booleans. An unreadable source or an absent property counts as off.
 */
#include "engine/SecurityState.h"

namespace Selvarine::Assistant {

bool product_state_enabled(std::uint32_t state) { return (state & 0x1000u) != 0; }
bool product_state_up_to_date(std::uint32_t state) { return (state & 0x10u) == 0; }

bool security_center_products(SecurityStateSource& source, const std::string& class_name,
                              std::vector<SecurityProduct>& products, bool& second_generation) {
    products.clear();
    second_generation = true;
    // An empty list from a successful query is still an answer, so the older namespace is not
    // tried.
    if (source.query_products("root\\SecurityCenter2", class_name, products)) return true;
    products.clear();
    second_generation = false;
    return source.query_products("root\\SecurityCenter", class_name, products);
}

bool firewall_on(SecurityStateSource& source) {
    // Current profiles 6 with enabled profiles 2 mask to 2, not 6, so the products decide. Zero
    // current profiles would match trivially, hence the separate test.
    if (const auto firewall = source.windows_firewall()) {
        if (firewall->current_profiles != 0 &&
            (firewall->current_profiles & firewall->enabled_profiles) == firewall->current_profiles)
            return true;
    }
    std::vector<SecurityProduct> products;
    bool second_generation = false;
    if (!security_center_products(source, "FirewallProduct", products, second_generation)) return false;
    for (const SecurityProduct& product : products) {
        if (second_generation ? product.product_state && product_state_enabled(*product.product_state)
                              : product.enabled.value_or(false))
            return true;
    }
    return false;
}

bool antivirus_on(SecurityStateSource& source) {
    std::vector<SecurityProduct> products;
    bool second_generation = false;
    if (!security_center_products(source, "AntiVirusProduct", products, second_generation)) return false;
    for (const SecurityProduct& product : products) {
        if (second_generation) {
            // One product must meet both conditions: 0x1000 passes, while 0x1010 is on but out of
            // date.
            if (product.product_state && product_state_enabled(*product.product_state) &&
                product_state_up_to_date(*product.product_state))
                return true;
        } else if (product.on_access_scanning.value_or(false) && product.up_to_date.value_or(false)) {
            return true;
        }
    }
    return false;
}

bool automatic_updates_on(SecurityStateSource& source) {
    const auto level = source.automatic_update_level();
    return level && *level >= 2 && *level <= 4;
}

}  // namespace Selvarine::Assistant
