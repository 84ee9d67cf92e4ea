// The console tool's report: what one run found, written as text in the user
// interface language or as one JSON document.
#pragma once

#include "console/CheckList.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Selvarine::Assistant {

struct CheckReport {
    std::string type;
    bool result = false;  // the engine's answer
    bool shown = false;   // as the page shows it (shown_result)
};

struct ItemReport {
    int index = 0;
    std::string id, name, type, flag;
    std::int32_t code = 0;  // the engine's item result code
    int page_status = 3;
    bool counts = true;  // takes part in the summary
};

struct KeyReport {
    int index = 0;
    std::string type;
    bool attached = false;
    std::string sn, issuer, subject, date;
};

// One line about a repair (text report only; also listed in the JSON).
struct RepairNote {
    std::string what;  // check type or "item N"
    bool ok = false;
    std::string detail;  // e.g. declined: needs --yes
};

struct Report {
    std::string program_version;
    std::string config_source;
    std::string config_time;  // when this run loaded it, UTC, ISO 8601
    bool elevated = false;
    std::vector<CheckReport> checks;  // in the check list's order
    std::vector<ItemReport> items;
    std::vector<KeyReport> keys;  // one per key family
    std::vector<RepairNote> repairs;
    bool passes = false;
};

// Text from the configuration, a key or the system, for a console: control
// characters (line breaks, escape sequences, the C1 controls) become "?", so
// that a document cannot forge lines of the report or steer the terminal.
std::string printable_text(const std::string& text);

// Applies the summary rule to the report's checks, items and keys.
bool report_passes(const CheckList& list, const Report& report);

// The text report (UTF-8, lines ending in "\n").
std::string report_text(const CheckList& list, const Report& report, TextLanguage language);
// The key listing of --keys.
std::string keys_text(const CheckList& list, const Report& report, TextLanguage language);
// The JSON report: one document, UTF-8, ending in a line feed.
std::string report_json(const CheckList& list, const Report& report, TextLanguage language);

// 0 passes, 1 needs repair.
int report_exit_code(const Report& report);

}  // namespace Selvarine::Assistant
