/*
 * Builds a recursive lock that blocks on an event, a reader/writer lock that yields while it
 * waits, and a timer. lockCount rests at -1 and counts every enter, nested ones included, so each
 * enter needs its own leave on the owning thread.
 */
#include "foundation/Locks.h"

#include "platform/Platform.h"

RecursiveLock::~RecursiveLock() { delete event.exchange(nullptr); }

platform::Event* RecursiveLock::waitEvent() {
    platform::Event* e = event.load();
    if (e) return e;
    auto* created = new platform::Event();
    platform::Event* expected = nullptr;
    // If two threads race to create the event, the loser deletes its own and returns the winner's,
    // left in expected.
    if (event.compare_exchange_strong(expected, created)) return created;
    delete created;
    return expected;
}

void RecursiveLock::enter() {
    uint64_t id = platform::currentThreadId();
    if (lockCount.fetch_add(1) == -1) {
        owner = id;
        recursion = 1;
        return;
    }
    if (owner == id) {
        recursion++;
        return;
    }
    waitEvent()->wait();
    owner = id;
    recursion = 1;
}

void RecursiveLock::leave() {
    if (--recursion < 1) {
        owner = 0;
        // A previous count of 0 means nobody waits; above 0, a waiter needs waking.
        if (lockCount.fetch_sub(1) > 0) waitEvent()->set();
    } else {
        lockCount.fetch_sub(1);
    }
}

void SpinRWLock::readLock() {
    for (;;) {
        if (writer.load() == 0) {
            readers.fetch_add(1);
            // A writer may raise its flag between the first check and the increment, so the reader
            // looks again and withdraws.
            if (writer.load() == 0) return;
            readers.fetch_sub(1);
        }
        platform::yieldThread();
    }
}

void SpinRWLock::writeLock() {
    while (writer.exchange(1) != 0) platform::yieldThread();
    while (readers.load() != 0) platform::yieldThread();
}

Stopwatch::Stopwatch() {
    platform::beginTimerPeriod();
    start = platform::milliseconds();
}

Stopwatch::~Stopwatch() { platform::endTimerPeriod(); }

void Stopwatch::restart() { start = platform::milliseconds(); }

float Stopwatch::elapsed() const { return elapsedBetween(start, platform::milliseconds()); }
