// Running one script command: the id lookup, the argument-type rules and the
// commands the application core carries out itself. The host's services come
// through CommandContext, so that every rule is the same for both page hosts
// and testable without Windows.
#pragma once

#include "base/LanguageTexts.h"
#include "base/ScriptValue.h"
#include "commands/PageService.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Selvarine::Assistant {

// The per-user settings section (registry values named by the key).
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual bool write_dword(const std::u16string& key, std::uint32_t value) = 0;
    virtual bool write_string(const std::u16string& key, const std::u16string& value) = 0;
    // Nothing when the value is missing or not a DWORD.
    virtual std::optional<std::uint32_t> read_dword(const std::u16string& key) = 0;
    // Nothing when the value is missing or not a string.
    virtual std::optional<std::u16string> read_string(const std::u16string& key) = 0;
};

// What a command needs of the host during its call: the page service's page
// calls, boxes and ends, and the services that only make sense inside a command.
class CommandContext : public PageService {
public:
    // The argument-type error box: kind error, title string 102, no owner.
    void error_box(const std::u16string& heading, const std::u16string& text) {
        show_box(HostText(text), HostText(heading), BoxKind::error, BoxOwner::none);
    }
    // "messagebox": empty heading, title string 102, owned by the page's window.
    void message_box(const std::u16string& text, int kind) {
        show_box(HostText(text), HostText(), static_cast<BoxKind>(kind), BoxOwner::page);
    }
    // Pumps the UI thread's messages for that long; ends at once on a quit.
    virtual void delay(int milliseconds) = 0;
    // The process's command line split the standard Windows way.
    virtual std::vector<std::u16string> command_line_arguments() = 0;
    virtual void minimise_window() = 0;
    virtual SettingsStore& settings() = 0;
    // One line of the log file (UTF-8).
    virtual void write_log(const std::string& text) = 0;
    // A data value of the loaded configuration ("client_url", ...); empty
    // when there is no configuration or no such value.
    virtual std::u16string config_value(const std::u16string& name) = 0;
};

// The errors the argument-type rules report, with their texts.
enum class TypeError {
    save_settings_key,
    save_settings_value,
    load_settings_key,
    load_settings_default,
    update_key_info_index,
};
const std::u16string& type_error_text(TypeError error, TextLanguage language);
const std::u16string& type_error_heading(TextLanguage language);
void report_type_error(CommandContext& context, TypeError error);

// An integer (i4) command is its own id; a string is looked up in the command
// table; anything else, or an unknown name, gives -1.
int lookup_command_id(const ScriptValue& command);

using CommandFunction = ScriptValue (*)(CommandContext& context, const ScriptArgs& args);

// Runs a command; an id outside the table, 21, or a command whose code is not
// registered gives an empty result and does nothing.
ScriptValue run_command(CommandContext& context, const ScriptValue& command, const ScriptArgs& args);

// The code of a command; the subsystems outside the application core register theirs.
void set_command_function(int id, CommandFunction function);
CommandFunction command_function(int id);

// Commands whose code lives outside the application core. Until a subsystem
// registers its code they answer with an empty result.
const std::vector<int>& subsystem_command_ids();

// Discards what the page traces (the host's trace of page messages is off).
void debug_trace(const std::u16string& text);

}  // namespace Selvarine::Assistant
