#pragma once
// How Spine runtime values cross into scripts. Runtime objects get one pinned wrapper each, found
// again on every later return and ended by the runtime's dispose hook; the runtime's strings,
// vectors and enumerations convert by the rules below. Main thread only.
#include <cstdint>
#include <type_traits>

#include "kelvo/editor-support/spine/Color.h"
#include "kelvo/editor-support/spine/SpineObject.h"
#include "kelvo/editor-support/spine/SpineString.h"
#include "kelvo/editor-support/spine/Vector.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/BindingHelpers.h"
#include "kelvo/scripting/js-bindings/manual/jsb_engine_converters.h"
#include "kelvo/scripting/js-bindings/manual/jsb_spine_wrappers.h"

namespace se {

// Runtime objects live as long as the runtime keeps them: wrappers are pinned, never owning.
template <typename T>
struct PinnedWrapper<T, std::enable_if_t<std::is_base_of_v<spine::SpineObject, T>>> : std::true_type {};

// Any value as its display text; never fails. A string never given text gives null.
template <> struct Converter<spine::String> {
    static bool fromValue(const Value &v, spine::String *out) {
        std::string text = v.isString() ? v.toString() : v.toDisplayString();
        *out = spine::String(text.c_str(), text.size());
        return true;
    }
    static bool toValue(const spine::String &s, Value *out) {
        if (s.buffer() == nullptr) {
            out->setNull();
        } else {
            out->setString(s.buffer());
        }
        return true;
    }
};

// Runtime vectors go out as new arrays, element by element; changing one changes nothing native. In,
// an array whose elements all convert (objects of the class for pointers, any value for strings).
template <typename T> struct Converter<spine::Vector<T>> {
    static bool fromValue(const Value &v, spine::Vector<T> *out) {
        out->clear();
        uint32_t length = 0;
        if (!v.isObject() || !v.toObject()->isArray() || !v.toObject()->getArrayLength(&length)) {
            return false;
        }
        for (uint32_t i = 0; i < length; ++i) {
            Value element;
            std::remove_cv_t<T> item{};
            if (!v.toObject()->getArrayElement(i, &element) || (std::is_pointer_v<T> && !element.isObject()) ||
                !Converter<std::remove_cv_t<T>>::fromValue(element, &item)) {
                out->clear();
                return false;
            }
            out->add(item);
        }
        return true;
    }
    static bool toValue(const spine::Vector<T> &list, Value *out) {
        RootedObject arr(Object::newArray(static_cast<uint32_t>(list.size())));
        if (!arr) {
            out->setUndefined();
            return false;
        }
        for (size_t i = 0; i < list.size(); ++i) {
            Value element;
            if (!Converter<std::remove_cv_t<T>>::toValue(list[i], &element) ||
                !arr->setArrayElement(static_cast<uint32_t>(i), element)) {
                out->setUndefined();
                return false;
            }
        }
        out->setObject(arr);
        return true;
    }
};

template <typename T> struct IsSpineVector : std::false_type {};
template <typename T> struct IsSpineVector<spine::Vector<T>> : std::true_type {};

// A runtime object returned by reference (a bone's data, an attachment's colour): its address gets
// the pinned wrapper.
template <typename T>
struct Converter<T, std::enable_if_t<std::is_base_of_v<spine::SpineObject, T> && !IsSpineVector<T>::value &&
                                     !std::is_same_v<T, spine::String>>> {
    static bool toValue(const T &object, Value *out) {
        bool cached = false;
        bool ok = native_pointer_to_rooted_seval<T>(const_cast<T *>(&object), out, &cached);
        if (ok && !cached) {
            jsb_spine_note_embedded(&object);
        }
        return ok;
    }
};

// Runtime enumerations are unsigned both ways, so -1 reads back as 4294967295.
template <typename E> struct SpineEnumConverter {
    static bool fromValue(const Value &v, E *out) {
        uint32_t n = 0;
        bool ok = Converter<uint32_t>::fromValue(v, &n);
        *out = static_cast<E>(n);
        return ok;
    }
    static bool toValue(E e, Value *out) { return Converter<uint32_t>::toValue(static_cast<uint32_t>(e), out); }
};

} // namespace se

namespace jsb_spine {

// An ownership flag a script passes to a renderer: read as any value and handed over as false. What
// a script can hand a renderer (a skeleton, its data, an atlas) always has another owner that frees
// it, so a renderer told to own it too would free it a second time.
struct NotOwned {
    using native_type = bool;
    constexpr NotOwned() = default;
    constexpr explicit NotOwned(bool) {}
    constexpr operator bool() const { return false; }
};

} // namespace jsb_spine

template <> struct se::Converter<jsb_spine::NotOwned> {
    static bool fromValue(const Value &, jsb_spine::NotOwned *) { return true; }
};
