// Dialog and control identifiers of the self-extractor's resources.
#pragma once

// Numbers the dialogs and their controls, and must agree with the resource script; each dialog
// starts a new hundred and its own controls follow it.
#define IDD_MAIN 101
#define IDC_DESTINATION 102
#define IDC_GO 103
#define IDC_ABOUT 104
#define IDC_OVERWRITE 105
#define IDC_FULLPATHS 106
// Shared: the password and volume procedures handle this number too, each for its own dialog.
#define IDC_BROWSE 107
#define IDC_EXTRACT_TO 112
#define IDC_TOTAL_LABEL 120

#define IDD_PROGRESS 201
#define IDC_CURRENT_NAME 202
#define IDC_ITEM_BAR 203
#define IDC_TOTAL_BAR 204
#define IDC_PAUSE 205
#define IDC_CANCEL_RUN 206
#define IDC_CAPTION 207

#define IDD_COMMENT 301
#define IDC_COMMENT_TEXT 302

#define IDD_PASSWORD 401
#define IDC_PASSWORD 402

#define IDD_OVERWRITE 501
#define IDC_ANSWER_YES 502
#define IDC_ANSWER_NO 503
#define IDC_ANSWER_ALL 504
#define IDC_ANSWER_NONE 505
#define IDC_QUESTION 506

#define IDD_VOLUME 701
#define IDC_VOLUME_NAME 702

#define IDI_APP 1
