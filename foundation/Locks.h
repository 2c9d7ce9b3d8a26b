// A recursive lock, a reader/writer spin lock and a millisecond stopwatch.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform { class Event; }

// Uncontended enter/leave cost one atomic operation each; the event behind the lock is
// created only once two threads meet on it.
class RecursiveLock {
public:
    RecursiveLock() = default;
    ~RecursiveLock();
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void enter();
    void leave();

    int lockCountValue() const { return lockCount.load(); }
    uint64_t ownerValue() const { return owner; }
    bool hasEvent() const { return event.load() != nullptr; }

private:
    platform::Event* waitEvent();

    std::atomic<int> lockCount{-1};
    uint64_t owner = 0;
    int recursion = 0;
    std::atomic<platform::Event*> event{nullptr};
};

class LockGuard {
public:
    explicit LockGuard(RecursiveLock& lock) : lock_(lock) { lock_.enter(); }
    ~LockGuard() { lock_.leave(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    RecursiveLock& lock_;
};

// Prefers writers: once a writer has raised its flag, new readers back off.
class SpinRWLock {
public:
    void readLock();
    void readUnlock() { readers.fetch_sub(1); }
    void writeLock();
    void writeUnlock() { writer.store(0); }

    std::atomic<int> readers{0};
    std::atomic<int> writer{0};
};

class Stopwatch {
public:
    Stopwatch();
    ~Stopwatch();
    Stopwatch(const Stopwatch&) = delete;
    Stopwatch& operator=(const Stopwatch&) = delete;
    void restart();
    float elapsed() const;
    // The difference from `start`, as an unsigned 32-bit count of milliseconds.
    static float elapsedBetween(uint32_t start, uint32_t now) {
        return static_cast<float>(static_cast<uint32_t>(now - start)) * 0.001f;
    }

    uint32_t start = 0;
};
