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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace se {

class Object;

namespace detail {
// Slot storage of the pointer maps. Tables of a few megabytes and more are mapped on their own,
// aligned to and advised for huge pages: their lookups land on random pages, and with small pages
// most of them would also miss the TLB. Null when the memory is not there.
void *allocateSlots(std::size_t bytes) noexcept;
void freeSlots(void *slots, std::size_t bytes) noexcept;
} // namespace detail

namespace detail {
// Open addressing over keys of one width: a flat array of keys and, beside it, one of values, linear
// probing, and deletion by shifting the rest of a probe run back, so lookups never meet tombstones.
// Keys sit apart from their values so that a probe reads many of them per cache line; the value is
// read only once a key has matched. The all-ones key marks an empty slot. An empty table points at a
// shared line of empty slots, so a lookup needs no check for a missing array.
//
// A lookup reads the key's home slot and, when the key is not there, compares every key of the cache
// line holding it at once. At the fill the table keeps, the key is nearly always in that line or the
// line shows the run ends there, so a lookup costs the one line miss and at most two branches, which
// go the same way nearly every time: lookups one after another overlap their misses instead of each
// waiting on a mispredicted probe loop. The home slot goes first because most keys sit there, and a
// compare of one key leaves room for more lookups in flight than a compare of the line.
template <typename K, typename V> class ProbeTable {
    static_assert(std::is_trivially_copyable_v<V>);

public:
    static constexpr K kEmpty = static_cast<K>(~K{0});
    static constexpr std::size_t kNoSlot = ~std::size_t{0};

    ProbeTable() = default;
    ~ProbeTable() { release(_keys, capacity()); }
    ProbeTable(const ProbeTable &) = delete;
    ProbeTable &operator=(const ProbeTable &) = delete;

    std::size_t size() const { return _size; }
    // The number of slots; the table grows past three quarters full and shrinks when it has stayed
    // below one eighth (see resizeFor).
    std::size_t capacity() const { return _keys != noKeys() ? _mask + 1 : 0; }
    K keyAt(std::size_t i) const { return _keys[i]; }
    V &valueAt(std::size_t i) const { return _values[i]; }
    bool occupied(std::size_t i) const { return _keys[i] != kEmpty; }
    // The first occupied slot at or after i, or capacity().
    std::size_t occupiedFrom(std::size_t i) const {
        const std::size_t n = capacity();
        while (i < n && _keys[i] == kEmpty) {
            ++i;
        }
        return i;
    }

    // The key must not be kEmpty.
    std::size_t slotOf(K key) const {
        const std::size_t i = home(key);
        if (_keys[i] == key) {
            return i;
        }
        std::size_t line = i & ~(kLineSlots - 1);
        // The run from the home slot ends at the first empty slot at or after it; a key is unique, so a
        // match anywhere in a line of the run is the key.
        unsigned from = ~0u << (i - line);
        for (;;) {
            const LineMatch m = matchLine(_keys + line, key);
            if (m.equal != 0) {
                return line + static_cast<std::size_t>(__builtin_ctz(m.equal));
            }
            if ((m.empty & from) != 0) {
                return kNoSlot;
            }
            line = (line + kLineSlots) & _mask;
            from = ~0u;
        }
    }

    // Keys are unique: a key already present keeps its value. The key must not be kEmpty.
    void emplace(K key, V value) {
        resizeFor(_size + 1);
        if (_keys == noKeys() || _size >= _mask) {
            return; // out of memory: a probe run must always end at an empty slot
        }
        std::size_t i = home(key);
        for (std::size_t run = 0; _keys[i] != kEmpty; i = (i + 1) & _mask) {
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

    void eraseSlot(std::size_t hole) {
        // Move back every later entry of the run that may live in the hole: one whose home is not
        // cyclically between the hole and its own slot.
        for (std::size_t j = (hole + 1) & _mask; _keys[j] != kEmpty; j = (j + 1) & _mask) {
            const std::size_t h = home(_keys[j]);
            if (((j - h) & _mask) >= ((j - hole) & _mask)) {
                _keys[hole] = _keys[j];
                _values[hole] = _values[j];
                hole = j;
            }
        }
        _keys[hole] = kEmpty;
        --_size;
    }

    void clear() {
        release(_keys, capacity());
        _keys = noKeys();
        _values = nullptr;
        _mask = 1;
        _shift = 63;
        _size = 0;
        _sparseInserts = 0;
        setMixed(false);
    }

private:
    // Slots per cache line; key arrays start on a line (allocateSlots aligns them).
    static constexpr std::size_t kLineSlots = 64 / sizeof(K);
    static_assert(kLineSlots <= 16 && (kLineSlots & (kLineSlots - 1)) == 0);
    static constexpr std::size_t kMinCapacity = 16;
    static_assert(kMinCapacity % kLineSlots == 0);
    // A probe run this long while inserting means the keys defeat the plain hash.
    static constexpr std::size_t kLongRun = 64;
    // A line of empty slots for either key width.
    alignas(64) static constexpr K kNoKeys[16] = {kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty,
                                                  kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty};

    // One bit per slot of a line: which hold the key, and which are empty.
    struct LineMatch {
        unsigned equal;
        unsigned empty;
    };

    static LineMatch matchLine(const K *keys, K key) {
#if defined(__SSE2__)
        if constexpr (sizeof(K) == 4) {
            const auto *v = reinterpret_cast<const __m128i *>(keys);
            const __m128i a = _mm_load_si128(v), b = _mm_load_si128(v + 1), c = _mm_load_si128(v + 2),
                          d = _mm_load_si128(v + 3);
            // Each compare gives four all-ones or all-zero lanes; packing keeps one byte per slot.
            const auto bits = [&](__m128i k) {
                const __m128i ab = _mm_packs_epi32(_mm_cmpeq_epi32(a, k), _mm_cmpeq_epi32(b, k));
                const __m128i cd = _mm_packs_epi32(_mm_cmpeq_epi32(c, k), _mm_cmpeq_epi32(d, k));
                return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(ab, cd)));
            };
            return {bits(_mm_set1_epi32(static_cast<int>(key))), bits(_mm_set1_epi32(-1))};
        }
#endif
        LineMatch m{0, 0};
        for (std::size_t j = 0; j < kLineSlots; ++j) {
            m.equal |= static_cast<unsigned>(keys[j] == key) << j;
            m.empty |= static_cast<unsigned>(keys[j] == kEmpty) << j;
        }
        return m;
    }

    static K *noKeys() { return const_cast<K *>(kNoKeys); }
    // Keys and values share one allocation, the values after the keys.
    static std::size_t bytesFor(std::size_t cap) { return cap * (sizeof(K) + sizeof(V)); }

    static void release(K *keys, std::size_t cap) {
        if (cap != 0) {
            freeSlots(keys, bytesFor(cap));
        }
    }

    // Fibonacci hashing: keys share their high bits and step through the middle ones, the multiply
    // spreads the middle bits over the index, and keys a fixed stride apart (as an allocator hands
    // out objects of one size) land more evenly than at random. A few strides line up instead into
    // long runs; a table that meets one folds high bits into low ones and multiplies by another
    // constant from then on, which spreads every stride about as well as random keys. Both are one
    // shift, xor and multiply by members, so lookups take no branch on the choice; the top bits of
    // the product are the index.
    std::size_t home(K key) const {
        const auto x = static_cast<uint64_t>(key);
        return static_cast<std::size_t>(((x ^ (x >> _fold)) * _multiplier) >> _shift);
    }

    void setMixed(bool mixed) {
        _mixed = mixed;
        // A fold by 63 leaves every key of either width as it is.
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
        auto *fresh = static_cast<K *>(allocateSlots(bytesFor(cap)));
        if (fresh == nullptr) {
            return false;
        }
        K *old = _keys;
        V *oldValues = _values;
        const std::size_t oldCap = capacity();
        _keys = fresh;
        _values = reinterpret_cast<V *>(fresh + cap);
        std::fill(_keys, _keys + cap, kEmpty);
        _mask = cap - 1;
        _sparseInserts = 0;
        setMixed(mixed);
        _shift = 64;
        for (std::size_t c = cap; c > 1; c >>= 1) {
            --_shift;
        }
        if (!place(old, oldValues, oldCap) && !_mixed) {
            setMixed(true);
            std::fill(_keys, _keys + cap, kEmpty);
            place(old, oldValues, oldCap);
        }
        release(old, oldCap);
        return true;
    }

    // Puts the entries of an old table into the empty new one; false when their runs came out long
    // (on average more than 0.6 slots past home, where random keys at this fill make under half).
    bool place(const K *keys, const V *values, std::size_t count) {
        std::size_t displaced = 0;
        for (std::size_t j = 0; j < count; ++j) {
            if (keys[j] != kEmpty) {
                std::size_t i = home(keys[j]);
                while (_keys[i] != kEmpty) {
                    i = (i + 1) & _mask;
                    ++displaced;
                }
                _keys[i] = keys[j];
                _values[i] = values[j];
            }
        }
        return displaced * 5 <= _size * 3;
    }

    K *_keys = noKeys();
    V *_values = nullptr;
    std::size_t _mask = 1;
    std::size_t _size = 0;
    std::size_t _sparseInserts = 0;
    unsigned _shift = 63;
    unsigned _fold = 63;
    uint64_t _multiplier = 0x9E3779B97F4A7C15ull;
    bool _mixed = false;
};
} // namespace detail

// A hash map keyed by pointer, with no per-entry allocation. Lookups among a million live natives
// wander through the whole key array, so it is kept small: a key that is 16-byte aligned and lies
// within 32 GiB of the first key the empty map took is stored as a 32-bit code (its offset from
// there, in 16-byte steps), which is every heap object of a program that allocates from one arena.
// Any other key goes to a second table of full pointers, which stays empty and costs nothing
// otherwise. Which table a key belongs to never changes while the map holds anything.
//
// Values must be trivially copyable. Iterators stay valid until the next emplace (which may grow or
// shrink a table) or erase (which may move later entries of the same run); erase returns the
// position to continue from. Dereferencing one gives a view of the slot: its key and a reference to
// its value.
template <typename V> class PointerMap {
    using Codes = detail::ProbeTable<uint32_t, V>;
    using Wide = detail::ProbeTable<uint64_t, V>;
    static constexpr std::size_t kEnd = ~std::size_t{0};

public:
    struct Entry {
        void *first;
        V &second;
    };

    // A position: a slot of the code table, or past its capacity one of the wide table.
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
        Entry operator*() const { return _map->entryAt(_pos); }
        Arrow operator->() const { return Arrow(**this); }
        iterator &operator++() {
            _pos = _map->occupiedFrom(_pos + 1);
            return *this;
        }
        bool operator==(const iterator &o) const { return _pos == o._pos; }
        bool operator!=(const iterator &o) const { return _pos != o._pos; }

    private:
        friend class PointerMap;
        iterator(const PointerMap *map, std::size_t pos) : _map(map), _pos(pos) {}
        const PointerMap *_map = nullptr;
        std::size_t _pos = kEnd;
    };
    using const_iterator = iterator;

    PointerMap() = default;
    PointerMap(const PointerMap &) = delete;
    PointerMap &operator=(const PointerMap &) = delete;

    iterator begin() const { return iterator(this, occupiedFrom(0)); }
    iterator end() const { return iterator(this, kEnd); }
    std::size_t size() const { return _codes.size() + _wide.size(); }
    bool empty() const { return size() == 0; }
    std::size_t capacity() const { return _codes.capacity() + _wide.capacity(); }

    iterator find(void *key) const { return iterator(this, positionOf(key)); }

    // The value stored for key, or null: a lookup without building iterators.
    V *findValue(void *key) const {
        const std::size_t pos = positionOf(key);
        return pos != kEnd ? &entryAt(pos).second : nullptr;
    }

    // Keys are unique: a key already present keeps its value.
    void emplace(void *key, V value) {
        if (empty()) {
            // Centre the window of codes on this key, so its neighbours either way get codes too.
            _base = (address(key) & ~uint64_t{15}) - (uint64_t{1} << 35);
        }
        if (const uint64_t code = codeOf(key); code < kNoCode) {
            _codes.emplace(static_cast<uint32_t>(code), value);
        } else if (address(key) != Wide::kEmpty) {
            _wide.emplace(address(key), value);
        }
    }

    iterator erase(iterator pos) {
        const std::size_t hole = pos._pos;
        // An entry shifted back into the freed slot comes next.
        return iterator(this, eraseAt(pos) ? hole : occupiedFrom(hole + 1));
    }

    // Erase without finding the next position, which in a sparse table is a scan: for callers that
    // do not go on iterating. True when a later entry of the run moved into the freed slot.
    bool eraseAt(iterator pos) {
        const std::size_t hole = pos._pos;
        const std::size_t codeSlots = _codes.capacity();
        if (hole < codeSlots) {
            _codes.eraseSlot(hole);
            return _codes.occupied(hole);
        }
        _wide.eraseSlot(hole - codeSlots);
        return _wide.occupied(hole - codeSlots);
    }

    std::size_t erase(void *key) {
        iterator pos = find(key);
        if (pos == end()) {
            return 0;
        }
        eraseAt(pos);
        return 1;
    }

    void clear() {
        _codes.clear();
        _wide.clear();
    }

private:
    // Codes run below this; the all-ones code marks an empty slot.
    static constexpr uint64_t kNoCode = 0xFFFFFFFFu;

    static uint64_t address(void *key) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)); }

    // The offset from the base turned right by four bits: an aligned key within the window gives its
    // code, anything else a value of kNoCode or more (misaligned bits land at the top).
    uint64_t codeOf(void *key) const {
        const uint64_t offset = address(key) - _base;
        return (offset >> 4) | (offset << 60);
    }

    std::size_t positionOf(void *key) const {
        if (const uint64_t code = codeOf(key); code < kNoCode) [[likely]] {
            return _codes.slotOf(static_cast<uint32_t>(code));
        }
        return widePositionOf(key);
    }

    std::size_t widePositionOf(void *key) const {
        if (_wide.size() == 0 || address(key) == Wide::kEmpty) {
            return kEnd;
        }
        const std::size_t slot = _wide.slotOf(address(key));
        return slot != Wide::kNoSlot ? _codes.capacity() + slot : kEnd;
    }

    std::size_t occupiedFrom(std::size_t pos) const {
        const std::size_t codeSlots = _codes.capacity();
        if (pos < codeSlots) {
            if (const std::size_t i = _codes.occupiedFrom(pos); i < codeSlots) {
                return i;
            }
            pos = codeSlots;
        }
        const std::size_t i = _wide.occupiedFrom(pos - codeSlots);
        return i < _wide.capacity() ? codeSlots + i : kEnd;
    }

    Entry entryAt(std::size_t pos) const {
        const std::size_t codeSlots = _codes.capacity();
        if (pos < codeSlots) {
            const uint64_t address = _base + (static_cast<uint64_t>(_codes.keyAt(pos)) << 4);
            return Entry{reinterpret_cast<void *>(static_cast<uintptr_t>(address)), _codes.valueAt(pos)};
        }
        return Entry{reinterpret_cast<void *>(static_cast<uintptr_t>(_wide.keyAt(pos - codeSlots))),
                     _wide.valueAt(pos - codeSlots)};
    }

    Codes _codes;
    Wide _wide;
    uint64_t _base = 0;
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
    // Nobody iterates the map while changing it, so no next position is looked for.
    static void erase(Map::iterator iter) {
        ++_version;
        if (_map != nullptr) {
            _map->eraseAt(iter);
        }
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
    static void erase(Map::iterator iter) {
        if (_map != nullptr) {
            _map->eraseAt(iter);
        }
    }
    static void clear();
    static std::size_t size() { return _map != nullptr ? _map->size() : 0; }

private:
    static inline Map *_map = nullptr;
};

} // namespace se
