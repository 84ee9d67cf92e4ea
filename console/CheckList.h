// The check list shared with the page (page/checklist.json): the built-in
// checks in the page's order with their texts, the item states, the summary
// rule and the bank's key families; and the summary rule applied.
#pragma once

#include "base/LanguageTexts.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Selvarine::Assistant {

// One text in the page's three languages (UTF-8).
struct ThreeTexts {
    std::string cn, tr, en;
    const std::string& in(TextLanguage language) const { return language_texts(language, cn, tr, en); }
};

// When the page offers a check's repair button.
enum class RepairButton { when_bad, always, never };

struct CheckLine {
    std::string type;
    RepairButton repair_button = RepairButton::never;
    // The page shows the result as good whatever the check found ("cache").
    bool shown_good = false;
    // Its repair writes where only administrators may write.
    bool repair_needs_admin = false;
    ThreeTexts name, good, bad, opr;
    // What the status line says after its repair: in English the state after
    // the name ("repaired", "could not be added"), in Chinese the result word.
    ThreeTexts done, failed;
    bool repairable() const { return !opr.en.empty(); }
};

struct SummaryRule {
    bool every_check_good = true;
    int item_good_status = 0;
    std::string key_item_type;
    bool key_items_count_when_family_attached = true;
    ThreeTexts pass, fail;
};

struct KeyFamily {
    std::string type, keyid, cspname;
    ThreeTexts name;
};

struct CheckList {
    std::vector<CheckLine> checks;
    std::array<ThreeTexts, 4> item_status;  // by page status 0..3
    SummaryRule summary;
    std::vector<KeyFamily> key_families;
    // The texts of the failure causes, by cause code, from the page's text tables.
    std::map<std::string, ThreeTexts> causes;

    const CheckLine* find(const std::string& type) const;
    // The family an item of key type names with its flag (null: none).
    const KeyFamily* family_of(const std::string& flag) const;
};

// Nothing (and the reason) when the text is not a complete check list.
std::optional<CheckList> parse_check_list(const std::string& json_text, std::string& error);

// Adds the failure causes' texts of the page's text tables (page/texts.json:
// the keys "cause_<code>" of each language); false (and the reason) when the
// text is not such a table.
bool add_cause_texts(CheckList& list, const std::string& texts_json, std::string& error);
// A cause's text as the page shows it ("{number}" filled in); empty for a
// cause without a text.
std::string cause_text(const CheckList& list, const std::string& cause, int number, TextLanguage language);

// What the summary rule needs of one item.
struct SummaryItem {
    std::string type, flag;
    int page_status = 3;
};

// The result the page shows for a check.
bool shown_result(const CheckLine& check, bool result);

// Whether the item takes part in the summary: every non-key item, and a key
// item when its family is attached (or always, if the rule says so).
bool item_counts(const CheckList& list, const SummaryItem& item, const std::vector<bool>& family_attached);

// The page's rule: checks as shown (in list order), items, and for each key
// family whether a key of it is attached.
bool computer_passes(const CheckList& list, const std::vector<bool>& shown_results,
                     const std::vector<SummaryItem>& items, const std::vector<bool>& family_attached);

}  // namespace Selvarine::Assistant
