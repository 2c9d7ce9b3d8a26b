// The extraction log's texts: numbered messages, with the texts this implementation supplies
// for the numbers the program's table leaves empty and for the lines it adds. This is the one
// place where those texts are chosen.
#pragma once

#include "foundation/vxString.h"

struct TextLogWriter;

enum ArchiveMessageId : int {
    kMsgFileAccess = 1079,     // "Error accessing '%s' - %s\n"
    kMsgElapsed = 1080,        // elapsed time of the run
    kMsgCancelled = 1086,      // the run was cancelled
    kMsgUnsafePath = 5001,     // an entry whose output path is refused (path, reason)
    kMsgIncomplete = 5002,     // an entry whose data was not produced in full
};

// The text of message `id`: the program's table first, then the texts of this layer.
vxString archiveMessage(int id);
// Formats message `id` and writes it to the log (nothing when the log is null or the text empty).
void logArchiveMessage(TextLogWriter* log, int id, ...);
