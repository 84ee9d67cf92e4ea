#include "console/Report.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace Selvarine::Assistant {
namespace {

// The tool's own words, in the three languages.
const ThreeTexts heading_checks{"检测项目", "檢測項目", "Checks"};
const ThreeTexts heading_items{"控件与驱动", "控件與驅動", "Items"};
const ThreeTexts heading_keys{"U盾", "U盾", "USB keys"};
const ThreeTexts heading_repairs{"修复", "修復", "Repairs"};
const ThreeTexts label_config{"配置", "配置", "Configuration"};
const ThreeTexts label_loaded{"加载于", "載入於", "loaded"};
const ThreeTexts label_summary{"结论", "結論", "Summary"};
const ThreeTexts note_needs_admin{"（修复需要管理员权限）", "（修復需要管理員權限）",
                                  " (repair needs administrator rights)"};
const ThreeTexts note_key_absent{"（U盾未插入，不计入结论）", "（U盾未插入，不計入結論）",
                                 " (key not attached: not counted)"};
const ThreeTexts key_attached{"已插入", "已插入", "attached"};
const ThreeTexts key_absent{"未插入", "未插入", "not attached"};
// The state after an item's installation or removal; a check's comes from the check list.
const ThreeTexts installed{"成功", "成功", "installed"};
const ThreeTexts not_installed{"失败", "失敗", "could not be installed"};
const ThreeTexts uninstalled{"成功", "成功", "uninstalled"};
const ThreeTexts not_uninstalled{"失败", "失敗", "could not be uninstalled"};
const ThreeTexts key_fields[4] = {{"序列号", "序號", "Serial number"},
                                  {"颁发者", "頒發者", "Issuer"},
                                  {"使用者", "使用者", "Subject"},
                                  {"有效期", "有效期", "Validity"}};

const char* page_code(TextLanguage language) { return language_texts<const char*>(language, "cn", "tr", "en"); }

// The columns a text takes on a console (CJK characters count two).
std::size_t display_width(const std::string& text) {
    std::size_t columns = 0;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        columns += length >= 3 ? 2 : 1;
        i += length;
    }
    return columns;
}

// Pads with spaces to a display width; a longer text keeps one space after it.
std::string padded(const std::string& text, std::size_t width) {
    const std::size_t columns = display_width(text);
    return columns >= width ? text + " " : text + std::string(width - columns, ' ');
}

// A column as wide as its widest text and two spaces, and at least the
// minimum, so that the next column lines up whatever the language.
template <typename Texts>
std::size_t column_width(const Texts& texts, std::size_t minimum) {
    std::size_t width = minimum;
    for (const std::string& text : texts) width = std::max(width, display_width(text) + 2);
    return width;
}

// Why a repair failed, as the page says it; for a consent the tool declined
// itself (no --yes), or a cause without a text, what the tool noted.
std::string repair_detail(const CheckList& list, const RepairNote& repair, TextLanguage language) {
    if (repair.ok || repair.declined) return repair.detail;
    const std::string text = cause_text(list, repair.cause, repair.cause_number, language);
    return text.empty() ? repair.detail : text;
}

const ThreeTexts& repair_state(const CheckLine* line, const RepairNote& repair) {
    if (line) return repair.ok ? line->done : line->failed;
    if (repair.removal) return repair.ok ? uninstalled : not_uninstalled;
    return repair.ok ? installed : not_installed;
}

// Status values 0 to 3 index the check list's wording; others give "?", so an unexpected engine
// answer cannot reach outside the array.
std::string item_state_text(const CheckList& list, int page_status, TextLanguage language) {
    if (page_status < 0 || page_status > 3) return "?";
    return list.item_status[static_cast<std::size_t>(page_status)].in(language);
}

}  // namespace

std::string printable_text(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            out += '?';
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += '?';  // U+0080..U+009F: the C1 controls, such as the one-character CSI
            // Skips the second byte of the pair, which would otherwise be copied as a stray
            // continuation byte.
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Reduces the report to the inputs of the summary rule. Checks go in by their shown value, not by
// the engine's result.
bool report_passes(const CheckList& list, const Report& report) {
    std::vector<bool> shown;
    for (const CheckReport& check : report.checks) shown.push_back(check.shown);
    std::vector<SummaryItem> items;
    for (const ItemReport& item : report.items) items.push_back({item.type, item.flag, item.page_status});
    // Flags are placed by family index. A family with no row stays unattached, and a row whose
    // index lies outside the list is ignored.
    std::vector<bool> attached(list.key_families.size(), false);
    for (const KeyReport& key : report.keys)
        if (key.index >= 0 && static_cast<std::size_t>(key.index) < attached.size())
            attached[static_cast<std::size_t>(key.index)] = key.attached;
    return computer_passes(list, shown, items, attached);
}

std::string report_text(const CheckList& list, const Report& report, TextLanguage language) {
    std::vector<std::string> check_names, item_labels;
    for (const CheckReport& check : report.checks)
        if (const CheckLine* line = list.find(check.type)) check_names.push_back(line->name.in(language));
    for (const RepairNote& repair : report.repairs)
        if (const CheckLine* line = list.find(repair.type)) check_names.push_back(line->name.in(language));
    for (const ItemReport& item : report.items)
        item_labels.push_back("[" + std::to_string(item.index) + "] " + printable_text(item.name));
    const std::size_t check_width = column_width(check_names, 26);
    const std::size_t item_width = column_width(item_labels, 28);

    std::string out;
    out += label_config.in(language) + ": " + printable_text(report.config_source) + " (" + label_loaded.in(language) +
           " " + report.config_time + ")\n\n";
    if (!report.checks.empty()) out += heading_checks.in(language) + "\n";
    for (const CheckReport& check : report.checks) {
        const CheckLine* line = list.find(check.type);
        if (!line) continue;
        out += "  " + padded(line->name.in(language), check_width) + padded(check.shown ? "OK" : "--", 4) +
               (check.shown ? line->good.in(language) : line->bad.in(language));
        if (!check.shown && line->repair_needs_admin && !report.elevated) out += note_needs_admin.in(language);
        out += "\n";
    }
    if (!report.items.empty()) {
        out += "\n" + heading_items.in(language) + "\n";
        for (std::size_t i = 0; i < report.items.size(); ++i) {
            const ItemReport& item = report.items[i];
            out += "  " + padded(item_labels[i], item_width) + padded(item.page_status == 0 ? "OK" : "--", 4) +
                   item_state_text(list, item.page_status, language);
            if (!item.counts) out += note_key_absent.in(language);
            out += "\n";
        }
    }
    if (!report.repairs.empty()) {
        out += "\n" + heading_repairs.in(language) + "\n";
        for (const RepairNote& repair : report.repairs) {
            const CheckLine* line = list.find(repair.type);
            const std::string name = line ? line->name.in(language) : printable_text(repair.what);
            out += "  " + padded(name, check_width) + repair_state(line, repair).in(language);
            const std::string detail = repair_detail(list, repair, language);
            if (!detail.empty()) out += " (" + printable_text(detail) + ")";
            out += "\n";
        }
    }
    out += "\n" + label_summary.in(language) + ": " +
           (report.passes ? list.summary.pass : list.summary.fail).in(language) + "\n";
    return out;
}

std::string keys_text(const CheckList& list, const Report& report, TextLanguage language) {
    std::string out = heading_keys.in(language) + "\n";
    std::vector<std::string> names;
    for (const KeyReport& key : report.keys) {
        const KeyFamily* family = list.family_of(key.type);
        names.push_back(family ? family->name.in(language) : key.type);
    }
    const std::size_t width = column_width(names, 26);
    for (std::size_t k = 0; k < report.keys.size(); ++k) {
        const KeyReport& key = report.keys[k];
        out += "  " + padded(names[k], width) + (key.attached ? key_attached : key_absent).in(language) + "\n";
        if (!key.attached) continue;
        const std::string* values[4] = {&key.sn, &key.issuer, &key.subject, &key.date};
        for (int i = 0; i < 4; ++i)
            out += "    " + padded(key_fields[i].in(language), 16) + printable_text(*values[i]) + "\n";
    }
    return out;
}

std::string report_json(const CheckList& list, const Report& report, TextLanguage language) {
    // Fields in the order the README documents them.
    using json = nlohmann::ordered_json;
    json checks = json::array();
    for (const CheckReport& check : report.checks) {
        const CheckLine* line = list.find(check.type);
        checks.push_back({{"type", check.type},
                          {"name", line ? line->name.in(language) : check.type},
                          {"result", check.result},
                          {"shown", check.shown},
                          {"repairable", line && line->repairable()},
                          {"repair_needs_admin", line && line->repair_needs_admin}});
    }
    json items = json::array();
    for (const ItemReport& item : report.items)
        items.push_back({{"index", item.index},
                         {"id", item.id},
                         {"name", item.name},
                         {"type", item.type},
                         {"flag", item.flag},
                         {"code", item.code},
                         {"status", item.page_status},
                         {"status_text", item_state_text(list, item.page_status, language)},
                         {"counts", item.counts}});
    json keys = json::array();
    for (const KeyReport& key : report.keys)
        keys.push_back({{"index", key.index},
                        {"type", key.type},
                        {"attached", key.attached},
                        {"sn", key.sn},
                        {"issuer", key.issuer},
                        {"subject", key.subject},
                        {"date", key.date}});
    json repairs = json::array();
    for (const RepairNote& repair : report.repairs) {
        // A repair is of a check type or of an item: the other field is null.
        json note = json::object();
        note["type"] = repair.index >= 0 ? json(nullptr) : json(repair.type);
        note["index"] = repair.index >= 0 ? json(repair.index) : json(nullptr);
        note["name"] =
            repair.index >= 0 ? repair.name : (list.find(repair.type) ? list.find(repair.type)->name.in(language) : "");
        note["result"] = repair.ok ? "succeeded" : repair.declined ? "declined" : "failed";
        note["detail"] = repair_detail(list, repair, language);
        note["cause"] = repair.cause.empty() ? json(nullptr) : json(repair.cause);
        note["cause_number"] =
            repair.cause.empty() || repair.cause_number == 0 ? json(nullptr) : json(repair.cause_number);
        note["what"] = repair.what;
        note["ok"] = repair.ok;
        repairs.push_back(std::move(note));
    }
    json error = nullptr;
    if (report.error) error = {{"code", report.error->code}, {"message", report.error->message}};
    const bool reported = !report.error && !report.keys_only;
    const json document = {
        {"schema", report_schema},
        {"program", {{"name", "ChenglanCheck"}, {"version", report.program_version}}},
        {"machine", report.machine},
        {"started_at", report.started_at},
        {"language", page_code(language)},
        {"elevated", report.elevated},
        {"config", {{"source", report.config_source}, {"loaded_at", report.config_time}}},
        {"checks", checks},
        {"items", items},
        {"keys", keys},
        {"repairs", repairs},
        {"summary",
         {{"passes", reported && report.passes},
          {"text", reported ? (report.passes ? list.summary.pass : list.summary.fail).in(language) : ""}}},
        {"exit_code", report_exit_code(report)},
        {"error", error},
    };
    // Invalid UTF-8 from the system (a certificate field) is replaced, never thrown.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

int report_exit_code(const Report& report) {
    if (report.error) return 2;
    for (const RepairNote& repair : report.repairs)
        if (!repair.ok) return 3;
    if (report.keys_only) return 0;
    return report.passes ? 0 : 1;
}

}  // namespace Selvarine::Assistant
