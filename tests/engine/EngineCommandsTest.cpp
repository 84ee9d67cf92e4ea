// The engine's commands over a document, with counting fake checkers, a fake
// system and fake routines of the other subsystems.
#include "engine/CheckerFactory.h"
#include "engine/EngineCommands.h"
#include "engine/FailureCause.h"
#include "engine/ResultText.h"
#include "tests/engine/CountingChecker.h"
#include "tests/support/ConfigEntries.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <thread>

using namespace Selvarine::Assistant;
using Selvarine::Testing::CountingChecker;

using Selvarine::Testing::entry;

namespace {

// Starts with no product, no firewall and no update level, so a test that sets nothing gets the
// answers of a machine that reports nothing. A test fills the public fields before it runs a
// command, and the next query hands them out as they stand.
class FakeSecurity : public SecurityStateSource {
public:
    // Products are handed out for one class name. For another class the query still succeeds and
    // leaves the caller's vector as it was, so "nothing found" stays distinct from a failed query,
    // which this fake never reports.
    bool query_products(const std::string&, const std::string& class_name,
                        std::vector<SecurityProduct>& products) override {
        if (class_name == "AntiVirusProduct") products = antivirus;
        return true;
    }
    std::optional<FirewallSwitch> windows_firewall() override { return firewall; }
    std::optional<int> automatic_update_level() override { return update_level; }
    std::vector<SecurityProduct> antivirus;
    std::optional<FirewallSwitch> firewall;
    std::optional<int> update_level;
};

// Gives the engine an invented clock and invented files. sleep() moves the value that tick_count()
// returns, so a wait of several seconds takes no real time, yet the engine sees the time pass and
// reaches its limit. If sleep() left the clock alone, the wait for a file that never goes away
// would not end.
class FakeHost : public EngineHost {
public:
    DetectFilter detect_filter() override { return filter; }
    SecurityStateSource& security_state() override { return security; }
    // An empty answer stands for a text that can't be expanded. Otherwise the first %TEMP% is
    // replaced and the rest kept: "%TEMP%\goes.exe" becomes "C:\Temp\goes.exe", which is the form
    // the keys of remaining_tests must have.
    std::string expand_environment(const std::string& text) override {
        if (text.find("%TOOLONG%") != std::string::npos) return {};
        std::string expanded = text;
        const std::string variable = "%TEMP%";
        if (auto at = expanded.find(variable); at != std::string::npos)
            expanded.replace(at, variable.size(), "C:\\Temp");
        return expanded;
    }
    // The path is recorded before the lookup, so a test for a file that has no entry is counted as
    // well.
    bool file_exists(const std::string& path) override {
        tested.push_back(path);
        auto found = remaining_tests.find(path);
        if (found == remaining_tests.end()) return false;
        if (found->second < 0) return true;  // never removed
        // The count is compared before it is lowered: a start of 2 answers true at 2, true at 1
        // and false at 0, which makes three tests for two hits.
        return found->second-- > 0;
    }
    std::uint32_t tick_count() override { return now; }
    void sleep(std::uint32_t milliseconds) override {
        sleeps.push_back(milliseconds);
        now += milliseconds;
    }

    // 1033 is 0x0409, the same number as the starting language of BoxContext.
    DetectFilter filter{true, 1033};
    FakeSecurity security;
    std::map<std::string, int> remaining_tests;  // path -> tests that still find it (-1: always)
    std::vector<std::string> tested;
    std::vector<std::uint32_t> sleeps;
    // With a start other than zero, elapsed time comes out right only as the difference of two
    // ticks.
    std::uint32_t now = 1000;
};

// Records the message boxes and lets a test choose the interface language. The other calls do
// nothing or give an empty or negative answer, except settings(), which ends the process.
class BoxContext : public CommandContext {
public:
    std::uint16_t ui_language() override { return language; }
    ScriptValue call_page_function(const std::u16string&, const std::vector<ScriptValue>&) override { return {}; }
    // Folds a box into one line so that a test can compare text, kind and owner at once, for
    // example "Completed | Clean completed | kind 1 | page". The heading comes first in the line
    // although it is the second parameter.
    int show_box(const HostText& text, const HostText& heading, BoxKind kind, BoxOwner owner) override {
        boxes.push_back(utf16_to_utf8(heading.text) + " | " + utf16_to_utf8(text.text) + " | kind " +
                        std::to_string(static_cast<int>(kind)) + (owner == BoxOwner::page ? " | page" : " | none"));
        return 1;
    }
    YesNo ask_yes_no(const HostText&, const HostText&, const HostText&, const HostText&) override { return YesNo::no; }
    void* owner_window() override { return nullptr; }
    void quit() override {}
    void restart() override {}
    void delay(int) override {}
    std::vector<std::u16string> command_line_arguments() override { return {}; }
    void minimise_window() override {}
    // The return type is a reference and there is no store here to refer to, so a command that
    // asks for the settings stops the whole test program instead of going on with a made-up store.
    SettingsStore& settings() override { std::abort(); }
    void write_log(const std::string&) override {}
    std::u16string config_value(const std::u16string&) override { return {}; }

    std::uint16_t language = 0x0409;
    std::vector<std::string> boxes;
};

// What the fake routines of the other subsystems were asked.
std::vector<std::string> routine_calls;
// The recorded line names the installers and counts the detect entries of the item it is handed,
// which shows whether the engine passed the full item or a reduced copy. Neither the item nor a
// checker's table is changed, so an entry that failed its check before the installation would fail
// it again afterwards.
std::int32_t fake_install(ConfigItem& item) {
    std::string line = "install " + std::string(item.attributes.get("id")) + " installers";
    for (const auto& installer : item.installers) line += " " + installer.text;
    line += " detects " + std::to_string(item.detects.size());
    routine_calls.push_back(line);
    return CHECK_OK;
}
bool fake_uninstall(ConfigItem& item) {
    routine_calls.push_back("uninstall " + std::string(item.attributes.get("id")));
    return true;
}
// The answer depends on the mode, so a test sees both that the mode was passed on and that the
// routine's return value became the command's result. Fix and uninstall are both recorded as
// "level apply".
bool fake_level(CheckMode mode) {
    routine_calls.push_back(std::string("level ") + (mode == CheckMode::check ? "check" : "apply"));
    return mode != CheckMode::check;
}
void fake_cache() { routine_calls.push_back("clean cache"); }
bool fake_connection() {
    routine_calls.push_back("connection");
    return true;
}

// The checker factory, the routines and the installation index live outside the fixture and
// outlast a test, so they are reset around each one. The document, host, context and log are
// members and therefore new for each test.
class EngineCommands : public ::testing::Test {
protected:
    void SetUp() override {
        reset_checker_factory();
        routine_calls.clear();
        // -1 is no valid item index, so a test can tell whether a command has set the index, even
        // to 0.
        set_current_install_index(-1);
    }
    // Runs while the fixture's members still exist. A checker left in the factory would keep a
    // pointer to this test's log after the log is gone, and a routine left set would answer for
    // the next test.
    void TearDown() override {
        reset_checker_factory();
        set_item_installation_routines(nullptr, nullptr);
        set_browser_setting_routines(nullptr, nullptr);
        set_connection_routine(nullptr);
    }
    // The factory takes ownership, and the raw pointer is fetched before the move because the
    // unique_ptr is empty after it. The pointer is good only as long as the factory keeps the
    // checker, at the latest until TearDown(). All checkers made here write to the same log, so
    // the order of calls across several of them can be seen.
    CountingChecker* install_checker(const std::string& name) {
        auto checker = std::make_unique<CountingChecker>(&log);
        CountingChecker* raw = checker.get();
        register_checker(name, std::move(checker));
        return raw;
    }
    // Turns the command's answer into UTF-8 so that it can be compared with a plain literal. An
    // empty script value becomes "(nothing)", which can't be confused with a result text because
    // those start with a brace.
    std::string run(const ScriptValue& argument, CheckMode mode) {
        const ScriptValue answer = do_check_command(context, host, document, argument, mode);
        if (answer.is(ScriptType::empty)) return "(nothing)";
        EXPECT_TRUE(answer.is(ScriptType::string));
        return utf16_to_utf8(answer.text());
    }
    std::string run(const char16_t* type, CheckMode mode) { return run(ScriptValue::from_string(type), mode); }
    // The index travels as an i4 on purpose: the same number as a ui4 or an int gets no answer
    // from the command.
    std::string run(std::int32_t index, CheckMode mode) { return run(ScriptValue::from_i4(index), mode); }

    ConfigDocument document;
    FakeHost host;
    BoxContext context;
    std::vector<std::string> log;
};

TEST_F(EngineCommands, AnswersAreTheExactTexts) {
    CountingChecker* registry = install_checker("registry");
    document.groups.push_back({"registry", {entry("a")}});
    // Four items make 3 the last valid index. They have no detect entries, and an item with
    // nothing to detect gives result 0.
    document.items.resize(4);
    EXPECT_EQ(run(u"registry", CheckMode::check), "{ \"type\" : \"registry\", \"result\" : true}");
    registry->check_results["a"] = CHECK_FAILED;
    EXPECT_EQ(run(u"registry", CheckMode::check), "{ \"type\" : \"registry\", \"result\" : false}");
    EXPECT_EQ(run(3, CheckMode::check), "{ \"index\" : 3, \"result\" : 0}");
    // Calls the text function directly, since no item can have this index. It is the smallest
    // 32-bit number and, with its sign, the longest to write; it is spelled as a difference
    // because 2147483648 does not fit an int.
    EXPECT_EQ(utf16_to_utf8(index_result_text(-2147483647 - 1, 3)), "{ \"index\" : -2147483648, \"result\" : 3}");
}

TEST_F(EngineCommands, TypeTextsAreEscapedAndCutToFitAndStillParse) {
    struct Case {
        const char* name;
        std::u16string type;
        std::u16string kept;  // the type as JSON.parse gives it back
    };
    // 300 units are well over the 223 that fit beside "false}", so this type has to be cut.
    const std::u16string long_plain(300, u'x');
    std::u16string quotes_at_the_cut(220, u'y');
    quotes_at_the_cut += std::u16string(40, u'"');
    std::u16string pair_at_the_cut(222, u'z');
    pair_at_the_cut += u"\U0001F600\U0001F600";
    const Case cases[] = {
        {"quotation mark and backslash", u"re\"g\\istry", u"re\"g\\istry"},
        {"control characters", u"a\nb\tc\x01", u"a\nb\tc\x01"},
        {"Chinese", u"注册表", u"注册表"},
        // 255 units of room: 12 before the type, 20 after it with "false}".
        {"too long", long_plain, std::u16string(223, u'x')},
        // 220 + 1 escaped quote (2 units) = 222; the next escape would not fit whole.
        {"cut never splits an escape", quotes_at_the_cut, std::u16string(220, u'y') + u"\""},
        // 222 + 2 = 224 units would not fit: the pair is left out whole.
        {"cut never splits a surrogate pair", pair_at_the_cut, std::u16string(222, u'z')},
    };
    for (const Case& c : cases) {
        const std::u16string text = type_result_text(c.type, false);
        EXPECT_LE(text.size() + 1, result_text_room) << c.name;
        // parse() throws on malformed JSON, so a cut through the middle of an escape fails here,
        // before the kept text is compared. The library works on UTF-8, which is why both sides
        // are converted.
        const auto parsed = nlohmann::json::parse(utf16_to_utf8(text));
        EXPECT_EQ(parsed["type"].get<std::string>(), utf16_to_utf8(c.kept)) << c.name;
        EXPECT_EQ(parsed["result"], false) << c.name;
    }
    // The longest text that fits, with "true": exactly 255 units.
    EXPECT_EQ(type_result_text(long_plain, true).size(), 255u);
    // A surrogate without its partner travels as an escape (the page's JSON.parse restores it).
    EXPECT_EQ(utf16_to_utf8(type_result_text(std::u16string(u"a") + char16_t(0xD800) + u"b", true)),
              "{ \"type\" : \"a\\ud800b\", \"result\" : true}");
}

TEST_F(EngineCommands, GroupsRunTheirCheckerInTheCommandsMode) {
    CountingChecker* checker = install_checker("registry");
    document.groups.push_back({"registry", {entry("a"), entry("b"), entry("c")}});
    checker->check_results["b"] = CHECK_FAILED;
    // Check mode: every entry, no stop.
    EXPECT_EQ(run(u"registry", CheckMode::check), "{ \"type\" : \"registry\", \"result\" : false}");
    EXPECT_EQ(log, (std::vector<std::string>{"BeginCheck", "Check a", "Check b", "Check c"}));
    // Fix and uninstall modes: the fix of what did not pass.
    for (const CheckMode mode : {CheckMode::fix, CheckMode::uninstall}) {
        log.clear();
        document.groups[0].entries[1].status = CHECK_FAILED;
        EXPECT_EQ(run(u"registry", mode), "{ \"type\" : \"registry\", \"result\" : true}");
        EXPECT_EQ(log, (std::vector<std::string>{"BeginFix", "Fix b", "EndFix"}));
    }
    // A group whose type has no checker: false, whatever the mode; its repair
    // says it cannot be done.
    document.groups.push_back({"nochecker", {entry("x")}});
    EXPECT_EQ(run(u"nochecker", CheckMode::check), "{ \"type\" : \"nochecker\", \"result\" : false}");
    EXPECT_EQ(run(u"nochecker", CheckMode::fix),
              "{ \"type\" : \"nochecker\", \"result\" : false, \"cause\" : \"not_possible\"}");
    // A group named "connection" uses its checker, not the built-in test.
    set_connection_routine(&fake_connection);
    CountingChecker* connection = install_checker("connection");
    connection->check_results["x"] = CHECK_FAILED;
    document.groups.push_back({"connection", {entry("x")}});
    EXPECT_EQ(run(u"connection", CheckMode::check), "{ \"type\" : \"connection\", \"result\" : false}");
    EXPECT_TRUE(routine_calls.empty());
}

TEST_F(EngineCommands, TrustAndCompatibilityRepairThemselvesDuringACheck) {
    struct Case {
        std::int32_t check, fix;
        bool result;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {CHECK_OK, CHECK_OK, true, {"BeginCheck", "Check a", "Check b", "EndCheck"}},
        {CHECK_FAILED, CHECK_OK, true, {"BeginCheck", "Check a", "BeginFix", "Fix a", "Fix b", "EndFix"}},
        {CHECK_FAILED, CHECK_ERROR, false, {"BeginCheck", "Check a", "BeginFix", "Fix a"}},
    };
    for (const char* type : {"trust", "compatibility"}) {
        CountingChecker* checker = install_checker(type);
        document.groups = {{type, {entry("a"), entry("b")}}};
        for (const CheckMode mode : {CheckMode::check, CheckMode::fix}) {
            for (const Case& c : cases) {
                log.clear();
                checker->check_results["a"] = c.check;
                checker->fix_results["a"] = c.fix;
                checker->fixed_checks_pass = false;
                const std::string answer = run(ScriptValue::from_string(utf8_to_utf16(type)), mode);
                // Its repair in the check failed, in either mode: the answer says why.
                EXPECT_EQ(answer, std::string("{ \"type\" : \"") + type + "\", \"result\" : " +
                                      (c.result ? "true}" : "false, \"cause\" : \"not_possible\"}"));
                // "b" was never tested when "a" stopped the check: status 0, fixed too.
                EXPECT_EQ(log, c.log) << type;
            }
        }
    }
}

TEST_F(EngineCommands, BuiltInTestsWithoutTheirRoutinesAnswerFalse) {
    // The document has no groups, so each name goes on to the built-in tests. "nosuch" is neither
    // a group nor a built-in test and still gets a well-formed answer with its own name.
    const std::pair<const char16_t*, CheckMode> cases[] = {
        {u"level", CheckMode::check},     {u"level", CheckMode::fix},        {u"cache", CheckMode::fix},
        {u"cache", CheckMode::uninstall}, {u"connection", CheckMode::check}, {u"host", CheckMode::check},
        {u"nosuch", CheckMode::fix},
    };
    for (const auto& [type, mode] : cases)
        EXPECT_EQ(run(type, mode), "{ \"type\" : \"" + utf16_to_utf8(type) + "\", \"result\" : false}");
    // A cache that was not cleaned must not be announced as cleaned.
    EXPECT_TRUE(context.boxes.empty());
    // "cache" in check mode is true.
    EXPECT_EQ(run(u"cache", CheckMode::check), "{ \"type\" : \"cache\", \"result\" : true}");
}

TEST_F(EngineCommands, BuiltInTestsCallTheRoutinesOfTheirSubsystems) {
    set_browser_setting_routines(&fake_level, &fake_cache);
    set_connection_routine(&fake_connection);
    EXPECT_EQ(run(u"level", CheckMode::check), "{ \"type\" : \"level\", \"result\" : false}");
    EXPECT_EQ(run(u"level", CheckMode::uninstall), "{ \"type\" : \"level\", \"result\" : true}");
    EXPECT_EQ(run(u"connection", CheckMode::check), "{ \"type\" : \"connection\", \"result\" : true}");
    EXPECT_EQ(run(u"cache", CheckMode::check), "{ \"type\" : \"cache\", \"result\" : true}");
    // Four commands leave three calls: the check of "cache" answers true without asking its
    // routine.
    EXPECT_EQ(routine_calls, (std::vector<std::string>{"level check", "level apply", "connection"}));
    EXPECT_TRUE(context.boxes.empty());  // the check mode of "cache" cleans nothing

    // The language numbers are Windows LANGIDs: Simplified Chinese, Traditional Chinese for Taiwan
    // and for Hong Kong, and US English. The two Traditional ones share their texts.
    const std::pair<std::uint16_t, const char*> languages[] = {{0x0804, "完成 | 清理结束"},
                                                               {0x0404, "完成 | 清理結束"},
                                                               {0x0C04, "完成 | 清理結束"},
                                                               {0x0409, "Completed | Clean completed"}};
    for (const auto& [language, texts] : languages) {
        context.language = language;
        context.boxes.clear();
        routine_calls.clear();
        EXPECT_EQ(run(u"cache", CheckMode::fix), "{ \"type\" : \"cache\", \"result\" : true}");
        EXPECT_EQ(routine_calls, (std::vector<std::string>{"clean cache"}));
        // The comparison covers the whole list, so it also demands that exactly one box appears
        // and that the page owns it.
        EXPECT_EQ(context.boxes, (std::vector<std::string>{std::string(texts) + " | kind 1 | page"}));
    }
}

TEST_F(EngineCommands, FirewallAntivirusAndUpdatesThroughTheSecurityStateSeam) {
    // A reference to the host's own object, so what is set below is seen by the next command. The
    // first three answers come from the untouched state and are false.
    FakeSecurity& security = host.security;
    EXPECT_EQ(run(u"firewall", CheckMode::check), "{ \"type\" : \"firewall\", \"result\" : false}");
    EXPECT_EQ(run(u"antivirus", CheckMode::check), "{ \"type\" : \"antivirus\", \"result\" : false}");
    EXPECT_EQ(run(u"winupdate", CheckMode::check), "{ \"type\" : \"winupdate\", \"result\" : false}");
    security.firewall = FirewallSwitch{2, 2};
    security.antivirus = {SecurityProduct{0x061100u, {}, {}, {}}};
    security.update_level = 4;
    EXPECT_EQ(run(u"firewall", CheckMode::check), "{ \"type\" : \"firewall\", \"result\" : true}");
    // Asked in fix mode, where the answer is still the state of the product found.
    EXPECT_EQ(run(u"antivirus", CheckMode::fix), "{ \"type\" : \"antivirus\", \"result\" : true}");
    EXPECT_EQ(run(u"winupdate", CheckMode::check), "{ \"type\" : \"winupdate\", \"result\" : true}");
}

TEST_F(EngineCommands, ArgumentsOfOtherKindsAndMissingItemsGiveNoAnswer) {
    document.items.resize(2);
    // The ui4 and the int hold 1, a valid index here, so it is their type and not their value that
    // leaves them without an answer.
    const ScriptValue arguments[] = {ScriptValue(), ScriptValue::from_bool(true), ScriptValue::from_ui4(1),
                                     ScriptValue::from_int(1), ScriptValue::from_other(5, 1.0)};
    for (const ScriptValue& argument : arguments)
        for (const CheckMode mode : {CheckMode::check, CheckMode::fix, CheckMode::uninstall})
            EXPECT_EQ(run(argument, mode), "(nothing)") << describe(argument);
    // With two items, 2 is the first index past the end.
    for (const std::int32_t index : {2, 100, -1})
        for (const CheckMode mode : {CheckMode::check, CheckMode::fix, CheckMode::uninstall})
            EXPECT_EQ(run(index, mode), "(nothing)") << index;
    // The same number as an i4 does get an answer, which shows that item 1 was there all along.
    EXPECT_EQ(run(1, CheckMode::check), "{ \"index\" : 1, \"result\" : 0}");
}

TEST_F(EngineCommands, IndexesInFixModeRepairAsTheItemsStateDemands) {
    set_item_installation_routines(&fake_install, &fake_uninstall);
    CountingChecker* probe = install_checker("probe");
    CountingChecker* controls = install_checker("clsid");
    probe->check_results["missing"] = CHECK_FAILED;
    probe->check_results["old"] = CHECK_OUTDATED;
    probe->check_results["nofix"] = CHECK_FAILED;
    probe->fixed_checks_pass = false;
    controls->check_results["{off}"] = CHECK_DISABLED;

    auto make_item = [](const char* id, std::vector<ConfigEntry> detects) {
        ConfigItem item;
        item.attributes.set("id", id);
        item.detects = std::move(detects);
        item.installers = {entry("setup32.exe"), entry("setup64.exe", {{"bit", "64"}})};
        return item;
    };
    document.items = {
        make_item("missing", {entry("missing", {{"dtype", "probe"}})}),
        make_item("old", {entry("old", {{"dtype", "probe"}}), entry("wide", {{"dtype", "probe"}, {"bit", "64"}})}),
        make_item("off", {entry("{off}", {{"dtype", "clsid"}})}),
        make_item("fine", {entry("ok", {{"dtype", "probe"}})}),
        make_item("unknown", {entry("x", {{"dtype", "nosuch"}})}),
        make_item("wideonly", {entry("missing", {{"dtype", "probe"}})})};
    document.items[5].installers = {entry("setup64.exe", {{"bit", "64"}})};

    struct Case {
        std::int32_t index;
        bool windows_64bit;
        std::string answer;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        // 64-bit Windows: the item itself, every installer and detect entry.
        // The installation ran and the item is still missing (or old): the answer says so.
        {0,
         true,
         "{ \"index\" : 0, \"result\" : 3, \"cause\" : \"still_missing\"}",
         {"install missing installers setup32.exe setup64.exe detects 1"}},
        // 32-bit Windows: a copy without what only 64-bit Windows has.
        {1,
         false,
         "{ \"index\" : 1, \"result\" : 2, \"cause\" : \"still_missing\"}",
         {"install old installers setup32.exe detects 1"}},
        {1,
         true,
         "{ \"index\" : 1, \"result\" : 2, \"cause\" : \"still_missing\"}",
         {"install old installers setup32.exe setup64.exe detects 2"}},
        // Disabled: the control is re-enabled, nothing installed.
        {2, false, "{ \"index\" : 2, \"result\" : 0}", {}},
        {3, false, "{ \"index\" : 3, \"result\" : 0}", {}},
        // No checker for its detect entry (-5): nothing is done, nothing can be.
        {4, false, "{ \"index\" : 4, \"result\" : 3, \"cause\" : \"not_possible\"}", {}},
        // Installers for 64-bit Windows only: nothing installs it on 32-bit
        // Windows, not even the repair of its detect entries.
        {5, false, "{ \"index\" : 5, \"result\" : 3, \"cause\" : \"not_possible\"}", {}},
        {5,
         true,
         "{ \"index\" : 5, \"result\" : 3, \"cause\" : \"still_missing\"}",
         {"install wideonly installers setup64.exe detects 1"}},
    };
    for (const Case& c : cases) {
        routine_calls.clear();
        host.filter.windows_64bit = c.windows_64bit;
        EXPECT_EQ(run(c.index, CheckMode::fix), c.answer) << c.index;
        EXPECT_EQ(routine_calls, c.calls) << c.index;
        EXPECT_EQ(current_install_index(), c.index);
    }
    // Check mode neither repairs nor installs, nor moves the installation index.
    set_current_install_index(-1);
    controls->check_results["{off}"] = CHECK_DISABLED;
    routine_calls.clear();
    EXPECT_EQ(run(2, CheckMode::check), "{ \"index\" : 2, \"result\" : 1}");
    EXPECT_EQ(run(0, CheckMode::check), "{ \"index\" : 0, \"result\" : 3}");
    EXPECT_TRUE(routine_calls.empty());
    EXPECT_EQ(current_install_index(), -1);
}

TEST_F(EngineCommands, UninstallRemovesTheItemAndWaitsForItsUninstallers) {
    set_item_installation_routines(&fake_install, &fake_uninstall);
    ConfigItem cfca;
    cfca.attributes.set("id", "cfca_plugin");
    ConfigItem control;
    control.attributes.set("id", "safe");
    control.uninstallers = {entry("%TEMP%\\stays.exe"), entry("%TEMP%\\goes.exe"), entry("%TEMP%\\absent.exe"),
                            entry("%TOOLONG%\\x.exe")};
    document.items = {cfca, control};
    host.remaining_tests = {{"C:\\Temp\\stays.exe", -1}, {"C:\\Temp\\goes.exe", 2}};

    // The removals ran and the items (no detect entries) are still there: the answers say so.
    EXPECT_EQ(run(0, CheckMode::uninstall), "{ \"index\" : 0, \"result\" : 0, \"cause\" : \"still_installed\"}");
    EXPECT_EQ(routine_calls, (std::vector<std::string>{"uninstall cfca_plugin", "uninstall cfca_plugin"}));

    routine_calls.clear();
    EXPECT_EQ(run(1, CheckMode::uninstall), "{ \"index\" : 1, \"result\" : 0, \"cause\" : \"still_installed\"}");
    EXPECT_EQ(routine_calls, (std::vector<std::string>{"uninstall safe"}));
    // A file never removed: tested at 0, 500, ..., 5000 ms; given up once more than 4999 ms passed.
    // One removed after two tests: two waits. A missing one, or one that does not expand: none.
    std::vector<std::uint32_t> expected(10, 500);
    expected.push_back(500);
    expected.push_back(500);
    EXPECT_EQ(host.sleeps, expected);
    EXPECT_EQ(std::count(host.tested.begin(), host.tested.end(), "C:\\Temp\\stays.exe"), 11);
    EXPECT_EQ(std::count(host.tested.begin(), host.tested.end(), "C:\\Temp\\goes.exe"), 3);
    EXPECT_EQ(std::count(host.tested.begin(), host.tested.end(), "C:\\Temp\\absent.exe"), 1);
    EXPECT_EQ(host.tested.size(), 15u);
}

// A checker whose failing repairs say why, as the system's checkers do.
class NotingChecker : public CountingChecker {
public:
    using CountingChecker::CountingChecker;
    std::int32_t Fix(ConfigEntry& entry) override {
        const std::int32_t result = CountingChecker::Fix(entry);
        if (result != CHECK_OK && noted.cause != FailureCause::none) note_failure(noted);
        return result;
    }
    FailureNote noted;
};

TEST_F(EngineCommands, AFailedRepairsAnswerSaysItsCauseAndNothingElseDoes) {
    auto owned = std::make_unique<NotingChecker>(&log);
    NotingChecker* checker = owned.get();
    register_checker("host", std::move(owned));
    document.groups.push_back({"host", {entry("a")}});
    struct Case {
        const char* what;
        std::int32_t check, fix;  // what the checker answers
        FailureNote noted;        // what its repair notes when it fails
        CheckMode mode;
        std::string answer;
    };
    const Case cases[] = {
        {"a repair that failed and said why",
         CHECK_FAILED,
         CHECK_FAILED,
         {FailureCause::file_locked, 0},
         CheckMode::fix,
         "{ \"type\" : \"host\", \"result\" : false, \"cause\" : \"file_locked\"}"},
        {"a cause with its number",
         CHECK_FAILED,
         CHECK_FAILED,
         {FailureCause::system_error, 1117},
         CheckMode::fix,
         "{ \"type\" : \"host\", \"result\" : false, \"cause\" : \"system_error\", \"number\" : 1117}"},
        {"nothing said, the checker cannot repair it",
         CHECK_FAILED,
         CHECK_ERROR,
         {},
         CheckMode::fix,
         "{ \"type\" : \"host\", \"result\" : false, \"cause\" : \"not_possible\"}"},
        {"nothing said, the customer declined",
         CHECK_FAILED,
         CHECK_CANCELLED,
         {},
         CheckMode::fix,
         "{ \"type\" : \"host\", \"result\" : false, \"cause\" : \"declined\"}"},
        {"nothing said, no more known",
         CHECK_FAILED,
         CHECK_FAILED,
         {},
         CheckMode::fix,
         "{ \"type\" : \"host\", \"result\" : false}"},
        {"a repair that succeeded",
         CHECK_FAILED,
         CHECK_OK,
         {FailureCause::file_locked, 0},
         CheckMode::fix,
         "{ \"type\" : \"host\", \"result\" : true}"},
        {"a check says what it found, never why",
         CHECK_FAILED,
         CHECK_FAILED,
         {FailureCause::file_locked, 0},
         CheckMode::check,
         "{ \"type\" : \"host\", \"result\" : false}"},
    };
    for (const Case& c : cases) {
        checker->check_results["a"] = c.check;
        checker->fix_results["a"] = c.fix;
        checker->noted = c.noted;
        document.groups[0].entries[0].status = CHECK_UNTESTED;
        // A note left over from another command is not this one's cause.
        note_failure(FailureCause::access_denied);
        EXPECT_EQ(run(u"host", c.mode), c.answer) << c.what;
    }
    // Nothing stays noted after a command.
    EXPECT_FALSE(failure_noted());
}

TEST_F(EngineCommands, AnItemsFailedInstallationSaysWhyOrWhatIsLeft) {
    auto owned = std::make_unique<NotingChecker>(&log);
    NotingChecker* detect = owned.get();
    register_checker("registry", std::move(owned));
    detect->check_results["value"] = CHECK_FAILED;
    document.items.resize(1);
    document.items[0].detects = {entry("value", {{"dtype", "registry"}})};
    struct Case {
        const char* what;
        std::vector<ConfigEntry> installers;
        std::int32_t installed;  // what the installation routine answers
        FailureNote noted;       // what it notes
        std::string answer;
    };
    const Case cases[] = {
        {"the download failed",
         {entry("setup.exe")},
         CHECK_FAILED,
         {FailureCause::server_error, 500},
         "{ \"index\" : 0, \"result\" : 3, \"cause\" : \"server_error\", \"number\" : 500}"},
        {"the installers ran, the item is still missing",
         {entry("setup.exe")},
         CHECK_OK,
         {},
         "{ \"index\" : 0, \"result\" : 3, \"cause\" : \"still_missing\"}"},
        {"no installer in the configuration",
         {},
         CHECK_FAILED,
         {},
         "{ \"index\" : 0, \"result\" : 3, \"cause\" : \"installer_missing\"}"},
        {"a failure nobody explained", {entry("setup.exe")}, CHECK_FAILED, {}, "{ \"index\" : 0, \"result\" : 3}"},
    };
    static std::int32_t answer;
    static FailureNote note;
    set_item_installation_routines(
        [](ConfigItem&) {
            if (note.cause != FailureCause::none) note_failure(note);
            return answer;
        },
        nullptr);
    for (const Case& c : cases) {
        document.items[0].installers = c.installers;
        answer = c.installed;
        note = c.noted;
        EXPECT_EQ(run(0, CheckMode::fix), c.answer) << c.what;
    }
    // An installed item, or a check, says no cause.
    detect->check_results["value"] = CHECK_OK;
    note = {FailureCause::server_error, 500};
    EXPECT_EQ(run(0, CheckMode::fix), "{ \"index\" : 0, \"result\" : 0}");
    detect->check_results["value"] = CHECK_FAILED;
    EXPECT_EQ(run(0, CheckMode::check), "{ \"index\" : 0, \"result\" : 3}");
}

TEST(FailureCauses, SystemErrorsBecomeTheCausesACustomerCanActOn) {
    struct Case {
        std::uint32_t error;
        bool read_only;
        FailureCause cause;
        std::int32_t number;
    };
    const Case cases[] = {
        {5, false, FailureCause::access_denied, 0},    {5, true, FailureCause::file_read_only, 0},
        {1175, true, FailureCause::file_read_only, 0}, {19, false, FailureCause::file_read_only, 0},
        {32, false, FailureCause::file_locked, 0},     {33, false, FailureCause::file_locked, 0},
        {1224, false, FailureCause::file_locked, 0},   {1314, false, FailureCause::needs_admin, 0},
        {740, false, FailureCause::needs_admin, 0},    {112, false, FailureCause::system_error, 112},
    };
    for (const Case& c : cases) {
        const FailureNote note = failure_of_system_error(c.error, c.read_only);
        EXPECT_EQ(note.cause, c.cause) << c.error;
        EXPECT_EQ(note.number, c.number) << c.error;
    }
    // Every cause has its own name; only two carry a number.
    std::vector<std::string> names;
    for (int cause = 1; cause <= static_cast<int>(FailureCause::system_error); ++cause) {
        const auto name = std::string(failure_cause_name(static_cast<FailureCause>(cause)));
        EXPECT_FALSE(name.empty()) << cause;
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name;
        names.push_back(name);
    }
    EXPECT_EQ(failure_cause_name(FailureCause::none), "");
}

TEST(FailureCauses, ANoteBelongsToItsThreadAndIsTakenOnce) {
    note_failure(FailureCause::digest_mismatch);
    std::thread([] {
        EXPECT_FALSE(failure_noted());
        note_failure(FailureCause::cancelled);
    }).join();
    const FailureNote mine = take_failure();
    EXPECT_EQ(mine.cause, FailureCause::digest_mismatch);
    EXPECT_FALSE(failure_noted());
    EXPECT_EQ(take_failure().cause, FailureCause::none);
}

TEST(FailureCauses, AnAnswerWithACauseStillFitsItsRoomAndParses) {
    const std::u16string long_type(300, u'x');
    const std::u16string text = type_result_text(long_type, false, {FailureCause::server_error, 503});
    EXPECT_LE(text.size() + 1, result_text_room);
    const auto parsed = nlohmann::json::parse(utf16_to_utf8(text));
    EXPECT_EQ(parsed["cause"], "server_error");
    EXPECT_EQ(parsed["number"], 503);
    EXPECT_EQ(parsed["result"], false);
    EXPECT_EQ(utf16_to_utf8(index_result_text(2, 3, {FailureCause::installer_missing, 0})),
              "{ \"index\" : 2, \"result\" : 3, \"cause\" : \"installer_missing\"}");
}

}  // namespace
