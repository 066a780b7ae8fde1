/*
 * Recycles pinned script typed arrays through lists keyed by element type and byte size. Ownership
 * moves with the array: pop hands it to the caller, and push takes it back or releases it. Two
 * script engine hooks switch pooling off at cleanup and on again after initialisation.
 */
#include "kelvo/editor-support/middleware/TypedArrayPool.h"

#include "kelvo/editor-support/middleware/IOBuffer.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/HandleScope.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

#include <algorithm>

namespace kelvo::middleware {

se::Object *createPinnedTypedArray(se::Object::TypedArrayType type, std::size_t byteLength) {
    // V8 needs an open handle scope for the local handles made during creation, and native callers
    // may not have one.
    se::AutoHandleScope scope;
    se::Object *array = se::Object::createTypedArray(type, nullptr, byteLength);
    if (array != nullptr) {
        array->pin();
    }
    return array;
}

void releasePinnedTypedArray(se::Object *array) {
    if (array != nullptr) {
        // Unpinned first, while the holder's reference still keeps the object alive.
        array->unpin();
        array->decRef();
    }
}

TypedArrayPool *TypedArrayPool::getInstance() {
    static auto *instance = new TypedArrayPool();
    return instance;
}

TypedArrayPool::TypedArrayPool() {
    se::ScriptEngine::getInstance()->onAfterCleanup([this] { onAfterCleanup(); });
}

void TypedArrayPool::onAfterCleanup() {
    // Set before clearing, so an array given back from here on is released, not pooled.
    _allowPush = false;
    clearPool();
    // Each hook registers the other, which carries the cycle on over repeated engine restarts.
    se::ScriptEngine::getInstance()->onAfterInit([this] { onAfterInit(); });
}

void TypedArrayPool::onAfterInit() {
    _allowPush = true;
    se::ScriptEngine::getInstance()->onAfterCleanup([this] { onAfterCleanup(); });
}

se::Object *TypedArrayPool::pop(se::Object::TypedArrayType type, std::size_t size) {
    // A request for 1500 bytes looks under 2048, and 2048 stays 2048. A reused array still has the
    // bytes of its last use.
    const std::size_t fitSize = IOBuffer::roundUpToPage(size);
    auto &list = _pool[static_cast<int>(type)][fitSize];
    if (!list.empty()) {
        se::Object *array = list.back();
        list.pop_back();
        return array;
    }
    return createPinnedTypedArray(type, fitSize);
}

void TypedArrayPool::push(se::Object::TypedArrayType type, std::size_t size, se::Object *array) {
    if (array == nullptr) {
        return;
    }
    if (_allowPush) {
        // The size is not rounded here, so pass the array's real byte length: one stored under
        // 1500 would never be found by pop.
        auto &list = _pool[static_cast<int>(type)][size];
        // A second entry for the same array would let pop hand it to two users.
        if (std::find(list.begin(), list.end(), array) != list.end()) {
            return;
        }
        if (list.size() < kMaxPerKey) {
            list.push_back(array);
            return;
        }
    }
    releasePinnedTypedArray(array);
}

void TypedArrayPool::clearPool() {
    for (auto &[type, sizes] : _pool) {
        for (auto &[size, list] : sizes) {
            for (se::Object *array : list) {
                releasePinnedTypedArray(array);
            }
        }
    }
    _pool.clear();
}

std::size_t TypedArrayPool::pooledCount(se::Object::TypedArrayType type, std::size_t size) const {
    auto byType = _pool.find(static_cast<int>(type));
    if (byType == _pool.end()) {
        return 0;
    }
    // Looks up without creating entries and without rounding, so ask for 1024, not 1000.
    auto bySize = byType->second.find(size);
    return bySize == byType->second.end() ? 0 : bySize->second.size();
}

} // namespace kelvo::middleware
