#pragma once
// Maps from native pointers to their script wrappers and to the natives that script constructors
// made. Main thread only; the maps exist from engine init to the end of its cleanup, and lookups
// between two runs find nothing.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>

namespace se {

class Object;

namespace detail {
// Slot storage of the pointer maps. Tables of a few megabytes and more are mapped on their own,
// aligned to and advised for huge pages: their lookups land on random pages, and with small pages
// most of them would also miss the TLB. Null when the memory is not there.
void *allocateSlots(std::size_t bytes) noexcept;
void freeSlots(void *slots, std::size_t bytes) noexcept;
} // namespace detail

// A hash map keyed by pointer with open addressing: one flat array of {key, value} slots, linear
// probing, and deletion by shifting the rest of a probe run back, so lookups never meet tombstones
// and a lookup is one cache line in the common case. No per-entry allocation.
//
// Iterators stay valid until the next emplace (which may grow or shrink the table) or erase (which
// may move later entries of the same run); erase returns the position to continue from.
template <typename V> class PointerMap {
public:
    struct Entry {
        void *first;
        V second;
    };

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using pointer = Entry *;
        using reference = Entry &;

        iterator() = default;
        Entry &operator*() const { return *_slot; }
        Entry *operator->() const { return _slot; }
        iterator &operator++() {
            _slot = skipEmpty(_slot + 1, _end);
            return *this;
        }
        bool operator==(const iterator &o) const { return _slot == o._slot; }
        bool operator!=(const iterator &o) const { return _slot != o._slot; }

    private:
        friend class PointerMap;
        iterator(Entry *slot, Entry *end) : _slot(slot), _end(end) {}
        Entry *_slot = nullptr;
        Entry *_end = nullptr;
    };
    using const_iterator = iterator;

    PointerMap() = default;
    ~PointerMap() { release(_slots, capacity()); }
    PointerMap(const PointerMap &) = delete;
    PointerMap &operator=(const PointerMap &) = delete;

    iterator begin() const { return iterator(skipEmpty(_slots, slotsEnd()), slotsEnd()); }
    iterator end() const { return iterator(slotsEnd(), slotsEnd()); }
    std::size_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    // The number of slots; the table grows past three quarters full and shrinks when it has stayed
    // below one eighth (see resizeFor).
    std::size_t capacity() const { return _slots != nullptr ? _mask + 1 : 0; }

    iterator find(void *key) const {
        if (_slots == nullptr || key == emptyKey()) {
            return end();
        }
        for (std::size_t i = home(key);; i = (i + 1) & _mask) {
            Entry *slot = &_slots[i];
            if (slot->first == key) {
                return iterator(slot, slotsEnd());
            }
            if (slot->first == emptyKey()) {
                return end();
            }
        }
    }

    // Keys are unique: a key already present keeps its value.
    void emplace(void *key, V value) {
        if (key == emptyKey()) {
            return;
        }
        resizeFor(_size + 1);
        if (_slots == nullptr || _size >= _mask) {
            return; // out of memory: a probe run must always end at an empty slot
        }
        std::size_t i = home(key);
        for (std::size_t run = 0; _slots[i].first != emptyKey(); i = (i + 1) & _mask) {
            if (_slots[i].first == key) {
                return;
            }
            if (++run == kLongRun && !_mixed && rehash(capacity(), true)) {
                // Keys in a pattern the multiply lines up: they are placed again with the mixing hash.
                emplace(key, value);
                return;
            }
        }
        _slots[i] = Entry{key, value};
        ++_size;
    }

    iterator erase(iterator pos) {
        Entry *slot = pos._slot;
        eraseSlot(static_cast<std::size_t>(slot - _slots));
        // An entry shifted back into the freed slot comes next.
        return iterator(skipEmpty(slot, slotsEnd()), slotsEnd());
    }

    std::size_t erase(void *key) {
        iterator pos = find(key);
        if (pos == end()) {
            return 0;
        }
        erase(pos);
        return 1;
    }

    void clear() {
        release(_slots, capacity());
        _slots = nullptr;
        _mask = 0;
        _size = 0;
        _sparseInserts = 0;
        setMixed(false);
    }

private:
    // No native object lives at the top of the address space.
    static void *emptyKey() { return reinterpret_cast<void *>(~static_cast<uintptr_t>(0)); }
    static constexpr std::size_t kMinCapacity = 16;
    // A probe run this long while inserting means the keys defeat the plain hash.
    static constexpr std::size_t kLongRun = 64;

    static Entry *skipEmpty(Entry *slot, Entry *end) {
        while (slot != end && slot->first == emptyKey()) {
            ++slot;
        }
        return slot;
    }

    static void release(Entry *slots, std::size_t cap) {
        if (slots != nullptr) {
            detail::freeSlots(slots, cap * sizeof(Entry));
        }
    }

    Entry *slotsEnd() const { return _slots != nullptr ? _slots + _mask + 1 : nullptr; }

    // Fibonacci hashing: native pointers share their low (alignment) bits and often their high ones,
    // the multiply spreads the middle bits over the index, and addresses a fixed stride apart (as
    // an allocator hands out objects of one size) land more evenly than at random. A few strides
    // line up instead (some powers of two, a few multiples of 16) into long runs; a table that meets
    // one folds high bits into low ones and multiplies by another constant from then on, which
    // spreads every stride about as well as random keys. Both are one shift, xor and multiply by
    // members, so lookups take no branch on the choice; the top bits of the product are the index.
    std::size_t home(void *key) const {
        const auto x = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key));
        return static_cast<std::size_t>(((x ^ (x >> _fold)) * _multiplier) >> _shift);
    }

    void setMixed(bool mixed) {
        _mixed = mixed;
        // A fold by 63 leaves user-space addresses as they are.
        _fold = mixed ? 23 : 63;
        _multiplier = mixed ? 0xBF58476D1CE4E5B9ull : 0x9E3779B97F4A7C15ull;
    }

    // Past three quarters full the table grows; either way it ends at most half full. It shrinks
    // only once an eighth of its slots' worth of insertions found it under an eighth full: a
    // collection empties the table every few thousand wrappers and the next ones refill it, which
    // must not rebuild it twice each time, while a table left mostly empty still gives its memory
    // back, the scan a shrink costs paid by those insertions.
    void resizeFor(std::size_t wanted) {
        const std::size_t cap = capacity();
        const bool tooFull = wanted * 4 > cap * 3;
        const bool tooEmpty = cap > kMinCapacity && wanted * 8 < cap;
        if (!tooEmpty) {
            _sparseInserts = 0;
        } else if (++_sparseInserts < cap / 8) {
            return;
        }
        if (!tooFull && !tooEmpty) {
            return;
        }
        std::size_t next = kMinCapacity;
        while (wanted * 2 > next) {
            next *= 2;
        }
        if (next != cap) {
            rehash(next, _mixed);
        }
    }

    // False when the memory is not there; the old table then stays as it was.
    bool rehash(std::size_t cap, bool mixed) {
        auto *fresh = static_cast<Entry *>(detail::allocateSlots(cap * sizeof(Entry)));
        if (fresh == nullptr) {
            return false;
        }
        Entry *old = _slots;
        Entry *oldEnd = slotsEnd();
        const std::size_t oldCap = capacity();
        _slots = fresh;
        for (std::size_t i = 0; i < cap; ++i) {
            ::new (&_slots[i]) Entry{emptyKey(), V{}};
        }
        _mask = cap - 1;
        _sparseInserts = 0;
        setMixed(mixed);
        _shift = 64;
        for (std::size_t c = cap; c > 1; c >>= 1) {
            --_shift;
        }
        if (!place(old, oldEnd) && !_mixed) {
            setMixed(true);
            for (std::size_t i = 0; i < cap; ++i) {
                _slots[i].first = emptyKey();
            }
            place(old, oldEnd);
        }
        release(old, oldCap);
        return true;
    }

    // Puts the entries of an old table into the empty new one; false when their runs came out long
    // (on average more than 0.6 slots past home, where random keys at this fill make under half).
    bool place(Entry *from, Entry *to) {
        std::size_t displaced = 0;
        for (Entry *e = from; e != to; ++e) {
            if (e->first != emptyKey()) {
                std::size_t i = home(e->first);
                while (_slots[i].first != emptyKey()) {
                    i = (i + 1) & _mask;
                    ++displaced;
                }
                _slots[i] = *e;
            }
        }
        return displaced * 5 <= _size * 3;
    }

    void eraseSlot(std::size_t hole) {
        // Move back every later entry of the run that may live in the hole: one whose home is not
        // cyclically between the hole and its own slot.
        for (std::size_t j = (hole + 1) & _mask; _slots[j].first != emptyKey(); j = (j + 1) & _mask) {
            const std::size_t h = home(_slots[j].first);
            if (((j - h) & _mask) >= ((j - hole) & _mask)) {
                _slots[hole] = _slots[j];
                hole = j;
            }
        }
        _slots[hole].first = emptyKey();
        --_size;
    }

    Entry *_slots = nullptr;
    std::size_t _mask = 0;
    std::size_t _size = 0;
    std::size_t _sparseInserts = 0;
    unsigned _shift = 64;
    unsigned _fold = 63;
    uint64_t _multiplier = 0x9E3779B97F4A7C15ull;
    bool _mixed = false;
};

class NativeToScriptMap {
public:
    using Map = PointerMap<Object *>;

    // Creates the map if needed; returns whether it exists.
    static bool init();
    static void destroy();
    // Keys are unique: a native pointer already mapped keeps its wrapper.
    static void emplace(void *nativeObj, Object *seObj) {
        ++_version;
        if (_map != nullptr) {
            _map->emplace(nativeObj, seObj);
        }
    }
    static Map::iterator find(void *nativeObj) { return _map != nullptr ? _map->find(nativeObj) : Map::iterator(); }
    static Map::iterator end() { return _map != nullptr ? _map->end() : Map::iterator(); }
    static Map::iterator erase(Map::iterator iter) {
        ++_version;
        return _map != nullptr ? _map->erase(iter) : Map::iterator();
    }
    static void eraseNative(void *nativeObj);
    static void clear();
    static std::size_t size() { return _map != nullptr ? _map->size() : 0; }
    // Read-only view for iteration; changes go through the functions above.
    static const Map &instance();
    // Changes with every change of the map, so a cached lookup can tell it is still valid.
    static uint32_t version() { return _version; }

private:
    static inline Map *_map = nullptr;
    static inline uint32_t _version = 0;
};

class CtorCreatedNativeMap {
public:
    using Map = PointerMap<bool>;

    static bool init();
    static void destroy();
    static void emplace(void *nativeObj) {
        if (_map != nullptr) {
            _map->emplace(nativeObj, true);
        }
    }
    static Map::iterator find(void *nativeObj) { return _map != nullptr ? _map->find(nativeObj) : Map::iterator(); }
    static Map::iterator end() { return _map != nullptr ? _map->end() : Map::iterator(); }
    static Map::iterator erase(Map::iterator iter) { return _map != nullptr ? _map->erase(iter) : Map::iterator(); }
    static void clear();
    static std::size_t size() { return _map != nullptr ? _map->size() : 0; }

private:
    static inline Map *_map = nullptr;
};

} // namespace se
