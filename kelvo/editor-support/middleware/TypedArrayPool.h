#pragma once
// Script typed arrays kept for reuse by exact byte size, at most 50 per type and size, so that
// skeletons created and destroyed often do not create script objects each time. Every pooled array
// is dropped when the script engine is cleaned up; arrays given back from then until the next
// initialisation has finished are released instead of pooled. Main thread only.
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"

#include <cstddef>
#include <map>
#include <vector>

namespace kelvo::middleware {

class TypedArrayPool {
public:
    static constexpr std::size_t kMaxPerKey = 50;

    // Created on first use, never destroyed.
    static TypedArrayPool *getInstance();

    // A pinned, zero-filled array of size rounded up to 1024 bytes; a pooled one of that size first.
    se::Object *pop(se::Object::TypedArrayType type, std::size_t size);
    // Keeps the (still pinned) array under the exact size given, or unpins and releases it when
    // pooling is off or the key is full. Null is ignored.
    void push(se::Object::TypedArrayType type, std::size_t size, se::Object *array);
    // Unpins and releases every pooled array.
    void clearPool();

    // Arrays kept for (type, size); for tests and diagnostics.
    std::size_t pooledCount(se::Object::TypedArrayType type, std::size_t size) const;

private:
    TypedArrayPool();
    void onAfterCleanup();
    void onAfterInit();

    std::map<int, std::map<std::size_t, std::vector<se::Object *>>> _pool;
    bool _allowPush = true;
};

// A new pinned, zero-filled typed array of byteLength bytes, made inside a handle scope.
se::Object *createPinnedTypedArray(se::Object::TypedArrayType type, std::size_t byteLength);
// Gives up a pinned array: unpin and drop the holder's reference.
void releasePinnedTypedArray(se::Object *array);

} // namespace kelvo::middleware
