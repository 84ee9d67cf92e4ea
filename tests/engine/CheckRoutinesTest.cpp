// The engine's generic routines and its factory, with counting fake checkers.
#include "engine/CheckRoutines.h"
#include "engine/CheckerFactory.h"
#include "engine/EngineRoutines.h"
#include "tests/engine/CountingChecker.h"
#include "tests/support/ConfigEntries.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Selvarine::Assistant;
using Selvarine::Testing::CountingChecker;

using Selvarine::Testing::entry;

namespace {

// Copies the statuses out, so that a whole run can be compared in one expectation. The runs write
// to the entries through entry_list, so the caller's vector holds the results.
std::vector<std::int32_t> statuses(const std::vector<ConfigEntry>& entries) {
    std::vector<std::int32_t> list;
    for (const auto& e : entries) list.push_back(e.status);
    return list;
}

// Registers a counting checker under the name and hands back a pointer to it
// (the factory owns it).
CountingChecker* install_checker(const std::string& name, std::vector<std::string>* log = nullptr) {
    // The raw pointer is taken before the move empties the unique_ptr. It lets a test set results
    // after registration and stays valid only while the factory keeps this checker, so not past a
    // second registration of the name or a reset. Checkers given the same log show their calls in
    // one common order.
    auto checker = std::make_unique<CountingChecker>(log);
    CountingChecker* raw = checker.get();
    register_checker(name, std::move(checker));
    return raw;
}

// The factory and the installation routines are shared by the whole process, so they are cleared
// around each test. Otherwise a checker or routine left by one test would answer in the next.
class EngineRoutines : public ::testing::Test {
protected:
    void SetUp() override { reset_checker_factory(); }
    void TearDown() override {
        reset_checker_factory();
        set_item_installation_routines(nullptr, nullptr);
    }
};

TEST_F(EngineRoutines, RunCheckOverAFailingMiddleEntryWithAndWithoutStopOnFailure) {
    struct Case {
        bool stop_on_failure;
        std::int32_t result;
        std::vector<std::int32_t> statuses;
        std::vector<std::string> log;
    };
    // In both rows "b" fails. Without the stop, "c" is still tested and gets 2; with it, "c" keeps
    // the 0 that the run wrote over the initial 7, which is how an untested entry is told from a
    // tested one.
    const Case cases[] = {
        // Every entry tested, the failure is the result, EndCheck not called.
        {false, CHECK_FAILED, {2, -2, 2}, {"BeginCheck", "Check a", "Check b", "Check c"}},
        // The third is not tested and keeps status 0.
        {true, CHECK_FAILED, {2, -2, 0}, {"BeginCheck", "Check a", "Check b"}},
    };
    for (const Case& c : cases) {
        CountingChecker checker;
        checker.check_results["b"] = CHECK_FAILED;
        std::vector<ConfigEntry> entries = {entry("a"), entry("b"), entry("c")};
        for (auto& e : entries) e.status = 7;  // set to 0 by the run before testing
        EXPECT_EQ(run_check(checker, entry_list(entries), c.stop_on_failure), c.result) << c.stop_on_failure;
        EXPECT_EQ(statuses(entries), c.statuses) << c.stop_on_failure;
        EXPECT_EQ(checker.log(), c.log) << c.stop_on_failure;
    }
}

TEST_F(EngineRoutines, RunCheckOutcomesOfBeginEndAndOutdatedEntries) {
    {  // Outdated entries: the run goes on and ends outdated, after EndCheck.
        CountingChecker checker;
        checker.check_results["a"] = CHECK_OUTDATED;
        std::vector<ConfigEntry> entries = {entry("a"), entry("b")};
        // The stop flag is set, yet "b" is still tested: outdated (1) does not count as a failure
        // for stopping.
        EXPECT_EQ(run_check(checker, entry_list(entries), true), CHECK_OUTDATED);
        EXPECT_EQ(statuses(entries), (std::vector<std::int32_t>{1, 2}));
        EXPECT_EQ(checker.log().back(), "EndCheck");
    }
    {  // A failing beginning ends the run before any entry, statuses untouched.
        CountingChecker checker;
        checker.begin_check = CHECK_FAILED;
        std::vector<ConfigEntry> entries = {entry("a")};
        // A passing status is put in beforehand to show that BeginCheck comes before the statuses
        // are cleared. Had they been cleared first, this would read 0.
        entries[0].status = CHECK_OK;
        EXPECT_EQ(run_check(checker, entry_list(entries), false), CHECK_FAILED);
        EXPECT_EQ(entries[0].status, CHECK_OK);
        EXPECT_EQ(checker.log(), (std::vector<std::string>{"BeginCheck"}));
    }
    {  // A failing end is the result; an outdated entry does not hide it.
        CountingChecker checker;
        checker.end_check = CHECK_ERROR;
        checker.check_results["a"] = CHECK_OUTDATED;
        std::vector<ConfigEntry> entries = {entry("a")};
        EXPECT_EQ(run_check(checker, entry_list(entries), false), CHECK_ERROR);
    }
    {  // An empty list conforms.
        CountingChecker checker;
        EXPECT_EQ(run_check(checker, {}, false), CHECK_OK);
    }
}

TEST_F(EngineRoutines, RunFixRightAfterLoadingFixesEveryEntryAndSkipsThoseThatPassed) {
    {
        CountingChecker checker;
        // A status of 0 means not yet tested, and run_fix treats it like any other status that is
        // not CHECK_OK. A fix can therefore run without a check before it.
        std::vector<ConfigEntry> entries = {entry("a"), entry("b"), entry("c")};  // statuses 0 as loaded
        EXPECT_EQ(run_fix(checker, entry_list(entries)), CHECK_OK);
        EXPECT_EQ(checker.log(), (std::vector<std::string>{"BeginFix", "Fix a", "Fix b", "Fix c", "EndFix"}));
        EXPECT_EQ(statuses(entries), (std::vector<std::int32_t>{2, 2, 2}));
    }
    {  // After a check, only what did not pass is fixed; the first failure ends the run without EndFix.
        CountingChecker checker;
        checker.check_results["b"] = CHECK_FAILED;
        checker.check_results["c"] = CHECK_OUTDATED;
        checker.fix_results["b"] = CHECK_ERROR;
        std::vector<ConfigEntry> entries = {entry("a"), entry("b"), entry("c")};
        // The check leaves 2, -2 and 1. The fix then skips "a", fails on "b", whose status becomes
        // -1, and never reaches "c", which keeps its 1.
        run_check(checker, entry_list(entries), false);
        EXPECT_EQ(run_fix(checker, entry_list(entries)), CHECK_ERROR);
        // The first four lines belong to the check: BeginCheck and three Check lines, with no
        // EndCheck because "b" failed. What follows is the fix alone.
        const std::vector<std::string> after_check(checker.log().begin() + 4, checker.log().end());
        EXPECT_EQ(after_check, (std::vector<std::string>{"BeginFix", "Fix b"}));
        EXPECT_EQ(statuses(entries), (std::vector<std::int32_t>{2, -1, 1}));
    }
    {  // A failing BeginFix fixes nothing; EndFix's code is the result.
        CountingChecker refused;
        refused.begin_fix = CHECK_FAILED;
        std::vector<ConfigEntry> entries = {entry("a")};
        // Nothing was fixed here, so the entry still has status 0 and the next checker has
        // something to fix.
        EXPECT_EQ(run_fix(refused, entry_list(entries)), CHECK_FAILED);
        EXPECT_EQ(refused.log(), (std::vector<std::string>{"BeginFix"}));
        CountingChecker ending;
        ending.end_fix = CHECK_ERROR;
        // The entry itself is fixed successfully, so the error can only come from EndFix.
        EXPECT_EQ(run_fix(ending, entry_list(entries)), CHECK_ERROR);
    }
}

TEST_F(EngineRoutines, CheckByDtypeUsesEachEntrysCheckerAndEndsAtOneWithoutAChecker) {
    std::vector<std::string> log;
    // Both checkers write to one log, so the expected lines also prove the order of calls across
    // checkers.
    CountingChecker* first = install_checker("first", &log);
    CountingChecker* second = install_checker("second", &log);
    first->check_results["old"] = CHECK_OUTDATED;
    second->check_results["bad"] = CHECK_FAILED;

    struct Case {
        const char* name;
        std::vector<ConfigEntry> entries;
        bool stop_on_failure;
        std::int32_t result;
        std::vector<std::string> log;
    };
    // Each entry gets a run of its own, with its own BeginCheck and, unless it fails, its own
    // EndCheck. An entry whose dtype has no checker ends the whole call at once, and its code
    // replaces an earlier failure: the last row first sees CHECK_FAILED but returns
    // CHECK_NO_CHECKER. The array is not const because the runs write statuses into the entries.
    Case cases[] = {
        {"all conform",
         {entry("x", {{"dtype", "first"}}), entry("y", {{"dtype", "second"}})},
         true,
         CHECK_OK,
         {"BeginCheck", "Check x", "EndCheck", "BeginCheck", "Check y", "EndCheck"}},
        {"outdated",
         {entry("old", {{"dtype", "first"}}), entry("y", {{"dtype", "second"}})},
         false,
         CHECK_OUTDATED,
         {"BeginCheck", "Check old", "EndCheck", "BeginCheck", "Check y", "EndCheck"}},
        {"failure goes on",
         {entry("bad", {{"dtype", "second"}}), entry("x", {{"dtype", "first"}})},
         false,
         CHECK_FAILED,
         {"BeginCheck", "Check bad", "BeginCheck", "Check x", "EndCheck"}},
        {"failure stops",
         {entry("bad", {{"dtype", "second"}}), entry("x", {{"dtype", "first"}})},
         true,
         CHECK_FAILED,
         {"BeginCheck", "Check bad"}},
        {"no checker ends it",
         {entry("x", {{"dtype", "nosuch"}}), entry("y", {{"dtype", "first"}})},
         false,
         CHECK_NO_CHECKER,
         {}},
        {"no dtype", {entry("x")}, false, CHECK_NO_CHECKER, {}},
        {"failure then no checker",
         {entry("bad", {{"dtype", "second"}}), entry("z", {{"dtype", "nosuch"}})},
         false,
         CHECK_NO_CHECKER,
         {"BeginCheck", "Check bad"}},
    };
    for (Case& c : cases) {
        // The checkers outlive the single case and keep appending, so the log is emptied for each
        // row.
        log.clear();
        EXPECT_EQ(check_by_dtype(entry_list(c.entries), c.stop_on_failure), c.result) << c.name;
        EXPECT_EQ(log, c.log) << c.name;
    }
}

TEST_F(EngineRoutines, ItemStatusFiltersByBitAndLanguageOnCopies) {
    std::vector<std::string> log;
    CountingChecker* checker = install_checker("probe", &log);
    checker->check_results["fails"] = CHECK_FAILED;

    ConfigItem item;
    item.detects = {
        entry("wide", {{"dtype", "probe"}, {"bit", "64"}}), entry("cn", {{"dtype", "probe"}, {"lang", "cn"}}),
        entry("tw", {{"dtype", "probe"}, {"lang", "tw"}}),  entry("tr", {{"dtype", "probe"}, {"lang", "tr"}}),
        entry("en", {{"dtype", "probe"}, {"lang", "en"}}),  entry("all", {{"dtype", "probe"}})};
    struct Case {
        bool windows_64bit;
        std::uint16_t language;
        std::vector<std::string> checked;
    };
    // An entry without "bit" or "lang" is tested on any system. A "bit" of 64 needs 64-bit
    // Windows. Language 2052 selects "cn", 1028 "tw" and 3076 "tr", and the other languages tried
    // here fall back to "en": 0x0411 on 32-bit Windows tests "en" and "all".
    const Case cases[] = {
        {false, 2052, {"cn", "all"}},          {false, 1028, {"tw", "all"}},   {false, 3076, {"tr", "all"}},
        {false, 1033, {"en", "all"}},          {false, 0x0411, {"en", "all"}}, {true, 2052, {"wide", "cn", "all"}},
        {true, 0x0809, {"wide", "en", "all"}},
    };
    for (const Case& c : cases) {
        log.clear();
        EXPECT_EQ(item_status(item, {c.windows_64bit, c.language}), CHECK_OK);
        std::vector<std::string> checked;
        // Only lines that begin with "Check " name an entry. "BeginCheck" and "EndCheck" do not
        // begin that way, and substr(6) drops the prefix, so "Check cn" gives "cn".
        for (const auto& line : log)
            if (line.rfind("Check ", 0) == 0) checked.push_back(line.substr(6));
        EXPECT_EQ(checked, c.checked) << c.language << (c.windows_64bit ? " 64-bit" : " 32-bit");
    }
    // The document's own entries keep their statuses.
    for (const auto& e : item.detects) EXPECT_EQ(e.status, 0);

    // A failure does not stop the other entries (no stop_on_failure).
    item.detects.insert(item.detects.begin(), entry("fails", {{"dtype", "probe"}}));
    log.clear();
    EXPECT_EQ(item_status(item, {false, 1033}), CHECK_FAILED);
    // The failing entry comes first and its run has no EndCheck. A log that ends in EndCheck
    // therefore proves that a later entry was tested as well.
    EXPECT_EQ(log.back(), "EndCheck");
}

TEST_F(EngineRoutines, PageStatusesOfItems) {
    CountingChecker* checker = install_checker("probe");
    checker->check_results["old"] = CHECK_OUTDATED;
    checker->check_results["off"] = CHECK_DISABLED;
    checker->check_results["gone"] = CHECK_FAILED;
    struct Case {
        const char* name;
        std::vector<ConfigEntry> detects;
        bool windows_64bit;
        int page;
    };
    // An item with no entry left to test counts as installed, page status 0. That holds for an
    // empty list and also when filtering removes the only entry, as with the 64-bit one on 32-bit
    // Windows. In the row without a checker the outdated entry is never reached, so the result is
    // 3 and not 2.
    const Case cases[] = {
        {"outdated", {entry("old", {{"dtype", "probe"}})}, false, 2},
        {"disabled", {entry("off", {{"dtype", "probe"}})}, false, 1},
        {"no detect entry", {}, false, 0},
        {"only 64-bit entries on 32-bit Windows", {entry("gone", {{"dtype", "probe"}, {"bit", "64"}})}, false, 0},
        {"the same on 64-bit Windows", {entry("gone", {{"dtype", "probe"}, {"bit", "64"}})}, true, 3},
        {"no checker for the dtype", {entry("x", {{"dtype", "nosuch"}}), entry("old", {{"dtype", "probe"}})}, false, 3},
        {"installed", {entry("x", {{"dtype", "probe"}})}, false, 0},
    };
    for (const Case& c : cases) {
        ConfigItem item;
        item.detects = c.detects;
        EXPECT_EQ(page_status(item_status(item, {c.windows_64bit, 1033})), c.page) << c.name;
    }
    // Only three codes have a page status of their own: 2 gives 0, 1 gives 2 and -3 gives 1. The
    // others, including the untested 0, give 3.
    const std::pair<std::int32_t, int> codes[] = {{2, 0}, {1, 2}, {-3, 1}, {0, 3}, {-1, 3}, {-2, 3}, {-4, 3}, {-5, 3}};
    for (const auto& [code, page] : codes) EXPECT_EQ(page_status(code), page) << code;
}

// The installation routine is a plain function without a context argument, so it finds the test's
// log through this pointer. It points to a local vector and must be null again before that vector
// goes away.
std::vector<std::string>* install_log = nullptr;
std::int32_t recording_install(ConfigItem& item) {
    if (install_log) install_log->push_back("install " + std::string(item.attributes.get("id")));
    return CHECK_OK;
}

TEST_F(EngineRoutines, ReenableItemControlsChecksTheControlsByTextAndFixesThemOnce) {
    std::vector<std::string> log;
    install_log = &log;
    set_item_installation_routines(&recording_install, nullptr);
    CountingChecker* controls = install_checker("clsid", &log);
    // "clsid" is the dtype whose entries reenable_item_controls checks and fixes. The registry
    // entry below appears in neither of those steps.
    controls->check_results["{on}"] = CHECK_OK;
    controls->check_results["{off}"] = CHECK_DISABLED;

    ConfigItem item;
    item.attributes.set("id", "safe");
    item.detects = {entry("{on}", {{"dtype", "clsid"}, {"version", "9.9"}}), entry("{off}", {{"dtype", "clsid"}}),
                    entry("HKLM\\x", {{"dtype", "registry"}})};
    // The fix makes "{off}" conform: no reinstallation.
    reenable_item_controls(item, {false, 1033});
    // The first check covers both controls in one run and has no EndCheck, because "{off}" is
    // disabled. The fix leaves out "{on}", which passed. The last six lines are item_status
    // testing the entries again one at a time, with "{off}" now passing.
    const std::vector<std::string> expected = {"BeginCheck", "Check {on}", "Check {off}", "BeginFix",
                                               "Fix {off}",  "EndFix",     "BeginCheck",  "Check {on}",
                                               "EndCheck",   "BeginCheck", "Check {off}", "EndCheck"};
    // item_status then also tests the registry entry, which has no checker here: -5, not -3.
    EXPECT_EQ(log, expected);

    // A control the fix cannot re-enable: the item is installed again.
    log.clear();
    // From here a fix no longer makes the fake checker's later checks pass, so the control is
    // still disabled when it is tested again.
    controls->fixed_checks_pass = false;
    controls->check_results["{off}"] = CHECK_DISABLED;
    // The registry entry has to go: having no checker, it would turn the final status into -5 and
    // hide the -3 that leads to the installation.
    item.detects.pop_back();
    reenable_item_controls(item, {false, 1033});
    EXPECT_EQ(log.back(), "install safe");
    install_log = nullptr;
}

TEST_F(EngineRoutines, ReenableWithNothingDisabledFixesNothing) {
    std::vector<std::string> log;
    CountingChecker* controls = install_checker("clsid", &log);
    // The control fails but is not disabled, and only disabled controls are to be re-enabled.
    controls->check_results["{gone}"] = CHECK_FAILED;
    ConfigItem item;
    item.detects = {entry("{gone}", {{"dtype", "clsid"}})};
    reenable_item_controls(item, {false, 1033});
    // Searching for "Fix" anywhere in the line catches BeginFix and EndFix along with the fix of
    // an entry.
    for (const auto& line : log) EXPECT_EQ(line.find("Fix"), std::string::npos) << line;
}

TEST_F(EngineRoutines, FactoryKeepsOneInstancePerNameAndReplacesOnASecondRegistration) {
    int destroyed = 0;
    register_checker("probe", std::make_unique<CountingChecker>(nullptr, &destroyed));
    // This holds a share in the checker, so the replacement below cannot destroy it yet.
    auto first = get_checker("probe");
    EXPECT_EQ(first, get_checker("probe"));
    EXPECT_EQ(get_checker("Probe"), nullptr);  // names are exact
    EXPECT_EQ(get_checker("nosuch"), nullptr);

    const CountingChecker* first_raw = static_cast<CountingChecker*>(first.get());
    register_checker("probe", std::make_unique<CountingChecker>(nullptr, &destroyed));
    // The addresses can be compared safely because the first checker is still alive, so its memory
    // cannot have been reused for the second.
    EXPECT_NE(get_checker("probe").get(), first_raw);
    EXPECT_EQ(destroyed, 0);  // still held by this test
    first.reset();
    EXPECT_EQ(destroyed, 1);

    // Replaced while nobody holds it: destroyed at once.
    register_checker("probe", std::make_unique<CountingChecker>(nullptr, &destroyed));
    EXPECT_EQ(destroyed, 2);
    // Registering null removes the name and releases the checker that was there, the third to be
    // destroyed.
    register_checker("probe", nullptr);
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(get_checker("probe"), nullptr);
}

// The counters are atomic because lookups from several threads may run the source and the
// constructor.
std::atomic<int> source_runs{0};
std::atomic<int> built{0};
class SlowChecker : public CountingChecker {
public:
    SlowChecker() {
        ++built;
        // The pause keeps the first construction going long enough for other threads to arrive in
        // the middle of it. A factory without proper locking would then probably build twice.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
};
void slow_source(CheckerRegistrar& registrar) {
    ++source_runs;
    registrar.add("slow", std::make_unique<SlowChecker>());
    registrar.add("other", std::make_unique<CountingChecker>());
}
void replacing_source(CheckerRegistrar& registrar) { registrar.add("other", std::make_unique<SlowChecker>()); }

TEST_F(EngineRoutines, FactorySourcesRunOnceOnTheFirstLookupEvenFromManyThreads) {
    source_runs = 0;
    built = 0;
    add_checker_source(&slow_source);
    add_checker_source(&slow_source);  // the same source counts once
    EXPECT_EQ(source_runs, 0);         // nothing built before a lookup

    std::vector<std::thread> threads;
    // The vector has its full size before the threads start, so each thread writes only its own
    // element and no lock is needed.
    std::vector<ICheckFix*> seen(8, nullptr);
    // The index is captured by value, since the loop goes on changing it while the threads run.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = get_checker("slow").get(); });
    // All threads are joined before the results are read.
    for (auto& t : threads) t.join();
    EXPECT_EQ(source_runs, 1);
    EXPECT_EQ(built, 1);
    for (ICheckFix* checker : seen) EXPECT_EQ(checker, seen[0]);
    EXPECT_NE(seen[0], nullptr);

    // A source added later runs on the next lookup and may replace a name.
    ICheckFix* before = get_checker("other").get();
    // Adding the source does not run it; the lookup on the next line does.
    add_checker_source(&replacing_source);
    EXPECT_NE(get_checker("other").get(), before);
    // One SlowChecker came from slow_source and one from replacing_source. The plain
    // CountingChecker first registered as "other" does not raise this count.
    EXPECT_EQ(built, 2);
    // The new source runs by itself: slow_source is not run again, so "slow" is not rebuilt.
    EXPECT_EQ(source_runs, 1);
}

}  // namespace
