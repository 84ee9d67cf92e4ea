// The console tool's report: what one run found, written as text in the user
// interface language or as one JSON document.
#pragma once

#include "console/CheckList.h"

#include <cstdint>
#include <optional>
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

// One repair the run tried.
struct RepairNote {
    std::string type;      // the check type repaired; empty for an item
    int index = -1;        // the item repaired; -1 for a check type
    std::string name;      // the item's name (empty for a check type)
    std::string what;      // check type or "item N name" (schema 1 keeps it beside the fields above)
    bool removal = false;  // the item's removal rather than its installation
    bool ok = false;
    bool declined = false;  // a consent question was answered "no" (without --yes)
    std::string cause;      // why it failed, as the engine's answer names it ("file_read_only"); empty when unknown
    int cause_number = 0;   // the HTTP status or system error the cause names
    std::string detail;     // why it failed, as the page says it (set from the cause when the report is written)
};

// Why a run could not report: a stable code for scripts and a message.
struct ReportError {
    std::string code;  // e.g. "bad_arguments", "config_not_loaded"
    std::string message;
};

// The JSON document's schema: raised when a field is removed or renamed.
inline constexpr int report_schema = 1;

struct Report {
    std::string program_version;
    std::string machine;     // the computer's name
    std::string started_at;  // when the run started, UTC, ISO 8601
    bool keys_only = false;  // --keys: only the key families are reported
    std::string config_source;
    std::string config_time;  // when this run loaded it, UTC, ISO 8601
    bool elevated = false;
    std::vector<CheckReport> checks;  // in the check list's order
    std::vector<ItemReport> items;
    std::vector<KeyReport> keys;  // one per key family
    std::vector<RepairNote> repairs;
    bool passes = false;
    std::optional<ReportError> error;  // the run could not report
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

// The exit code: 2 when the run could not report, 3 when a repair was tried
// and failed, 1 when something needs repair, 0 when the computer passes.
int report_exit_code(const Report& report);

}  // namespace Selvarine::Assistant
