/*
 * Gives the probe tables their slot memory and manages the lifetime of the two static maps keyed
 * by native pointers. Small tables come from the heap and large ones from a mapping of their own,
 * a choice made from the byte count alone, so allocation and release must be given the same count.
 * Each map is made by init, emptied by clear and deleted by destroy, and a null map pointer is
 * tolerated in between.
 */
#include "kelvo/scripting/js-bindings/jswrapper/v8/MappingUtils.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace se {

namespace detail {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kLine = 64;

std::size_t roundUp(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}
} // namespace

void *allocateSlots(std::size_t bytes) noexcept {
    if (bytes < kHugePage) {
        return std::aligned_alloc(kLine, roundUp(bytes, kLine));
    }
    // Over-map by one huge page and trim both ends, so the table starts on a huge-page boundary.
    const std::size_t size = roundUp(bytes, kHugePage);
    void *mapped = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    // mmap promises only small-page alignment. A mapping at 0x2345000 rounds up to 0x2400000, so
    // 0xBB000 bytes go at the front and the other 0x145000 of the spare huge page at the back.
    const std::uintptr_t aligned = roundUp(start, kHugePage);
    if (aligned > start) {
        munmap(mapped, aligned - start);
    }
    if (const std::size_t tail = start + size + kHugePage - (aligned + size); tail > 0) {
        munmap(reinterpret_cast<void *>(aligned + size), tail);
    }
    void *slots = reinterpret_cast<void *>(aligned);
    madvise(slots, size, MADV_HUGEPAGE); // advice only: small pages still work
    return slots;
}

void freeSlots(void *slots, std::size_t bytes) noexcept {
    if (bytes < kHugePage) {
        std::free(slots);
    } else {
        munmap(slots, roundUp(bytes, kHugePage));
    }
}

} // namespace detail

bool NativeToScriptMap::init() {
    // The version moves even when the map already exists, so a lookup cached before this call is
    // not taken as current.
    ++_version;
    if (_map == nullptr) {
        _map = new (std::nothrow) Map();
    }
    return _map != nullptr;
}

void NativeToScriptMap::destroy() {
    ++_version;
    delete _map;
    _map = nullptr;
}

void NativeToScriptMap::eraseNative(void *nativeObj) {
    ++_version;
    if (_map != nullptr) {
        _map->erase(nativeObj);
    }
}

void NativeToScriptMap::clear() {
    ++_version;
    if (_map != nullptr) {
        _map->clear();
    }
}

const NativeToScriptMap::Map &NativeToScriptMap::instance() {
    // Iterating while no map exists sees an empty one.
    static const Map empty;
    return _map != nullptr ? *_map : empty;
}

bool CtorCreatedNativeMap::init() {
    if (_map == nullptr) {
        _map = new (std::nothrow) Map();
    }
    return _map != nullptr;
}

void CtorCreatedNativeMap::destroy() {
    delete _map;
    _map = nullptr;
}

void CtorCreatedNativeMap::clear() {
    if (_map != nullptr) {
        _map->clear();
    }
}

} // namespace se
