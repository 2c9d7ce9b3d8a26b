#include "vx/handlers/TextDictionary.h"

#include "foundation/Locks.h"

namespace {
RecursiveLock& registryLock() {
    static RecursiveLock lock;
    return lock;
}
}  // namespace

vxVX_TextDictionary* getDictionary(int language) {
    LockGuard guard(registryLock());
    if (language < 1 || language > 3) return nullptr;
    // Loading a dictionary file always fails: the new dictionary is dropped and nothing is
    // remembered, so the next lookup tries again.
    auto* dictionary = new vxVX_TextDictionary;
    RefCounted::release(dictionary);
    return nullptr;
}
