#pragma once
// Maps from native pointers to their script wrappers and to the natives that script constructors
// made. Main thread only; the maps exist from engine init to the end of its cleanup, and lookups
// between two runs find nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <type_traits>

namespace se {

class Object;

namespace detail {
// Slot storage of the pointer maps. Tables of a few megabytes and more are mapped on their own,
// aligned to and advised for huge pages: their lookups land on random pages, and with small pages
// most of them would also miss the TLB. Null when the memory is not there.
void *allocateSlots(std::size_t bytes) noexcept;
void freeSlots(void *slots, std::size_t bytes) noexcept;
} // namespace detail

// A hash map keyed by pointer with open addressing: a flat array of keys and, beside it, one of
// values, linear probing, and deletion by shifting the rest of a probe run back, so lookups never
// meet tombstones. Keys sit apart from their values so that a probe reads eight of them per cache
// line and a table of a million entries is half the memory lookups wander through; the value is
// read only once a key has matched. No per-entry allocation.
//
// Values must be trivially copyable. Iterators stay valid until the next emplace (which may grow or
// shrink the table) or erase (which may move later entries of the same run); erase returns the
// position to continue from. Dereferencing one gives a view of the slot: its key and a reference to
// its value.
template <typename V> class PointerMap {
    static_assert(std::is_trivially_copyable_v<V>);

public:
    struct Entry {
        void *first;
        V &second;
    };

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using reference = Entry;

        // What operator-> points into: the view lives as long as the expression using it.
        class Arrow {
        public:
            Entry *operator->() { return &_entry; }

        private:
            friend class iterator;
            explicit Arrow(Entry entry) : _entry(entry) {}
            Entry _entry;
        };
        using pointer = Arrow;

        iterator() = default;
        Entry operator*() const { return Entry{*_key, *_value}; }
        Arrow operator->() const { return Arrow(**this); }
        iterator &operator++() {
            do {
                ++_key;
                ++_value;
            } while (_key != _end && *_key == emptyKey());
            return *this;
        }
        bool operator==(const iterator &o) const { return _key == o._key; }
        bool operator!=(const iterator &o) const { return _key != o._key; }

    private:
        friend class PointerMap;
        iterator(void **key, void **end, V *value) : _key(key), _end(end), _value(value) {}
        void **_key = nullptr;
        void **_end = nullptr;
        V *_value = nullptr;
    };
    using const_iterator = iterator;

    PointerMap() = default;
    ~PointerMap() { release(_keys, capacity()); }
    PointerMap(const PointerMap &) = delete;
    PointerMap &operator=(const PointerMap &) = delete;

    iterator begin() const {
        if (_keys == nullptr) {
            return end();
        }
        iterator first(_keys, keysEnd(), _values);
        return *_keys == emptyKey() ? ++first : first;
    }
    iterator end() const { return iterator(keysEnd(), keysEnd(), nullptr); }
    std::size_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    // The number of slots; the table grows past three quarters full and shrinks when it has stayed
    // below one eighth (see resizeFor).
    std::size_t capacity() const { return _keys != nullptr ? _mask + 1 : 0; }

    iterator find(void *key) const {
        const std::size_t i = slotOf(key);
        return i != kNoSlot ? at(i) : end();
    }

    // The value stored for key, or null: a lookup without building iterators.
    V *findValue(void *key) const {
        const std::size_t i = slotOf(key);
        return i != kNoSlot ? &_values[i] : nullptr;
    }

    // Keys are unique: a key already present keeps its value.
    void emplace(void *key, V value) {
        if (key == emptyKey()) {
            return;
        }
        resizeFor(_size + 1);
        if (_keys == nullptr || _size >= _mask) {
            return; // out of memory: a probe run must always end at an empty slot
        }
        std::size_t i = home(key);
        for (std::size_t run = 0; _keys[i] != emptyKey(); i = (i + 1) & _mask) {
            if (_keys[i] == key) {
                return;
            }
            if (++run == kLongRun && !_mixed && rehash(capacity(), true)) {
                // Keys in a pattern the multiply lines up: they are placed again with the mixing hash.
                emplace(key, value);
                return;
            }
        }
        _keys[i] = key;
        _values[i] = value;
        ++_size;
    }

    iterator erase(iterator pos) {
        const auto hole = static_cast<std::size_t>(pos._key - _keys);
        eraseSlot(hole);
        // An entry shifted back into the freed slot comes next.
        if (_keys[hole] != emptyKey()) {
            return at(hole);
        }
        iterator next = at(hole);
        return ++next;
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
        release(_keys, capacity());
        _keys = nullptr;
        _values = nullptr;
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

    // Keys and values share one allocation, the values after the keys.
    static std::size_t bytesFor(std::size_t cap) { return cap * (sizeof(void *) + sizeof(V)); }

    static void release(void **keys, std::size_t cap) {
        if (keys != nullptr) {
            detail::freeSlots(keys, bytesFor(cap));
        }
    }

    void **keysEnd() const { return _keys != nullptr ? _keys + _mask + 1 : nullptr; }
    iterator at(std::size_t i) const { return iterator(&_keys[i], keysEnd(), &_values[i]); }

    static constexpr std::size_t kNoSlot = ~static_cast<std::size_t>(0);
    std::size_t slotOf(void *key) const {
        if (_keys == nullptr || key == emptyKey()) {
            return kNoSlot;
        }
        for (std::size_t i = home(key);; i = (i + 1) & _mask) {
            void *k = _keys[i];
            if (k == key) {
                return i;
            }
            if (k == emptyKey()) {
                return kNoSlot;
            }
        }
    }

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
        auto *fresh = static_cast<void **>(detail::allocateSlots(bytesFor(cap)));
        if (fresh == nullptr) {
            return false;
        }
        void **old = _keys;
        V *oldValues = _values;
        const std::size_t oldCap = capacity();
        _keys = fresh;
        _values = reinterpret_cast<V *>(fresh + cap);
        std::fill(_keys, _keys + cap, emptyKey());
        _mask = cap - 1;
        _sparseInserts = 0;
        setMixed(mixed);
        _shift = 64;
        for (std::size_t c = cap; c > 1; c >>= 1) {
            --_shift;
        }
        if (!place(old, oldValues, oldCap) && !_mixed) {
            setMixed(true);
            std::fill(_keys, _keys + cap, emptyKey());
            place(old, oldValues, oldCap);
        }
        release(old, oldCap);
        return true;
    }

    // Puts the entries of an old table into the empty new one; false when their runs came out long
    // (on average more than 0.6 slots past home, where random keys at this fill make under half).
    bool place(void **keys, const V *values, std::size_t count) {
        std::size_t displaced = 0;
        for (std::size_t j = 0; j < count; ++j) {
            if (keys[j] != emptyKey()) {
                std::size_t i = home(keys[j]);
                while (_keys[i] != emptyKey()) {
                    i = (i + 1) & _mask;
                    ++displaced;
                }
                _keys[i] = keys[j];
                _values[i] = values[j];
            }
        }
        return displaced * 5 <= _size * 3;
    }

    void eraseSlot(std::size_t hole) {
        // Move back every later entry of the run that may live in the hole: one whose home is not
        // cyclically between the hole and its own slot.
        for (std::size_t j = (hole + 1) & _mask; _keys[j] != emptyKey(); j = (j + 1) & _mask) {
            const std::size_t h = home(_keys[j]);
            if (((j - h) & _mask) >= ((j - hole) & _mask)) {
                _keys[hole] = _keys[j];
                _values[hole] = _values[j];
                hole = j;
            }
        }
        _keys[hole] = emptyKey();
        --_size;
    }

    void **_keys = nullptr;
    V *_values = nullptr;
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
    // The wrapper of a native, or null.
    static Object *findObject(void *nativeObj) {
        Object *const *found = _map != nullptr ? _map->findValue(nativeObj) : nullptr;
        return found != nullptr ? *found : nullptr;
    }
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
