// The program's small containers: a growable array whose element clean-up is chosen by a
// policy, a sorted array on top of it, an int-keyed map kept as a sorted array of pairs, and
// the lockable, reference-counted map that property bags and the message table build on.
// They hold pointers or plain numbers only.
#pragma once

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "foundation/Allocate.h"
#include "foundation/Locks.h"
#include "foundation/RefCounted.h"

// ---- clean-up policies -------------------------------------------------------------------

template <class T>
struct _vector_destroy_do_nothing {
    static void destroy(T&) {}
};

template <class T>
struct _vector_destroy_delete_pointer {
    static void destroy(T& p) {
        delete p;
        p = nullptr;
    }
};

template <class V>
struct _map_destroy_release_reference {
    static void destroy(V* v) { RefCounted::release(v); }
};

template <class V>
struct _map_destroy_delete_pointer {
    static void destroy(V* v) { delete v; }
};

// ---- vxVector ----------------------------------------------------------------------------

template <class T, class Policy = _vector_destroy_do_nothing<T>>
class vxVector {
    static_assert(std::is_trivially_copyable<T>::value, "elements are pointers or plain numbers");

public:
    vxVector() = default;
    vxVector(const vxVector&) = delete;
    vxVector& operator=(const vxVector&) = delete;
    ~vxVector() { clear(); }

    void push(const T& element) {
        if (count == capacity) grow();
        items[count++] = element;
    }

    void insertAt(int index, const T& element) {
        if (count == capacity) grow();
        std::memmove(items + index + 1, items + index, sizeof(T) * static_cast<size_t>(count - index));
        items[index] = element;
        count++;
    }

    void clear() {
        for (int i = 0; i < count; i++) Policy::destroy(items[i]);
        std::free(items);
        items = nullptr;
        count = 0;
        capacity = 0;
    }

    T& operator[](int i) { return items[i]; }
    const T& operator[](int i) const { return items[i]; }
    int size() const { return count; }
    T* begin() { return items; }
    T* end() { return items + count; }

    int growStep = 32;
    int count = 0;
    int capacity = 0;
    T* items = nullptr;

private:
    void grow() {
        if (growStep * 4 < count) growStep *= 2;
        int newCapacity = capacity + growStep;
        T* fresh = static_cast<T*>(allocate(sizeof(T) * static_cast<size_t>(newCapacity), false));
        if (count) std::memcpy(fresh, items, sizeof(T) * static_cast<size_t>(count));
        std::free(items);
        items = fresh;
        capacity = newCapacity;
    }
};

// ---- vxOrderedList -----------------------------------------------------------------------

template <class T, class Policy = _vector_destroy_do_nothing<T>>
class vxOrderedList : public vxVector<T, Policy> {
public:
    int lowerBound(const T& value) const {
        const int n = this->count;
        if (n == 0) return 0;
        int step = (n + 1) / 2;
        int i = n / 2;
        while (i >= 0 && i < n) {
            step = (step + 1) / 2;
            if (this->items[i] < value) {
                if (i == n - 1) return n;
                i += step;
                if (i > n - 1) i = n - 1;
            } else {
                if (i == 0 || this->items[i - 1] < value) return i;
                i -= step;
                if (i < 0) i = 0;
            }
        }
        return n;
    }

    void insert(const T& value) {
        int i = lowerBound(value);
        if (i < this->count && !(this->items[i] < value) && !(value < this->items[i])) return;
        this->insertAt(i, value);
    }
};

// ---- vxPair, vxMap -----------------------------------------------------------------------

template <class K, class V>
struct vxPair {
    K key;
    V value;
};

template <class V, class Policy>
class vxMap {
public:
    using Pair = vxPair<int, V*>;

    vxMap() = default;
    vxMap(const vxMap&) = delete;
    vxMap& operator=(const vxMap&) = delete;
    ~vxMap() { clear(); }

    // 0 when empty or key is not above the first key; else the index just after the last
    // key below `key`.
    int findIndex(int key) const {
        int n = pairs.count;
        if (n == 0 || key <= pairs.items[0]->key) return 0;
        int low = 0, high = n;
        while (low + 1 < high) {
            int middle = (low + high) / 2;
            if (key <= pairs.items[middle]->key)
                high = middle;
            else
                low = middle;
        }
        return low + 1;
    }

    V* find(int key) const {
        int i = findIndex(key);
        return (i < pairs.count && pairs.items[i]->key == key) ? pairs.items[i]->value : nullptr;
    }

    // Takes over `value`; a value already under the key is cleaned up by the policy.
    void set(int key, V* value) {
        int i = findIndex(key);
        if (i < pairs.count && pairs.items[i]->key == key) {
            if (pairs.items[i]->value != value) Policy::destroy(pairs.items[i]->value);
            pairs.items[i]->value = value;
            return;
        }
        pairs.insertAt(i, new Pair{key, value});
    }

    void clear() {
        for (int i = 0; i < pairs.count; i++) Policy::destroy(pairs.items[i]->value);
        pairs.clear();
    }

    int size() const { return pairs.count; }
    const Pair& at(int i) const { return *pairs.items[i]; }

    vxVector<Pair*, _vector_destroy_delete_pointer<Pair*>> pairs;
};

template <class V, class Policy>
class vxSyncMap {
public:
    virtual ~vxSyncMap() = default;
    vxMap<V, Policy> map;
};

// ---- vxSkipList --------------------------------------------------------------------------

// A lockable map of reference-counted values: `get` hands out a new reference, `set` takes
// over the caller's.
template <class V>
class vxSkipList : public RefCounted, public vxSyncMap<V, _map_destroy_release_reference<V>> {
public:
    V* get(int key) {
        lock.readLock();
        V* v = this->map.find(key);
        if (v) v->addRef();
        lock.readUnlock();
        return v;
    }

    void set(int key, V* value) {
        lock.writeLock();
        this->map.set(key, value);
        lock.writeUnlock();
    }

    SpinRWLock lock;
};
