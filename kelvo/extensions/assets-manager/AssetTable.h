#pragma once
// Entries by string key, kept in insertion order in one block and found through an open-addressed
// index: a manifest holds tens of thousands of assets, and a node per asset made reading and
// diffing manifests mostly allocation and pointer chasing. A table that owns its keys copies them
// into a few large blocks (one allocation per key made freeing a manifest as dear as reading it);
// one that borrows them refers to keys held elsewhere. Each entry's hash is kept, so growing the
// index or looking an entry of one table up in another hashes nothing again.
// The first entry under a key wins.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::extension {

template <typename T, bool OwnsKeys = true> class AssetTable {
public:
    using value_type = std::pair<std::string_view, T>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    AssetTable() = default;
    AssetTable(AssetTable &&) noexcept = default;
    AssetTable &operator=(AssetTable &&) noexcept = default;
    AssetTable(const AssetTable &other) { *this = other; }
    AssetTable &operator=(const AssetTable &other) {
        if (this != &other) {
            clear();
            reserve(other.size());
            for (std::size_t i = 0; i < other.size(); ++i) {
                emplace(other._entries[i].first, other._hashes[i], other._entries[i].second);
            }
        }
        return *this;
    }

    static uint64_t hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

    iterator begin() { return _entries.begin(); }
    iterator end() { return _entries.end(); }
    const_iterator begin() const { return _entries.begin(); }
    const_iterator end() const { return _entries.end(); }
    std::size_t size() const { return _entries.size(); }
    bool empty() const { return _entries.empty(); }
    const value_type &operator[](std::size_t index) const { return _entries[index]; }
    uint64_t hashAt(std::size_t index) const { return _hashes[index]; }

    void reserve(std::size_t count) {
        _entries.reserve(count);
        _hashes.reserve(count);
        if (count * 2 > _slots.size()) {
            rebuild(count * 2);
        }
    }

    void clear() {
        _entries.clear();
        _hashes.clear();
        _slots.assign(_slots.size(), 0);
        _keys = KeyBlocks();
    }

    // Adds the entry unless the key is there already; true when added. `hash` is hashOf(key).
    bool emplace(std::string_view key, uint64_t hash, T value) {
        if (_entries.size() * 2 >= _slots.size()) {
            rebuild(_slots.empty() ? 16 : _slots.size() * 2);
        }
        std::size_t slot = hash & (_slots.size() - 1);
        for (; _slots[slot] != 0; slot = (slot + 1) & (_slots.size() - 1)) {
            if (matches(_slots[slot], hash, key)) {
                return false;
            }
        }
        if constexpr (OwnsKeys) {
            key = _keys.store(key);
        }
        _entries.emplace_back(key, std::move(value));
        _hashes.push_back(hash);
        _slots[slot] = tag(hash) | _entries.size();
        return true;
    }
    bool emplace(std::string_view key, T value) { return emplace(key, hashOf(key), std::move(value)); }

    const_iterator find(std::string_view key, uint64_t hash) const { return at(indexOf(key, hash)); }
    const_iterator find(std::string_view key) const { return find(key, hashOf(key)); }
    iterator find(std::string_view key) {
        const std::size_t index = indexOf(key, hashOf(key));
        return index == kAbsent ? _entries.end() : _entries.begin() + static_cast<std::ptrdiff_t>(index);
    }
    std::size_t count(std::string_view key) const { return indexOf(key, hashOf(key)) == kAbsent ? 0 : 1; }
    const T &at(std::string_view key) const {
        const std::size_t index = indexOf(key, hashOf(key));
        if (index == kAbsent) {
            throw std::out_of_range("AssetTable::at");
        }
        return _entries[index].second;
    }

private:
    // Copies of the keys in blocks that never move, so the views into them stay valid.
    class KeyBlocks {
    public:
        KeyBlocks() = default;
        KeyBlocks(KeyBlocks &&other) noexcept { *this = std::move(other); }
        KeyBlocks &operator=(KeyBlocks &&other) noexcept {
            _blocks = std::move(other._blocks);
            _next = std::exchange(other._next, nullptr);
            _left = std::exchange(other._left, 0);
            other._blocks.clear();
            return *this;
        }

        std::string_view store(std::string_view key) {
            if (key.size() > _left) {
                const std::size_t size = std::max(key.size(), kBlockBytes);
                _blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
                _next = _blocks.back().get();
                _left = size;
            }
            char *copy = _next;
            if (!key.empty()) {
                std::memcpy(copy, key.data(), key.size());
            }
            _next += key.size();
            _left -= key.size();
            return {copy, key.size()};
        }

    private:
        static constexpr std::size_t kBlockBytes = 64 * 1024;
        std::vector<std::unique_ptr<char[]>> _blocks;
        char *_next = nullptr;
        std::size_t _left = 0;
    };

    // A slot holds the hash's upper half over the entry's index + 1; 0 is an empty slot.
    static constexpr uint64_t kIndexMask = 0xffffffffu;
    static constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);

    static uint64_t tag(uint64_t hash) { return hash & ~kIndexMask; }

    const_iterator at(std::size_t index) const {
        return index == kAbsent ? _entries.end() : _entries.begin() + static_cast<std::ptrdiff_t>(index);
    }

    bool matches(uint64_t slot, uint64_t hash, std::string_view key) const {
        return (slot & ~kIndexMask) == tag(hash) && _entries[(slot & kIndexMask) - 1].first == key;
    }

    std::size_t indexOf(std::string_view key, uint64_t hash) const {
        if (_slots.empty()) {
            return kAbsent;
        }
        for (std::size_t slot = hash & (_slots.size() - 1); _slots[slot] != 0; slot = (slot + 1) & (_slots.size() - 1)) {
            if (matches(_slots[slot], hash, key)) {
                return (_slots[slot] & kIndexMask) - 1;
            }
        }
        return kAbsent;
    }

    void rebuild(std::size_t wanted) {
        std::size_t size = 16;
        while (size < wanted) {
            size *= 2;
        }
        _slots.assign(size, 0);
        for (std::size_t i = 0; i < _hashes.size(); ++i) {
            std::size_t slot = _hashes[i] & (size - 1);
            while (_slots[slot] != 0) {
                slot = (slot + 1) & (size - 1);
            }
            _slots[slot] = tag(_hashes[i]) | (i + 1);
        }
    }

    std::vector<value_type> _entries;
    std::vector<uint64_t> _hashes;
    std::vector<uint64_t> _slots;
    KeyBlocks _keys;
};

} // namespace kelvo::extension
