#pragma once
// The class-type registry (run-time type name of a native type -> its bound se::Class) and the
// pointer conversions between native objects and script values. Main thread only. Templates use
// typeid, so the translation units that instantiate them are built with RTTI.
#include "kelvo/base/Ref.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Class.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/MappingUtils.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Value.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

class ClassTypeRegistry {
public:
    // Creates the registry if needed; returns whether it exists.
    static bool init();
    static void destroy();
    // The first class recorded for a name keeps it.
    static void emplace(const std::string &typeName, se::Class *cls);
    static se::Class *find(const std::string &typeName);
    // Changes whenever the registry is created, destroyed or filled, so cached lookups can tell.
    static uint32_t generation() { return _generation; }

    template <typename T> static void addClass(se::Class *cls) { emplace(typeid(T).name(), cls); }

    // The class of T's own name, cached per type until the registry changes.
    template <typename T> static se::Class *classOf() {
        static se::Class *cached = nullptr;
        static uint32_t cachedGeneration = UINT32_MAX;
        if (cachedGeneration != generation()) {
            cached = find(typeid(T).name());
            cachedGeneration = generation();
        }
        return cached;
    }

    // The class of p's dynamic type for a polymorphic T, else of T itself; null when neither is
    // registered. p must not be null.
    template <typename T> static se::Class *lookupClass(const T *p) {
        if constexpr (std::is_polymorphic_v<T>) {
            if (se::Class *cls = find(typeid(*p).name())) {
                return cls;
            }
        }
        return classOf<T>();
    }

private:
    static inline uint32_t _generation = 0;
};

namespace jsb::detail {

enum class Holding { Counted, Plain, Rooted };

// classOf gives the class of a new wrapper; it is asked only when p has none yet, since finding the
// class of a dynamic type costs a hash of its name.
template <typename T, typename ClassOf>
bool wrapNative(T *p, ClassOf classOf, Holding holding, se::Value *ret, bool *isReturnCachedValue) {
    if (isReturnCachedValue != nullptr) {
        *isReturnCachedValue = false;
    }
    if (p == nullptr) {
        ret->setNull();
        return true;
    }
    void *key = const_cast<void *>(static_cast<const void *>(p));
    if (se::Object *existing = se::NativeToScriptMap::findObject(key)) {
        ret->setObject(existing, false);
        if (isReturnCachedValue != nullptr) {
            *isReturnCachedValue = true;
        }
        return true;
    }
    se::Class *cls = classOf();
    if (cls == nullptr) {
        // No class, no wrapper: the script sees undefined and the conversion fails.
        ret->setUndefined();
        return false;
    }
    se::Object *obj = se::Object::newInstanceOf(cls);
    if (obj == nullptr) {
        ret->setUndefined();
        return false;
    }
    // The creation reference stays with the native-pointer map entry.
    if (holding == Holding::Rooted) {
        obj->pin();
        obj->bindNativePointer(key);
        ret->setObject(obj, false);
    } else {
        ret->setObject(obj, true);
        obj->bindNativePointer(key);
        if constexpr (std::is_base_of_v<kelvo::Ref, T>) {
            if (holding == Holding::Counted) {
                const_cast<std::remove_const_t<T> *>(p)->retain();
            }
        }
    }
    return true;
}

template <typename T> constexpr Holding defaultHolding() {
    return std::is_base_of_v<kelvo::Ref, T> ? Holding::Counted : Holding::Plain;
}

} // namespace jsb::detail

// Reference-counted T: a new wrapper retains the native once (its finalizer releases it). Other T:
// the native is untouched. A wrapper already in the native-pointer map is reused.
template <typename T> bool native_pointer_to_seval(T *p, se::Value *ret, bool *isReturnCachedValue = nullptr) {
    return jsb::detail::wrapNative<T>(
        p, [p] { return ClassTypeRegistry::lookupClass<T>(p); }, jsb::detail::defaultHolding<T>(), ret,
        isReturnCachedValue);
}

// Natives whose lifetime native code controls: the new wrapper is rooted, the native untouched.
template <typename T> bool native_pointer_to_rooted_seval(T *p, se::Value *ret, bool *isReturnCachedValue = nullptr) {
    return jsb::detail::wrapNative<T>(
        p, [p] { return ClassTypeRegistry::lookupClass<T>(p); }, jsb::detail::Holding::Rooted, ret,
        isReturnCachedValue);
}

template <typename T>
bool native_pointer_to_seval_with_class(T *p, se::Class *cls, se::Value *ret, bool *isReturnCachedValue = nullptr) {
    return jsb::detail::wrapNative<T>(p, [cls] { return cls; }, jsb::detail::defaultHolding<T>(), ret,
                                      isReturnCachedValue);
}

template <typename T>
bool native_pointer_to_rooted_seval_with_class(T *p, se::Class *cls, se::Value *ret,
                                               bool *isReturnCachedValue = nullptr) {
    return jsb::detail::wrapNative<T>(p, [cls] { return cls; }, jsb::detail::Holding::Rooted, ret,
                                      isReturnCachedValue);
}

// Undefined and null give a null pointer and succeed. An object is accepted only when it carries a
// native pointer and its bound class is T's class or derives from it, so a native call never gets a
// pointer of another class. Any other value fails.
template <typename T> bool seval_to_native_pointer(const se::Value &v, T **ret) {
    *ret = nullptr;
    if (v.isNullOrUndefined()) {
        return true;
    }
    if (!v.isObject()) {
        return false;
    }
    se::Object *obj = v.toObject();
    void *native = obj->nativePointer();
    if (native == nullptr) {
        return false;
    }
    if constexpr (!std::is_void_v<std::remove_cv_t<T>>) {
        se::Class *expected = ClassTypeRegistry::classOf<std::remove_cv_t<T>>();
        se::Class *actual = obj->getClass();
        if (expected == nullptr || actual == nullptr || !actual->isSameOrDerivedFrom(expected)) {
            return false;
        }
    }
    *ret = static_cast<T *>(native);
    return true;
}

// A new array of the list's wrappers, each made by native_pointer_to_seval<T>.
template <typename T> bool Vector_to_seval(const std::vector<T *> &list, se::Value *ret) {
    se::RootedObject arr(se::Object::newArray(static_cast<uint32_t>(list.size())));
    if (!arr) {
        ret->setUndefined();
        return false;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        se::Value element;
        native_pointer_to_seval<T>(list[i], &element);
        arr->setArrayElement(static_cast<uint32_t>(i), element);
    }
    ret->setObject(arr);
    return true;
}
