/*
 * Turns typed entry and archive values into display texts and sort keys, and manages the table of
 * property bags that holds them. A directory hands out counted references: its readers fetch a
 * property, copy the plain value out and release the reference before returning. createEntries
 * builds the table and also tears it down, so it must run before entry properties are set, and
 * running it again discards what was stored.
 */
#include "vx/ArchiveModel.h"

#include <cstdlib>

#include "foundation/Allocate.h"
#include "foundation/Messages.h"
#include "io/DateTime.h"

vxString groupedDigits(uint64_t value) {
    // A value with the top bit set counts as negative and leaves here too, so what follows handles
    // at most 19 digits: a leading group and six more, which fit the array.
    if (static_cast<int64_t>(value) <= 0) return vxString("0");
    // Groups of three digits from the right; the leading group without padding.
    uint64_t groups[8];
    int n = 0;
    // For 1234567 the loop stores 567 and then 234 and leaves 1; the output starts with "1" and
    // walks the array backwards, giving "1,234,567".
    while (value >= 1000) {
        groups[n++] = value % 1000;
        value /= 1000;
    }
    vxString out;
    out.format(u"%d", static_cast<int>(value));
    for (int i = n - 1; i >= 0; i--) {
        vxString g;
        g.format(u",%03d", static_cast<int>(groups[i]));
        out.append(g);
    }
    return out;
}

vxString vxIntProperty::displayText() const {
    vxString out;
    // In the grouped form a negative value is sign-extended to 64 bits first, so groupedDigits
    // sees it as negative and returns "0".
    if (format == 1)
        out.format(u"%d", value);
    else if (format == 2)
        out = groupedDigits(static_cast<uint64_t>(static_cast<int64_t>(value)));
    else
        out.format(u"0x%x", static_cast<unsigned>(value));
    return out;
}

vxString vxIntProperty::sortKey() const {
    vxString out;
    // Fixed width makes text order follow numeric order: 9 and 10 become "00000009" and
    // "0000000a". Negative values are taken as unsigned and sort after the positive ones.
    out.format(u"%08x", static_cast<unsigned>(value));
    return out;
}

vxString vxQWORDProperty::displayText() const { return groupedDigits(value); }

vxString vxQWORDProperty::sortKey() const {
    vxString out;
    // The halves are printed separately, high one first, so 4294967301 gives "0000000100000005".
    out.format(u"%08x%08x", static_cast<unsigned>(value >> 32), static_cast<unsigned>(value));
    return out;
}

vxString vxDateTimeProperty::sortKey() const {
    CalendarTime t = decodeDateTime(date, time);
    vxString out;
    // The widest unit comes first and each field is zero-padded, so comparing the texts compares
    // the moments.
    out.format(u"%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return out;
}

vxString vxFileAttributeProperty::displayText() const {
    static const struct {
        uint32_t bit;
        char16_t letter;
    } kLetters[] = {{0x10, u'd'}, {0x02, u'h'}, {0x04, u's'}, {0x01, u'r'}, {0x20, u'a'}};
    // Five letters and a terminating zero. The order is that of kLetters, with a dot for a clear
    // bit: 0x21 gives "...ra".
    char16_t text[6] = {};
    for (int i = 0; i < 5; i++) text[i] = (attributes & kLetters[i].bit) ? kLetters[i].letter : u'.';
    return vxString(text);
}

vxArchiveProperty::vxArchiveProperty(vxProperty* value, int messageId)
    : name(message(messageId)), unnamed(0), value(value) {}

vxArchiveProperty::vxArchiveProperty(vxProperty* value) : unnamed(1), value(value) {}

vxArchiveProperty::~vxArchiveProperty() { RefCounted::release(value); }

// ---- vxFileDirectory ---------------------------------------------------------------------

vxFileDirectory::vxFileDirectory() : columnNames(new vxPropertyBag) {}

vxFileDirectory::~vxFileDirectory() {
    // Releases the bags and frees the table without building a new one.
    createEntries(0);
    RefCounted::release(columnNames);
}

void vxFileDirectory::createEntries(int count) {
    for (int i = 0; i < entryCount; i++) RefCounted::release(entries[i]);
    std::free(entries);
    entries = nullptr;
    entryCount = 0;
    if (count <= 0) return;
    entries = static_cast<vxPropertyBag**>(allocate(sizeof(vxPropertyBag*) * static_cast<size_t>(count), true));
    // An entry holds a handful of properties: its bag grows 8 slots at a time, not 32, which
    // for archives of many entries saves close to 200 bytes per entry.
    for (int i = 0; i < count; i++) {
        entries[i] = new vxPropertyBag;
        entries[i]->map.pairs.growStep = 8;
    }
    // Set last: until each bag exists the table counts as empty, and the range checks turn every
    // index away.
    entryCount = count;
}

vxProperty* vxFileDirectory::entryProperty(int entry, int id) const {
    if (entry < 0 || entry >= entryCount) return nullptr;
    return entries[entry]->get(id);
}

void vxFileDirectory::setEntryProperty(int entry, int id, vxProperty* property) {
    if (entry < 0 || entry >= entryCount) {
        // The reference is consumed even when the index is out of range, so the caller must not
        // use or release the property after this call in either case.
        RefCounted::release(property);
        return;
    }
    entries[entry]->set(id, property);
}

vxString vxFileDirectory::entryText(int entry, int id) const {
    vxProperty* p = entryProperty(entry, id);
    if (!p) return vxString();
    vxString text = p->displayText();
    RefCounted::release(p);
    return text;
}

uint64_t vxFileDirectory::entrySize(int entry) const {
    auto* p = static_cast<vxQWORDProperty*>(entryProperty(entry, kPropSize));
    uint64_t v = p ? p->value : 0;
    RefCounted::release(p);
    return v;
}

uint32_t vxFileDirectory::entryAttributes(int entry) const {
    auto* p = static_cast<vxFileAttributeProperty*>(entryProperty(entry, kPropAttributes));
    uint32_t v = p ? p->attributes : 0;
    RefCounted::release(p);
    return v;
}

bool vxFileDirectory::entryTime(int entry, int id, uint16_t& date, uint16_t& time) const {
    auto* p = static_cast<vxDateTimeProperty*>(entryProperty(entry, id));
    if (!p) return false;
    // The outputs are written only when the property exists; otherwise they keep the caller's
    // values.
    date = p->date;
    time = p->time;
    RefCounted::release(p);
    return true;
}

// ---- vxArchive ---------------------------------------------------------------------------

vxArchive::vxArchive(vxArchiveHandler* handler, const vxString& path)
    : handler(handler), properties(new vxIntArchivePropertyBag), path(path) {}

vxArchive::~vxArchive() { RefCounted::release(properties); }

bool vxArchive::extract(int, const int*, const vxString&, int, vxArchiveSystemInterface*, volatile int*) {
    return false;
}

uint64_t vxArchive::bytesToProcess(int count, const int* indices) {
    uint64_t total = 0;
    // An index listed twice is counted twice, and one that is out of range or has no size adds 0.
    for (int i = 0; i < count; i++) total += entrySize(indices[i]);
    return total;
}
