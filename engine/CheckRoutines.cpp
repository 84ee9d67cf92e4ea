#include "engine/CheckRoutines.h"

#include "engine/CheckerFactory.h"
#include "engine/EngineRoutines.h"

namespace Selvarine::Assistant {

namespace {

template <typename Entries>
EntryList list_of(Entries& entries) {
    EntryList list;
    list.reserve(entries.size());
    for (ConfigEntry& entry : entries) list.push_back(&entry);
    return list;
}

}  // namespace

EntryList entry_list(std::vector<ConfigEntry>& entries) { return list_of(entries); }

EntryList entry_list(ConfigEntryList& entries) { return list_of(entries); }

std::int32_t run_check(ICheckFix& checker, const EntryList& entries, bool stop_on_failure) {
    std::int32_t result = checker.BeginCheck();
    // A refused start returns before the statuses are cleared, so entries keep those of an earlier
    // run.
    if (result != CHECK_OK) return result;
    for (ConfigEntry* entry : entries) entry->status = CHECK_UNTESTED;
    bool outdated = false;
    for (ConfigEntry* entry : entries) {
        const std::int32_t status = checker.Check(*entry);
        entry->status = status;
        if (status == CHECK_OUTDATED) {
            outdated = true;
        } else if (status != CHECK_OK) {
            if (stop_on_failure) return status;
            // A later failure replaces an earlier one, but an outdated entry does not: -2, -3, 1
            // gives -3.
            result = status;
        }
    }
    if (result != CHECK_OK) return result;
    result = checker.EndCheck();
    if (result != CHECK_OK) return result;
    return outdated ? CHECK_OUTDATED : CHECK_OK;
}

std::int32_t run_fix(ICheckFix& checker, const EntryList& entries) {
    const std::int32_t begin = checker.BeginFix();
    if (begin != CHECK_OK) return begin;
    for (ConfigEntry* entry : entries) {
        // Only CHECK_OK is skipped. Entries left at CHECK_UNTESTED by a check that stopped early
        // are therefore fixed too.
        if (entry->status == CHECK_OK) continue;
        const std::int32_t status = checker.Fix(*entry);
        entry->status = status;
        if (status != CHECK_OK) return status;
    }
    return checker.EndFix();
}

std::int32_t check_by_dtype(const EntryList& entries, bool stop_on_failure) {
    std::int32_t result = CHECK_OK;
    bool outdated = false;
    for (ConfigEntry* entry : entries) {
        const auto checker = get_checker(entry->attributes.get("dtype"));
        if (!checker) {
            // Replaces any failure found before it and ends the loop even without stop_on_failure.
            result = CHECK_NO_CHECKER;
            break;
        }
        // Each entry is a run of its own, with its own BeginCheck and EndCheck, since neighbours
        // may need different checkers.
        const std::int32_t status = run_check(*checker, {entry}, true);
        if (status == CHECK_OUTDATED) {
            outdated = true;
        } else if (status != CHECK_OK) {
            result = status;
            if (stop_on_failure) break;
        }
    }
    if (result != CHECK_OK) return result;
    return outdated ? CHECK_OUTDATED : CHECK_OK;
}

bool detect_counts(const ConfigEntry& entry, const DetectFilter& filter) {
    if (!filter.windows_64bit && entry.attributes.get("bit") == "64") return false;
    const std::string_view lang = entry.attributes.get("lang");
    if (lang.empty()) return true;
    switch (filter.ui_language) {
    case 2052:
        return lang == "cn";
    case 1028:
        return lang == "tw";
    case 3076:
        return lang == "tr";
    default:
        return lang == "en";
    }
}

std::vector<ConfigEntry> counting_detects(const ConfigItem& item, const DetectFilter& filter) {
    std::vector<ConfigEntry> copies;
    for (const ConfigEntry& entry : item.detects)
        if (detect_counts(entry, filter)) copies.push_back(entry);
    return copies;
}

std::int32_t item_status(const ConfigItem& item, const DetectFilter& filter) {
    // The run writes statuses, so copies keep the const item unchanged.
    std::vector<ConfigEntry> copies = counting_detects(item, filter);
    if (copies.empty()) return CHECK_OK;
    return check_by_dtype(entry_list(copies), false);
}

int page_status(std::int32_t code) {
    switch (code) {
    case CHECK_DISABLED:
        return 1;
    case CHECK_OUTDATED:
        return 2;
    case CHECK_OK:
        return 0;
    default:
        return 3;
    }
}

void reenable_item_controls(ConfigItem& item, const DetectFilter& filter) {
    ConfigGroup controls{"clsid", {}};
    for (const ConfigEntry& detect : item.detects) {
        if (detect.attributes.get("dtype") != "clsid") continue;
        ConfigEntry entry;
        entry.text = detect.text;
        controls.entries.push_back(std::move(entry));
    }
    if (const auto checker = get_checker("clsid")) {
        const EntryList entries = entry_list(controls.entries);
        // The returned code is not used. Testing every control gives each one a status, which the
        // search for a disabled one needs.
        run_check(*checker, entries, false);
        bool disabled = false;
        for (const ConfigEntry& entry : controls.entries) disabled = disabled || entry.status == CHECK_DISABLED;
        if (disabled) run_fix(*checker, entries);
    }
    // Tests the item afresh, because the fix changed only the statuses of the temporary entries.
    if (item_status(item, filter) == CHECK_DISABLED) install_item(item);
}

}  // namespace Selvarine::Assistant
