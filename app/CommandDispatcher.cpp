#include "app/CommandDispatcher.h"

#include "app/AssistantApp.h"
#include "app/RepairLock.h"
#include "app/Subsystems.h"
#include "base/ScopedCount.h"
#include "base/Text.h"
#include "base/win/Handles.h"
#include "base/win/Logging.h"
#include "base/win/VariantConvert.h"
#include "base/win/WinApplication.h"
#include "commands/CommandTable.h"
#include "config/ConfigDataCommands.h"
#include "config/ConfigDocument.h"
#include "engine/ResultText.h"

#include <oleauto.h>
#include <shellapi.h>

#include <atomic>
#include <list>
#include <mutex>
#include <string>

namespace Selvarine::Assistant {
namespace {

const wchar_t settings_section[] = L"Settings";

// A repair's answer when the repair lock cannot be had: the command's usual
// answer with the lock's state beside it ({ ..., "lock" : "busy"}), or the
// state alone where that would not fit the answer's room.
ScriptValue repair_refused_answer(const ScriptValue& argument, RepairLockState state) {
    const std::u16string lock = u"\"lock\" : \"" + utf8_to_utf16(repair_lock_state_name(state)) + u"\"";
    std::u16string answer;
    if (argument.is(ScriptType::string))
        answer = type_result_text(argument.text(), false);
    else if (argument.is(ScriptType::i4))
        answer = index_result_text(argument.i4(), -1);
    if (answer.empty() || answer.size() + lock.size() + 2 >= result_text_room)
        return ScriptValue::from_string(u"{ " + lock + u"}");
    return ScriptValue::from_string(answer.substr(0, answer.size() - 1) + u", " + lock + u"}");
}

// An argument the caller left out (null) becomes a default ScriptValue.
ScriptValue argument(const VARIANT* variant) { return variant ? script_value_from_variant(*variant) : ScriptValue(); }

// Repairs (installations among them) running at the moment.
std::atomic<int> g_repairs_running{0};

// A list, because its iterators stay valid while other entries come and go: commands that overlap
// can end in any order, and equal names stay separate entries.
struct RunningCommands {
    std::mutex lock;
    std::list<std::string> names;
};
RunningCommands& running_commands() {
    static RunningCommands running;
    return running;
}

// Names a command in the list while it runs.
class RunningCommand {
public:
    explicit RunningCommand(const ScriptValue& name) {
        try {
            // The text is made before the lock is taken. A command given by number is listed as
            // its digits, and one of any other type as "?".
            const std::string text = name.is(ScriptType::string) ? utf16_to_utf8(name.text())
                                     : name.is(ScriptType::i4)   ? std::to_string(name.i4())
                                                                 : std::string("?");
            std::lock_guard<std::mutex> hold(running_commands().lock);
            m_entry = running_commands().names.insert(running_commands().names.end(), text);
            // Set last, so the destructor erases only an entry that was really inserted.
            m_listed = true;
        } catch (...) {
            // Unnamed in the list; the command runs all the same.
        }
    }
    ~RunningCommand() {
        if (!m_listed) return;
        std::lock_guard<std::mutex> hold(running_commands().lock);
        running_commands().names.erase(m_entry);
    }
    RunningCommand(const RunningCommand&) = delete;
    RunningCommand& operator=(const RunningCommand&) = delete;

private:
    std::list<std::string>::iterator m_entry;
    bool m_listed = false;
};

}  // namespace

// Builds the text under the lock, as a snapshot: entries "a" and "b" give "a, b", and no running
// command gives an empty string.
std::string running_commands_text() {
    std::lock_guard<std::mutex> hold(running_commands().lock);
    std::string text;
    for (const std::string& name : running_commands().names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// Handlers run inside this wait, so another command may be dispatched on the same thread before it
// returns. Zero or a negative time returns without touching the queue.
void pump_messages_for(int milliseconds) {
    if (milliseconds <= 0) return;
    const DWORD start = GetTickCount();
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam));
                return;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
        // gives 32 ms.
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= static_cast<DWORD>(milliseconds)) return;
        // Sleeps until input arrives or the rest of the time is over: with 200 ms asked and 150
        // gone, at most 50. The check above keeps this difference from going below zero.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(milliseconds) - elapsed, QS_ALLINPUT);
    }
}

void WinCommandContext::delay(int milliseconds) { pump_messages_for(milliseconds); }

std::vector<std::u16string> WinCommandContext::command_line_arguments() {
    int count = 0;
    UniqueLocalArray<LPWSTR> list(CommandLineToArgvW(GetCommandLineW(), &count));
    std::vector<std::u16string> arguments;
    if (!list) return arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(std::u16string(as_u16(list.get()[i])));
    return arguments;
}

void WinCommandContext::minimise_window() {
    if (m_dialog && m_dialog->GetHwnd()) ShowWindow(m_dialog->GetHwnd(), SW_MINIMIZE);
}

// One store serves every context, so the reference stays valid after the context of a call is
// gone.
SettingsStore& WinCommandContext::settings() {
    static RegistrySettingsStore store;
    return store;
}

void WinCommandContext::write_log(const std::string& text) { write_log_line(text); }

std::u16string WinCommandContext::config_value(const std::u16string& name) {
    return utf8_to_utf16(get_config_data(utf16_to_utf8(name)));
}

bool RegistrySettingsStore::write_dword(const std::u16string& key, std::uint32_t value) {
    WinApplication* application = current_application();
    return application &&
           application->write_profile_int(settings_section, as_wide(key.c_str()), static_cast<int>(value));
}

bool RegistrySettingsStore::write_string(const std::u16string& key, const std::u16string& value) {
    WinApplication* application = current_application();
    return application &&
           application->write_profile_string(settings_section, as_wide(key.c_str()), as_wide(value.c_str()));
}

std::optional<std::uint32_t> RegistrySettingsStore::read_dword(const std::u16string& key) {
    WinApplication* application = current_application();
    if (!application) return std::nullopt;
    return application->read_profile_dword(settings_section, as_wide(key.c_str()));
}

std::optional<std::u16string> RegistrySettingsStore::read_string(const std::u16string& key) {
    WinApplication* application = current_application();
    if (!application) return std::nullopt;
    auto text = application->read_profile_string(settings_section, as_wide(key.c_str()));
    if (!text) return std::nullopt;
    return std::u16string(as_u16(*text));
}

bool repair_running() { return g_repairs_running.load() > 0; }

// A null command gives -1 without a lookup.
int lookup_command_id(const VARIANT* command) { return command ? lookup_command_id(argument(command)) : -1; }

void dispatch_command(VARIANT* result, UI::IBSDialog* dialog, const VARIANT* command, const VARIANT* argument1,
                      const VARIANT* argument2, const VARIANT* argument3, const VARIANT* argument4) {
    if (result) script_value_to_variant(ScriptValue(), result);
    // The subsystems' commands join the table on first use.
    register_subsystems();
    // With the setting "TraceCommands" on, every command's name goes to the
    // log (names only: arguments may carry the customer's data).
    static const bool trace_commands = [] {
        WinApplication* application = current_application();
        return application && application->get_profile_int(settings_section, L"TraceCommands", 0) != 0;
    }();
    const ScriptValue name = argument(command);
    const RunningCommand listed(name);
    if (trace_commands && name.is(ScriptType::string)) write_log_line("command " + utf16_to_utf8(name.text()));
    WinCommandContext context(dialog);
    // A repair runs only with the repair lock. One that cannot have it (the
    // console tool repairs, another program blocks the lock) is not run and
    // says why in its answer, at once: the page shows it, nobody waits unseen.
    RepairLock repair;
    const int id = lookup_command_id(name);
    const bool repairs = id == cmd_do_fix || id == cmd_do_install || id == cmd_do_uninstall;
    const ScopedCount counted(g_repairs_running, repairs);
    if (repairs) {
        const RepairLockState lock = repair.acquire(0);
        if (lock != RepairLockState::held) {
            write_log_line(std::string("repair: the repair lock is ") + repair_lock_state_name(lock) + " (error " +
                           std::to_string(repair.error()) + "); the command is not run");
            if (result) script_value_to_variant(repair_refused_answer(argument(argument1), lock), result);
            return;
        }
    }
    const ScriptValue answer =
        run_command(context, argument(command),
                    {argument(argument1), argument(argument2), argument(argument3), argument(argument4)});
    if (result) script_value_to_variant(answer, result);
}

}  // namespace Selvarine::Assistant
