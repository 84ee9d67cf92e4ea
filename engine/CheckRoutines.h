// The generic routines over the checkers: a run over a list of entries, the
// test of detect entries by their dtype, an item's state and its page status.
#pragma once

#include "config/ConfigDocument.h"
#include "engine/ICheckFix.h"

#include <cstdint>
#include <vector>

namespace Selvarine::Assistant {

// Entries of a run: a group's entries, one entry, or a filtered list. Each
// entry's status is updated in place.
using EntryList = std::vector<ConfigEntry*>;
EntryList entry_list(std::vector<ConfigEntry>& entries);
EntryList entry_list(ConfigEntryList& entries);

// BeginCheck, Check of every entry (all statuses set to 0 first), EndCheck.
// Without stop_on_failure every entry is tested and the last failure is the
// result (EndCheck is then not called); with it the first failure ends the run.
// CHECK_OUTDATED when an entry was outdated and nothing failed.
std::int32_t run_check(ICheckFix& checker, const EntryList& entries, bool stop_on_failure);
// BeginFix, Fix of every entry whose status is not CHECK_OK (the first
// failure ends the run), EndFix.
std::int32_t run_fix(ICheckFix& checker, const EntryList& entries);
// Each entry through the checker its dtype names; CHECK_NO_CHECKER ends at an
// entry whose dtype has none.
std::int32_t check_by_dtype(const EntryList& entries, bool stop_on_failure);

// What decides which detect entries count on this computer.
struct DetectFilter {
    bool windows_64bit = false;
    std::uint16_t ui_language = 0x0409;  // GetUserDefaultUILanguage
};
// On 32-bit Windows an entry with bit "64" does not count; an entry with a
// lang counts only in its user-interface language ("cn" 2052, "tw" 1028,
// "tr" 3076, "en" any other).
bool detect_counts(const ConfigEntry& entry, const DetectFilter& filter);
// Copies of the item's detect entries that count.
std::vector<ConfigEntry> counting_detects(const ConfigItem& item, const DetectFilter& filter);
// check_by_dtype over copies of the counting detect entries, without
// stop_on_failure; CHECK_OK when none counts. The item is not changed.
std::int32_t item_status(const ConfigItem& item, const DetectFilter& filter);
// The page's item status: 0 installed (CHECK_OK), 1 disabled (CHECK_DISABLED),
// 2 upgrade available (CHECK_OUTDATED), 3 not installed (anything else).
int page_status(std::int32_t code);

// Re-enables the item's disabled controls: its "clsid" detect entries (texts
// only) checked and, when one is disabled, fixed once; an item still disabled
// afterwards is installed again.
void reenable_item_controls(ConfigItem& item, const DetectFilter& filter);

}  // namespace Selvarine::Assistant
