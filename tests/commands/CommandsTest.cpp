#include "commands/Commands.h"
#include "commands/CommandTable.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace Selvarine::Assistant;

namespace {

class MemorySettings : public SettingsStore {
public:
    struct Stored {
        bool is_dword;
        std::uint32_t dword;
        std::u16string text;
    };
    bool write_dword(const std::u16string& key, std::uint32_t value) override {
        values[key] = {true, value, {}};
        return true;
    }
    bool write_string(const std::u16string& key, const std::u16string& value) override {
        values[key] = {false, 0, value};
        return true;
    }
    std::optional<std::uint32_t> read_dword(const std::u16string& key) override {
        auto found = values.find(key);
        if (found == values.end() || !found->second.is_dword) return std::nullopt;
        return found->second.dword;
    }
    std::optional<std::u16string> read_string(const std::u16string& key) override {
        auto found = values.find(key);
        if (found == values.end() || found->second.is_dword) return std::nullopt;
        return found->second.text;
    }
    std::map<std::u16string, Stored> values;
};

// Records every service a command asks for, one line each.
class RecordingContext : public CommandContext {
public:
    std::uint16_t ui_language() override { return language; }
    int show_box(const HostText& text, const HostText& heading, BoxKind kind, BoxOwner owner) override {
        if (owner == BoxOwner::none && kind == BoxKind::error)
            calls.push_back("error_box " + utf16_to_utf8(heading.text) + " | " + utf16_to_utf8(text.text));
        else
            calls.push_back("message_box " + utf16_to_utf8(text.text) + " kind " +
                            std::to_string(static_cast<int>(kind)));
        return 1;
    }
    YesNo ask_yes_no(const HostText&, const HostText&, const HostText&, const HostText&) override {
        calls.push_back("ask_yes_no");
        return YesNo::no;
    }
    void* owner_window() override { return nullptr; }
    std::u16string config_value(const std::u16string& name) override { return u"value of " + name; }
    void delay(int ms) override { calls.push_back("delay " + std::to_string(ms)); }
    ScriptValue call_page_function(const std::u16string& name, const std::vector<ScriptValue>& arguments) override {
        std::string line = "call " + utf16_to_utf8(name);
        for (const auto& argument : arguments) line += " [" + describe(argument) + "]";
        calls.push_back(line);
        return {};
    }
    std::vector<std::u16string> command_line_arguments() override { return arguments; }
    void minimise_window() override { calls.push_back("minimise"); }
    SettingsStore& settings() override { return store; }
    void write_log(const std::string& text) override { calls.push_back("log " + text); }
    void quit() override { calls.push_back("quit"); }
    void restart() override { calls.push_back("restart"); }

    std::uint16_t language = 0x0409;
    std::vector<std::u16string> arguments = {u"ChenglanAssistant.exe"};
    MemorySettings store;
    std::vector<std::string> calls;
};

ScriptValue S(const char16_t* text) { return ScriptValue::from_string(text); }
ScriptValue I(std::int32_t n) { return ScriptValue::from_i4(n); }
ScriptValue B(bool b) { return ScriptValue::from_bool(b); }
ScriptValue R8(double d) { return ScriptValue::from_other(5, d); }

}  // namespace

TEST(Commands, LookupByNameByNumberAndNothingElse) {
    struct Case {
        ScriptValue command;
        int id;
    };
    const Case cases[] = {
        {S(u"open_ie"), 5},
        {I(5), 5},
        {S(u"quit"), 26},
        {S(u"Quit"), -1},
        {I(21), 21},
        {I(0), 0},
        {I(31), 31},
        {I(-7), -7},
        {B(true), -1},
        {ScriptValue(), -1},
        {ScriptValue::from_ui4(26), -1},
        {ScriptValue::from_int(26), -1},
        {R8(26), -1},
    };
    for (const auto& c : cases) EXPECT_EQ(lookup_command_id(c.command), c.id) << describe(c.command);
}

TEST(Commands, RoutingRunsTheCommandOfTheIdAndNothingForOthers) {
    struct Case {
        ScriptValue command;
        ScriptArgs args;
        std::vector<std::string> calls;
        ScriptValue result;
    };
    const Case cases[] = {
        {S(u"quit"), {}, {"quit"}, {}},
        {I(26), {}, {"quit"}, {}},
        {S(u"restart_app"), {}, {"restart"}, {}},
        {S(u"mini_size"), {}, {"minimise"}, {}},
        {I(25), {}, {"minimise"}, {}},
        {S(u"Quit"), {}, {}, {}},
        {I(21), {}, {}, {}},
        {I(0), {}, {}, {}},
        {I(31), {}, {}, {}},
        {I(-1), {}, {}, {}},
        {B(true), {}, {}, {}},
        {ScriptValue(), {}, {}, {}},
        {R8(26), {}, {}, {}},
        // messagebox: a string text, kind when it is an integer, else 0.
        {S(u"messagebox"), {S(u"hello"), I(2)}, {"message_box hello kind 2"}, {}},
        {S(u"messagebox"), {S(u"hello"), S(u"2")}, {"message_box hello kind 0"}, {}},
        {S(u"messagebox"), {I(1)}, {}, {}},
        // delay_ms needs an integer.
        {S(u"delay_ms"), {I(500)}, {"delay 500"}, {}},
        {S(u"delay_ms"), {S(u"500")}, {}, {}},
        // call_js: f(a2, a3, a4), handed over in automation order.
        {S(u"call_js"), {S(u"f"), I(1), I(2)}, {"call f [empty] [i4 2] [i4 1]"}, {}},
        {S(u"call_js"), {I(3)}, {}, {}},
        // set_Log: only a string is written; debug_print is accepted and dropped.
        {S(u"set_Log"), {S(u"日志 line")}, {"log 日志 line"}, {}},
        {S(u"set_Log"), {I(5)}, {}, {}},
        {S(u"debug_print"), {S(u"trace"), B(true)}, {}, {}},
    };
    for (const auto& c : cases) {
        RecordingContext context;
        const ScriptValue result = run_command(context, c.command, c.args);
        EXPECT_EQ(context.calls, c.calls) << describe(c.command);
        EXPECT_EQ(result, c.result) << describe(c.command);
    }
}

TEST(Commands, SubsystemCommandsAnswerEmptyUntilRegistered) {
    // Other tests of this program may have registered some; start from none.
    for (int id : subsystem_command_ids()) set_command_function(id, nullptr);
    for (int id : subsystem_command_ids()) {
        RecordingContext context;
        EXPECT_EQ(run_command(context, I(id), {S(u"x"), I(1)}), ScriptValue()) << id;
        EXPECT_TRUE(context.calls.empty()) << id;
    }
    // A registered function replaces the empty answer; 21 cannot be given one.
    set_command_function(cmd_get_version, [](CommandContext&, const ScriptArgs&) { return S(u"v"); });
    set_command_function(21, [](CommandContext&, const ScriptArgs&) { return S(u"never"); });
    RecordingContext context;
    EXPECT_EQ(run_command(context, S(u"get_version"), {}), S(u"v"));
    EXPECT_EQ(run_command(context, I(21), {}), ScriptValue());
    set_command_function(cmd_get_version, nullptr);
}

TEST(Commands, ExtraStartupIsTheOnlyArgumentElseNormal) {
    struct Case {
        std::vector<std::u16string> arguments;
        const char16_t* result;
    };
    const Case cases[] = {
        {{u"C:\\a\\ChenglanAssistant.exe"}, u"Normal"},
        {{u"C:\\a\\ChenglanAssistant.exe", u"ukey"}, u"ukey"},
        {{u"C:\\a\\ChenglanAssistant.exe", u"quicklink"}, u"quicklink"},
        {{u"C:\\a\\ChenglanAssistant.exe", u"ukey", u"scan"}, u"Normal"},
        {{}, u"Normal"},
    };
    for (const auto& c : cases) {
        RecordingContext context;
        context.arguments = c.arguments;
        EXPECT_EQ(run_command(context, S(u"do_extra_startup"), {}), S(c.result));
    }
}

TEST(Commands, GetLangFollowsTheUserInterfaceLanguage) {
    struct Case {
        std::uint16_t language;
        const char16_t* code;
    };
    const Case cases[] = {{0x0804, u"cn"}, {0x0404, u"tr"}, {0x0C04, u"tr"}, {0x1004, u"en"},
                          {0x0409, u"en"}, {0x0411, u"en"}, {0x0809, u"en"}};
    for (const auto& c : cases) {
        RecordingContext context;
        context.language = c.language;
        EXPECT_EQ(run_command(context, S(u"get_lang"), {}), S(c.code)) << c.language;
    }
}

TEST(Commands, SettingsRoundTripsByTheDefaultsType) {
    RecordingContext context;
    // true then a false default gives true, stored as the DWORD 0xFFFFFFFF.
    run_command(context, S(u"save_settings"), {S(u"k"), B(true)});
    EXPECT_EQ(context.store.values.at(u"k").dword, 0xFFFFFFFFu);
    EXPECT_EQ(run_command(context, S(u"load_settings"), {S(u"k"), B(false)}), B(true));
    // A string then an integer default gives the default.
    run_command(context, S(u"save_settings"), {S(u"s"), S(u"abc")});
    EXPECT_EQ(run_command(context, S(u"load_settings"), {S(u"s"), I(5)}), I(5));
    EXPECT_EQ(run_command(context, S(u"load_settings"), {S(u"s"), S(u"x")}), S(u"abc"));
    // Missing gives the default, of each kind.
    EXPECT_EQ(run_command(context, S(u"load_settings"), {S(u"missing"), S(u"x")}), S(u"x"));
    EXPECT_EQ(run_command(context, S(u"load_settings"), {S(u"missing"), I(-4)}), I(-4));
    EXPECT_EQ(run_command(context, S(u"load_settings"), {S(u"missing"), B(true)}), B(true));
    // An integer read as a boolean keeps its low 16 bits: non-canonical but true.
    run_command(context, S(u"save_settings"), {S(u"n"), I(0x12340002)});
    EXPECT_EQ(run_command(context, S(u"load_settings"), {S(u"n"), B(false)}), ScriptValue::from_bool_bits(2));
    run_command(context, S(u"save_settings"), {S(u"z"), I(0x10000)});
    EXPECT_EQ(run_command(context, S(u"load_settings"), {S(u"z"), B(true)}), B(false));
    // An integer round trip, negative included.
    run_command(context, S(u"save_settings"), {S(u"i"), I(-2)});
    EXPECT_EQ(run_command(context, S(u"load_settings"), {S(u"i"), I(0)}), I(-2));
    EXPECT_TRUE(context.calls.empty());
}

TEST(Commands, ArgumentTypeErrorsShowTheirBoxInTheUserLanguageAndWriteNothing) {
    struct Case {
        const char16_t* command;
        ScriptArgs args;
        std::uint16_t language;
        std::string box;
    };
    const Case cases[] = {
        {u"save_settings", {I(1), I(2)}, 0x0804, "error_box 错误 | save_settings第2个参数应该为String类型！"},
        {u"save_settings", {I(1), I(2)}, 0x0C04, "error_box 錯誤 | save_settings第2個參數應該為String類型！"},
        {u"save_settings",
         {I(1), I(2)},
         0x0409,
         "error_box Error | The second parameter of save_settings should be String!"},
        {u"save_settings", {S(u"k"), R8(1.5)}, 0x0804, "error_box 错误 | save_settings第3个参数使用了不支持的类型！"},
        {u"save_settings", {S(u"k"), R8(1.5)}, 0x0404, "error_box 錯誤 | save_settings第3個參數使用了不支持的類型！"},
        {u"save_settings",
         {S(u"k"), ScriptValue()},
         0x0411,
         "error_box Error | The third parameter of save_settings uses an unsupported type!"},
        {u"load_settings", {ScriptValue(), I(2)}, 0x0804, "error_box 错误 | load_settings第2个参数应该为String类型！"},
        {u"load_settings", {ScriptValue(), I(2)}, 0x0404, "error_box 錯誤 | load_settings第2個參數應該為String類型！"},
        {u"load_settings",
         {ScriptValue(), I(2)},
         0x0409,
         "error_box Error | The second parameter of load_settings should be String!"},
        {u"load_settings",
         {S(u"k"), ScriptValue::from_ui4(1)},
         0x0804,
         "error_box 错误 | load_settings第3个参数使用了不支持的类型！"},
        {u"load_settings", {S(u"k"), R8(1.5)}, 0x0C04, "error_box 錯誤 | load_settings第3個參數使用了不支持的類型！"},
        {u"load_settings",
         {S(u"k"), ScriptValue()},
         0x0809,
         "error_box Error | The third parameter of load_settings uses an unsupported type!"},
    };
    for (const auto& c : cases) {
        RecordingContext context;
        context.language = c.language;
        EXPECT_EQ(run_command(context, S(c.command), c.args), ScriptValue());
        EXPECT_EQ(context.calls, std::vector<std::string>{c.box});
        EXPECT_TRUE(context.store.values.empty());
    }
    // The key-info text belongs to the key reader, in the same three languages.
    EXPECT_EQ(type_error_text(TypeError::update_key_info_index, TextLanguage::english),
              u"The second parameter of update_key_info should be Int!");
    EXPECT_EQ(type_error_text(TypeError::update_key_info_index, TextLanguage::simplified),
              u"update_key_info第2个参数应该为Int类型！");
    EXPECT_EQ(type_error_text(TypeError::update_key_info_index, TextLanguage::traditional),
              u"update_key_info第2個參數應該為Int類型！");
}
