// Shared objects carry their own reference count and are released, never deleted directly.
#pragma once

#include <atomic>
#include <cstdint>

class RefCounted {
public:
    RefCounted() : refCount(1) {}
    RefCounted(const RefCounted&) : refCount(1) {}
    RefCounted& operator=(const RefCounted&) { return *this; }
    virtual ~RefCounted() = default;

    void addRef() { refCount.fetch_add(1, std::memory_order_relaxed); }
    int32_t references() const { return refCount.load(std::memory_order_relaxed); }

    // Drops one reference; the object is destroyed when the last one goes. Null is ignored.
    static void release(RefCounted* object) {
        if (object && object->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
    }

private:
    std::atomic<int32_t> refCount;
};

// Releases one reference to a shared object at the end of a scope.
template <class T>
struct Held {
    T* p = nullptr;
    explicit Held(T* object = nullptr) : p(object) {}
    ~Held() { RefCounted::release(p); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    T* operator->() const { return p; }
    T& operator*() const { return *p; }
};
