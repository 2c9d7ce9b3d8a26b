// Extraction: folders, overwrite decisions, one decompress handler per needed block,
// duplicates by copying, then file times and attributes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/Exceptions.h"
#include "foundation/Messages.h"
#include "io/FileSystem.h"
#include "io/vxFile.h"
#include "vx/ArchiveLog.h"
#include "vx/HostInterface.h"
#include "vx/MultiVolume.h"
#include "vx/VXArchive.h"
#include "vx/handlers/DecompressHandler.h"

namespace {

// Bits of Run::state. A listed entry starts at 1; the overwrite decision turns it into 5 (write
// it) or 7 (leave it alone), and 0 means not listed. Run::extracted looks at the low two bits
// only, so 1 and 5 count as extracted and 7 does not.
constexpr uint8_t kSelected = 1;
constexpr uint8_t kSkipped = 2;
constexpr uint8_t kSettled = 4;
// The most bytes copyDuplicate moves at once, and the size of the buffer it is handed.
constexpr uint32_t kCopyPiece = 65536;

// A null flag means the run cannot be cancelled.
bool isCancelled(volatile int* flag) { return flag && *flag; }

// Output paths use '\' throughout; the platform layer turns it into its own separator, and a
// '/' is a separator on every platform this runs on.
vxString withBackslashes(const vxString& path) {
    std::u16string text = path.str();
    for (char16_t& c : text)
        if (c == u'/') c = u'\\';
    return vxString(text);
}

// The longest name of one folder or file, and of the whole path behind the destination, that
// extraction writes: beyond them file systems refuse the name or shorten it.
constexpr int kMaxNameLength = 255;
constexpr int kMaxRelativePath = 4000;

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Whether one name is a device on Windows (any case, with or without an extension): writing
// to it would reach the device, not a file. Refused on every platform, so that an archive
// extracts the same everywhere.
bool isDeviceName(const char16_t* name, int length) {
    // The part before the first dot (or space), upper-cased.
    std::u16string stem;
    for (int i = 0; i < length && name[i] != u'.' && name[i] != u' '; i++)
        stem.push_back((name[i] >= u'a' && name[i] <= u'z') ? static_cast<char16_t>(name[i] - 32) : name[i]);
    for (const char16_t* device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"})
        if (stem == device) return true;
    // COM1 to COM9 and LPT1 to LPT9 match. COM0 fails the digit range and COM10 has five
    // characters, so both pass.
    return stem.size() == 4 && (stem.compare(0, 3, u"COM") == 0 || stem.compare(0, 3, u"LPT") == 0) &&
           stem[3] >= u'1' && stem[3] <= u'9';
}

// Why the part of an output path behind the destination cannot be written safely, or null
// when it can: it must stay inside the destination (not absolute, rooted, a UNC name or on
// a drive, no ".." component), and every name in it must be one that file systems on every
// platform store as given (no device name, no trailing dot or space, which Windows drops, no
// ':' or other character Windows refuses, not over-long).
const char16_t* pathProblem(const vxString& relative) {
    const int n = relative.length();
    if (n == 0) return u"the name is empty";
    // The first character is tested for either separator, so "\x" and "/x" are both refused.
    if (relative.isAbsolute() || isSeparator(relative[0])) return u"the path leaves the destination folder";
    if (n > kMaxRelativePath) return u"the path is too long";
    const char16_t* text = relative.data();
    const char16_t* problem = nullptr;
    int start = 0;
    // Runs one step past the text, so that the last name, which has no separator behind it, is
    // examined like the others.
    for (int i = 0; i <= n; i++) {
        if (i < n && !isSeparator(text[i])) continue;
        const int length = i - start;
        const char16_t* name = text + start;
        start = i + 1;
        // Doubled or trailing separators yield empty names, which do no harm to the path.
        if (length == 0) continue;
        // Returns at once even if a lesser problem was found before: for "a?\..\b" the reason
        // given is that the path leaves the destination.
        if (length == 2 && name[0] == u'.' && name[1] == u'.') return u"the path leaves the destination folder";
        // The first lesser problem is kept, but the scan goes on because a ".." may still follow.
        if (problem) continue;
        // A lone "." is caught by the trailing-dot test of this chain.
        if (length > kMaxNameLength)
            problem = u"a name in the path is too long";
        else if (name[length - 1] == u'.' || name[length - 1] == u' ')
            problem = u"a name in the path ends in a dot or a space";
        else if (isDeviceName(name, length))
            problem = u"a name in the path is a device name";
        for (int k = 0; k < length && !problem; k++) {
            const char16_t c = name[k];
            if (c < 0x20 || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' || c == u'|')
                problem = u"a name in the path holds a character that file names cannot hold";
        }
    }
    return problem;
}

// One extraction run's state.
struct Run {
    vxVX_Archive& archive;
    // The run's own copy: overwriteAllowed changes it when an answer is meant for all later files.
    int flags;
    vxArchiveSystemInterface* system;
    volatile int* cancel;
    ProgressReporter* reporter = nullptr;
    TextLogWriter* log = nullptr;
    // From 2 on, failed entries also get the closing log line that good ones get.
    int verbosity = 1;
    // Per entry, a combination of kSelected, kSkipped and kSettled.
    std::vector<uint8_t> state;
    // Per block, the states of all its entries joined by OR.
    std::vector<uint8_t> blockNeeded;
    // Per entry, the bytes produced so far by the handler, by copied duplicates or, in a test, by
    // counted ones. An entry is complete when this reaches its size.
    std::vector<uint64_t> bytesDone;
    // Per entry, 1 once it failed. The decompress handler receives this array together with
    // failCount and doneCount, so failures can be set without going through fail().
    std::vector<uint8_t> failed;
    std::vector<const char16_t*> unsafe;  // why an entry's path is refused, or null
    std::vector<vxString> outputPath;
    std::vector<vxString> storedPath;
    std::vector<uint64_t> size;
    std::vector<uint32_t> attributes;
    std::vector<vxString> reason;         // the first failure of each entry, for the host
    std::vector<vxString> pendingReason;  // why an entry may end incomplete
    int doneCount = 0;
    int failCount = 0;
    bool errorSeen = false;
    vxString statusSkipping, statusExtracting, statusProcessing;

    Run(vxVX_Archive& archive, int flags, vxArchiveSystemInterface* system, volatile int* cancel)
        : archive(archive), flags(flags), system(system), cancel(cancel) {}

    bool test() const { return (flags & kExtractTest) != 0; }
    // Holds for a listed entry that has not been refused, whether or not the overwrite decision
    // has been made yet.
    bool extracted(uint32_t e) const { return (state[e] & 3) == kSelected; }
    bool folder(uint32_t e) const { return (attributes[e] & kAttrDirectory) != 0; }

    // Can be called repeatedly for one entry: the first reason stays and failCount rises once.
    void fail(uint32_t e, const char16_t* why = nullptr) {
        if (why && reason[e].empty()) reason[e] = vxString(why);
        if (!failed[e]) {
            failed[e] = 1;
            failCount++;
        }
    }
};

// Answers for one entry and may change run.flags for the rest of the run. Folders and files that
// do not exist yet need no permission.
bool overwriteAllowed(Run& run, uint32_t e) {
    const vxString& out = run.outputPath[e];
    if (run.folder(e) || !fileExists(out)) return true;
    if (run.flags & kExtractAsk) {
        // Without a host there is nobody to ask, and the existing file is kept.
        const int answer = run.system ? run.system->askOverwrite(out) : kAnswerNo;
        if (answer == kAnswerYes) return true;
        if (answer == kAnswerAll) {
            // From here on the run behaves as if overwriting had been requested at the start.
            run.flags = (run.flags & ~kExtractAsk) | kExtractOverwrite;
            return true;
        }
        // An answer other than yes, all or no ends the questions. Later existing files are then
        // decided by kExtractOverwrite alone.
        if (answer != kAnswerNo) run.flags &= ~kExtractAsk;
        return false;
    }
    return (run.flags & kExtractOverwrite) != 0;
}

void decideOverwrite(Run& run, uint32_t e) {
    // Only a state of exactly kSelected passes, so each entry is decided once. An entry with
    // fragments in several blocks would otherwise be asked about again after the first block had
    // created its file.
    if (run.test() || run.state[e] != kSelected) return;
    if (overwriteAllowed(run, e)) {
        // Clears attributes such as read-only, which would stop the old file from being opened for
        // writing.
        if (!run.folder(e) && fileExists(run.outputPath[e])) setFileAttributes(run.outputPath[e], 0);
        run.state[e] |= kSettled;
    } else {
        run.state[e] |= kSkipped | kSettled;
    }
}

// Tells the handler, in stream order, what to do with each stored fragment of the block: write and
// check it, only check it in a test, or discard it. Fragments nobody wants are registered too,
// because their bytes lie between the wanted ones. Duplicates own no bytes in the stream and are
// left to copyDuplicates, except where no earlier copy is being extracted.
void registerFragments(Run& run, uint32_t b, vxVX_DecompressHandler& handler) {
    vxVX_Archive& a = run.archive;
    const BlockRecord& block = a.blocks[b];
    const FragmentRecord* fr = a.fragments;
    const uint32_t first = block.firstFragment, last = block.lastFragment;
    const int mode = run.test() ? kFragmentCheck : (kFragmentCheck | kFragmentWrite);
    // The range from first to last can hold fragments of other blocks, so membership is tested one
    // by one.
    auto inBlock = [&](uint32_t j) { return fr[j].blockIndex == b; };
    auto add = [&](uint32_t m, const vxString& path, int flags, uint32_t as) {
        const uint32_t e = fr[as].entryIndex;
        handler.addFragment(path, run.storedPath[e], fr[as].offset, fr[as].length, run.size[e], static_cast<int>(e),
                            fr[as].crc, flags);
        (void)m;
    };
    auto addSkipped = [&](uint32_t from, uint32_t to) {  // [from, to): stream fragments, discarded
        // Flags of 0 and an empty path mean that the bytes are neither checked nor written.
        for (uint32_t m = from; m < to; m++)
            if (inBlock(m) && !fr[m].duplicate()) add(m, vxString(), 0, m);
    };

    // The first fragment not yet dealt with; the stored fragments of this block before it have
    // been handed to the handler.
    uint32_t next = first;
    for (uint32_t j = first; j <= last; j++) {
        if (isCancelled(run.cancel)) return;
        if (!inBlock(j)) continue;
        const uint32_t e = fr[j].entryIndex;
        // Must come before extracted() is asked: a refusal sets kSkipped, and the fragment is then
        // discarded with the other unwanted ones.
        decideOverwrite(run, e);
        if (!run.extracted(e)) continue;
        if (!fr[j].duplicate()) {
            if (next > j) continue;
            // Unwanted fragments before j go in first, which keeps the handler's list in stream
            // order.
            addSkipped(next, j);
            add(j, run.outputPath[e], mode, j);
            next = j + 1;
            continue;
        }
        // A duplicate: its bytes are those of the chain's first fragment k. They are copied
        // later from an earlier member of the chain that is extracted; when there is none
        // (only some entries selected), the handler produces them from k's place in the stream.
        if (run.test()) continue;
        // Walks back to the stored fragment that heads the chain. With 4 stored and 5 and 6 its
        // duplicates, j = 6 gives k = 4.
        uint32_t k = j;
        while (k > first && fr[k].duplicate()) k--;
        bool source = false;
        // Entries of earlier fragments in this block have already been through decideOverwrite, so
        // extracted() is final for them here.
        for (uint32_t c = k; c < j && !source; c++) source = inBlock(c) && run.extracted(fr[c].entryIndex);
        if (source || next > k) continue;
        addSkipped(next, k);
        const uint32_t ek = fr[k].entryIndex;
        (void)ek;
        // Takes k's place in the stream but j's entry, offset, length and CRC. If only the entry
        // of 6 in the chain 4, 5, 6 is wanted, the bytes of 4 are decoded straight into 6's file.
        handler.addFragment(run.outputPath[e], run.storedPath[e], fr[j].offset, fr[j].length, run.size[e],
                            static_cast<int>(e), fr[j].crc, mode);
        next = k + 1;
    }
    // Registers what lies behind the last wanted fragment, so that the handler's list covers the
    // block's stream to its end.
    addSkipped(next, last + 1);
}

// A test registers no duplicates with the handler, so their lengths are added here without reading
// data; otherwise entries holding duplicates would stay short of their size and be reported as
// incomplete.
void countDuplicatesInTest(Run& run, uint32_t b) {
    vxVX_Archive& a = run.archive;
    const FragmentRecord* fr = a.fragments;
    for (uint32_t j = a.blocks[b].firstFragment; j <= a.blocks[b].lastFragment; j++) {
        if (isCancelled(run.cancel)) return;
        if (fr[j].blockIndex != b || !fr[j].duplicate()) continue;
        const uint32_t e = fr[j].entryIndex;
        if (!run.extracted(e)) continue;
        const uint64_t before = run.bytesDone[e];
        run.bytesDone[e] += fr[j].length;
        // Holds when this fragment completes the entry: size 100 with 60 bytes before and a length
        // of 40 passes. An empty entry is complete from the start, so before < size cannot hold
        // for it, and the length of 0 lets it be counted.
        if (run.bytesDone[e] >= run.size[e] && (before < run.size[e] || fr[j].length == 0)) {
            if (!run.failed[e]) run.doneCount++;
            if (!run.failed[e] || run.verbosity >= 2) logArchiveMessage(run.log, kMsgChecked, run.storedPath[e].data());
        }
    }
}

// Copies fragment s's bytes (already in its entry's output file) to duplicate fragment j, and
// checks them against j's CRC on the way.
bool copyDuplicate(Run& run, uint32_t s, uint32_t j, std::vector<uint8_t>& buffer) {
    vxVX_Archive& a = run.archive;
    const FragmentRecord* fr = a.fragments;
    const uint32_t e = fr[j].entryIndex, es = fr[s].entryIndex;
    const vxString& out = run.outputPath[e];
    try {
        Held<vxFile> target(openDiskStream(out, 2));
        // A longer file that was already there is cut to the entry's size, so that no old bytes
        // remain behind the new ones.
        if (target->size() > run.size[e]) {
            target->seek(run.size[e], 0);
            target->truncate();
        }
        if (run.reporter) {
            run.reporter->setStatusText(run.statusExtracting);
            run.reporter->setCurrentName(run.storedPath[e]);
            run.reporter->beginItem(run.size[e], run.bytesDone[e]);
        }
        Held<vxFile> other;
        // When both fragments belong to the same entry, one stream serves for reading and writing.
        vxFile* from = target.p;
        if (es != e) {
            other.p = openDiskStream(run.outputPath[es], 0);
            from = other.p;
        }
        CrcState crc;
        crc.reset();
        uint64_t src = fr[s].offset, dst = fr[j].offset, remaining = fr[j].length;
        while (remaining > 0) {
            // Returning true ends the caller's search for a source; its own check of the flag then
            // ends the block.
            if (isCancelled(run.cancel)) return true;
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kCopyPiece, remaining));
            // The position is set before each read and each write, because source and target may
            // share one stream.
            from->seek(src, 0);
            const uint32_t got = from->read(buffer.data(), n);
            // A source that ends early is filled up with zeros. The target keeps its length, and
            // the CRC is taken over exactly what is written.
            if (got < n) std::memset(buffer.data() + got, 0, n - got);
            crc.update(buffer.data(), n);
            target->seek(dst, 0);
            target->write(buffer.data(), n);
            src += n;
            dst += n;
            remaining -= n;
            run.bytesDone[e] += n;
            if (run.reporter) run.reporter->advance(run.bytesDone[e]);
        }
        target->close();
        // A fragment of length 0 has no bytes to check.
        if (fr[j].length > 0 && crc.result() != fr[j].crc) {
            if (!run.failed[e]) logArchiveMessage(run.log, kMsgCrcFailed, out.data());
            run.fail(e, u"CRC failed");
            run.errorSeen = true;
        }
        if (run.bytesDone[e] >= run.size[e]) {
            if (!run.failed[e]) run.doneCount++;
            if (!run.failed[e] || run.verbosity >= 2) logArchiveMessage(run.log, kMsgExtracted, out.data());
        }
        // True even after a CRC mismatch: only a file access error makes the caller try another
        // source.
        return true;
    } catch (const vxFileAccessException& ex) {
        logArchiveMessage(run.log, kMsgFileAccess, ex.path.data(), ex.errorText.data());
        run.fail(e, ex.errorText.data());
        run.errorSeen = true;
        return false;
    }
}

// Runs after the handler has finished, since the bytes come from the output files. Going upwards
// means that an earlier duplicate is filled before a later one may read from it.
void copyDuplicates(Run& run, uint32_t b) {
    vxVX_Archive& a = run.archive;
    const FragmentRecord* fr = a.fragments;
    const uint32_t first = a.blocks[b].firstFragment;
    std::vector<uint8_t> buffer;
    for (uint32_t j = first; j <= a.blocks[b].lastFragment; j++) {
        if (isCancelled(run.cancel)) return;
        if (fr[j].blockIndex != b || !fr[j].duplicate() || !run.extracted(fr[j].entryIndex)) continue;
        // Allocated at the first duplicate and reused for the rest of the block.
        if (buffer.empty()) buffer.resize(kCopyPiece);
        uint32_t c = j;
        // Tries the nearest earlier member first and stops at the first copy that works. In the
        // chain 4, 5, 6, fragment 6 is taken from 5, then from 4. If none is extracted, nothing is
        // copied, as registerFragments has already let the handler produce the fragment.
        while (c > first && fr[c].duplicate()) {
            c--;
            if (fr[c].blockIndex == b && run.extracted(fr[c].entryIndex) && copyDuplicate(run, c, j, buffer)) break;
        }
    }
}

// Gives up on a whole block: its listed entries fail, and the progress display is moved over each
// fragment as if it had been handled.
void failBlock(Run& run, uint32_t b) {
    vxVX_Archive& a = run.archive;
    const FragmentRecord* fr = a.fragments;
    logArchiveMessage(run.log, kMsgCannotHandleBlock);
    if (run.reporter) run.reporter->setStatusText(run.statusSkipping);
    run.errorSeen = true;
    for (uint32_t j = a.blocks[b].firstFragment; j <= a.blocks[b].lastFragment; j++) {
        if (fr[j].blockIndex != b) continue;
        const uint32_t e = fr[j].entryIndex;
        if (run.reporter) {
            run.reporter->beginItem(run.size[e], fr[j].offset);
            run.reporter->setCurrentName(run.storedPath[e]);
            run.reporter->advance(fr[j].offset + fr[j].length);
        }
        if (run.state[e] & kSelected) run.fail(e, u"Cannot handle block");
    }
}

// Remembers why the entries of a block that failed part-way may end incomplete.
void noteBlockFailure(Run& run, uint32_t b, const vxString& why) {
    const vxVX_Archive& a = run.archive;
    for (uint32_t j = a.blocks[b].firstFragment; j <= a.blocks[b].lastFragment; j++) {
        const uint32_t e = a.fragments[j].entryIndex;
        if (a.fragments[j].blockIndex == b && run.pendingReason[e].empty()) run.pendingReason[e] = why;
    }
}

// The entry whose fragment was being decoded when the block failed: its bytes already count
// as produced, so only this marks it as failed.
void failFragmentInProgress(Run& run, const vxVX_DecompressHandler* handler, const vxString& why) {
    // The handler is null when its creation failed, and the index lies outside the list when no
    // fragment was being worked on.
    if (!handler || handler->fragmentInProgress < 0 || handler->fragmentInProgress >= handler->fragments.size()) return;
    const uint32_t e = static_cast<uint32_t>(handler->fragments[handler->fragmentInProgress]->fileIndex);
    // The fragment may be a discarded one of an entry that was not listed; that entry does not
    // fail.
    if (e < run.failed.size() && (run.state[e] & kSelected)) run.fail(e, why.data());
}

// Decodes one block and fills in its duplicates. Errors while decoding are caught inside, so that
// duplicates of data already produced are still handled; a block that cannot be handled at all
// goes to failBlock. In both cases the caller carries on with the next block.
void extractBlock(Run& run, uint32_t b, vxVX_MultiVolume& volumes) {
    vxVX_Archive& a = run.archive;
    const BlockRecord& block = a.blocks[b];
    try {
        // Declared before the handler, so that the stream it reads from outlives it.
        Held<vxFile> stream(new vxFile(volumes.sectionFile(block.volumeIndex, block.offset)));
        std::unique_ptr<vxVX_DecompressHandler> handler;
        try {
            handler.reset(createDecompressHandler(a.handlerVersion, stream.p, run.reporter));
            registerFragments(run, b, *handler);
            // A true result means that something went wrong. The counters and arrays are the run's
            // own, so later blocks continue from them.
            if (handler->extract(run.log, run.verbosity, run.bytesDone.data(), run.failed.data(), &run.failCount,
                                 &run.doneCount, run.cancel))
                run.errorSeen = true;
        } catch (const vxRuntimeException& ex) {
            logArchiveMessage(run.log, kMsgErrorExtracting, u"", ex.text());
            run.errorSeen = true;
            noteBlockFailure(run, b, vxString(ex.text()));
            failFragmentInProgress(run, handler.get(), vxString(ex.text()));
        } catch (const vxFileAccessException& ex) {
            logArchiveMessage(run.log, kMsgFileAccess, ex.path.data(), ex.errorText.data());
            run.errorSeen = true;
            noteBlockFailure(run, b, ex.path.concatNarrow(": ").concat(ex.errorText));
            failFragmentInProgress(run, handler.get(), ex.path.concatNarrow(": ").concat(ex.errorText));
        }
        // The handler goes before duplicates are copied, because copyDuplicate opens the files it
        // wrote.
        handler.reset();
        for (uint32_t j = block.firstFragment; j <= block.lastFragment; j++) {
            const uint32_t e = run.archive.fragments[j].entryIndex;
            // The handler can set failed without a reason; this supplies one. Entries that failed
            // through Run::fail with a reason keep it.
            if (run.failed[e] && run.reason[e].empty()) run.reason[e] = vxString(u"CRC failed");
        }
        if (run.test())
            countDuplicatesInTest(run, b);
        else
            copyDuplicates(run, b);
    } catch (const vxCannotHandleBlockException&) {
        failBlock(run, b);
    }
}

}  // namespace

// Totals the work for a progress display. A count of 0 stands for the whole archive, and indices
// outside it are ignored.
uint64_t vxVX_Archive::bytesToProcess(int count, const int* indices) {
    if (count == 0) {
        uint64_t total = 0;
        for (int i = 0; i < entryCount; i++) total += entrySize(i);
        return total;
    }
    std::vector<uint8_t> flagged(static_cast<size_t>(entryCount)), needed(blockCount);
    for (int i = 0; i < count; i++)
        if (indices[i] >= 0 && indices[i] < entryCount) flagged[static_cast<size_t>(indices[i])] = 1;
    for (uint32_t j = 0; j < fragmentCount; j++)
        if (flagged[fragments[j].entryIndex]) needed[fragments[j].blockIndex] = 1;
    uint64_t total = 0;
    // Needed blocks count in full, as one entry cannot be decoded without its block: for files of
    // 100, 200 and 300 bytes in one block, choosing any of them gives 600.
    for (uint32_t j = 0; j < fragmentCount; j++)
        if (needed[fragments[j].blockIndex]) total += fragments[j].length;
    return total;
}

// Works in a fixed order: output paths, refusals, folders, blocks, the check for incomplete
// entries, then times and attributes. Folders have to exist before files are written, and times
// come last because writing would change them again. A count of 0 selects every entry. The result
// is true only if no error was seen; details per entry are left in lastEntryFailed and
// lastEntryError.
bool vxVX_Archive::extract(int count, const int* indices, const vxString& destination, int flags,
                           vxArchiveSystemInterface* system, volatile int* cancelFlag) {
    Run run(*this, flags, system, cancelFlag);
    run.statusProcessing = message(kMsgProcessing);
    run.statusSkipping = message(kMsgSkipping);
    run.statusExtracting = message(kMsgExtracting);
    run.reporter = system ? system->progress() : nullptr;
    ProgressReporter* reporter = run.reporter;
    if (reporter) reporter->setStatusText(run.statusProcessing);

    const size_t n = static_cast<size_t>(entryCount);
    run.outputPath.resize(n);
    run.storedPath.resize(n);
    run.size.resize(n);
    run.attributes.resize(n);
    run.unsafe.resize(n);
    run.reason.resize(n);
    run.pendingReason.resize(n);
    for (size_t e = 0; e < n; e++) {
        run.storedPath[e] = entryText(static_cast<int>(e), kPropStoredPath);
        run.size[e] = entrySize(static_cast<int>(e));
        run.attributes[e] = entryAttributes(static_cast<int>(e));
    }

    std::vector<int> listed;
    if (count == 0) {
        for (int i = 0; i < entryCount; i++) listed.push_back(i);
    } else {
        for (int i = 0; i < count; i++)
            if (indices[i] >= 0 && indices[i] < entryCount) listed.push_back(indices[i]);
    }

    // Output paths.
    vxString base = destination;
    // Needed because stored paths are appended directly.
    base.ensureTrailingBackslash();
    for (int e : listed) {
        // With kExtractPathsSet the output path already held as the entry's property is used as it
        // stands, and pathProblem is not consulted.
        if (!(flags & kExtractPathsSet)) {
            const vxString& stored = run.storedPath[static_cast<size_t>(e)];
            vxString relative;
            bool joined = true;
            if (flags & kExtractFlat) {
                relative = stored.fileNamePart();
            } else if (!stored.isAbsolute()) {
                relative = stored;
            } else if (flags & kExtractStripRoot) {
                const int rootLength = stored.rootPart().length();
                relative = stored.substring(rootLength + 1, -1);
            } else {
                // An absolute path with neither flag to shorten it is kept as stored for display,
                // and marked as leaving the destination.
                joined = false;
            }
            vxString out = withBackslashes(joined ? base.concat(relative) : stored);
            run.unsafe[static_cast<size_t>(e)] = joined ? pathProblem(relative) : u"the path leaves the destination folder";
            setEntryProperty(e, kPropOutputPath, new vxStringProperty(out));
        }
        // Read back from the property, so paths built here and paths set beforehand arrive the
        // same way.
        run.outputPath[static_cast<size_t>(e)] = entryText(e, kPropOutputPath);
    }

    std::unique_ptr<TextLogWriter> logWriter;
    if (system && system->logStream()) logWriter.reset(new TextLogWriter(system->logStream(), TextLogWriter::kUtf8));
    run.log = logWriter.get();

    run.state.assign(n, 0);
    for (int e : listed) run.state[static_cast<size_t>(e)] |= kSelected;
    // Until the run ends, every listed entry counts as failed: a run left by an exception (a
    // damaged volume, out of memory) reports no entry as extracted.
    lastEntryFailed.assign(n, 0);
    for (int e : listed) lastEntryFailed[static_cast<size_t>(e)] = 1;
    run.bytesDone.assign(n, 0);
    run.failed.assign(n, 0);

    // Entries whose path would leave the destination are not written.
    if (!run.test()) {
        for (int e : listed) {
            if (!run.unsafe[static_cast<size_t>(e)]) continue;
            // The value 7 keeps decideOverwrite from reopening the matter and makes extracted()
            // false, so the entry's fragments are discarded while the rest of the block is still
            // decoded.
            run.state[static_cast<size_t>(e)] = kSelected | kSkipped | kSettled;
            const char16_t* why = run.unsafe[static_cast<size_t>(e)];
            logArchiveMessage(run.log, kMsgUnsafePath, run.storedPath[static_cast<size_t>(e)].data(), why);
            run.fail(static_cast<uint32_t>(e), why);
            run.errorSeen = true;
        }
    }

    run.blockNeeded.assign(blockCount, 0);
    // One listed entry is enough to set the selected bit for its block, even an entry that was
    // refused above.
    for (uint32_t j = 0; j < fragmentCount; j++) run.blockNeeded[fragments[j].blockIndex] |= run.state[fragments[j].entryIndex];
    uint64_t grandTotal = 0;
    // Counts whole blocks, for the same reason as bytesToProcess.
    for (uint32_t j = 0; j < fragmentCount; j++)
        if (run.blockNeeded[fragments[j].blockIndex] & kSelected) grandTotal += fragments[j].length;
    if (reporter) {
        reporter->beginTotal(grandTotal);
        reporter->fileCount = static_cast<int>(listed.size());
    }

    // Folders.
    for (int e : listed) {
        const size_t i = static_cast<size_t>(e);
        if (run.unsafe[i] && !run.test()) continue;
        if (run.folder(e)) {
            if (!run.test()) createDirectories(run.outputPath[i]);
            // A folder has no data to decode, so it counts as done here, in a test as well.
            run.doneCount++;
        } else if (!run.test()) {
            // A file's parent folders are made even if the archive or the selection holds no entry
            // for them.
            const vxString parent = run.outputPath[i].folderPart(false);
            if (!parent.empty()) createDirectories(parent);
        }
    }

    vxVX_MultiVolume volumes(path, volumeCount(), system);
    volumes.firstVolumePath = firstVolumePath;
    volumes.cipher = cipher;

    for (uint32_t b = 0; b < blockCount && !isCancelled(cancelFlag); b++) {
        if (!(run.blockNeeded[b] & kSelected) || !blocks[b].hasFragments) continue;
        extractBlock(run, b, volumes);
        if (reporter) {
            reporter->doneCount = run.doneCount;
            reporter->errorCount = run.failCount;
        }
    }

    // Read once, so that a flag raised during the closing steps does not split them between a
    // cancelled and a finished run.
    const bool cancelled = isCancelled(cancelFlag);
    // Entries whose data was not produced in full fail too: a block that failed part-way, no
    // fragment that names the entry (every file has one, an empty file one of length 0), or
    // an empty file whose block failed before it was made.
    if (!cancelled) {
        std::vector<uint8_t> named(n, 0);
        for (uint32_t j = 0; j < fragmentCount; j++) named[fragments[j].entryIndex] = 1;
        for (int e : listed) {
            const size_t i = static_cast<size_t>(e);
            if (!run.extracted(e) || run.folder(e) || run.failed[i]) continue;
            // The byte count cannot reveal a missing empty file, as 0 is not less than 0. So a
            // noted block failure or, outside a test, the absence of the file decides.
            const bool emptyUnmade = run.size[i] == 0 && (!run.pendingReason[i].empty() ||
                                                          (!run.test() && !fileExists(run.outputPath[i])));
            if (run.bytesDone[i] < run.size[i] || !named[i] || emptyUnmade) {
                logArchiveMessage(run.log, kMsgIncomplete,
                                  (run.test() ? run.storedPath[i] : run.outputPath[i]).data());
                const vxString& why = run.pendingReason[i];
                run.fail(static_cast<uint32_t>(e), why.empty() ? u"the data is incomplete" : why.data());
                run.errorSeen = true;
            }
        }
    }

    if (!run.test() && !cancelled) {
        // Done after all blocks, because an entry may have fragments in several of them.
        for (int e : listed) {
            const size_t i = static_cast<size_t>(e);
            if (!run.extracted(e) || run.folder(e)) continue;
            // An entry none of whose data was written (its block failed) has no file to touch.
            if (!fileExists(run.outputPath[i])) continue;
            uint16_t d4 = 0, t4 = 0;
            if (entryTime(e, kPropWriteTime, d4, t4)) {
                // Creation and access time start out equal to the write time, which stands in for
                // them.
                uint16_t d3 = d4, t3 = t4, d5 = d4, t5 = t4;
                entryTime(e, kPropCreationTime, d3, t3);
                entryTime(e, kPropAccessTime, d5, t5);
                // A file whose times cannot be set still counts as extracted, since its data is
                // complete.
                try {
                    Held<vxFile> stream(openDiskStream(run.outputPath[i], 2));
                    setFileTimes(*stream.p, d3, t3, d4, t4, d5, t5);
                    stream->close();
                } catch (const vxFileAccessException&) {
                }
            }
            // Comes after the times: a read-only attribute set earlier would keep the file from
            // being opened to set them.
            setFileAttributes(run.outputPath[i], run.attributes[i]);
        }
    }

    if (cancelled) {
        logArchiveMessage(run.log, kMsgCancelled);
        run.errorSeen = true;
    }
    logArchiveMessage(run.log, run.test() ? kMsgCheckedCount : kMsgExtractedCount, run.doneCount,
                      static_cast<int>(listed.size()));
    if (reporter) {
        const float seconds = reporter->now();
        // Split into hours, minutes, seconds and hundredths: 3725.5 seconds are 372550 hundredths,
        // logged as 1, 2, 5 and 50.
        const int hundredths = static_cast<int>(seconds * 100.0f);
        logArchiveMessage(run.log, kMsgElapsed, hundredths / 360000, hundredths / 6000 % 60, hundredths / 100 % 60,
                          hundredths % 100);
        reporter->doneCount = run.doneCount;
        reporter->errorCount = run.failCount;
    }
    // Only a run that gets this far replaces the failures preset at the start.
    for (size_t e = 0; e < n; e++) lastEntryFailed[e] = run.failed[e];
    lastEntryError = run.reason;
    if (logWriter && logWriter->target) logWriter->target->flush();
    return !run.errorSeen;
}
