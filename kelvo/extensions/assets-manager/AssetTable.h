#pragma once
// Entries by string key (a string, or a view of keys held elsewhere), kept in insertion order in one
// block and found through an open-addressed index: a manifest holds tens of thousands of assets,
// and a node per asset made reading and diffing manifests mostly allocation and pointer chasing.
// The first entry under a key wins.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::extension {

template <typename T, typename Key = std::string> class AssetTable {
public:
    using value_type = std::pair<Key, T>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    iterator begin() { return _entries.begin(); }
    iterator end() { return _entries.end(); }
    const_iterator begin() const { return _entries.begin(); }
    const_iterator end() const { return _entries.end(); }
    std::size_t size() const { return _entries.size(); }
    bool empty() const { return _entries.empty(); }

    void reserve(std::size_t count) {
        _entries.reserve(count);
        if (count * 2 > _slots.size()) {
            rebuild(count * 2);
        }
    }

    void clear() {
        _entries.clear();
        _slots.assign(_slots.size(), 0);
    }

    // Adds the entry unless the key is there already; true when added.
    bool emplace(Key key, T value) {
        if (_entries.size() * 2 >= _slots.size()) {
            rebuild(_slots.empty() ? 16 : _slots.size() * 2);
        }
        const uint64_t hash = hashOf(key);
        std::size_t slot = hash & (_slots.size() - 1);
        for (; _slots[slot] != 0; slot = (slot + 1) & (_slots.size() - 1)) {
            if (matches(_slots[slot], hash, key)) {
                return false;
            }
        }
        _entries.emplace_back(std::move(key), std::move(value));
        _slots[slot] = tag(hash) | _entries.size();
        return true;
    }

    const_iterator find(std::string_view key) const {
        const std::size_t at = indexOf(key);
        return at == kAbsent ? _entries.end() : _entries.begin() + static_cast<std::ptrdiff_t>(at);
    }
    iterator find(std::string_view key) {
        const std::size_t at = indexOf(key);
        return at == kAbsent ? _entries.end() : _entries.begin() + static_cast<std::ptrdiff_t>(at);
    }
    std::size_t count(std::string_view key) const { return indexOf(key) == kAbsent ? 0 : 1; }
    const T &at(std::string_view key) const {
        const std::size_t index = indexOf(key);
        if (index == kAbsent) {
            throw std::out_of_range("AssetTable::at");
        }
        return _entries[index].second;
    }

private:
    // A slot holds the hash's upper half over the entry's index + 1; 0 is an empty slot.
    static constexpr uint64_t kIndexMask = 0xffffffffu;
    static constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);

    static uint64_t hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }
    static uint64_t tag(uint64_t hash) { return hash & ~kIndexMask; }

    bool matches(uint64_t slot, uint64_t hash, std::string_view key) const {
        return (slot & ~kIndexMask) == tag(hash) && _entries[(slot & kIndexMask) - 1].first == key;
    }

    std::size_t indexOf(std::string_view key) const {
        if (_slots.empty()) {
            return kAbsent;
        }
        const uint64_t hash = hashOf(key);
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
        for (std::size_t i = 0; i < _entries.size(); ++i) {
            const uint64_t hash = hashOf(_entries[i].first);
            std::size_t slot = hash & (size - 1);
            while (_slots[slot] != 0) {
                slot = (slot + 1) & (size - 1);
            }
            _slots[slot] = tag(hash) | (i + 1);
        }
    }

    std::vector<value_type> _entries;
    std::vector<uint64_t> _slots;
};

} // namespace kelvo::extension
