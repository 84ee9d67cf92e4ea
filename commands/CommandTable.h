// The command vocabulary of the page: names (exact, case-sensitive) and ids.
#pragma once

#include <string_view>

namespace Selvarine::Assistant {

enum CommandId : int {
    cmd_get_config = 1,
    cmd_save_settings = 2,
    cmd_load_settings = 3,
    cmd_messagebox = 4,
    cmd_open_ie = 5,
    cmd_get_data = 6,
    cmd_is_key_connect = 7,
    cmd_do_check = 8,
    cmd_do_fix = 9,
    cmd_do_install = 10,
    cmd_do_uninstall = 11,
    cmd_get_version = 12,
    cmd_debug_print = 13,
    cmd_delay_ms = 14,
    cmd_call_js = 15,
    cmd_do_extra_startup = 16,
    cmd_check_update = 17,
    cmd_update_key_info = 18,
    cmd_restart_app = 19,
    cmd_http_post = 20,
    // 21 is not assigned
    cmd_set_Log = 22,
    cmd_get_lang = 23,
    cmd_Get_SM_info = 24,
    cmd_mini_size = 25,
    cmd_quit = 26,
    cmd_http_request = 27,
    cmd_IsExistProcess = 28,
    cmd_open_client = 29,
    // Not in the page's original vocabulary: ends a running item installation.
    cmd_cancel_install = 30,
};

constexpr int first_command_id = 1;
constexpr int last_command_id = 30;

struct CommandEntry {
    std::u16string_view name;
    int id;
};

// Every named command, in id order.
const CommandEntry* command_table_entries(std::size_t* count);

// The id of a command name, or -1 when the table has no such name.
int lookup_command_name(std::u16string_view name);

// True for an id that names a command (1 to 30 without 21).
bool is_assigned_command_id(int id);

}  // namespace Selvarine::Assistant
