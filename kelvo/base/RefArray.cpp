/*
 * Keeps retained pointers in one heap block where count never exceeds capacity and the slots from
 * count on are null. Room and storage are separate steps: ensureExtraCapacity may move the block,
 * so a saved items pointer is stale after it, and append never grows. append takes a reference;
 * removeAll, or removeAt with release set, gives it back.
 */
#include "kelvo/base/RefArray.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "kelvo/base/Log.h"

namespace kelvo {

namespace {
constexpr int64_t kDefaultCapacity = 7;
} // namespace

RefArray *RefArray::create(int64_t capacity) {
    if (capacity <= 0) {
        capacity = kDefaultCapacity;
    }
    if (static_cast<uint64_t>(capacity) > std::numeric_limits<size_t>::max() / sizeof(Ref *)) {
        return nullptr;
    }
    auto *array = new (std::nothrow) RefArray();
    if (array == nullptr) {
        return nullptr;
    }
    array->items = static_cast<Ref **>(std::calloc(static_cast<size_t>(capacity), sizeof(Ref *)));
    if (array->items == nullptr) {
        delete array;
        return nullptr;
    }
    array->capacity = capacity;
    return array;
}

void RefArray::destroy(RefArray *&array) {
    if (array == nullptr) {
        return;
    }
    array->removeAll();
    std::free(array->items);
    delete array;
    array = nullptr;
}

void RefArray::removeAll() {
    while (count > 0) {
        // The slot leaves the array before the release, so a destructor that looks here no longer
        // finds the dying object.
        Ref *object = items[--count];
        items[count] = nullptr;
        if (object != nullptr) {
            object->release();
        }
    }
}

bool RefArray::ensureExtraCapacity(int64_t extra) {
    // Subtracting from the maximum keeps the check itself, and count + extra below, from
    // overflowing.
    if (extra < 0 || count > std::numeric_limits<int64_t>::max() - extra) {
        return false;
    }
    int64_t wanted = capacity;
    // With capacity 7, count 7 and extra 8, 15 slots are needed, so wanted goes 7, 14, 28. create
    // never leaves a capacity of 0, which doubling could not raise.
    while (wanted < count + extra) {
        if (wanted > std::numeric_limits<int64_t>::max() / 2) {
            return false;
        }
        wanted *= 2;
    }
    if (wanted == capacity) {
        return true;
    }
    if (static_cast<uint64_t>(wanted) > std::numeric_limits<size_t>::max() / sizeof(Ref *)) {
        return false;
    }
    // A failed realloc leaves the old block valid, so items changes only after success.
    auto *grown = static_cast<Ref **>(std::realloc(items, static_cast<size_t>(wanted) * sizeof(Ref *)));
    if (grown == nullptr) {
        return false;
    }
    // realloc leaves the added bytes undefined.
    std::memset(grown + capacity, 0, static_cast<size_t>(wanted - capacity) * sizeof(Ref *));
    items = grown;
    capacity = wanted;
    return true;
}

bool RefArray::contains(const Ref *object) const {
    for (int64_t i = 0; i < count; ++i) {
        if (items[i] == object) {
            return true;
        }
    }
    return false;
}

void RefArray::append(Ref *object) {
    if (count >= capacity) {
        log("RefArray::append: no room for another item (count %lld)", static_cast<long long>(count));
        return;
    }
    if (object != nullptr) {
        object->retain();
    }
    items[count++] = object;
}

void RefArray::removeAt(int64_t index, bool release) {
    if (index < 0 || index >= count) {
        log("RefArray::removeAt: index %lld out of range (count %lld)", static_cast<long long>(index),
            static_cast<long long>(count));
        return;
    }
    Ref *object = items[index];
    // Removing index 1 of 5 moves three pointers; removing the last moves none.
    std::memmove(items + index, items + index + 1, static_cast<size_t>(count - index - 1) * sizeof(Ref *));
    items[--count] = nullptr;
    // Without release, the array's reference passes to the caller, who must drop it.
    if (release && object != nullptr) {
        object->release();
    }
}

} // namespace kelvo
