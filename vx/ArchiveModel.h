// The archive model: entries as bags of typed properties, the archive-level properties, and
// the operations every archive format offers.
#pragma once

#include <cstdint>

#include "foundation/Containers.h"
#include "foundation/vxString.h"

class vxArchiveSystemInterface;

// Entry property ids.
enum EntryPropertyId : int {
    kPropName = 0,
    // entrySize casts whatever is stored under this id to vxQWORDProperty without a check, so
    // store no other type here.
    kPropSize = 1,
    kPropCreationTime = 3,
    // The time ids hold vxDateTimeProperty objects when read through entryTime, which casts
    // without a check.
    kPropWriteTime = 4,
    kPropAccessTime = 5,
    // Must hold a vxFileAttributeProperty, because entryAttributes casts to it unchecked.
    kPropAttributes = 6,
    kPropStoredPath = 8,
    kPropOutputPath = 13,
};

// Archive-level property ids.
enum ArchivePropertyId : int {
    kArchEntryCount = 2,
    kArchVolumeCount = 3,
    kArchEntryVolume = 4096,
    kArchEntryOffset = 4097,
    kArchFragmentCount = 8192,
    kArchFragmentVolume = 8193,
    kArchFragmentOffset = 8194,
    kArchBlockCount = 8195,
    kArchBlockVolume = 8196,
    kArchBlockOffset = 8197,
    kArchComment = 8207,
};

constexpr uint32_t kAttrReadOnly = 0x01;
// Same bit values as the 'r' and 'd' letters in vxFileAttributeProperty::displayText.
constexpr uint32_t kAttrDirectory = 0x10;

// A reference-counted value that can show itself and be ordered. Whoever holds a reference
// releases it through RefCounted::release.
class vxProperty : public RefCounted {
public:
    virtual vxString displayText() const = 0;
    virtual int valueKind() const { return 0; }
    // By default the order is that of the displayed text; types whose text would sort badly, such
    // as "10" before "9", override this.
    virtual vxString sortKey() const { return displayText(); }
};

class vxStringProperty : public vxProperty {
public:
    explicit vxStringProperty(const vxString& text, int kind = 0) : text(text), kind(kind) {}
    vxString displayText() const override { return text; }
    // The kind comes from the creator, unlike in the numeric types, where it is fixed by the
    // class.
    int valueKind() const override { return kind; }
    vxString text;
    int kind = 0;
};

// A signed 32-bit number whose format picks the display: 1 plain decimal, 2 grouped decimal,
// anything else hexadecimal with "0x". The sort key ignores the format.
class vxIntProperty : public vxProperty {
public:
    vxIntProperty(int value, int format) : value(value), format(format) {}
    vxString displayText() const override;
    int valueKind() const override { return 2; }
    vxString sortKey() const override;
    int value = 0;
    int format = 0;
};

class vxQWORDProperty : public vxProperty {
public:
    explicit vxQWORDProperty(uint64_t value) : value(value) {}
    vxString displayText() const override;
    int valueKind() const override { return 2; }
    vxString sortKey() const override;
    uint64_t value = 0;
};

// A date and a time in packed 16-bit form, unpacked by decodeDateTime when a sort key is needed.
class vxDateTimeProperty : public vxProperty {
public:
    vxDateTimeProperty(uint16_t date, uint16_t time) : date(date), time(time) {}
    // Empty on purpose of the interface: entryText on a time yields an empty text, and callers
    // that want to show it take the raw fields from entryTime.
    vxString displayText() const override { return vxString(); }
    int valueKind() const override { return 2; }
    vxString sortKey() const override;
    uint16_t date = 0;
    uint16_t time = 0;
};

// A set of attribute bits; bits without a letter in displayText are kept here but not shown.
class vxFileAttributeProperty : public vxProperty {
public:
    explicit vxFileAttributeProperty(uint32_t attributes) : attributes(attributes) {}
    vxString displayText() const override;
    int valueKind() const override { return 1; }
    uint32_t attributes = 0;
};

// Puts a label on another property. Text and kind are forwarded to the wrapped value, and a null
// value gives an empty text and kind 0.
class vxArchiveProperty : public vxProperty {
public:
    vxArchiveProperty(vxProperty* value, int messageId);  // takes over `value`
    explicit vxArchiveProperty(vxProperty* value);        // unnamed
    ~vxArchiveProperty() override;
    vxString displayText() const override { return value ? value->displayText() : vxString(); }
    int valueKind() const override { return value ? value->valueKind() : 0; }
    vxString name;
    // 1 when built without a message id, in which case name stays empty.
    int unnamed = 0;
    // One owned reference, given up in the destructor.
    vxProperty* value = nullptr;
};

// Grouped decimal digits: 1000 gives "1,000"; 0 and negative values (as signed) give "0".
vxString groupedDigits(uint64_t value);

using vxPropertyBag = vxSkipList<vxProperty>;

class vxIntArchivePropertyBag : public vxSkipList<vxArchiveProperty> {};

// A table of entries, each a bag of properties keyed by id. Entries are addressed by index from 0
// to entryCount - 1; reads outside that range act like an absent property.
class vxFileDirectory : public RefCounted {
public:
    vxFileDirectory();
    ~vxFileDirectory() override;
    virtual void hook() {}

    // Replaces the entry table with `count` empty bags.
    void createEntries(int count);
    // A new reference, or null; the caller releases it.
    vxProperty* entryProperty(int entry, int id) const;
    // Takes over `property`.
    void setEntryProperty(int entry, int id, vxProperty* property);

    // Convenience readers over the typed properties (absent values give the defaults).
    vxString entryText(int entry, int id) const;
    uint64_t entrySize(int entry) const;
    uint32_t entryAttributes(int entry) const;
    // False when the entry has no such property.
    bool entryTime(int entry, int id, uint16_t& date, uint16_t& time) const;

    // Number of valid pointers in entries; both change only together, in createEntries.
    int entryCount = 0;
    // Owned: created empty by the constructor and released by the destructor.
    vxPropertyBag* columnNames = nullptr;
    // Owned array of owned bags, null while there are no entries.
    vxPropertyBag** entries = nullptr;
};

class vxArchiveHandler;

// An entry table joined with archive-level properties and the operations a format overrides. The
// defaults make a plain archive listable but not extractable: extract and query return false.
class vxArchive : public vxFileDirectory {
public:
    vxArchive(vxArchiveHandler* handler, const vxString& path);
    ~vxArchive() override;

    virtual bool extract(int count, const int* indices, const vxString& destination, int flags,
                         vxArchiveSystemInterface* system, volatile int* cancelFlag);
    // Sum of the listed entries' sizes unless a format overrides it.
    virtual uint64_t bytesToProcess(int count, const int* indices);
    virtual bool query(int, int) { return false; }

    // A new reference to an archive-level property, or null.
    vxArchiveProperty* archiveProperty(int id) const { return properties->get(id); }
    // Hands the reference to the bag, as setEntryProperty does for entries.
    void setArchiveProperty(int id, vxArchiveProperty* property) { properties->set(id, property); }

    // Borrowed: the archive never releases or deletes it, so it must stay alive as long as it is
    // used.
    vxArchiveHandler* handler = nullptr;
    // Owned, and separate from the entry bags, so the two id ranges may overlap.
    vxIntArchivePropertyBag* properties = nullptr;
    vxString path;
};

// One archive format: describes itself, tests whether a path is of its kind, and produces
// vxArchive objects that keep a pointer to their handler.
class vxArchiveHandler {
public:
    virtual ~vxArchiveHandler() = default;
    virtual vxString description() const = 0;
    virtual vxString extension() const = 0;
    virtual vxString fileFilter() const = 0;
    virtual vxString defaultExtension() const = 0;
    virtual bool identify(const vxString& path) = 0;
    virtual int capabilities() const = 0;
    virtual vxArchive* open(const vxString& path, vxArchiveSystemInterface* system) = 0;
    // Null unless the format overrides it to support making new archives.
    virtual vxArchive* create(const vxString&, vxArchiveSystemInterface*) { return nullptr; }
};
