/*
 * Picks the text for a message number and prints it to the extraction log. The program's message
 * table wins whenever it has a text for the number, so a translated or changed table takes effect
 * without touching the switch. An empty text means silence all the way through.
 */
#include "vx/ArchiveLog.h"

#include <cstdarg>

#include "foundation/Messages.h"
#include "vx/HostInterface.h"

vxString archiveMessage(int id) {
    const vxString& text = message(id);
    if (!text.empty()) return text;
    switch (id) {
        case kMsgUnsupportedVersion:
            return vxString(u"Unsupported archive version %d.%d");
        case kMsgFileAccess:
            return vxString(u"Error accessing '%s' - %s\n");
        case kMsgElapsed:
            return vxString(u"Elapsed time %d:%02d:%02d.%02d\n");
        case kMsgCancelled:
            return vxString(u"Cancelled.\n");
        case kMsgUnsafePath:
            return vxString(u"Not extracted '%s' - %s\n");
        case kMsgIncomplete:
            return vxString(u"Error extracting '%s' - the data is incomplete\n");
        default:
            return vxString();
    }
}

void logArchiveMessage(TextLogWriter* log, int id, ...) {
    if (!log) return;
    const vxString text = archiveMessage(id);
    if (text.empty()) return;
    // The chosen text's conversions decide how the arguments are read, so number and types must
    // fit it: kMsgElapsed, for example, takes four integers.
    va_list args;
    va_start(args, id);
    const std::u16string formatted = formatWide(text.data(), args);
    va_end(args);
    log->writeText(formatted.c_str());
}
