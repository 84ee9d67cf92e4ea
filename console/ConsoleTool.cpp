#include "console/ConsoleTool.h"

#include "app/CommandDispatcher.h"
#include "app/RepairLock.h"
#include "app/Subsystems.h"
#include "base/FeatureSwitches.h"
#include "base/win/ProcessStartup.h"
#include "base/win/TextConvert.h"
#include "base/win/WinApplication.h"
#include "checkfix/CheckFix.h"
#include "commands/CommandTable.h"
#include "config/ConfigCommands.h"
#include "config/ConfigDataCommands.h"
#include "config/ConfigDocument.h"
#include "console/CheckList.h"
#include "console/ConsoleOutput.h"
#include "console/ConsolePageService.h"
#include "console/Report.h"
#include "console/ToolOptions.h"
#include "engine/CheckRoutines.h"
#include "engine/CheckerFactory.h"
#include "network/HttpAgent.h"

#include <nlohmann/json.hpp>
#include <windows.h>

#include <algorithm>
#include <optional>

#ifndef SELVARINE_VERSION
#define SELVARINE_VERSION "0"
#endif

namespace Selvarine::Assistant {
namespace {

const ThreeTexts needs_elevation{
    "修复需要管理员权限：请在以管理员身份运行的命令提示符中重试。",
    "修復需要管理員權限：請在以管理員身分執行的命令提示字元中重試。",
    "repairs need administrator rights: run it again from a command prompt started as administrator."};
const ThreeTexts repair_busy{
    "另一个程序（网银助手或 ChenglanCheck）正在修复本机，请稍后再试。",
    "另一個程式（網銀助手或 ChenglanCheck）正在修復本機，請稍後再試。",
    "another program (the assistant or another ChenglanCheck) is repairing this computer; try again later."};
const ThreeTexts repair_waiting{
    "另一个程序正在修复本机，等待其完成，最多等待（秒）：", "另一個程式正在修復本機，等待其完成，最多等待（秒）：",
    "another program is repairing this computer; waiting for it to finish, at most (seconds): "};
const ThreeTexts repair_blocked{
    "另一个程序占用了修复锁，网银助手和 ChenglanCheck 都无法修复；请重新启动电脑后再试。",
    "另一個程式佔用了修復鎖，網銀助手和 ChenglanCheck 都無法修復；請重新啟動電腦後再試。",
    "another program holds the repair lock, so neither the assistant nor ChenglanCheck can repair; restart the "
    "computer and try again."};
const ThreeTexts repair_unavailable{"无法取得修复锁，错误代码：", "無法取得修復鎖，錯誤代碼：",
                                    "the repair lock cannot be had, error "};
const ThreeTexts config_failed{"无法加载配置", "無法載入配置", "the configuration could not be loaded from"};

// The assistant's profile (its "Settings" key) read by a companion tool.
class ToolApplication : public WinApplication {
public:
    BOOL InitInstance() override { return FALSE; }
};

// Forwards what a command asks of its surroundings to the console page. The page is held by
// reference and has to outlive this object; Tool ensures that by declaring m_page before
// m_context.
class ConsoleCommandContext : public CommandContext {
public:
    explicit ConsoleCommandContext(ConsolePageService& page) : m_page(page) {}
    std::uint16_t ui_language() override { return m_page.ui_language(); }
    ScriptValue call_page_function(const std::u16string& name, const std::vector<ScriptValue>& arguments) override {
        return m_page.call_page_function(name, arguments);
    }
    int show_box(const HostText& text, const HostText& heading, BoxKind kind, BoxOwner owner) override {
        return m_page.show_box(text, heading, kind, owner);
    }
    YesNo ask_yes_no(const HostText& text, const HostText& heading, const HostText& first,
                     const HostText& second) override {
        return m_page.ask_yes_no(text, heading, first, second);
    }
    void* owner_window() override { return nullptr; }
    void quit() override { m_page.quit(); }
    void restart() override { m_page.restart(); }
    void delay(int milliseconds) override {
        // The test matters for negative values: cast to DWORD, -1 would become 0xFFFFFFFF, which
        // is INFINITE, and the tool would not wake again.
        if (milliseconds > 0) Sleep(static_cast<DWORD>(milliseconds));
    }
    std::vector<std::u16string> command_line_arguments() override { return {}; }
    void minimise_window() override {}
    SettingsStore& settings() override { return m_settings; }
    // The tool keeps no log file; the assistant's Log.log is the page's.
    void write_log(const std::string&) override {}
    std::u16string config_value(const std::u16string& name) override {
        return utf8_to_utf16(get_config_data(utf16_to_utf8(name)));
    }

private:
    ConsolePageService& m_page;
    RegistrySettingsStore m_settings;
};

// A data resource of the program; nothing when it carries none.
std::optional<std::string> data_resource(const wchar_t* name) {
    const HRSRC found = FindResourceW(nullptr, name, MAKEINTRESOURCEW(10));  // RT_RCDATA
    const HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return std::nullopt;
    return std::string(static_cast<const char*>(data), SizeofResource(nullptr, found));
}

// The check list, with the failure causes' texts of the page's text tables.
std::optional<CheckList> load_check_list(std::string& error) {
    const std::optional<std::string> checks = data_resource(L"CHECKLIST");
    const std::optional<std::string> texts = data_resource(L"PAGETEXTS");
    if (!checks || !texts) {
        error = "the program carries no check list";
        return std::nullopt;
    }
    std::optional<CheckList> list = parse_check_list(*checks, error);
    if (list && !add_cause_texts(*list, *texts, error)) return std::nullopt;
    return list;
}

// A member of the Administrators group with that membership in force (an
// elevated token on Windows Vista and later).
bool running_elevated() {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(sid);
    // A failure of either call reads as not elevated, so run refuses a repair instead of starting
    // one that could fail partway.
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size)) return false;
    BOOL member = FALSE;
    return CheckTokenMembership(nullptr, sid, &member) && member;
}

std::string utc_now() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    char text[32];
    wsprintfA(text, "%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
              now.wSecond);
    return text;
}

ScriptValue command(CommandContext& context, const char16_t* name, ScriptValue a1 = {}, ScriptValue a2 = {}) {
    return run_command(context, ScriptValue::from_string(name), {std::move(a1), a2, {}, {}});
}

// The "result" of an engine command's answer text; nothing when there is none.
std::optional<nlohmann::json> answer_result(const ScriptValue& answer) {
    if (!answer.is(ScriptType::string)) return std::nullopt;
    // With exceptions switched off, malformed text gives a discarded value instead of a throw.
    // contains is false for anything but an object, so {"result":3} yields 3 while [3] or {}
    // yields nothing.
    const auto parsed = nlohmann::json::parse(utf16_to_utf8(answer.text()), nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("result")) return std::nullopt;
    return parsed["result"];
}

// The cause a repair's answer names ({ ..., "cause" : ..., "number" : ...}).
void take_answer_cause(const ScriptValue& answer, RepairNote& note) {
    if (!answer.is(ScriptType::string)) return;
    const auto parsed = nlohmann::json::parse(utf16_to_utf8(answer.text()), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return;
    if (parsed.contains("cause") && parsed["cause"].is_string()) note.cause = parsed["cause"].get<std::string>();
    if (parsed.contains("number") && parsed["number"].is_number_integer())
        note.cause_number = parsed["number"].get<int>();
}

std::string computer_name() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &size) ? wide_to_utf8(std::wstring(name, size)) : std::string();
}

// The full path of a file argument (the process's startup made it absolute
// against the starting folder, before it left that folder); empty when the
// path is not one.
std::wstring absolute_path(const std::wstring& path) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (length == 0) return {};
        if (length < buffer.size()) return std::wstring(buffer.data(), length);
        buffer.resize(length + 1);
    }
    return {};
}

// Writes the run's answer where the options send it, and gives the exit
// code. A run that failed has its one line on standard error; as JSON it is
// also the document with its error.
int finish_run(const CheckList& list, const Report& report, const ToolOptions& options, TextLanguage language) {
    int code = report_exit_code(report);
    if (report.error) write_text(Stream::error, "ChenglanCheck: " + report.error->message + "\n");
    std::string text;
    if (options.json)
        text = report_json(list, report, language);
    else if (!report.error)
        text = report.keys_only ? keys_text(list, report, language) : report_text(list, report, language);
    if (text.empty()) return code;
    if (options.output.empty()) {
        write_text(Stream::out, text);
        return code;
    }
    const unsigned long error = write_file_replacing(utf8_to_wide(options.output), text);
    if (error == 0) return code;
    const std::string message =
        "the report cannot be written to " + options.output + " (error " + std::to_string(error) + ")";
    if (!options.json) {
        write_text(Stream::error, "ChenglanCheck: " + message + "\n");
        return exit_cannot_run;
    }
    // The document still reaches the caller, on standard output, with the reason.
    Report failed = report;
    failed.error = ReportError{"output_not_written", message};
    write_text(Stream::error, "ChenglanCheck: " + message + "\n");
    write_text(Stream::out, report_json(list, failed, language));
    return exit_cannot_run;
}

class Tool {
public:
    Tool(const CheckList& list, const ToolOptions& options, const std::string& started_at)
        : m_list(list),
          m_options(options),
          m_page(list, options.yes),
          m_context(m_page),
          m_language(text_language_for(m_page.ui_language())) {
        m_report.started_at = started_at;
        m_report.machine = computer_name();
    }

    int run();

private:
    int fail(const char* code, const std::string& reason) {
        m_page.end_progress();
        m_report.error = ReportError{code, reason};
        return finish();
    }
    int finish() { return finish_run(m_list, m_report, m_options, m_language); }
    bool check_type(const CheckLine& check);
    void detect_keys();
    void measure();
    void repair_all();
    void repair_type(const std::string& type);
    int repair_item(int index, const char16_t* command_name);
    std::size_t item_count() const { return m_document ? m_document->items.size() : 0; }

    const CheckList& m_list;
    const ToolOptions& m_options;
    ConsolePageService m_page;
    ConsoleCommandContext m_context;
    TextLanguage m_language;
    std::shared_ptr<ConfigDocument> m_document;
    Report m_report;
};

// The check the page runs for a type. The types that repair themselves
// during the page's check ("trust", "compatibility") are only checked here:
// the engine's own check of their group, which changes nothing; they are
// repaired only by a repair the command line asks for (repair_type).
bool Tool::check_type(const CheckLine& check) {
    // If no configuration is held, or it has no group for this type, control falls through to the
    // do_check command below. In the direct path a type without a checker counts as failed.
    if (repairs_during_check(check.type) && m_document) {
        if (ConfigGroup* group = find_config_group(*m_document, check.type, false)) {
            const auto checker = get_checker(check.type);
            return checker && run_check(*checker, entry_list(group->entries), true) == CHECK_OK;
        }
    }
    const auto result =
        answer_result(command(m_context, u"do_check", ScriptValue::from_string(utf8_to_utf16(check.type))));
    // A missing result or one that is not a boolean counts as failed, so {"result":1} is a failure
    // here.
    return result && result->is_boolean() && result->get<bool>();
}

// Fills one KeyReport for each key family, attached or not. The family's position i serves as the
// command's second argument, as the report's index and as the slot key_value reads, so all three
// must stay the same number.
void Tool::detect_keys() {
    m_page.forget_keys();
    m_report.keys.clear();
    for (std::size_t i = 0; i < m_list.key_families.size(); ++i) {
        const KeyFamily& family = m_list.key_families[i];
        const ScriptValue answer =
            command(m_context, u"is_key_connect", ScriptValue::from_string(utf8_to_utf16(family.keyid)),
                    ScriptValue::from_i4(static_cast<std::int32_t>(i)));
        KeyReport key;
        key.index = static_cast<int>(i);
        key.type = family.type;
        key.attached = answer.is(ScriptType::boolean) && answer.bool_bits() != 0;
        key.sn = m_page.key_value(i, "sn");
        key.issuer = m_page.key_value(i, "issuer");
        key.subject = m_page.key_value(i, "subject");
        key.date = m_page.key_value(i, "date");
        m_report.keys.push_back(key);
    }
}

// The page's full check: the key families, every check type, every item.
void Tool::measure() {
    detect_keys();
    std::vector<bool> attached;
    for (const KeyReport& key : m_report.keys) attached.push_back(key.attached);
    m_report.checks.clear();
    for (const CheckLine& check : m_list.checks) {
        if (!m_options.selects(check.type)) continue;
        CheckReport line;
        line.type = check.type;
        line.result = check_type(check);
        line.shown = shown_result(check, line.result);
        m_report.checks.push_back(line);
    }
    m_report.items.clear();
    const DetectFilter filter = windows_detect_filter();
    const std::size_t items = m_options.selects(items_selector) ? item_count() : 0;
    for (std::size_t i = 0; i < items; ++i) {
        const ConfigItem& source = m_document->items[i];
        ItemReport item;
        item.index = static_cast<int>(i);
        item.id = source.attributes.get("id");
        item.name = m_page.item_value(i, "name");
        item.type = m_page.item_value(i, "type");
        item.flag = m_page.item_value(i, "flag");
        const auto result = answer_result(command(m_context, u"do_check", ScriptValue::from_i4(item.index)));
        item.page_status = result && result->is_number_integer() ? result->get<int>() : 3;
        item.code = item_status(source, filter);
        item.counts = item_counts(m_list, {item.type, item.flag, item.page_status}, attached);
        m_report.items.push_back(item);
    }
    m_report.passes = report_passes(m_list, m_report);
}

void Tool::repair_type(const std::string& type) {
    const int declined = m_page.declined_consents();
    const ScriptValue repaired = command(m_context, u"do_fix", ScriptValue::from_string(utf8_to_utf16(type)));
    const auto result = answer_result(command(m_context, u"do_check", ScriptValue::from_string(utf8_to_utf16(type))));
    RepairNote note;
    take_answer_cause(repaired, note);
    note.type = type;
    note.what = type;
    note.ok = result && result->is_boolean() && result->get<bool>();
    if (note.ok) note.cause.clear();  // good in the end, whatever a step met
    note.declined = m_page.declined_consents() > declined;
    if (note.declined) note.detail = "needs consent: --yes";
    m_report.repairs.push_back(note);
}

// The page's "repair all": every check with a repair and a bad result, then
// every item that counts and is not installed.
void Tool::repair_all() {
    const std::vector<CheckReport> checks = m_report.checks;
    for (const CheckReport& check : checks) {
        const CheckLine* line = m_list.find(check.type);
        if (line && line->repairable() && !check.shown) repair_type(check.type);
    }
    const std::vector<ItemReport> items = m_report.items;
    for (const ItemReport& item : items)
        if (item.counts && item.page_status != 0) repair_item(item.index, u"do_install");
}

int Tool::repair_item(int index, const char16_t* command_name) {
    const int declined = m_page.declined_consents();
    const ScriptValue answer = command(m_context, command_name, ScriptValue::from_i4(index));
    const auto result = answer_result(answer);
    m_page.end_progress();
    RepairNote note;
    take_answer_cause(answer, note);
    note.index = index;
    note.name = m_page.item_value(static_cast<std::size_t>(index), "name");
    note.what = "item " + std::to_string(index) + " " + note.name;
    const bool removing = std::u16string(command_name) == u"do_uninstall";
    note.removal = removing;
    const int status = result && result->is_number_integer() ? result->get<int>() : -1;
    note.ok = removing ? status == 3 : status == 0;
    if (note.ok) note.cause.clear();
    note.declined = m_page.declined_consents() > declined;
    if (note.declined) note.detail = "needs consent: --yes";
    m_report.repairs.push_back(note);
    return status;
}

int Tool::run() {
    m_report.program_version = SELVARINE_VERSION;
    m_report.elevated = running_elevated();
    if (m_options.changes_machine() && !m_report.elevated)
        return fail("needs_elevation", needs_elevation.in(m_language));
    for (const std::string& type : m_options.selected)
        if (type != items_selector && !m_list.find(type))
            return fail("unknown_check_type", "unknown check type '" + type + "' (ChenglanCheck --help lists them)");

    set_page_service(&m_page);
    register_subsystems();
    // The keys need no configuration.
    if (m_options.action == ToolAction::keys) {
        m_report.keys_only = true;
        detect_keys();
        return finish();
    }
    if (!m_options.config.empty()) set_config_source_override(utf8_to_utf16(m_options.config));
    m_report.config_source = utf16_to_utf8(configured_config_source(m_context));
    m_report.config_time = utc_now();
    // The loading's error box becomes the reason of the one line below.
    m_page.hold_boxes(true);
    command(m_context, u"get_config");
    m_page.hold_boxes(false);
    if (m_page.quit_requested()) {
        // The box's lines (its text, then which failure) on the one line.
        std::string reason = m_page.last_box_text();
        std::replace(reason.begin(), reason.end(), '\n', ' ');
        return fail("config_not_loaded", config_failed.in(m_language) + " " + m_report.config_source + ": " + reason);
    }
    m_document = current_config();

    if (m_options.action == ToolAction::fix_type && !m_list.find(m_options.fix_type))
        return fail("unknown_check_type",
                    "unknown check type '" + m_options.fix_type + "' (ChenglanCheck --help lists them)");
    if ((m_options.action == ToolAction::fix_item || m_options.action == ToolAction::install ||
         m_options.action == ToolAction::uninstall) &&
        static_cast<std::size_t>(m_options.index) >= item_count())
        return fail("no_such_item", "there is no item " + std::to_string(m_options.index) + " (the configuration has " +
                                        std::to_string(item_count()) + ")");

    measure();
    if (m_options.changes_machine()) {
        RepairLock lock;
        RepairLockState state = lock.acquire(0);
        if (state == RepairLockState::busy && m_options.wait_seconds > 0) {
            // A wait is said before it begins.
            write_text(Stream::error, "ChenglanCheck: " + repair_waiting.in(m_language) +
                                          std::to_string(m_options.wait_seconds) + "\n");
            state = lock.acquire(static_cast<DWORD>(m_options.wait_seconds) * 1000);
        }
        if (state == RepairLockState::busy) return fail("repair_busy", repair_busy.in(m_language));
        if (state == RepairLockState::blocked) return fail("repair_blocked", repair_blocked.in(m_language));
        if (state != RepairLockState::held)
            return fail("repair_unavailable", repair_unavailable.in(m_language) + std::to_string(lock.error()));
        switch (m_options.action) {
        case ToolAction::fix_all:
            repair_all();
            break;
        case ToolAction::fix_type:
            repair_type(m_options.fix_type);
            break;
        case ToolAction::fix_item:
        case ToolAction::install:
            repair_item(m_options.index, u"do_install");
            break;
        case ToolAction::uninstall:
            repair_item(m_options.index, u"do_uninstall");
            break;
        default:
            break;
        }
        const std::vector<RepairNote> repairs = m_report.repairs;
        measure();
        m_report.repairs = repairs;
    }
    m_page.end_progress();
    return finish();
}

}  // namespace

int run_console_tool(const std::vector<std::wstring>& arguments) {
    const std::string started_at = utc_now();
    std::vector<std::string> texts;
    for (const std::wstring& argument : arguments) texts.push_back(wide_to_utf8(argument));
    std::string error;
    std::optional<ToolOptions> options = parse_tool_options(texts, error);
    const TextLanguage language = text_language_for(GetUserDefaultUILanguage());
    const auto early_failure = [&](const ToolOptions& shown, const CheckList& list, const char* code,
                                   const std::string& message) {
        Report report;
        report.program_version = SELVARINE_VERSION;
        report.started_at = started_at;
        report.machine = computer_name();
        report.elevated = running_elevated();
        report.error = ReportError{code, message};
        return finish_run(list, report, shown, language);
    };
    if (!options) {
        // The caller's wishes as far as they can be read: JSON, quiet.
        ToolOptions shown;
        shown.json = asks_for_json(texts);
        for (const std::string& text : texts)
            if (text == "--quiet") silence_streams();
        return early_failure(shown, CheckList{}, "bad_arguments", error);
    }
    if (options->quiet) silence_streams();
    if (!options->output.empty()) {
        const std::wstring full = absolute_path(utf8_to_wide(options->output));
        if (full.empty())
            return early_failure(*options, CheckList{}, "bad_arguments",
                                 "'" + options->output + "' is not a file name for --output");
        options->output = wide_to_utf8(full);
    }
    if (options->action == ToolAction::version) {
        write_text(Stream::out, std::string("ChenglanCheck ") + SELVARINE_VERSION + "\n");
        return 0;
    }
    const std::optional<CheckList> list = load_check_list(error);
    if (options->action == ToolAction::help) {
        std::vector<std::string> types;
        if (list)
            for (const CheckLine& check : list->checks) types.push_back(check.type);
        write_text(Stream::out, tool_usage(types));
        return 0;
    }
    if (!list) return early_failure(*options, CheckList{}, "no_check_list", "the check list cannot be read: " + error);

    // The assistant's settings key; the process's ground (environment,
    // folders, AppPath, the cryptographic algorithms, COM) is the startup's,
    // which the program entered first.
    const ProcessStartup* startup = process_startup();
    if (!startup || FAILED(startup->com_result()))
        return early_failure(*options, *list, "cannot_start", "the program's startup failed");
    ToolApplication application;
    if (!application.initialise_framework(GetModuleHandleW(nullptr)))
        return early_failure(*options, *list, "cannot_start", "the program's settings cannot be opened");
    application.set_application_name(L"ChenglanAssistant");
    application.set_registry_key(L"Selvarine");
    set_startup_feature_switches();
    Network::assistant_http();

    int code = 2;
    {
        Tool tool(*list, *options, started_at);
        code = tool.run();
        set_page_service(nullptr);
    }
    return code;
}

}  // namespace Selvarine::Assistant
