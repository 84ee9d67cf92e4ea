// The host's own dialogs: task dialogs where the system has them, else message
// boxes. Texts are given as text or as a string-resource id (non-zero and below
// 0x10000, as MAKEINTRESOURCEW makes it); resource strings are read in the
// language of the user-interface language rule.
#pragma once

#include "base/HostBox.h"

#include <windows.h>
#include <commctrl.h>

#include <string>

namespace Selvarine::Assistant {

bool is_string_resource_id(const wchar_t* text);

// A string of the program's string table in the language the rule picks;
// empty when that language has none.
std::wstring load_host_string(UINT id);

// Returns the button chosen: from the task dialog, or from the message box
// when no task dialog can be shown (0 when neither could be).
int message_box(const wchar_t* text, const wchar_t* heading, const wchar_t* title, BoxKind kind, HWND owner);
// The same with the program's name (string IDS_APP_TITLE) as the title.
int message_box(const HostText& text, const HostText& heading, BoxKind kind, HWND owner);

// Two command links, 6 (IDYES) and 7 (IDNO); every text is a string-resource id.
int ask_yes_no(const wchar_t* text, const wchar_t* heading, const wchar_t* title, const wchar_t* first_button,
               const wchar_t* second_button, HWND owner);
int ask_yes_no(const HostText& text, const HostText& heading, const HostText& first_button,
               const HostText& second_button, HWND owner);

// Where the system has task dialogs but a caller must see the message-box
// form (tests of that path); off by default.
void use_message_boxes_only(bool only);

// The task-dialog function the boxes use, looked up in the system; a test
// puts one behind it that cannot show its dialog (Wine shows every task
// dialog). Null: the system's again. Returns the one it replaces (null for the system's).
using TaskDialogFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
TaskDialogFunction set_task_dialog_function(TaskDialogFunction function);

}  // namespace Selvarine::Assistant
