#include "foundation/Messages.h"

#include <atomic>

namespace {

struct MessageText {
    int number;
    const char16_t* text;
};

// The program's string resources, in the order the start-up loads them. Numbers the code
// uses without a text here (866, 884, 1079, 1080, 1086, 1088) read as the empty text.
constexpr MessageText kMessages[] = {
    {16, u"Unexpected encoder state, unable to complete encoding"},
    {17, u"Error in data stream, unable to complete decoding"},
    {1056, u"Unable to parse volume, possibly corrupted."},
    {1057, u"Found encrypted block, but have no cipher key to decrypt with."},
    {864, u"Password not valid."},
    {865, u"Cannot find volume."},
    {1136, u"The cipher key file is not the correct length"},
    {1068, u"Cannot find the dictionary file for the text encoding language."},
    {644, u"Overwrite the file '%s'?"},
    {880, u"Skipping ..."},
    {881, u"Extracting ..."},
    {882, u"Creating ..."},
    {883, u"Processing ..."},
    {1073, u"Extracted '%s'\n"},
    {1077, u"Checked '%s'\n"},
    {1078, u"Error extracting '%s' - %s\n"},
    {1083, u"CRC failed extracting '%s'\n"},
    {1089, u"Cannot handle block, skipping.\n"},
    {1092, u"Checked %d/%d files.\n"},
    {1093, u"Extracted %d/%d files.\n"},
};

// A resource string is read into a 255-unit buffer: at most 254 units survive.
constexpr int kResourceLimit = 254;

std::atomic<vxStringTable*> table{nullptr};

void fill(vxStringTable& t) {
    for (const auto& m : kMessages) {
        vxString text(m.text);
        if (text.length() > kResourceLimit) text = text.substring(0, kResourceLimit - 1);
        t.set(m.number, new vxString(text));
    }
}

}  // namespace

vxStringTable& messageTable() {
    vxStringTable* t = table.load();
    if (t) return *t;
    // The texts are compiled in, so a new table starts filled: code that runs before the
    // start-up's loadMessages (tools, tests) still reports real texts.
    auto* fresh = new vxStringTable();
    fill(*fresh);
    vxStringTable* expected = nullptr;
    if (table.compare_exchange_strong(expected, fresh)) return *fresh;
    delete fresh;
    return *expected;
}

void loadMessages() { fill(messageTable()); }

const vxString& message(int number) {
    static const vxString* empty = new vxString();
    vxString* s = messageTable().get(number);
    if (!s) return *empty;
    RefCounted::release(s);  // the table keeps its own reference
    return *s;
}
