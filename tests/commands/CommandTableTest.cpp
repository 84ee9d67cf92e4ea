#include "commands/CommandTable.h"

#include <gtest/gtest.h>

#include <set>

using namespace Selvarine::Assistant;

TEST(CommandTable, NamesMapToTheirIdsExactly) {
    struct Case {
        std::u16string_view name;
        int id;
    };
    const Case cases[] = {
        {u"get_config", 1},
        {u"save_settings", 2},
        {u"load_settings", 3},
        {u"messagebox", 4},
        {u"open_ie", 5},
        {u"get_data", 6},
        {u"is_key_connect", 7},
        {u"do_check", 8},
        {u"do_fix", 9},
        {u"do_install", 10},
        {u"do_uninstall", 11},
        {u"get_version", 12},
        {u"debug_print", 13},
        {u"delay_ms", 14},
        {u"call_js", 15},
        {u"do_extra_startup", 16},
        {u"check_update", 17},
        {u"update_key_info", 18},
        {u"restart_app", 19},
        {u"http_post", 20},
        {u"set_Log", 22},
        {u"get_lang", 23},
        {u"Get_SM_info", 24},
        {u"mini_size", 25},
        {u"quit", 26},
        {u"http_request", 27},
        {u"IsExistProcess", 28},
        {u"open_client", 29},
        {u"cancel_install", 30},
        // Case matters, and nothing else is a command.
        {u"Quit", -1},
        {u"set_log", -1},
        {u"get_sm_info", -1},
        {u"isexistprocess", -1},
        {u"quit ", -1},
        {u"", -1},
        {u"21", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lookup_command_name(c.name), c.id) << std::string(c.name.begin(), c.name.end());
    }
}

TEST(CommandTable, TwentyNineCommandsWithUniqueIdsAndTwentyOneUnassigned) {
    std::size_t count = 0;
    const CommandEntry* entries = command_table_entries(&count);
    std::set<int> ids;
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_TRUE(is_assigned_command_id(entries[i].id));
        ids.insert(entries[i].id);
    }
    EXPECT_EQ(ids.size(), count);
    for (int id = first_command_id; id <= last_command_id; ++id) {
        EXPECT_EQ(ids.count(id) == 1, id != 21) << id;
    }
    EXPECT_FALSE(is_assigned_command_id(0));
    EXPECT_FALSE(is_assigned_command_id(21));
    EXPECT_TRUE(is_assigned_command_id(30));
    EXPECT_FALSE(is_assigned_command_id(31));
}
