#include "kelvo/scripting/js-bindings/jswrapper/v8/MappingUtils.h"

#include <new>

namespace se {

namespace {
// Lookups made while no map exists go to these, so callers never see a null map.
NativeToScriptMap::Map &emptyNativeMap() {
    static NativeToScriptMap::Map m;
    return m;
}
CtorCreatedNativeMap::Map &emptyCtorMap() {
    static CtorCreatedNativeMap::Map m;
    return m;
}
} // namespace

NativeToScriptMap::Map *NativeToScriptMap::_map = nullptr;
CtorCreatedNativeMap::Map *CtorCreatedNativeMap::_map = nullptr;

bool NativeToScriptMap::init() {
    ++_version;
    if (_map == nullptr) {
        _map = new (std::nothrow) Map();
        if (_map != nullptr) {
            _map->max_load_factor(1.0f);
        }
    }
    return _map != nullptr;
}

void NativeToScriptMap::destroy() {
    ++_version;
    delete _map;
    _map = nullptr;
}

void NativeToScriptMap::emplace(void *nativeObj, Object *seObj) {
    ++_version;
    if (_map != nullptr) {
        _map->emplace(nativeObj, seObj);
    }
}

NativeToScriptMap::Map::iterator NativeToScriptMap::find(void *nativeObj) {
    return _map != nullptr ? _map->find(nativeObj) : emptyNativeMap().end();
}

NativeToScriptMap::Map::iterator NativeToScriptMap::end() {
    return _map != nullptr ? _map->end() : emptyNativeMap().end();
}

NativeToScriptMap::Map::iterator NativeToScriptMap::erase(Map::iterator iter) {
    ++_version;
    return _map != nullptr ? _map->erase(iter) : emptyNativeMap().end();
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

std::size_t NativeToScriptMap::size() {
    return _map != nullptr ? _map->size() : 0;
}

const NativeToScriptMap::Map &NativeToScriptMap::instance() {
    return _map != nullptr ? *_map : emptyNativeMap();
}

bool CtorCreatedNativeMap::init() {
    if (_map == nullptr) {
        _map = new (std::nothrow) Map();
        if (_map != nullptr) {
            _map->max_load_factor(1.0f);
        }
    }
    return _map != nullptr;
}

void CtorCreatedNativeMap::destroy() {
    delete _map;
    _map = nullptr;
}

void CtorCreatedNativeMap::emplace(void *nativeObj) {
    if (_map != nullptr) {
        _map->emplace(nativeObj, true);
    }
}

CtorCreatedNativeMap::Map::iterator CtorCreatedNativeMap::find(void *nativeObj) {
    return _map != nullptr ? _map->find(nativeObj) : emptyCtorMap().end();
}

CtorCreatedNativeMap::Map::iterator CtorCreatedNativeMap::end() {
    return _map != nullptr ? _map->end() : emptyCtorMap().end();
}

CtorCreatedNativeMap::Map::iterator CtorCreatedNativeMap::erase(Map::iterator iter) {
    return _map != nullptr ? _map->erase(iter) : emptyCtorMap().end();
}

void CtorCreatedNativeMap::clear() {
    if (_map != nullptr) {
        _map->clear();
    }
}

std::size_t CtorCreatedNativeMap::size() {
    return _map != nullptr ? _map->size() : 0;
}

} // namespace se
