/*
 * Keeps the one map from type name to script class on the heap between init and destroy, and
 * raises a generation number on changes so that classOf drops its cached lookups.
 */
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"

#include <new>
#include <unordered_map>

namespace {
std::unordered_map<std::string, se::Class *> *__registry = nullptr;
} // namespace

bool ClassTypeRegistry::init() {
    if (__registry == nullptr) {
        __registry = new (std::nothrow) std::unordered_map<std::string, se::Class *>();
        if (__registry != nullptr) {
            __registry->max_load_factor(1.0f);
        }
        ++_generation;
    }
    return __registry != nullptr;
}

void ClassTypeRegistry::destroy() {
    delete __registry;
    __registry = nullptr;
    ++_generation;
}

void ClassTypeRegistry::emplace(const std::string &typeName, se::Class *cls) {
    if (__registry == nullptr || cls == nullptr) {
        return;
    }
    // A name already recorded keeps its class, and the generation then stays, so cached lookups
    // remain valid.
    if (__registry->emplace(typeName, cls).second) {
        ++_generation;
    }
}

se::Class *ClassTypeRegistry::find(const std::string &typeName) {
    if (__registry == nullptr) {
        return nullptr;
    }
    auto iter = __registry->find(typeName);
    return iter != __registry->end() ? iter->second : nullptr;
}
