#include "commands/Commands.h"

#include "commands/CommandTable.h"

#include <array>
#include <mutex>

namespace Selvarine::Assistant {
namespace {

struct TypeErrorTexts {
    std::u16string simplified, traditional, english;
};

const TypeErrorTexts& texts_of(TypeError error) {
    static const TypeErrorTexts table[] = {
        {u"save_settings第2个参数应该为String类型！", u"save_settings第2個參數應該為String類型！",
         u"The second parameter of save_settings should be String!"},
        {u"save_settings第3个参数使用了不支持的类型！", u"save_settings第3個參數使用了不支持的類型！",
         u"The third parameter of save_settings uses an unsupported type!"},
        {u"load_settings第2个参数应该为String类型！", u"load_settings第2個參數應該為String類型！",
         u"The second parameter of load_settings should be String!"},
        {u"load_settings第3个参数使用了不支持的类型！", u"load_settings第3個參數使用了不支持的類型！",
         u"The third parameter of load_settings uses an unsupported type!"},
        {u"update_key_info第2个参数应该为Int类型！", u"update_key_info第2個參數應該為Int類型！",
         u"The second parameter of update_key_info should be Int!"},
    };
    // The enum value is the index, so the rows must stand in the order of TypeError:
    // load_settings_key is 2 and takes the third row. A new error needs its row at the same
    // position.
    return table[static_cast<int>(error)];
}

// --- the commands of the application core ---------------------------------------

ScriptValue cmd_save_settings_code(CommandContext& context, const ScriptArgs& args) {
    if (!args.a1.is(ScriptType::string)) {
        report_type_error(context, TypeError::save_settings_key);
        return {};
    }
    const std::u16string& key = args.a1.text();
    const ScriptValue& value = args.a2;
    // The type of the value decides how it is stored. Integers and booleans both become DWORDs, so
    // the registry does not show which of the two was saved.
    switch (value.type()) {
    case ScriptType::i4:
        // The bits are kept: -1 is stored as 0xFFFFFFFF, and the cast in load_settings turns it
        // back into -1.
        context.settings().write_dword(key, static_cast<std::uint32_t>(value.i4()));
        break;
    case ScriptType::string:
        context.settings().write_string(key, value.text());
        break;
    case ScriptType::boolean:
        // True is stored with all bits set, so the low 16 bits that load_settings takes are
        // 0xFFFF, the -1 that automation uses for true.
        context.settings().write_dword(key, value.truthy_bool() ? 0xFFFFFFFFu : 0u);
        break;
    default:
        report_type_error(context, TypeError::save_settings_value);
        break;
    }
    return {};
}

ScriptValue cmd_load_settings_code(CommandContext& context, const ScriptArgs& args) {
    if (!args.a1.is(ScriptType::string)) {
        report_type_error(context, TypeError::load_settings_key);
        return {};
    }
    const std::u16string& key = args.a1.text();
    const ScriptValue& fallback = args.a2;
    // The default does two jobs: its type says how to read the stored value, and it is the answer
    // when nothing of that type is stored. A page that saved a string must pass a string default,
    // since an integer default reads a DWORD and gets itself back.
    switch (fallback.type()) {
    case ScriptType::i4: {
        const auto stored = context.settings().read_dword(key);
        return stored ? ScriptValue::from_i4(static_cast<std::int32_t>(*stored)) : fallback;
    }
    case ScriptType::string: {
        const auto stored = context.settings().read_string(key);
        return stored ? ScriptValue::from_string(*stored) : fallback;
    }
    case ScriptType::boolean: {
        // The default's integer value (-1 or 0) stands in for a missing value;
        // the boolean's 16 bits are the low 16 bits of what was read.
        const std::uint32_t default_bits = fallback.truthy_bool() ? 0xFFFFFFFFu : 0u;
        const std::uint32_t stored = context.settings().read_dword(key).value_or(default_bits);
        // A stored 1 gives the bits 1, not -1, and a stored 0x00010000 gives 0, because the upper
        // half is dropped.
        return ScriptValue::from_bool_bits(static_cast<std::int16_t>(stored & 0xFFFFu));
    }
    default:
        report_type_error(context, TypeError::load_settings_default);
        return {};
    }
}

ScriptValue cmd_messagebox_code(CommandContext& context, const ScriptArgs& args) {
    // Without a string there is no box. A kind that is not an integer counts as 0.
    if (args.a1.is(ScriptType::string))
        context.message_box(args.a1.text(), args.a2.is(ScriptType::i4) ? args.a2.i4() : 0);
    return {};
}

ScriptValue cmd_debug_print_code(CommandContext&, const ScriptArgs& args) {
    if (!args.a1.is(ScriptType::string)) return {};
    debug_trace(args.a1.text());
    // The line break needs a boolean whose bits are exactly -1; one with the bits 1 adds none.
    if (args.a2.is(ScriptType::boolean) && args.a2.bool_bits() == -1) debug_trace(u"\r\n");
    return {};
}

ScriptValue cmd_delay_ms_code(CommandContext& context, const ScriptArgs& args) {
    if (args.a1.is(ScriptType::i4)) context.delay(args.a1.i4());
    return {};
}

// With the arguments "f", 1, 2, 3 the array is {3, 2, 1}, and the page runs f(1, 2, 3). Three
// values are passed on however many the page function uses.
ScriptValue cmd_call_js_code(CommandContext& context, const ScriptArgs& args) {
    // The page function gets (argument 2, argument 3, argument 4); the array is in automation order.
    if (args.a1.is(ScriptType::string)) context.run_page_function(args.a1.text(), {args.a4, args.a3, args.a2});
    return {};
}

ScriptValue cmd_do_extra_startup_code(CommandContext& context, const ScriptArgs&) {
    const auto arguments = context.command_line_arguments();
    // The first element is the program itself, so a size of 2 means exactly one argument, which is
    // returned as it stands. No argument, or two and more, gives "Normal".
    return ScriptValue::from_string(arguments.size() == 2 ? arguments[1] : u"Normal");
}

ScriptValue cmd_restart_app_code(CommandContext& context, const ScriptArgs&) {
    context.restart();
    return {};
}

ScriptValue cmd_set_Log_code(CommandContext& context, const ScriptArgs& args) {
    if (args.a1.is(ScriptType::string)) context.write_log(utf16_to_utf8(args.a1.text()));
    return {};
}

ScriptValue cmd_get_lang_code(CommandContext& context, const ScriptArgs&) {
    return ScriptValue::from_string(page_language_code(text_language_for(context.ui_language())));
}

ScriptValue cmd_mini_size_code(CommandContext& context, const ScriptArgs&) {
    context.minimise_window();
    return {};
}

ScriptValue cmd_quit_code(CommandContext& context, const ScriptArgs&) {
    context.quit();
    return {};
}

std::mutex functions_lock;
// Indexed directly by id, hence the extra slot: 30 elements for the ids up to 29. Slots 0 and 21
// stay null, as do those of subsystems that have not registered. Callers hold functions_lock while
// they use the reference.
std::array<CommandFunction, last_command_id + 1>& functions() {
    static std::array<CommandFunction, last_command_id + 1> table = [] {
        std::array<CommandFunction, last_command_id + 1> t{};
        t[cmd_save_settings] = &cmd_save_settings_code;
        t[cmd_load_settings] = &cmd_load_settings_code;
        t[cmd_messagebox] = &cmd_messagebox_code;
        t[cmd_debug_print] = &cmd_debug_print_code;
        t[cmd_delay_ms] = &cmd_delay_ms_code;
        t[cmd_call_js] = &cmd_call_js_code;
        t[cmd_do_extra_startup] = &cmd_do_extra_startup_code;
        t[cmd_restart_app] = &cmd_restart_app_code;
        t[cmd_set_Log] = &cmd_set_Log_code;
        t[cmd_get_lang] = &cmd_get_lang_code;
        t[cmd_mini_size] = &cmd_mini_size_code;
        t[cmd_quit] = &cmd_quit_code;
        return t;
    }();
    return table;
}

}  // namespace

const std::u16string& type_error_text(TypeError error, TextLanguage language) {
    const auto& texts = texts_of(error);
    return language_texts(language, texts.simplified, texts.traditional, texts.english);
}

const std::u16string& type_error_heading(TextLanguage language) {
    static const std::u16string simplified = u"错误", traditional = u"錯誤", english = u"Error";
    return language_texts(language, simplified, traditional, english);
}

// The language is asked for at each report, so heading and text match each other and the current
// setting.
void report_type_error(CommandContext& context, TypeError error) {
    const TextLanguage language = text_language_for(context.ui_language());
    context.error_box(type_error_heading(language), type_error_text(error, language));
}

int lookup_command_id(const ScriptValue& command) {
    // The number is passed on unchecked, 500 as well as 5; command_function does the range check
    // before it indexes.
    if (command.is(ScriptType::i4)) return command.i4();
    if (command.is(ScriptType::string)) return lookup_command_name(command.text());
    return -1;
}

void set_command_function(int id, CommandFunction function) {
    // This test keeps the index inside the array, so an unassigned id is ignored without a
    // message. A null function for a valid id takes the command out of service again.
    if (!is_assigned_command_id(id)) return;
    std::lock_guard<std::mutex> guard(functions_lock);
    functions()[static_cast<std::size_t>(id)] = function;
}

CommandFunction command_function(int id) {
    if (!is_assigned_command_id(id)) return nullptr;
    std::lock_guard<std::mutex> guard(functions_lock);
    // The pointer is copied out under the lock and called after its release. A command may
    // therefore run long, start another command or register one without blocking on this mutex.
    return functions()[static_cast<std::size_t>(id)];
}

ScriptValue run_command(CommandContext& context, const ScriptValue& command, const ScriptArgs& args) {
    CommandFunction function = command_function(lookup_command_id(command));
    return function ? function(context, args) : ScriptValue();
}

const std::vector<int>& subsystem_command_ids() {
    static const std::vector<int> ids = {
        cmd_get_config,  cmd_open_ie,      cmd_get_data,       cmd_is_key_connect, cmd_do_check,        cmd_do_fix,
        cmd_do_install,  cmd_do_uninstall, cmd_get_version,    cmd_check_update,   cmd_update_key_info, cmd_http_post,
        cmd_Get_SM_info, cmd_http_request, cmd_IsExistProcess, cmd_open_client,    cmd_cancel_install,
    };
    return ids;
}

void debug_trace(const std::u16string&) {}

}  // namespace Selvarine::Assistant
