// Numbered messages: the user-visible texts of the archive and codec code.
#pragma once

#include "foundation/Containers.h"
#include "foundation/vxString.h"

class vxStringTable : public vxSkipList<vxString> {};

// The process-wide table, created on first use.
vxStringTable& messageTable();
// Copies the program's texts into the table (the start-up does this once).
void loadMessages();
// The text of a message number; the empty text when the number has none.
const vxString& message(int number);

// The numbers the program uses by name.
enum MessageId : int {
    kMsgEncoderState = 16,
    kMsgDataStream = 17,
    kMsgOverwrite = 644,
    kMsgPasswordInvalid = 864,
    kMsgCannotFindVolume = 865,
    kMsgUnsupportedVersion = 866,
    kMsgSkipping = 880,
    kMsgExtracting = 881,
    kMsgCreating = 882,
    kMsgProcessing = 883,
    kMsgChecking = 884,
    kMsgBadVolume = 1056,
    kMsgNoCipherKey = 1057,
    kMsgNoDictionary = 1068,
    kMsgExtracted = 1073,
    kMsgChecked = 1077,
    kMsgErrorExtracting = 1078,
    kMsg1079 = 1079,
    kMsg1080 = 1080,
    kMsgCrcFailed = 1083,
    kMsg1086 = 1086,
    kMsgSkipFile = 1088,
    kMsgCannotHandleBlock = 1089,
    kMsgCheckedCount = 1092,
    kMsgExtractedCount = 1093,
    kMsgKeyFileLength = 1136,
};
