/*
 * Checks the growth, ordering, ownership and locking rules of the foundation classes, along with
 * message texts and elapsed time. The container tests compare exact capacities, indexes and
 * reference counts, with destructors that bump a counter to show when elements are freed. The lock
 * tests run real threads and rely on a set order of acquiring and releasing.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/Containers.h"
#include "foundation/Exceptions.h"
#include "foundation/Locks.h"
#include "foundation/Messages.h"
#include "foundation/vxString.h"

namespace {

// The counter belongs to the test and must outlive the object, since the destructor writes to it.
struct Counted : RefCounted {
    explicit Counted(int* destroyed) : destroyed(destroyed) {}
    ~Counted() override { ++*destroyed; }
    int* destroyed;
};

TEST(ContainersTest, VectorGrowthSchedule) {
    vxVector<int*, _vector_destroy_do_nothing<int*>> v;
    std::vector<int> capacities;
    for (int i = 0; i < 161; i++) {
        v.push(nullptr);
        // Records a capacity only when it changes, so the list shows each growth step once.
        if (capacities.empty() || capacities.back() != v.capacity) capacities.push_back(v.capacity);
    }
    EXPECT_EQ(v.capacity, 224);
    EXPECT_EQ(v.growStep, 64);
    EXPECT_EQ(capacities, (std::vector<int>{32, 64, 96, 128, 160, 224}));
    // The 289th element no longer fits in 288, and the expected 416 is 224 + 64 + 128: the step
    // grows along with the vector.
    for (int i = 161; i < 289; i++) v.push(nullptr);
    EXPECT_EQ(v.capacity, 416);
}

TEST(ContainersTest, VectorPolicyDeletesAndInsertShifts) {
    // Static because a local class cannot use the automatic variables of its enclosing function.
    static int deleted = 0;
    struct Item {
        int value;
        ~Item() { deleted++; }
    };
    {
        vxVector<Item*, _vector_destroy_delete_pointer<Item*>> v;
        v.push(new Item{1});
        v.push(new Item{3});
        v.insertAt(1, new Item{2});
        v.push(nullptr);
        ASSERT_EQ(v.count, 4);
        EXPECT_EQ(v[1]->value, 2);
        EXPECT_EQ(v[2]->value, 3);
    }
    // The inner scope has ended, so the vector has deleted its three items; the null entry adds
    // nothing to the count.
    EXPECT_EQ(deleted, 3);
}

TEST(ContainersTest, OrderedListInsertAndLowerBound) {
    vxOrderedList<int> list;
    for (int x : {9, 1, 5}) list.insert(x);
    // A value already present is not added again, so the count stays at 3.
    list.insert(5);
    ASSERT_EQ(list.count, 3);
    list.insert(6);
    std::vector<int> got(list.begin(), list.end());
    EXPECT_EQ(got, (std::vector<int>{1, 5, 6, 9}));

    // The bisection agrees with a plain lower bound on every value and size.
    for (int n = 0; n < 40; n++) {
        vxOrderedList<int> l;
        for (int i = 0; i < n; i++) l.insert(i * 3);
        // Runs from below the first element to beyond the last, so that hits, gaps and both ends
        // are tried. An empty list must answer 0.
        for (int value = -2; value < n * 3 + 3; value++) {
            int want = 0;
            while (want < n && want * 3 < value) want++;
            ASSERT_EQ(l.lowerBound(value), want) << "n=" << n << " value=" << value;
        }
    }
}

TEST(ContainersTest, MapFindIndexAndSkipListReferences) {
    int destroyed = 0;
    auto* list = new vxSkipList<Counted>();
    auto* a = new Counted(&destroyed);
    list->set(3, new Counted(&destroyed));
    list->set(9, new Counted(&destroyed));
    list->set(7, a);
    // The keys are now 3, 7, 9. A missing key gives the index where it would be inserted: 8 gives
    // 2, and 10 gives 3, one past the end.
    EXPECT_EQ(list->map.findIndex(7), 1);
    EXPECT_EQ(list->map.findIndex(2), 0);
    EXPECT_EQ(list->map.findIndex(10), 3);
    EXPECT_EQ(list->map.findIndex(8), 2);

    EXPECT_EQ(list->get(4), nullptr);
    // get hands out a reference of its own on top of the one the list holds, so the caller has to
    // release it.
    Counted* got = list->get(7);
    ASSERT_EQ(got, a);
    EXPECT_EQ(a->references(), 2);
    RefCounted::release(got);
    EXPECT_EQ(a->references(), 1);

    // Releasing the list drops its references. All three objects die here only because the one
    // taken by get was given back above.
    RefCounted::release(list);
    EXPECT_EQ(destroyed, 3);
}

TEST(ContainersTest, MessagesTable) {
    loadMessages();
    EXPECT_EQ(message(864).str(), u"Password not valid.");
    EXPECT_EQ(message(1093).str(), u"Extracted %d/%d files.\n");
    for (int unused : {866, 884, 1079, 1080, 1086, 1088, 12345}) EXPECT_TRUE(message(unused).empty()) << unused;

    vxRuntimeException plain(17);
    EXPECT_EQ(std::u16string(plain.text()), u"Error in data stream, unable to complete decoding");
    // With a source name and line the same message gains a "(name:line) " prefix.
    vxRuntimeException prefixed("compression/ArithmeticDecoder", 45, 17);
    EXPECT_EQ(std::u16string(prefixed.text()),
              u"(compression/ArithmeticDecoder:45) Error in data stream, unable to complete decoding");
}

TEST(ContainersTest, RecursiveLockCountsAndExcludes) {
    RecursiveLock lock;
    lock.enter();
    lock.enter();
    lock.enter();
    lock.leave();
    lock.leave();
    lock.leave();
    // -1 is the count of a free lock. It returns only after as many leaves as enters, and without
    // contention no event is created.
    EXPECT_EQ(lock.lockCountValue(), -1);
    EXPECT_EQ(lock.ownerValue(), 0u);
    EXPECT_FALSE(lock.hasEvent());

    // Two threads incrementing under the lock, with nested entries, lose no update.
    long counter = 0;
    // counter is a plain long, so only the lock keeps the 2 * 20000 increments from overwriting
    // each other. The inner guard would deadlock on a lock that is not recursive.
    auto work = [&] {
        for (int i = 0; i < 20000; i++) {
            LockGuard outer(lock);
            LockGuard inner(lock);
            counter++;
        }
    };
    std::thread t1(work), t2(work);
    t1.join();
    t2.join();
    EXPECT_EQ(counter, 40000);
    EXPECT_EQ(lock.lockCountValue(), -1);
}

TEST(ContainersTest, SpinLockPrefersWriters) {
    SpinRWLock lock;
    // Held by the main thread so that the writer has to wait; everything below depends on this
    // read lock.
    lock.readLock();
    std::atomic<bool> writerIn{false};
    std::thread writer([&] {
        lock.writeLock();
        writerIn = true;
        lock.writeUnlock();
    });
    while (lock.writer.load() == 0) std::this_thread::yield();
    // A new reader backs off while the writer waits: it can only get in after the writer.
    std::thread reader([&] {
        lock.readLock();
        EXPECT_TRUE(writerIn.load());
        lock.readUnlock();
    });
    // Gives both threads time to get in wrongly before the check that the writer is still outside.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(writerIn.load());
    lock.readUnlock();
    writer.join();
    reader.join();
    EXPECT_TRUE(writerIn.load());
}

TEST(ContainersTest, StopwatchAcrossCounterWrap) {
    // The unsigned difference survives the wrap: 0x100 ticks up to zero plus 0x64 after it is 356
    // milliseconds, or 0.356 seconds.
    EXPECT_FLOAT_EQ(Stopwatch::elapsedBetween(0xFFFFFF00u, 0x00000064u), 0.356f);
    EXPECT_FLOAT_EQ(Stopwatch::elapsedBetween(1000, 3500), 2.5f);
}

}  // namespace
