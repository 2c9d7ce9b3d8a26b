/*
 * Keeps the progress counters behind a throttled callback and encodes log text unit by unit. For a
 * run, beginTotal resets the overall count, beginItem sets the range of one item, and advance
 * turns absolute positions into increments of both. Log messages are formatted as UTF-16 first and
 * pass through writeText to writeUnit, where the encoding is applied.
 */
#include "vx/HostInterface.h"

#include <cstdarg>

#include "foundation/Messages.h"
#include "io/vxFile.h"

ProgressReporter::ProgressReporter() = default;

void ProgressReporter::setStatusText(const vxString& text) {
    LockGuard guard(lock);
    statusText = text;
}

void ProgressReporter::setCurrentName(const vxString& name) {
    LockGuard guard(lock);
    currentName = name;
}

void ProgressReporter::beginItem(uint64_t total, uint64_t start) {
    LockGuard guard(lock);
    itemTotal = total;
    // Both start at the resume point, so bytes before it are not added to totalDone.
    lastUpdatePosition = position = start;
    // Runs with the lock held, past the throttle, so a new item shows at once.
    update(start);
}

void ProgressReporter::beginTotal(uint64_t total) {
    LockGuard guard(lock);
    grandTotal = total;
    lastUpdateDone = totalDone = 0;
}

void ProgressReporter::advance(uint64_t p) {
    // Positions are absolute within the item; a repeated or lower one adds nothing.
    if (p > position) {
        if (totalDone == 0) itemStartTime = now();
        totalDone += p - position;
        position = p;
    }
    // Reaching itemTotal passes the throttle, so an item's end is reported even after fewer than
    // step bytes.
    if (totalDone - lastUpdateDone < static_cast<uint64_t>(step) && p != itemTotal) return;
    if (adaptive) {
        float t = now();
        float dt = t - lastUpdateTime;
        // The gap between updates steers the step: 0.3 s at step 8192 halves it to 4096, 0.01 s
        // doubles it to 16384. The limits are powers of two, like the start value, so the step
        // lands on them exactly.
        if (dt > 0.2f && step > kMinStep)
            step /= 2;
        else if (dt < 0.05f && step < kMaxStep)
            step *= 2;
        lastUpdateTime = t;
    }
    update(p);
    lastUpdateDone = totalDone;
    lastUpdatePosition = p;
}

TextLogWriter::TextLogWriter(vxFile* stream, int enc) : target(stream), encoding(enc) {
    // The writer holds its own reference, released in the destructor.
    if (target) target->addRef();
}

TextLogWriter::~TextLogWriter() { RefCounted::release(target); }

void TextLogWriter::writeUnit(char16_t u) {
    if (!target) return;
    switch (encoding) {
    case kSingleByte:
        target->writeU8(u < 256 ? static_cast<uint8_t>(u) : static_cast<uint8_t>('?'));
        break;
    case kUtf8:
        if (u < 0x80) {
            target->writeU8(static_cast<uint8_t>(u));
        } else if (u < 0x800) {
            // Two-byte form: 0x00E9 is written as C3 A9.
            target->writeU8(static_cast<uint8_t>(0xC0 | (u >> 6)));
            target->writeU8(static_cast<uint8_t>(0x80 | (u & 0x3F)));
        } else {
            // Three-byte form: 0x20AC is written as E2 82 AC.
            target->writeU8(static_cast<uint8_t>(0xE0 | (u >> 12)));
            target->writeU8(static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F)));
            target->writeU8(static_cast<uint8_t>(0x80 | (u & 0x3F)));
        }
        break;
    case kUtf16LE:
        target->writeU16(u);
        break;
    case kUtf16BE:
        target->writeU16BE(u);
        break;
    default:
        break;
    }
}

void TextLogWriter::writeText(const char16_t* text) {
    for (; text && *text; text++) writeUnit(*text);
}

void logMessage(TextLogWriter& writer, int id, ...) {
    const vxString& text = message(id);
    if (text.empty()) return;
    va_list args;
    va_start(args, id);
    std::u16string s = formatWide(text.data(), args);
    va_end(args);
    writer.writeText(s.c_str());
}
