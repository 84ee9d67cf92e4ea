#include "console/CheckList.h"

#include <nlohmann/json.hpp>

namespace Selvarine::Assistant {
namespace {

using nlohmann::json;

// A text of the three languages; every one must be a string.
ThreeTexts three_texts(const json& node) {
    ThreeTexts texts;
    texts.cn = node.at("cn").get<std::string>();
    texts.tr = node.at("tr").get<std::string>();
    texts.en = node.at("en").get<std::string>();
    return texts;
}

// An unknown word throws rather than falling back to a default, which makes the whole list fail to
// parse.
RepairButton repair_button(const std::string& text) {
    if (text == "when_bad") return RepairButton::when_bad;
    if (text == "always") return RepairButton::always;
    if (text == "never") return RepairButton::never;
    throw std::invalid_argument("unknown repair_button '" + text + "'");
}

}  // namespace

// The first match wins when a type occurs twice. The pointer leads into `checks` and is good only
// while that vector is neither changed nor destroyed.
const CheckLine* CheckList::find(const std::string& type) const {
    for (const CheckLine& check : checks)
        if (check.type == type) return &check;
    return nullptr;
}

// Compares the flag with the family's type; the pointer has the same lifetime limit as the one
// from find.
const KeyFamily* CheckList::family_of(const std::string& flag) const {
    for (const KeyFamily& family : key_families)
        if (family.type == flag) return &family;
    return nullptr;
}

std::optional<CheckList> parse_check_list(const std::string& json_text, std::string& error) {
    try {
        const json root = json::parse(json_text);
        CheckList list;
        for (const json& node : root.at("checks")) {
            CheckLine check;
            check.type = node.at("type").get<std::string>();
            if (check.type.empty()) throw std::invalid_argument("a check without a type");
            check.repair_button = repair_button(node.at("repair_button").get<std::string>());
            check.shown_good = node.value("shown_good", false);
            check.repair_needs_admin = node.value("repair_needs_admin", false);
            check.name = three_texts(node.at("name"));
            check.good = three_texts(node.at("good"));
            check.bad = three_texts(node.at("bad"));
            check.opr = three_texts(node.at("opr"));
            check.done = three_texts(node.at("done"));
            check.failed = three_texts(node.at("failed"));
            list.checks.push_back(std::move(check));
        }
        const json& states = root.at("item_status");
        for (const char* code : {"cn", "tr", "en"})
            if (states.at(code).size() != list.item_status.size())
                throw std::invalid_argument("item_status needs four texts per language");
        for (std::size_t i = 0; i < list.item_status.size(); ++i)
            list.item_status[i] = {states.at("cn").at(i).get<std::string>(), states.at("tr").at(i).get<std::string>(),
                                   states.at("en").at(i).get<std::string>()};
        const json& rule = root.at("summary");
        list.summary.every_check_good = rule.at("every_check_good").get<bool>();
        list.summary.item_good_status = rule.at("item_good_status").get<int>();
        list.summary.key_item_type = rule.at("key_item_type").get<std::string>();
        list.summary.key_items_count_when_family_attached = rule.at("key_items_count_when_family_attached").get<bool>();
        list.summary.pass = three_texts(rule.at("pass"));
        list.summary.fail = three_texts(rule.at("fail"));
        for (const json& node : root.at("key_families")) {
            KeyFamily family;
            family.type = node.at("type").get<std::string>();
            family.keyid = node.at("keyid").get<std::string>();
            family.cspname = node.at("cspname").get<std::string>();
            family.name = three_texts(node.at("name"));
            list.key_families.push_back(std::move(family));
        }
        if (list.checks.empty()) throw std::invalid_argument("no checks");
        return list;
    } catch (const std::exception& failure) {
        error = failure.what();
        return std::nullopt;
    }
}

bool add_cause_texts(CheckList& list, const std::string& texts_json, std::string& error) {
    static const std::string prefix = "cause_";
    try {
        const json root = json::parse(texts_json);
        std::map<std::string, ThreeTexts> causes;
        for (const auto& [key, text] : root.at("en").items()) {
            if (key.compare(0, prefix.size(), prefix) != 0) continue;
            causes[key.substr(prefix.size())] = {root.at("cn").at(key).get<std::string>(),
                                                 root.at("tr").at(key).get<std::string>(), text.get<std::string>()};
        }
        list.causes = std::move(causes);
        return true;
    } catch (const std::exception& failure) {
        error = failure.what();
        return false;
    }
}

std::string cause_text(const CheckList& list, const std::string& cause, int number, TextLanguage language) {
    const auto found = list.causes.find(cause);
    if (found == list.causes.end()) return {};
    std::string text = found->second.in(language);
    const std::size_t at = text.find("{number}");
    if (at != std::string::npos) text.replace(at, 8, std::to_string(number));
    return text;
}

// Only turns bad into good: a check with shown_good passes whatever `result` says, others keep
// their result.
bool shown_result(const CheckLine& check, bool result) { return check.shown_good || result; }

// The family's position in the list selects its flag. With {true, false}, an item naming the
// second family doesn't count; a vector too short for the position reads as not attached. When the
// rule switches the attachment test off, key items count without a family lookup.
bool item_counts(const CheckList& list, const SummaryItem& item, const std::vector<bool>& family_attached) {
    if (item.type != list.summary.key_item_type) return true;
    if (!list.summary.key_items_count_when_family_attached) return true;
    for (std::size_t i = 0; i < list.key_families.size(); ++i)
        if (list.key_families[i].type == item.flag) return i < family_attached.size() && family_attached[i];
    return false;  // a key item of no known family is not shown by the page
}

// Expects results already passed through shown_result. Stops at the first failure; empty vectors
// pass, since nothing in them fails.
bool computer_passes(const CheckList& list, const std::vector<bool>& shown_results,
                     const std::vector<SummaryItem>& items, const std::vector<bool>& family_attached) {
    if (list.summary.every_check_good)
        for (const bool good : shown_results)
            if (!good) return false;
    for (const SummaryItem& item : items)
        if (item_counts(list, item, family_attached) && item.page_status != list.summary.item_good_status) return false;
    return true;
}

}  // namespace Selvarine::Assistant
