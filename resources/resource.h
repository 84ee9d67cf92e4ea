// Named ids of the program's resources, shared by the .rc files and the code.
// The numbers are part of the contract with the tray program (it is started
// with 103, 102 and 199 and reads those resources from this executable).
#pragma once

#define IDS_APP_TITLE 102
#define IDS_TRAY_START_TEXT 103
#define IDI_APP_ICON 199
#define IDR_PAGE_HTML 200
#define IDS_CLIENT_MISSING 257
#define IDS_CLIENT_PROMPT_HEADING 258
#define IDS_CLIENT_INSTALL_NOW 259
#define IDS_CLIENT_INSTALL_LATER 260
