// Named ids of the program's resources, shared by the .rc files and the code.
// The numbers are part of the contract with the tray program (it is started
// with 103, 102 and 199 and reads those resources from this executable).
#pragma once

#define IDS_APP_TITLE 102
#define IDS_TRAY_START_TEXT 103
#define IDS_UPDATE_OPTIONAL 104
#define IDS_UPDATE_MANDATORY 105
#define IDS_UPDATE_FOUND 106
#define IDS_UPDATE_NOW 107
#define IDS_UPDATE_LATER 108
#define IDS_UPDATE_RUNNING 109
#define IDI_APP_ICON 199
#define IDR_PAGE_HTML 200
#define IDS_UPDATE_LATEST 255
#define IDS_UPDATE_NOT_NEEDED 256
#define IDS_CLIENT_MISSING 257
#define IDS_CLIENT_PROMPT_HEADING 258
#define IDS_CLIENT_INSTALL_NOW 259
#define IDS_CLIENT_INSTALL_LATER 260
#define IDS_START_BLOCKED 261
