#pragma once
// Maps from native pointers to their script wrappers and to the natives that script constructors
// made. Main thread only; the maps exist from engine init to the end of its cleanup, and lookups
// between two runs find nothing.
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace se {

class Object;

class NativeToScriptMap {
public:
    using Map = std::unordered_map<void *, Object *>;

    // Creates the map if needed; returns whether it exists.
    static bool init();
    static void destroy();
    // Keys are unique: a native pointer already mapped keeps its wrapper.
    static void emplace(void *nativeObj, Object *seObj);
    static Map::iterator find(void *nativeObj);
    static Map::iterator end();
    static Map::iterator erase(Map::iterator iter);
    static void eraseNative(void *nativeObj);
    static void clear();
    static std::size_t size();
    // Read-only view for iteration; changes go through the functions above.
    static const Map &instance();
    // Changes with every change of the map, so a cached lookup can tell it is still valid.
    static uint32_t version() { return _version; }

private:
    static Map *_map;
    static inline uint32_t _version = 0;
};

class CtorCreatedNativeMap {
public:
    using Map = std::unordered_map<void *, bool>;

    static bool init();
    static void destroy();
    static void emplace(void *nativeObj);
    static Map::iterator find(void *nativeObj);
    static Map::iterator end();
    static Map::iterator erase(Map::iterator iter);
    static void clear();
    static std::size_t size();

private:
    static Map *_map;
};

} // namespace se
