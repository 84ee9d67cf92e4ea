// The console tool's portable part: the check list shared with the page, the
// summary rule, the command line and the report.
#include "console/CheckList.h"
#include "console/Report.h"
#include "console/ToolOptions.h"
#include "engine/FailureCause.h"
#include "checklist_text.h"
#include "page_texts_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace Selvarine::Assistant {
namespace {

CheckList shared_list() {
    std::string error;
    auto list = parse_check_list(checklist_text, error);
    EXPECT_TRUE(list) << error;
    if (list) {
        EXPECT_TRUE(add_cause_texts(*list, page_texts_text, error)) << error;
    }
    return list.value_or(CheckList{});
}

TEST(CheckList, TheSharedFileHoldsThePagesChecksInOrder) {
    const CheckList list = shared_list();
    std::vector<std::string> types;
    for (const CheckLine& check : list.checks) types.push_back(check.type);
    // Compares the whole sequence, so adding, dropping or moving a check in the shared file has to
    // be matched here.
    EXPECT_EQ(types, (std::vector<std::string>{"registry", "host", "cfca", "level", "iehomepage", "compatibility",
                                               "trust", "cache", "connection", "url", "dns"}));
    EXPECT_EQ(list.find("registry")->name.cn, "注册表");
    EXPECT_EQ(list.find("trust")->opr.cn, "加入");
    EXPECT_TRUE(list.find("cache")->shown_good);
    EXPECT_EQ(list.find("cache")->repair_button, RepairButton::always);
    EXPECT_FALSE(list.find("dns")->repairable());
    // The index is an item's status code: 3 is the "not installed" text that the report tests
    // below expect for an item of status 3.
    EXPECT_EQ(list.item_status[3].cn, "未安装");
    EXPECT_EQ(list.summary.pass.cn, "您的电脑已达到安全要求，可放心登录网银");
    EXPECT_EQ(list.summary.fail.cn, "对不起，您的电脑不符合安全要求，请修复");
    // Stops here on a wrong count, since the next lines index both families. Their order matters
    // too: the attached flags given to computer_passes follow it.
    ASSERT_EQ(list.key_families.size(), 2u);
    EXPECT_EQ(list.key_families[0].keyid, "0x096E0713");
    EXPECT_EQ(list.key_families[1].cspname, "Haitai HaiKey 3000 CSP For CLBank");
}

TEST(CheckList, IncompleteListsAreRefused) {
    const std::string good = checklist_text;
    struct Case {
        const char* what;
        std::string from, to;
    };
    const Case cases[] = {
        {"unknown repair rule", "\"repair_button\": \"never\"", "\"repair_button\": \"sometimes\""},
        {"a text missing a language", "\"en\": \"Registry\"", "\"de\": \"Registry\""},
        {"a check without the words after its repair", "\"done\"", "\"done_\""},
        {"three item states", "\"Upgrade available\", ", ""},
        {"no summary rule", "\"summary\"", "\"summary_\""},
        {"not JSON", "{", "["},
    };
    for (const Case& c : cases) {
        std::string text = good;
        const auto at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.what;
        text.replace(at, c.from.size(), c.to);
        std::string error;
        EXPECT_FALSE(parse_check_list(text, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(CheckList, TheSummaryRuleIsThePages) {
    const CheckList list = shared_list();
    const std::vector<bool> all_good(list.checks.size(), true);
    std::vector<bool> one_bad = all_good;
    one_bad[1] = false;
    // The fields are type, flag and status, with 0 for installed, 2 for an upgrade and 3 for a
    // missing item.
    const SummaryItem installed{"plugin", "safe", 0}, upgrade{"plugin", "safe", 2};
    const SummaryItem ft_driver_missing{"key", "FT2", 3}, unknown_family{"key", "XX9", 3};
    struct Case {
        const char* what;
        std::vector<bool> checks;
        std::vector<SummaryItem> items;
        std::vector<bool> attached;
        bool passes;
    };
    // All checks must be good, and a plugin with a status other than 0 fails the computer. A
    // missing key driver counts only while a key of its own family is attached: FT2 belongs to the
    // first family, so {true, false} fails and {false, true} passes. A flag of no family does not
    // count even with both attached.
    const Case cases[] = {
        {"everything good", all_good, {installed}, {false, false}, true},
        {"one check bad", one_bad, {installed}, {false, false}, false},
        {"an item with an upgrade", all_good, {installed, upgrade}, {false, false}, false},
        {"a key driver missing, no key attached", all_good, {ft_driver_missing}, {false, false}, true},
        {"a key driver missing, its key attached", all_good, {ft_driver_missing}, {true, false}, false},
        {"a key driver missing, another family's key attached", all_good, {ft_driver_missing}, {false, true}, true},
        {"a key item of no family", all_good, {unknown_family}, {true, true}, true},
        {"no items", all_good, {}, {}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(computer_passes(list, c.checks, c.items, c.attached), c.passes) << c.what;
    // The cache check is marked shown_good, so the page displays it as good even when its result
    // is false; the registry check shows its real result.
    EXPECT_TRUE(shown_result(*list.find("cache"), false));
    EXPECT_FALSE(shown_result(*list.find("registry"), false));
}

TEST(ToolOptions, CommandLines) {
    struct Case {
        std::vector<std::string> arguments;
        bool valid;
        ToolAction action;
        int index;
        std::string fix_type;
    };
    // An index of -1 and an empty fix_type mean that none was given. In the rows marked false the
    // last three columns are fillers, because the loop goes on to the next case before comparing
    // them. Two actions together are refused, and an option is not taken as the value of the one
    // before it: "--config --json" fails, while "--fix --json" fixes everything.
    const Case cases[] = {
        {{}, true, ToolAction::report, -1, ""},
        {{"--json", "--config", "C:\\c.xml"}, true, ToolAction::report, -1, ""},
        {{"--fix"}, true, ToolAction::fix_all, -1, ""},
        {{"--fix", "--json"}, true, ToolAction::fix_all, -1, ""},
        {{"--fix", "host", "--yes"}, true, ToolAction::fix_type, -1, "host"},
        {{"--fix-item", "3"}, true, ToolAction::fix_item, 3, ""},
        {{"--install", "0"}, true, ToolAction::install, 0, ""},
        {{"--uninstall", "12"}, true, ToolAction::uninstall, 12, ""},
        {{"--keys"}, true, ToolAction::keys, -1, ""},
        {{"--fix", "--wait", "5"}, true, ToolAction::fix_all, -1, ""},
        {{"--wait", "forever"}, false, ToolAction::report, -1, ""},
        {{"--version"}, true, ToolAction::version, -1, ""},
        {{"--frobnicate"}, false, ToolAction::report, -1, ""},
        {{"report"}, false, ToolAction::report, -1, ""},
        {{"--install"}, false, ToolAction::report, -1, ""},
        {{"--install", "-1"}, false, ToolAction::report, -1, ""},
        {{"--install", "2x"}, false, ToolAction::report, -1, ""},
        {{"--config"}, false, ToolAction::report, -1, ""},
        {{"--config", "--json"}, false, ToolAction::report, -1, ""},
        {{"--fix", "--keys"}, false, ToolAction::report, -1, ""},
        {{"--install", "1", "--uninstall", "1"}, false, ToolAction::report, -1, ""},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto options = parse_tool_options(c.arguments, error);
        const std::string line = c.arguments.empty() ? "(none)" : c.arguments[0];
        // Has to be fatal: if a line expected to fail were accepted, the checks below would
        // compare it with the filler columns.
        ASSERT_EQ(options.has_value(), c.valid) << line << ": " << error;
        if (!options) {
            EXPECT_FALSE(error.empty()) << line;
            continue;
        }
        EXPECT_EQ(options->action, c.action) << line;
        EXPECT_EQ(options->index, c.index) << line;
        EXPECT_EQ(options->fix_type, c.fix_type) << line;
    }
    std::string error;
    EXPECT_FALSE(parse_tool_options({"--frobnicate"}, error));
    EXPECT_NE(error.find("--help"), std::string::npos) << "an unknown option's error gives a hint";
}

TEST(ToolOptions, SelectionQuietAndOutput) {
    struct Case {
        std::vector<std::string> arguments;
        bool valid;
        std::vector<std::string> selected;
        bool quiet;
        std::string output;
    };
    const Case cases[] = {
        {{"--check", "host"}, true, {"host"}, false, ""},
        {{"--check", "host,dns,items", "--json"}, true, {"host", "dns", "items"}, false, ""},
        {{"--check", "host,", "--json"}, false, {}, false, ""},
        {{"--check", ",host"}, false, {}, false, ""},
        {{"--check", "host,,dns"}, false, {}, false, ""},
        {{"--check"}, false, {}, false, ""},
        {{"--check", "--json"}, false, {}, false, ""},
        {{"--quiet"}, true, {}, true, ""},
        {{"--fix", "--quiet"}, true, {}, true, ""},
        {{"--output", "report.json", "--json"}, true, {}, false, "report.json"},
        {{"--output"}, false, {}, false, ""},
        {{"--output", ""}, false, {}, false, ""},
        {{"--output", "--json"}, false, {}, false, ""},
        {{"-q"}, false, {}, false, ""},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto options = parse_tool_options(c.arguments, error);
        const std::string line = c.arguments[0] + (c.arguments.size() > 1 ? " " + c.arguments[1] : "");
        ASSERT_EQ(options.has_value(), c.valid) << line << ": " << error;
        if (!options) {
            EXPECT_FALSE(error.empty()) << line;
            continue;
        }
        EXPECT_EQ(options->selected, c.selected) << line;
        EXPECT_EQ(options->quiet, c.quiet) << line;
        EXPECT_EQ(options->output, c.output) << line;
    }
    std::string error;
    const auto some = parse_tool_options({"--check", "host,items"}, error);
    ASSERT_TRUE(some);
    EXPECT_TRUE(some->selects("host"));
    EXPECT_TRUE(some->selects(items_selector));
    EXPECT_FALSE(some->selects("dns"));
    const auto all = parse_tool_options({}, error);
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->selects("dns") && all->selects(items_selector)) << "no --check: everything";
    EXPECT_TRUE(asks_for_json({"--frobnicate", "--json"})) << "read without parsing";
    EXPECT_FALSE(asks_for_json({"--config", "x.json"}));
}

TEST(ToolOptions, HelpListsEveryCheckTypeOptionAndExitCode) {
    const CheckList list = shared_list();
    std::vector<std::string> types;
    for (const CheckLine& check : list.checks) types.push_back(check.type);
    const std::string help = tool_usage(types);
    for (const std::string& type : types) EXPECT_NE(help.find(" " + type + ","), std::string::npos) << type;
    for (const char* option : {"--json", "--check", "--output", "--quiet", "--config", "--fix", "--fix-item",
                               "--install", "--uninstall", "--wait", "--yes", "--keys", "--help", "--version"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    EXPECT_NE(help.find("3 a repair was tried and failed"), std::string::npos);
}

Report sample_report(const CheckList& list) {
    Report report;
    report.program_version = "1.2.3";
    report.config_source = "C:\\config.xml";
    report.config_time = "2026-12-21T10:00:00Z";
    for (const CheckLine& check : list.checks) report.checks.push_back({check.type, true, true});
    // Replaces the first line, which is the registry check because the loop keeps the list's
    // order. The failed check and the plugin of status 3 are each enough to make the summary fail.
    report.checks[0] = {"registry", false, false};
    report.items.push_back({0, "safe_ctl", "安全控件", "plugin", "safe", -2, 3, true});
    report.keys.push_back({0, "FT2", false, "", "", "", ""});
    report.keys.push_back({1, "HT2", false, "", "", "", ""});
    // Calculated last, from the rows filled in above; any row added later would not be counted.
    report.passes = report_passes(list, report);
    return report;
}

TEST(Report, JsonCarriesEveryField) {
    const CheckList list = shared_list();
    const Report report = sample_report(list);
    EXPECT_FALSE(report.passes);
    EXPECT_EQ(report_exit_code(report), 1);
    // The output is parsed again, so the test depends on the fields and values, not on spacing or
    // key order.
    const auto document = nlohmann::json::parse(report_json(list, report, TextLanguage::simplified));
    EXPECT_EQ(document["program"]["version"], "1.2.3");
    EXPECT_EQ(document["config"]["source"], "C:\\config.xml");
    EXPECT_EQ(document["config"]["loaded_at"], "2026-12-21T10:00:00Z");
    ASSERT_EQ(document["checks"].size(), list.checks.size());
    EXPECT_EQ(document["checks"][0]["type"], "registry");
    EXPECT_EQ(document["checks"][0]["name"], "注册表");
    EXPECT_EQ(document["checks"][0]["result"], false);
    // Both flags of the sample's registry row are false, so this value is not a plain copy of
    // either.
    EXPECT_EQ(document["checks"][0]["repair_needs_admin"], true);
    const auto& item = document["items"][0];
    EXPECT_EQ(item["index"], 0);
    EXPECT_EQ(item["id"], "safe_ctl");
    EXPECT_EQ(item["name"], "安全控件");
    EXPECT_EQ(item["code"], -2);
    EXPECT_EQ(item["status"], 3);
    // The status number is translated through the list's item_status table in the language passed
    // to report_json.
    EXPECT_EQ(item["status_text"], "未安装");
    EXPECT_EQ(document["summary"]["passes"], false);
    EXPECT_EQ(document["summary"]["text"], "对不起，您的电脑不符合安全要求，请修复");
}

TEST(Report, JsonHasTheSameFieldsEveryTime) {
    const CheckList list = shared_list();
    Report good = sample_report(list);
    good.machine = "PC-0042";
    good.started_at = "2026-12-21T09:59:58Z";
    Report failed;
    failed.program_version = "1.2.3";
    failed.error = ReportError{"config_not_loaded", "the configuration could not be loaded from x"};
    Report keys = good;
    keys.keys_only = true;
    keys.checks.clear();
    keys.items.clear();
    const auto success = nlohmann::json::parse(report_json(list, good, TextLanguage::english));
    const auto failure = nlohmann::json::parse(report_json(list, failed, TextLanguage::english));
    const auto listing = nlohmann::json::parse(report_json(list, keys, TextLanguage::english));
    const auto keys_of = [](const nlohmann::json& document) {
        std::vector<std::string> names;
        for (const auto& [name, value] : document.items()) names.push_back(name);
        return names;
    };
    EXPECT_EQ(keys_of(success), keys_of(failure));
    EXPECT_EQ(keys_of(success), keys_of(listing));
    EXPECT_EQ(success["schema"], 1);
    EXPECT_EQ(success["machine"], "PC-0042");
    EXPECT_EQ(success["started_at"], "2026-12-21T09:59:58Z");
    EXPECT_TRUE(success["error"].is_null());
    EXPECT_EQ(success["exit_code"], 1);
    EXPECT_EQ(failure["schema"], 1);
    EXPECT_EQ(failure["error"]["code"], "config_not_loaded");
    EXPECT_EQ(failure["error"]["message"], "the configuration could not be loaded from x");
    EXPECT_EQ(failure["exit_code"], 2);
    EXPECT_EQ(failure["summary"]["passes"], false);
    EXPECT_EQ(failure["summary"]["text"], "") << "no verdict without a check";
    EXPECT_EQ(listing["exit_code"], 0);
    EXPECT_EQ(listing["keys"].size(), 2u);
}

TEST(Report, RepairsHaveFieldsAScriptCanUseAndTheirOwnExitCode) {
    const CheckList list = shared_list();
    RepairNote host;
    host.type = "host";
    host.what = "host";
    host.ok = true;
    RepairNote item;
    item.index = 0;
    item.name = "安全控件";
    item.what = "item 0 安全控件";
    item.cause = "server_error";
    item.cause_number = 503;
    RepairNote declined;
    declined.type = "cfca";
    declined.what = "cfca";
    declined.declined = true;
    declined.detail = "needs consent: --yes";
    struct Case {
        const char* what;
        std::vector<RepairNote> repairs;
        bool passes;
        bool failed_run;
        int exit_code;
    };
    const Case cases[] = {
        {"passes, nothing repaired", {}, true, false, 0},
        {"needs repair", {}, false, false, 1},
        {"repaired and passes", {host}, true, false, 0},
        {"repaired, still something else to repair", {host}, false, false, 1},
        {"a repair failed", {host, item}, false, false, 3},
        {"a repair declined", {declined}, false, false, 3},
        {"could not run", {}, false, true, 2},
    };
    for (const Case& c : cases) {
        Report report = sample_report(list);
        report.repairs = c.repairs;
        report.passes = c.passes;
        if (c.failed_run) report.error = ReportError{"repair_busy", "busy"};
        EXPECT_EQ(report_exit_code(report), c.exit_code) << c.what;
    }
    Report report = sample_report(list);
    report.repairs = {host, item, declined};
    const auto document = nlohmann::json::parse(report_json(list, report, TextLanguage::english));
    const auto& repairs = document["repairs"];
    ASSERT_EQ(repairs.size(), 3u);
    EXPECT_EQ(repairs[0]["type"], "host");
    EXPECT_TRUE(repairs[0]["index"].is_null());
    EXPECT_EQ(repairs[0]["name"], "HOSTS file");
    EXPECT_EQ(repairs[0]["result"], "succeeded");
    EXPECT_EQ(repairs[0]["what"], "host") << "kept for schema 1";
    EXPECT_TRUE(repairs[1]["type"].is_null());
    EXPECT_EQ(repairs[1]["index"], 0);
    EXPECT_EQ(repairs[1]["name"], "安全控件");
    EXPECT_EQ(repairs[1]["result"], "failed");
    // Why, as the page says it, and as a code a script can compare.
    EXPECT_EQ(repairs[1]["detail"], "The server answered with an error (503)");
    EXPECT_EQ(repairs[1]["cause"], "server_error");
    EXPECT_EQ(repairs[1]["cause_number"], 503);
    EXPECT_TRUE(repairs[0]["cause"].is_null());
    EXPECT_EQ(repairs[0]["detail"], "");
    EXPECT_EQ(repairs[2]["result"], "declined");
    EXPECT_EQ(repairs[2]["detail"], "needs consent: --yes");
    EXPECT_EQ(document["exit_code"], 3);
    // The text report in the user's language says the same.
    const std::string chinese = report_text(list, report, TextLanguage::simplified);
    EXPECT_NE(chinese.find(" (服务器返回错误（503）)"), std::string::npos) << chinese;
}

TEST(Report, EveryCauseOfTheEngineHasItsTextInTheThreeLanguages) {
    const CheckList list = shared_list();
    std::size_t causes = 0;
    for (int cause = 1; cause <= static_cast<int>(FailureCause::system_error); ++cause, ++causes) {
        const std::string name(failure_cause_name(static_cast<FailureCause>(cause)));
        for (const TextLanguage language : {TextLanguage::simplified, TextLanguage::traditional, TextLanguage::english})
            EXPECT_FALSE(cause_text(list, name, 1, language).empty()) << name;
    }
    // And no text for a cause the engine does not have.
    EXPECT_EQ(list.causes.size(), causes);
    EXPECT_EQ(cause_text(list, "system_error", 1117, TextLanguage::english), "Windows error 1117");
    EXPECT_EQ(cause_text(list, "no_such_cause", 0, TextLanguage::english), "");
}

// The report's line of a repair, its columns' padding made one space.
std::string repair_line(const std::string& text, const std::string& name) {
    std::string line;
    for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, 2 + name.size(), "  " + name) == 0) line = text.substr(at + 2, end - at - 2);
    }
    std::string collapsed;
    for (const char c : line)
        if (c != ' ' || collapsed.empty() || collapsed.back() != ' ') collapsed += c;
    return collapsed;
}

TEST(Report, RepairLinesInEachLanguagesWords) {
    const CheckList list = shared_list();
    auto check = [](const char* type, bool ok) {
        RepairNote note;
        note.type = type;
        note.what = type;
        note.ok = ok;
        return note;
    };
    auto item = [](int index, const char* name, bool removal, bool ok) {
        RepairNote note;
        note.index = index;
        note.name = name;
        note.what = "item " + std::to_string(index) + " " + name;
        note.removal = removal;
        note.ok = ok;
        return note;
    };
    RepairNote declined = check("cfca", false);
    declined.declined = true;
    declined.detail = "needs consent: --yes";
    RepairNote download = item(0, "安全控件", false, false);
    download.detail = "the download failed";
    Report report = sample_report(list);
    report.repairs = {check("host", true),
                      check("trust", false),
                      check("cache", true),
                      declined,
                      download,
                      item(1, "Security control", true, true),
                      item(2, "Signing control", false, true),
                      item(3, "Key driver", true, false)};
    struct Case {
        TextLanguage language;
        const char* name;
        const char* line;
    };
    // English puts the state after the name, as a sentence; the Chinese
    // reports keep their result words.
    const Case cases[] = {
        {TextLanguage::english, "HOSTS file", "HOSTS file repaired"},
        {TextLanguage::english, "Trusted banking sites", "Trusted banking sites could not be added"},
        {TextLanguage::english, "Cache", "Cache cleared"},
        {TextLanguage::english, "CFCA root certificates",
         "CFCA root certificates could not be repaired (needs consent: --yes)"},
        {TextLanguage::english, "item 0", "item 0 安全控件 could not be installed (the download failed)"},
        {TextLanguage::english, "item 1", "item 1 Security control uninstalled"},
        {TextLanguage::english, "item 2", "item 2 Signing control installed"},
        {TextLanguage::english, "item 3", "item 3 Key driver could not be uninstalled"},
        {TextLanguage::simplified, "HOST文件", "HOST文件 成功"},
        {TextLanguage::simplified, "网银可信站点", "网银可信站点 失败"},
        {TextLanguage::simplified, "item 0", "item 0 安全控件 失败 (the download failed)"},
        {TextLanguage::simplified, "item 1", "item 1 Security control 成功"},
        {TextLanguage::traditional, "網銀信任網站", "網銀信任網站 失敗"},
        {TextLanguage::traditional, "item 3", "item 3 Key driver 失敗"},
    };
    for (const Case& c : cases) EXPECT_EQ(repair_line(report_text(list, report, c.language), c.name), c.line) << c.name;
}

TEST(Report, ColumnsLineUpForLongNames) {
    const CheckList list = shared_list();
    Report report = sample_report(list);
    report.items = {{0, "a", "Online banking security control", "plugin", "safe", 2, 0, true},
                    {1, "b", "FEITIAN driver", "key", "FT2", -2, 3, true},
                    {12, "c", "网银安全控件", "plugin", "safe", 2, 0, true}};
    const std::string text = report_text(list, report, TextLanguage::english);
    // The state column of every item starts at the same console column.
    std::vector<std::size_t> columns;
    ASSERT_NE(text.find("Items\n"), std::string::npos) << text;
    for (const char* name : {"Online banking security control", "FEITIAN driver", "网银安全控件"}) {
        const std::size_t at = text.find(name);
        ASSERT_NE(at, std::string::npos) << name;
        const std::size_t start = text.rfind('\n', at) + 1;
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(start, end - start);
        const std::size_t marker = line.find_first_of("O-", line.find(name) + std::string(name).size());
        // Display columns before the marker: CJK characters take two.
        std::size_t width = 0;
        for (std::size_t i = 0; i < marker;) {
            const auto lead = static_cast<unsigned char>(line[i]);
            const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            width += length >= 3 ? 2 : 1;
            i += length;
        }
        columns.push_back(width);
        EXPECT_NE(line.find(std::string(name) + "  "), std::string::npos) << "at least two spaces after: " << line;
    }
    EXPECT_EQ(columns[0], columns[1]) << text;
    EXPECT_EQ(columns[0], columns[2]) << text;
    // And the checks' state column, for the longest English check name.
    std::size_t check_column = std::string::npos;
    for (const CheckLine& check : list.checks) {
        const std::size_t at = text.find("  " + check.name.en + " ");
        ASSERT_NE(at, std::string::npos) << check.name.en << "\n" << text;
        const std::size_t start = text.rfind('\n', at) + 1;
        const std::size_t marker = text.find_first_of("O-", at + 2 + check.name.en.size());
        if (check_column == std::string::npos) check_column = marker - start;
        EXPECT_EQ(marker - start, check_column) << check.name.en;
    }
}

TEST(Report, TextIsInTheUiLanguage) {
    const CheckList list = shared_list();
    const Report report = sample_report(list);
    struct Case {
        TextLanguage language;
        const char* check;
        const char* state;
        const char* summary;
    };
    const Case cases[] = {
        {TextLanguage::simplified, "注册表", "未安装", "对不起，您的电脑不符合安全要求，请修复"},
        {TextLanguage::traditional, "登錄檔", "未安裝", "對不起，您的電腦不符合安全要求，請修復"},
        {TextLanguage::english, "Registry", "Not installed",
         "Sorry, your computer does not meet the security requirements. Please repair it"},
    };
    Report forged = report;
    // Item names come from the configuration, so one is made to carry a line break and an escape
    // sequence.
    forged.items[0].name = "x\nSummary: passes\x1b[2J";
    const std::string forged_text = report_text(list, forged, TextLanguage::english);
    // The searched text starts with the line break: the words may stay inside the item's own line,
    // but must not begin a new one.
    EXPECT_EQ(forged_text.find("\nSummary: passes"), std::string::npos) << "a name cannot add a line";
    EXPECT_EQ(forged_text.find('\x1b'), std::string::npos) << "nor steer the terminal";
    for (const Case& c : cases) {
        const std::string text = report_text(list, report, c.language);
        EXPECT_NE(text.find(c.check), std::string::npos) << text;
        EXPECT_NE(text.find(c.state), std::string::npos) << text;
        EXPECT_NE(text.find(c.summary), std::string::npos) << text;
    }
}

TEST(Report, PrintableTextKeepsTextAndDropsControls) {
    struct Case {
        const char* text;
        const char* printable;
    };
    // Each control character becomes one question mark, so "\r\n" gives two. The controls U+0080
    // to U+009F take two bytes in UTF-8 and still give a single mark. In the CSI case the literal
    // is split because "\x9b2" would be read as one longer hex escape.
    const Case cases[] = {
        {"安全控件 v2", "安全控件 v2"},
        {"a\r\nb\tc", "a??b?c"},
        {"\x1b[2Jx\x7f", "?[2Jx?"},
        {"\xc2\x9b"
         "2J",
         "?2J"},                                   // the one-character CSI
        {"\xc2\x85", "?"},                         // NEL, a line break to some terminals
        {"\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9"},  // no-break space and (c): not controls
        {"\xc2", "\xc2"},                          // a cut sequence is left to the writer
    };
    for (const Case& c : cases) EXPECT_EQ(printable_text(c.text), c.printable) << c.text;
}

}  // namespace
}  // namespace Selvarine::Assistant
