#include "kelvo/scripting/js-bindings/jswrapper/v8/MappingUtils.h"

#include <new>

namespace se {

bool NativeToScriptMap::init() {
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
