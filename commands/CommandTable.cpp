#include "commands/CommandTable.h"

#include <iterator>

namespace Selvarine::Assistant {
namespace {

constexpr CommandEntry entries[] = {
    {u"get_config", cmd_get_config},
    {u"save_settings", cmd_save_settings},
    {u"load_settings", cmd_load_settings},
    {u"messagebox", cmd_messagebox},
    {u"open_ie", cmd_open_ie},
    {u"get_data", cmd_get_data},
    {u"is_key_connect", cmd_is_key_connect},
    {u"do_check", cmd_do_check},
    {u"do_fix", cmd_do_fix},
    {u"do_install", cmd_do_install},
    {u"do_uninstall", cmd_do_uninstall},
    {u"get_version", cmd_get_version},
    {u"debug_print", cmd_debug_print},
    {u"delay_ms", cmd_delay_ms},
    {u"call_js", cmd_call_js},
    {u"do_extra_startup", cmd_do_extra_startup},
    {u"check_update", cmd_check_update},
    {u"update_key_info", cmd_update_key_info},
    {u"restart_app", cmd_restart_app},
    {u"http_post", cmd_http_post},
    {u"set_Log", cmd_set_Log},
    {u"get_lang", cmd_get_lang},
    {u"Get_SM_info", cmd_Get_SM_info},
    {u"mini_size", cmd_mini_size},
    {u"quit", cmd_quit},
    {u"http_request", cmd_http_request},
    {u"IsExistProcess", cmd_IsExistProcess},
    {u"open_client", cmd_open_client},
    {u"cancel_install", cmd_cancel_install},
};

}  // namespace

const CommandEntry* command_table_entries(std::size_t* count) {
    if (count) *count = std::size(entries);
    return entries;
}

int lookup_command_name(std::u16string_view name) {
    for (const auto& entry : entries) {
        // Compares whole names: "Quit" does not match "quit" and ends in -1, which
        // is_assigned_command_id rejects.
        if (entry.name == name) return entry.id;
    }
    return -1;
}

// 21 lies inside the range, so it needs its own test: 20 and 22 pass; 0, 21 and 30 fail.
bool is_assigned_command_id(int id) { return id >= first_command_id && id <= last_command_id && id != 21; }

}  // namespace Selvarine::Assistant
