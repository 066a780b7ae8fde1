#pragma once
// A growable array of retained Ref pointers, kept as a plain header and block so that hot loops (the
// scheduler's timer lists) index items directly. Main thread only, like Ref.
#include <cstdint>

#include "kelvo/base/Ref.h"

namespace kelvo {

struct RefArray {
    int64_t count = 0;
    int64_t capacity = 0;
    Ref **items = nullptr;

    // A new empty array with the given capacity, or 7 slots when 0 is given; slots zeroed.
    // Null when memory is short.
    [[nodiscard]] static RefArray *create(int64_t capacity);
    // Releases every item, frees the array and sets the pointer to null; nothing for null.
    static void destroy(RefArray *&array);

    // Releases the items from the last to the first; count becomes 0.
    void removeAll();
    // Doubles the capacity until count + extra items fit. False (and the array unchanged) when memory
    // is short.
    bool ensureExtraCapacity(int64_t extra);
    bool contains(const Ref *object) const;
    // Retains the object and stores it at the end. Callers make room with ensureExtraCapacity first;
    // without room the object is refused with an error line and not retained.
    void append(Ref *object);
    // Removes the item at the index, releasing it when release is set, and moves the later items down.
    void removeAt(int64_t index, bool release);

private:
    RefArray() = default;
    ~RefArray() = default;
};

} // namespace kelvo
