#pragma once
// Templates that turn a native member, free function, data member, constructor or destructor plus
// per-type conversion traits into a bound body of the one binding shape: native-object check, count
// check, every argument converted and the results combined, the native call, the result conversion,
// and the fixed error lines. Main thread only; native exceptions never leave a body.
//
// A class is one table of these plus one registration:
//
//   SE_METHOD(js_mod_Foo_add, &Foo::add)
//   SE_GETTER(js_mod_Foo_get_x, &Foo::x)
//   SE_SETTER(js_mod_Foo_set_x, &Foo::x)
//   SE_STATIC(js_mod_Foo_create, &Foo::create)
//   SE_FINALIZER(js_mod_Foo_finalize, Foo)
//   SE_CONSTRUCTOR(js_mod_Foo_constructor, __jsb_Foo_class, js_mod_Foo_finalize, Foo, int, float)
//
// Further native types take part by specialising se::Converter<T> (fromValue / toValue).
#include "kelvo/scripting/js-bindings/jswrapper/v8/HandleScope.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/HelperMacros.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/MappingUtils.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Owned.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/State.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Utils.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Value.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "kelvo/scripting/js-bindings/manual/jsb_runtime_wrappers.h"
#include "kelvo/base/RefPtr.h"
#include "kelvo/base/Utf8.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace se {

// Where a body reports from: its binding name and source position.
struct Site {
    const char *name;
    const char *file;
    int line;
};

namespace detail {
// The receiver of the call whose result is being converted (null for statics): converters of records
// that live inside their owner note them under it.
struct ResultOwner {
    static inline void *current = nullptr;
};
} // namespace detail

// ---- Conversion traits ----
// fromValue: script value to native, false when the value does not convert.
// toValue: native to script value, false when it cannot be represented.
template <typename T, typename Enable = void> struct Converter;

template <> struct Converter<bool> {
    // Never fails: numbers by their 32-bit truncation (NaN and out-of-range count as not 0), strings
    // when not empty, objects true, undefined and null false.
    static bool fromValue(const Value &v, bool *out) {
        switch (v.getType()) {
        case Value::Type::Number: {
            double d = v.toNumber();
            *out = std::isnan(d) || d >= 2147483648.0 || d <= -2147483649.0 || static_cast<int32_t>(d) != 0;
            break;
        }
        case Value::Type::Boolean:
            *out = v.toBoolean();
            break;
        case Value::Type::String:
            *out = !v.toString().empty();
            break;
        case Value::Type::Object:
            *out = true;
            break;
        default:
            *out = false;
            break;
        }
        return true;
    }
    static bool toValue(bool b, Value *out) {
        out->setBoolean(b);
        return true;
    }
};

template <typename T> struct Converter<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static bool fromValue(const Value &v, T *out) {
        if constexpr (sizeof(T) == 8) {
            // 64-bit integers accept numbers only.
            if (!v.isNumber()) {
                *out = 0;
                return false;
            }
            *out = std::is_signed_v<T> ? static_cast<T>(v.toLong()) : static_cast<T>(v.toUlong());
            return true;
        } else {
            if (!v.isNumber() && !v.isBoolean()) {
                *out = 0;
                return false;
            }
            if constexpr (std::is_same_v<T, uint32_t>) {
                *out = v.toUint32();
            } else {
                *out = static_cast<T>(v.toInt32());
            }
            return true;
        }
    }
    static bool toValue(T n, Value *out) {
        if constexpr (sizeof(T) == 8) {
            if constexpr (std::is_signed_v<T>) {
                out->setLong(n);
            } else {
                out->setUlong(n);
            }
        } else {
            out->setNumber(static_cast<double>(n));
        }
        return true;
    }
};

template <typename T> struct Converter<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    // Numbers only; NaN fails.
    static bool fromValue(const Value &v, T *out) {
        if (!v.isNumber()) {
            *out = 0;
            return false;
        }
        T n = static_cast<T>(v.toNumber());
        if (std::isnan(n)) {
            *out = 0;
            return false;
        }
        *out = n;
        return true;
    }
    static bool toValue(T n, Value *out) {
        out->setNumber(static_cast<double>(n));
        return true;
    }
};

template <typename T> struct Converter<T, std::enable_if_t<std::is_enum_v<T>>> {
    static bool fromValue(const Value &v, T *out) {
        int32_t n = 0;
        bool ok = Converter<int32_t>::fromValue(v, &n);
        *out = static_cast<T>(n);
        return ok;
    }
    static bool toValue(T e, Value *out) {
        out->setNumber(static_cast<double>(static_cast<std::underlying_type_t<T>>(e)));
        return true;
    }
};

template <> struct Converter<std::string> {
    // Never fails: the display text of any value.
    static bool fromValue(const Value &v, std::string *out) {
        *out = v.isString() ? v.toString() : v.toDisplayString();
        return true;
    }
    static bool toValue(const std::string &s, Value *out) {
        out->setString(s);
        return true;
    }
};

template <> struct Converter<const char *> {
    static bool toValue(const char *s, Value *out) {
        out->setString(s);
        return true;
    }
};

template <> struct Converter<Value> {
    static bool fromValue(const Value &v, Value *out) {
        *out = v;
        return true;
    }
    static bool toValue(const Value &v, Value *out) {
        *out = v;
        return true;
    }
};

// Script objects the native side handles as such (typed arrays it reads in place, callbacks).
template <> struct Converter<Object *> {
    static bool fromValue(const Value &v, Object **out) {
        *out = nullptr;
        if (v.isNullOrUndefined()) {
            return true;
        }
        if (!v.isObject()) {
            return false;
        }
        *out = v.toObject();
        return true;
    }
    static bool toValue(Object *o, Value *out) {
        out->setObject(o, false);
        return true;
    }
};

// Classes whose objects native code owns and frees (a runtime's own objects): true gives their
// returned pointers the pinned wrapper of RootedPointerConverter below. Specialise per family.
template <typename T, typename Enable = void> struct PinnedWrapper : std::false_type {};

// Records that live inside another native object (a matrix inside a bone): true gives their returned
// pointers a pinned wrapper noted under the receiver that returned them, which ends with it
// (jsb_end_embedded_records). Specialise per record type.
template <typename T, typename Enable = void> struct EmbeddedRecord : std::false_type {};

// Interfaces that native classes implement as a second or virtual base, at another address than the
// object's own: type is the std::tuple of the bound classes that implement I. A returned interface
// pointer gives the implementing object's own wrapper; an argument takes an object of one of those
// classes, converted up to I. Specialise per interface.
template <typename I, typename Enable = void> struct Implementers {
    using type = void;
};

namespace detail {
template <typename I, typename List> struct InterfacePointer;
template <typename I, typename... Impl> struct InterfacePointer<I, std::tuple<Impl...>> {
    static bool fromValue(const Value &v, I **out) {
        *out = nullptr;
        if (v.isNullOrUndefined()) {
            return true;
        }
        bool found = false;
        (
            [&] {
                Impl *object = nullptr;
                if (!found && seval_to_native_pointer<Impl>(v, &object) && object != nullptr) {
                    *out = object;
                    found = true;
                }
            }(),
            ...);
        return found;
    }
    static bool toValue(I *p, Value *out) {
        if (p == nullptr) {
            out->setNull();
            return true;
        }
        bool done = false;
        bool ok = false;
        (
            [&] {
                if (!done) {
                    if (Impl *object = dynamic_cast<Impl *>(p)) {
                        ok = Converter<Impl *>::toValue(object, out);
                        done = true;
                    }
                }
            }(),
            ...);
        if (!done) {
            // An implementation without a script class: no wrapper can be made.
            out->setUndefined();
        }
        return ok;
    }
};
} // namespace detail

// Pointers of bound classes, checked against the class of the script object.
template <typename T>
struct Converter<T *, std::enable_if_t<std::is_class_v<T> && !std::is_same_v<std::remove_cv_t<T>, Object>>> {
    using U = std::remove_cv_t<T>;
    static constexpr bool kInterface = !std::is_void_v<typename Implementers<U>::type>;

    static bool fromValue(const Value &v, T **out) {
        if constexpr (kInterface) {
            U *p = nullptr;
            bool ok = detail::InterfacePointer<U, typename Implementers<U>::type>::fromValue(v, &p);
            *out = p;
            return ok;
        } else {
            return seval_to_native_pointer<T>(v, out);
        }
    }
    static bool toValue(T *p, Value *out) {
        if constexpr (kInterface) {
            return detail::InterfacePointer<U, typename Implementers<U>::type>::toValue(const_cast<U *>(p), out);
        } else if constexpr (EmbeddedRecord<U>::value) {
            bool cached = false;
            const bool ok = native_pointer_to_rooted_seval<U>(const_cast<U *>(p), out, &cached);
            if (ok && p != nullptr && !cached) {
                jsb_note_embedded_record(detail::ResultOwner::current, p);
            }
            return ok;
        } else if constexpr (PinnedWrapper<U>::value) {
            return native_pointer_to_rooted_seval<U>(const_cast<U *>(p), out);
        } else {
            return native_pointer_to_seval<U>(const_cast<U *>(p), out);
        }
    }
};

// For natives whose lifetime native code controls (animation runtime objects): a returned pointer
// gets a rooted wrapper and the native is untouched. Use it by specialising:
//   template <> struct se::Converter<spine::Bone *> : se::RootedPointerConverter<spine::Bone> {};
template <typename T> struct RootedPointerConverter {
    static bool fromValue(const Value &v, T **out) { return seval_to_native_pointer<T>(v, out); }
    static bool toValue(T *p, Value *out) { return native_pointer_to_rooted_seval<T>(p, out); }
};

// An untyped native pointer: any script object that carries one (there is no class to check).
template <> struct Converter<void *> {
    static bool fromValue(const Value &v, void **out) { return seval_to_native_pointer<void>(v, out); }
};

// ---- Argument forms beyond the plain conversions ----
// Each is converted from a script value and handed to the native parameter it stands for
// (native_type) by implicit conversion, during the call.

// The native parameter type an argument form stands for: its native_type, or the type itself.
template <typename T, typename = void> struct NativeTypeOf {
    using type = T;
};
template <typename T> struct NativeTypeOf<T, std::void_t<typename T::native_type>> {
    using type = typename T::native_type;
};

// Only a value of T's own script type: a number for arithmetic types, a string for text, a boolean for
// bool. Lets an overload choose by type where the plain conversion would accept anything.
template <typename T> struct Exactly {
    using native_type = T;
    T value{};
    operator T() const { return value; }
};
template <typename T> struct Converter<Exactly<T>> {
    static bool fromValue(const Value &v, Exactly<T> *out) {
        bool typed = false;
        if constexpr (std::is_same_v<T, bool>) {
            typed = v.isBoolean();
        } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
            typed = v.isNumber();
        } else if constexpr (std::is_same_v<T, std::string>) {
            typed = v.isString();
        } else {
            typed = v.isObject();
        }
        return typed && Converter<T>::fromValue(v, &out->value);
    }
};

// Text for a `const char *` parameter, valid during the call.
struct CString {
    using native_type = const char *;
    std::string text;
    operator const char *() const { return text.c_str(); }
};
template <> struct Converter<CString> {
    static bool fromValue(const Value &v, CString *out) { return Converter<std::string>::fromValue(v, &out->text); }
};

// Text for a `std::string` parameter that leaves the process as UTF-8 (a file): the string's lone
// surrogates become U+FFFD.
struct Utf8Text {
    using native_type = std::string;
    std::string text;
    operator const std::string &() const { return text; }
};
template <> struct Converter<Utf8Text> {
    static bool fromValue(const Value &v, Utf8Text *out) {
        (void)Converter<std::string>::fromValue(v, &out->text);
        out->text = kelvo::wellFormedUtf8(std::move(out->text));
        return true;
    }
};

// An option record that starts from Start() and takes the keys the script object carries
// (Converter<T> overwrites only the fields whose keys are present).
template <typename T, T (*Start)()> struct Record {
    using native_type = T;
    T value = Start();
    operator const T &() const { return value; }
};
template <typename T, T (*Start)()> struct Converter<Record<T, Start>> {
    static bool fromValue(const Value &v, Record<T, Start> *out) { return Converter<T>::fromValue(v, &out->value); }
};

// A typed array handed over as its script object (the native side reads it in place): undefined and
// null give null; any other value than a typed array fails.
struct TypedArrayObject {
    using native_type = Object *;
    Object *object = nullptr;
    operator Object *() const { return object; }
};
template <> struct Converter<TypedArrayObject> {
    static bool fromValue(const Value &v, TypedArrayObject *out) {
        out->object = nullptr;
        if (v.isNullOrUndefined()) {
            return true;
        }
        if (!v.isObject() || !v.toObject()->isTypedArray()) {
            return false;
        }
        out->object = v.toObject();
        return true;
    }
};

// An entry number of a native list that grows to hold it: a number from 0 to Max (truncated toward
// zero); a negative or larger number, or any other value, fails, so no script value makes the native
// side allocate a huge list.
template <size_t Max> struct BoundedIndex {
    using native_type = size_t;
    size_t value = 0;
    operator size_t() const { return value; }
};
template <size_t Max> struct Converter<BoundedIndex<Max>> {
    static bool fromValue(const Value &v, BoundedIndex<Max> *out) {
        out->value = 0;
        if (!v.isNumber()) {
            return false;
        }
        const double n = std::trunc(v.toNumber());
        if (!(n >= 0.0 && n <= static_cast<double>(Max))) {
            return false;
        }
        out->value = static_cast<size_t>(n);
        return true;
    }
};

// An array the native operation adds to: converted as T, handed over as T &, and after the call the
// script array given holds what T holds then (natives that append what they find to a list).
template <typename T> struct InOut {
    using native_type = T &;
    T value{};
    Object *array = nullptr;
    operator T &() { return value; }
};
template <typename T> struct Converter<InOut<T>> {
    static bool fromValue(const Value &v, InOut<T> *out) {
        out->array = v.isObject() && v.toObject()->isArray() ? v.toObject() : nullptr;
        return out->array != nullptr && Converter<T>::fromValue(v, &out->value);
    }
};

// A number that native code uses as a size or rate it allocates or loops by: converts as T, and a
// value above Max fails.
template <typename T, long long Max> struct AtMost {
    using native_type = T;
    T value{};
    operator T() const { return value; }
};
template <typename T, long long Max> struct Converter<AtMost<T, Max>> {
    static bool fromValue(const Value &v, AtMost<T, Max> *out) {
        return Converter<T>::fromValue(v, &out->value) && static_cast<long long>(out->value) <= Max;
    }
};

// A pointer of a bound class that native code dereferences: as T *, but null and undefined fail.
template <typename T> struct NonNull {
    using native_type = T *;
    T *pointer = nullptr;
    operator T *() const { return pointer; }
};
template <typename T> struct Converter<NonNull<T>> {
    static bool fromValue(const Value &v, NonNull<T> *out) {
        return Converter<T *>::fromValue(v, &out->pointer) && out->pointer != nullptr;
    }
    // As a result: a null pointer fails the call (a native that reports "not found" with null).
    static bool toValue(const NonNull<T> &p, Value *out) {
        if (p.pointer == nullptr) {
            out->setUndefined();
            return false;
        }
        return Converter<T *>::toValue(p.pointer, out);
    }
};

// A check of a bound call's converted arguments against its receiver: a callable type G, called as
// G{}(receiver, arguments...) after every conversion succeeded; false fails the call as a failed
// conversion before the native runs (an entry number past the receiver's list, a name it lacks).
struct NoGuard {};

// A pointer of a bound class given to native code together with the script object that owns it, for
// natives that keep the pointer without owning the object (they keep the owner alive instead).
template <typename T> struct Converter<Owned<T>> {
    static bool fromValue(const Value &v, Owned<T> *out) {
        out->owner = nullptr;
        if (!Converter<T *>::fromValue(v, &out->native)) {
            return false;
        }
        out->owner = out->native != nullptr ? v.toObject() : nullptr;
        return true;
    }
};

// Reference-counted results handed over with a reference (lists that hold each entry while they live).
template <typename T> struct Converter<kelvo::RefPtr<T>> {
    static bool toValue(const kelvo::RefPtr<T> &p, Value *out) { return Converter<T *>::toValue(p.get(), out); }
};

// A constructor argument whose script object the new object keeps reachable for as long as it lives
// (natives that store the pointer of an object a script owns). Converts as Inner.
template <typename Inner> struct Kept {
    using native_type = typename NativeTypeOf<Inner>::type;
    Inner inner{};
    Object *object = nullptr;
    operator native_type() const { return inner; }
};
template <typename Inner> struct Converter<Kept<Inner>> {
    static bool fromValue(const Value &v, Kept<Inner> *out) {
        out->object = v.isObject() ? v.toObject() : nullptr;
        return Converter<Inner>::fromValue(v, &out->inner);
    }
};

// Arrays element by element; an element that does not convert fails the whole and empties the list.
// Text elements must be strings (a list of names takes no numbers).
template <typename T, typename A> struct Converter<std::vector<T, A>> {
    static bool fromValue(const Value &v, std::vector<T, A> *out) {
        out->clear();
        uint32_t length = 0;
        if (!v.isObject() || !v.toObject()->isArray() || !v.toObject()->getArrayLength(&length)) {
            return false;
        }
        out->reserve(length);
        for (uint32_t i = 0; i < length; ++i) {
            Value element;
            T item{};
            if (!v.toObject()->getArrayElement(i, &element) ||
                (std::is_same_v<T, std::string> && !element.isString()) || !Converter<T>::fromValue(element, &item)) {
                out->clear();
                return false;
            }
            out->push_back(std::move(item));
        }
        return true;
    }
    static bool toValue(const std::vector<T, A> &list, Value *out) {
        Object *array = Object::newArray(static_cast<uint32_t>(list.size()));
        if (array == nullptr) {
            out->setUndefined();
            return false;
        }
        bool ok = true;
        for (size_t i = 0; i < list.size(); ++i) {
            Value element;
            ok &= Converter<T>::toValue(list[i], &element);
            array->setArrayElement(static_cast<uint32_t>(i), element);
        }
        out->setObject(array, true);
        array->decRef();
        return ok;
    }
};

// A script function that native code keeps and calls later, without a receiver: pinned while any
// native callback made from it lives and let go when the last one is destroyed. A non-function gives
// an empty callback (which clears what the native side held). Callbacks made in one script engine's
// life are neither called nor touched in the next: release them in a cleanup hook of the module.
class PinnedFunction {
public:
    template <typename R, typename... A> operator std::function<R(A...)>() const {
        if (_held == nullptr) {
            return nullptr;
        }
        std::shared_ptr<Held> held = _held;
        return [held](A... a) -> R {
            ValueVector args;
            args.reserve(sizeof...(A));
            (
                [&] {
                    args.emplace_back();
                    Converter<std::remove_cvref_t<A>>::toValue(a, &args.back());
                }(),
                ...);
            Value result;
            held->call(args, &result);
            if constexpr (!std::is_void_v<R>) {
                std::remove_cvref_t<R> r{};
                Converter<std::remove_cvref_t<R>>::fromValue(result, &r);
                return r;
            }
        };
    }

private:
    friend struct Converter<PinnedFunction>;

    // Counts script-engine lives; the count moves on at the end of each cleanup's first hooks.
    static inline uint32_t generation = 0;
    static inline uint32_t hookedGeneration = UINT32_MAX;

    class Held {
    public:
        explicit Held(Object *function) : _function(function), _generation(generation) {
            if (hookedGeneration != generation) {
                // Registered after the modules' own cleanup hooks, so those still release theirs.
                ScriptEngine::getInstance()->onBeforeCleanup([] { ++generation; });
                hookedGeneration = generation;
            }
            _function->incRef();
            _function->pin();
        }
        ~Held() {
            if (current()) {
                _function->unpin();
                _function->decRef();
            }
        }
        Held(const Held &) = delete;
        Held &operator=(const Held &) = delete;

        void call(const ValueVector &args, Value *result) const {
            ScriptEngine *engine = ScriptEngine::getInstance();
            if (!current() || engine->isInGarbageCollection()) {
                return;
            }
            engine->clearPendingException();
            AutoHandleScope scope;
            if (!_function->call(args, nullptr, result)) {
                engine->clearPendingException();
            }
        }

    private:
        bool current() const { return _generation == generation && ScriptEngine::getInstance()->isValid(); }

        Object *_function;
        uint32_t _generation;
    };

    std::shared_ptr<Held> _held;
};
template <> struct Converter<PinnedFunction> {
    static bool fromValue(const Value &v, PinnedFunction *out) {
        out->_held = nullptr;
        if (v.isObject() && v.toObject()->isFunction()) {
            out->_held = std::make_shared<PinnedFunction::Held>(v.toObject());
        }
        return true;
    }
};

namespace detail {

template <typename T> struct IsStdFunction : std::false_type {};
template <typename R, typename... A> struct IsStdFunction<std::function<R(A...)>> : std::true_type {};

template <typename T> using Stored = std::remove_cv_t<std::remove_reference_t<T>>;

// What a listener logs when its script function answers a value of the wrong type.
template <typename T> constexpr const char *returnValueMessage() {
    if constexpr (std::is_same_v<T, bool>) {
        return "lambda function : Error processing return value with type bool";
    } else if constexpr (std::is_same_v<T, int32_t>) {
        return "lambda function : Error processing return value with type int";
    } else {
        return "lambda function : Error processing return value";
    }
}

// A script function as a native callback: kept reachable through registerNativeRef on the receiver,
// called on the main thread, never while a collection runs or after the engine is gone. A
// non-function installs an empty callback; an answer that does not convert logs and gives zero.
template <typename R, typename... A> bool makeListener(State &s, const Value &v, std::function<R(A...)> *out) {
    *out = nullptr;
    if (!v.isObject() || !v.toObject()->isFunction()) {
        return true;
    }
    Object *fn = v.toObject();
    Object *self = s.thisObject();
    if (self != nullptr) {
        self->registerNativeRef(fn);
    }
    // The values hold a count on both objects for the callback's life; the call uses the pointers.
    *out = [fnVal = Value(fn), thisVal = Value(self), fn, self](A... a) -> R {
        ScriptEngine *engine = ScriptEngine::getInstance();
        if (!engine->isValid() || engine->isInGarbageCollection() || engine->isInCleanup()) {
            return R();
        }
        engine->clearPendingException();
        // No handle scope here: argument conversions and the call open their own.
        internal::ArgsScope argsScope;
        ValueVector &args = argsScope.args();
        args.resize(sizeof...(A));
        [[maybe_unused]] size_t i = 0;
        // An argument handed over (an rvalue reference) may be moved into its script value.
        (Converter<Stored<A>>::toValue(std::forward<A>(a), &args[i++]), ...);
        Value result;
        if (!fn->call(args, self, &result)) {
            engine->clearPendingException();
        }
        if constexpr (!std::is_void_v<R>) {
            Stored<R> r{};
            if (!Converter<Stored<R>>::fromValue(result, &r)) {
                reportCheckFailureText(__FILE__, __LINE__, "operator()", returnValueMessage<Stored<R>>());
            }
            return r;
        }
    };
    return true;
}

template <typename T> bool convertArg(State &s, const Value &v, T *out) {
    if constexpr (IsStdFunction<T>::value) {
        return makeListener(s, v, out);
    } else {
        return Converter<T>::fromValue(v, out);
    }
}

template <typename R> bool storeResult(State &s, R &&r) {
    return Converter<Stored<R>>::toValue(std::forward<R>(r), &s.rval());
}

template <typename F> struct FnTraits;
template <typename R, typename C, typename... A> struct FnTraits<R (C::*)(A...)> {
    using Class = C;
    using Ret = R;
    using Args = std::tuple<Stored<A>...>;
    static constexpr size_t arity = sizeof...(A);
};
template <typename R, typename C, typename... A> struct FnTraits<R (C::*)(A...) const> : FnTraits<R (C::*)(A...)> {};
template <typename R, typename C, typename... A> struct FnTraits<R (C::*)(A...) noexcept> : FnTraits<R (C::*)(A...)> {};
template <typename R, typename C, typename... A>
struct FnTraits<R (C::*)(A...) const noexcept> : FnTraits<R (C::*)(A...)> {};
template <typename R, typename... A> struct FnTraits<R (*)(A...)> {
    using Class = void;
    using Ret = R;
    using Args = std::tuple<Stored<A>...>;
    static constexpr size_t arity = sizeof...(A);
};
template <typename R, typename... A> struct FnTraits<R (*)(A...) noexcept> : FnTraits<R (*)(A...)> {};

template <typename M> struct MemberTraits;
template <typename M, typename C> struct MemberTraits<M C::*> {
    using Class = C;
    using Type = M;
};

template <auto Fn> using FnArgs = typename FnTraits<decltype(Fn)>::Args;

// A binding may convert its arguments as other types than the native parameters (tables name the
// script-side conversion); each must still fit its parameter: integers and enumerations for integers
// and enumerations, floating point for floating point, bool for bool, anything else by implicit
// conversion (a derived-class pointer for a base-class pointer, a wrapper for what it wraps).
template <typename T, typename = void> struct ScriptSide {
    using type = T;
};
template <typename T> struct ScriptSide<T, std::void_t<typename T::native_type>> {
    using type = typename T::native_type;
};
template <typename T> inline constexpr bool kIntegralLike = (std::is_integral_v<T> && !std::is_same_v<T, bool>) ||
                                                             std::is_enum_v<T>;

template <typename From, typename To> constexpr bool valueFits() {
    using F = Stored<typename ScriptSide<Stored<From>>::type>;
    using T = Stored<To>;
    if constexpr (std::is_same_v<F, T>) {
        return true;
    } else if constexpr (kIntegralLike<F> || kIntegralLike<T>) {
        return kIntegralLike<F> && kIntegralLike<T>;
    } else if constexpr (std::is_floating_point_v<F> || std::is_floating_point_v<T>) {
        return std::is_floating_point_v<F> && std::is_floating_point_v<T>;
    } else if constexpr (std::is_same_v<F, bool> || std::is_same_v<T, bool>) {
        return false;
    } else {
        return std::is_convertible_v<Stored<From>, T>;
    }
}

template <typename Script, typename Native> struct ArgsFit : std::false_type {};
template <typename... S, typename... N>
struct ArgsFit<std::tuple<S...>, std::tuple<N...>> : std::bool_constant<sizeof...(S) == sizeof...(N)> {};
template <typename... S, typename... N>
    requires(sizeof...(S) == sizeof...(N))
struct ArgsFit<std::tuple<S...>, std::tuple<N...>> : std::bool_constant<(valueFits<S, N>() && ...)> {};

template <auto Fn, typename Args> constexpr size_t checkedArity() {
    static_assert(ArgsFit<Args, FnArgs<Fn>>::value, "the binding's argument types do not fit the native parameters");
    return std::tuple_size_v<Args>;
}

// The script-side result type R fits what Fn returns (void only for void).
template <auto Fn, typename R> constexpr bool resultFits() {
    using N = typename FnTraits<decltype(Fn)>::Ret;
    if constexpr (std::is_void_v<N> || std::is_void_v<R>) {
        return std::is_void_v<N> && std::is_void_v<R>;
    } else {
        return valueFits<N, R>();
    }
}

// A body's view of its call: receiver, arguments and result. StateCall serves bodies run on a call
// state (the generic wrappers); V8Call serves the wrappers the templates below generate, which
// convert every argument straight from its script value into a stack se::Value and store the result
// on the V8 call, so a bound call allocates no argument list and builds no state.
class StateCall {
public:
    explicit StateCall(State &s) : _s(s) {}
    void *nativeThis() const { return _s.nativeThis(); }
    size_t argc() const { return _s.argc(); }
    template <typename T> bool arg(size_t i, T *out) { return convertArg(_s, _s.args()[i], out); }
    template <typename R> bool result(R &&r) { return storeResult(_s, std::forward<R>(r)); }

private:
    State &_s;
};

// N is the number of arguments the body converts; their values live until the call returns, as the
// argument list of the generic wrapper does, so a converted Object* stays valid during the native call.
template <size_t N> class V8Call {
public:
    explicit V8Call(const v8::FunctionCallbackInfo<v8::Value> &info) : _info(info) {}
    void *nativeThis() const { return internal::receiverNativePointer(_info); }
    size_t argc() const { return static_cast<size_t>(_info.Length()); }
    template <typename T> bool arg(size_t i, T *out) {
        static_assert(!IsStdFunction<T>::value, "callback parameters need the call state");
        internal::toSeValueInline(_info.GetIsolate(), _info[static_cast<int>(i)], &_values[i]);
        return Converter<T>::fromValue(_values[i], out);
    }
    template <typename R> bool result(R &&r) {
        using S = Stored<R>;
        if constexpr (std::is_same_v<S, bool>) {
            _info.GetReturnValue().Set(static_cast<bool>(r));
            return true;
        } else if constexpr (std::is_floating_point_v<S>) {
            // Numbers straight onto the call, as their plain conversion would give them. V8 itself
            // keeps integral values small integers; testing for them here first costs mispredicted
            // branches on values that vary between the two.
            _info.GetReturnValue().Set(static_cast<double>(r));
            return true;
        } else if constexpr (std::is_integral_v<S> && sizeof(S) <= 4) {
            if constexpr (std::is_signed_v<S>) {
                _info.GetReturnValue().Set(static_cast<int32_t>(r));
            } else {
                _info.GetReturnValue().Set(static_cast<uint32_t>(r));
            }
            return true;
        } else if constexpr (std::is_same_v<S, std::string>) {
            // Straight into a script string, so a long text (a whole file) is copied once, not twice.
            v8::Local<v8::String> text;
            if (!internal::newText(_info.GetIsolate(), r).ToLocal(&text)) {
                _info.GetReturnValue().SetUndefined();
                return false;
            }
            _info.GetReturnValue().Set(text);
            return true;
        }
        Value v;
        bool ok = Converter<Stored<R>>::toValue(std::forward<R>(r), &v);
        internal::storeReturnValueInline(v, _info);
        return ok;
    }

private:
    const v8::FunctionCallbackInfo<v8::Value> &_info;
    Value _values[N > 0 ? N : 1];
};

// A setter always sees one new value, undefined when the call passed none.
class V8SetterCall : public V8Call<1> {
public:
    using V8Call<1>::V8Call;
    size_t argc() const { return 1; }
};

// Every conversion runs, then the results are combined: one failure fails the call.
template <typename Call, typename Tuple, size_t... I> bool convertAll(Call &c, Tuple &args, std::index_sequence<I...>) {
    bool ok = true;
    ((ok &= c.arg(I, &std::get<I>(args))), ...);
    return ok;
}
template <typename Tuple, size_t... I> bool convertAll(State &s, Tuple &args, std::index_sequence<I...> seq) {
    StateCall c(s);
    return convertAll(c, args, seq);
}

// One overload's conversions stop at the first failure.
template <typename Tuple, size_t... I> bool convertUntilFailure(State &s, Tuple &args, std::index_sequence<I...>) {
    const ValueVector &v = s.args();
    return (convertArg(s, v[I], &std::get<I>(args)) && ...);
}

// An overload's optional tail: a type whose values() gives the trailing arguments left out, as a
// tuple; NoTail: every argument is required.
struct NoTail {};
template <typename Tail> constexpr size_t tailSize() {
    if constexpr (std::is_same_v<Tail, NoTail>) {
        return 0;
    } else {
        return std::tuple_size_v<decltype(Tail::values())>;
    }
}

// As convertUntilFailure for the arguments given; the missing trailing ones take the tail's values.
template <typename Tail, typename Tuple, size_t... I>
bool convertUntilFailureOrTail(State &s, Tuple &args, std::index_sequence<I...>) {
    constexpr size_t required = sizeof...(I) - tailSize<Tail>();
    const ValueVector &v = s.args();
    bool ok = true;
    (
        [&] {
            if (!ok) {
                return;
            }
            if (I < v.size()) {
                ok = convertArg(s, v[I], &std::get<I>(args));
            } else if constexpr (I >= required) {
                std::get<I>(args) = std::get<I - required>(Tail::values());
            }
        }(),
        ...);
    return ok;
}

template <typename T> struct IsInOut : std::false_type {};
template <typename T> struct IsInOut<InOut<T>> : std::true_type {};

// After the call: every InOut argument's script array takes the native list's elements.
template <typename Tuple> void writeBack(Tuple &args) {
    std::apply(
        [](auto &...a) {
            (
                [](auto &arg) {
                    if constexpr (IsInOut<Stored<decltype(arg)>>::value) {
                        Value list;
                        uint32_t length = 0;
                        if (arg.array != nullptr && Converter<Stored<decltype(arg.value)>>::toValue(arg.value, &list) &&
                            list.isObject() && list.toObject()->getArrayLength(&length)) {
                            for (uint32_t i = 0; i < length; ++i) {
                                Value element;
                                if (!list.toObject()->getArrayElement(i, &element)) {
                                    break;
                                }
                                arg.array->setArrayElement(i, element);
                            }
                        }
                    }
                }(a),
                ...);
        },
        args);
}

template <auto Fn, typename C, typename Tuple> decltype(auto) invoke(C *cobj, Tuple &args) {
    if constexpr (std::is_void_v<C>) {
        return std::apply([](auto &...a) -> decltype(auto) { return Fn(std::move(a)...); }, args);
    } else {
        return std::apply([cobj](auto &...a) -> decltype(auto) { return (cobj->*Fn)(std::move(a)...); }, args);
    }
}

// Calls Fn and stores its result; false (with the error line) when the result does not convert.
// The native result as the type a table declared for it (As), or as it is (void): the low 32 bits of a
// size, a pointer that must not be null.
template <typename As, typename R> decltype(auto) resultAs(R &&r) {
    if constexpr (std::is_void_v<As>) {
        return std::forward<R>(r);
    } else if constexpr (std::is_arithmetic_v<As> || std::is_enum_v<As>) {
        return static_cast<As>(r);
    } else {
        return As{r};
    }
}

template <typename Guard, typename C, typename Tuple> bool guardAccepts(C *cobj, const Tuple &args) {
    if constexpr (std::is_same_v<Guard, NoGuard>) {
        return true;
    } else {
        return std::apply([cobj](const auto &...a) { return static_cast<bool>(Guard{}(*cobj, a...)); }, args);
    }
}

template <auto Fn, typename As = void, typename Call, typename C, typename Tuple>
bool callAndStore(Call &c, const Site &site, C *cobj, Tuple &args) {
    using R = typename FnTraits<decltype(Fn)>::Ret;
    if constexpr (std::is_void_v<R>) {
        invoke<Fn>(cobj, args);
        writeBack(args);
        return true;
    } else {
        if (!c.result(resultAs<As>(invoke<Fn>(cobj, args)))) {
            reportCheckFailure(site.file, site.line, site.name, kErrorProcessingArguments);
            return false;
        }
        return true;
    }
}
template <auto Fn, typename As = void, typename C, typename Tuple>
bool callAndStore(State &s, const Site &site, C *cobj, Tuple &args) {
    StateCall c(s);
    return callAndStore<Fn, As>(c, site, cobj, args);
}

// The last receiver accepted for class C, valid while neither the native-pointer map nor the
// registry changed since: repeated calls on one object skip the lookup.
template <typename C> struct AcceptedReceiver {
    static inline void *native = nullptr;
    static inline uint64_t version = UINT64_MAX;
};

inline uint64_t receiverVersion() {
    return (static_cast<uint64_t>(ClassTypeRegistry::generation()) << 32) | NativeToScriptMap::version();
}

template <typename C> [[gnu::noinline]] C *acceptReceiver(void *native, uint64_t version) {
    se::Class *expected = ClassTypeRegistry::classOf<std::remove_cv_t<C>>();
    if (expected != nullptr) {
        Object *wrapper = NativeToScriptMap::findObject(native);
        if (wrapper == nullptr) {
            return nullptr;
        }
        se::Class *actual = wrapper->getClass();
        if (actual == nullptr || !actual->isSameOrDerivedFrom(expected)) {
            return nullptr;
        }
    }
    AcceptedReceiver<C>::native = native;
    AcceptedReceiver<C>::version = version;
    return static_cast<C *>(native);
}

// The receiver's native object, only when the receiver's bound class is C's class or derives from
// it: a method taken from one class and called on an instance of another never gets that pointer.
// A native type with no registered class cannot be checked and is taken as it is.
template <typename C> inline C *receiverOf(void *native) {
    ResultOwner::current = native;
    if (native == nullptr) {
        return nullptr;
    }
    const uint64_t version = receiverVersion();
    if (AcceptedReceiver<C>::native == native && AcceptedReceiver<C>::version == version) [[likely]] {
        return static_cast<C *>(native);
    }
    return acceptReceiver<C>(native, version);
}
template <typename C> C *receiverOf(State &s) {
    return receiverOf<C>(s.nativeThis());
}

// Self, when not void, is the bound class whose receivers Fn serves (a member of a base that has no
// class of its own is still checked against the class it is bound on).
template <auto Fn, typename Self = void, typename Call> auto *nativeThisOf(Call &c) {
    using C = std::conditional_t<std::is_void_v<Self>, typename FnTraits<decltype(Fn)>::Class, Self>;
    if constexpr (std::is_void_v<C>) {
        return static_cast<void *>(nullptr);
    } else {
        return receiverOf<C>(c.nativeThis());
    }
}

inline bool countMismatch(const Site &site, size_t given, size_t expected) {
    reportError(site.file, site.line, "wrong number of arguments: %d, was expecting %d\n", static_cast<int>(given),
                static_cast<int>(expected));
    return false;
}

template <auto Fn, typename Args = FnArgs<Fn>, typename As = void, typename Guard = NoGuard, typename Self = void,
          typename Tail = NoTail>
bool tryOverload(State &s, const Site &site, bool *handled, bool *result) {
    constexpr size_t arity = checkedArity<Fn, Args>();
    static_assert(tailSize<Tail>() <= arity, "more left-out arguments than the overload takes");
    if (*handled || s.argc() > arity || s.argc() + tailSize<Tail>() < arity) {
        return false;
    }
    Args args;
    if (!convertUntilFailureOrTail<Tail>(s, args, std::make_index_sequence<arity>())) {
        return false;
    }
    *handled = true;
    auto *cobj = nativeThisOf<Fn, Self>(s);
    if (!guardAccepts<Guard>(cobj, args)) {
        reportCheckFailure(site.file, site.line, site.name, kErrorProcessingArguments);
        *result = false;
        return true;
    }
    *result = callAndStore<Fn, As>(s, site, cobj, args);
    return true;
}

template <auto Fn, typename Call, typename Args = FnArgs<Fn>, typename As = void, typename Guard = NoGuard,
          typename Self = void>
bool methodOn(Call &c, const Site &site) {
    using Tr = FnTraits<decltype(Fn)>;
    static_assert(!std::is_void_v<typename Tr::Class>, "method<> needs a member function");
    static_assert(std::is_void_v<Self> || std::is_base_of_v<typename Tr::Class, Self>, "Fn is not a member of Self");
    constexpr size_t arity = checkedArity<Fn, Args>();
    auto *cobj = nativeThisOf<Fn, Self>(c);
    if (cobj == nullptr) {
        reportCheckFailure(site.file, site.line, site.name, kInvalidNativeObject);
        return false;
    }
    if (c.argc() != arity) {
        return countMismatch(site, c.argc(), arity);
    }
    Args args;
    if (!convertAll(c, args, std::make_index_sequence<arity>()) || !guardAccepts<Guard>(cobj, args)) {
        reportCheckFailure(site.file, site.line, site.name, kErrorProcessingArguments);
        return false;
    }
    return callAndStore<Fn, As>(c, site, cobj, args);
}

template <auto Fn, typename Call, typename Args = FnArgs<Fn>> bool staticOn(Call &c, const Site &site) {
    constexpr size_t arity = checkedArity<Fn, Args>();
    ResultOwner::current = nullptr;
    if (c.argc() != arity) {
        return countMismatch(site, c.argc(), arity);
    }
    Args args;
    if (!convertAll(c, args, std::make_index_sequence<arity>())) {
        reportCheckFailure(site.file, site.line, site.name, kErrorProcessingArguments);
        return false;
    }
    return callAndStore<Fn>(c, site, static_cast<void *>(nullptr), args);
}

} // namespace detail

// Method of a bound class: the receiver's native object, the exact argument count. Args, when
// given, is the tuple of types the arguments convert as (each must fit its native parameter).
// As, when not void, is the type the result converts as; Guard checks the converted arguments; Self,
// when not void, is the bound class the receiver must be of.
template <auto Fn, typename Args = detail::FnArgs<Fn>, typename As = void, typename Guard = NoGuard,
          typename Self = void>
bool method(State &s, const Site &site) {
    detail::StateCall c(s);
    return detail::methodOn<Fn, detail::StateCall, Args, As, Guard, Self>(c, site);
}

// Static or free function: no receiver.
template <auto Fn, typename Args = detail::FnArgs<Fn>> bool staticFunction(State &s, const Site &site) {
    detail::StateCall c(s);
    return detail::staticOn<Fn, detail::StateCall, Args>(c, site);
}

namespace detail {
template <size_t Required, typename Tuple, typename Defaults, size_t... I>
bool convertWithDefaults(State &s, Tuple &args, const Defaults &defaults, std::index_sequence<I...>) {
    const ValueVector &v = s.args();
    bool ok = true;
    (
        [&] {
            if constexpr (I < Required) {
                ok &= convertArg(s, v[I], &std::get<I>(args));
            } else {
                if (I < v.size()) {
                    ok &= convertArg(s, v[I], &std::get<I>(args));
                } else {
                    std::get<I>(args) = std::get<I - Required>(defaults);
                }
            }
        }(),
        ...);
    return ok;
}
} // namespace detail

// A member function whose trailing parameters have defaults: any count from Required to the full
// count; the missing ones take the given defaults. Self: as for method.
template <auto Fn, size_t Required, typename Args = detail::FnArgs<Fn>, typename Self = void, typename... D>
bool methodWithDefaults(State &s, const Site &site, D &&...defaults) {
    using Tr = detail::FnTraits<decltype(Fn)>;
    constexpr size_t arity = detail::checkedArity<Fn, Args>();
    static_assert(Required + sizeof...(D) == arity, "one default per optional parameter");
    auto *cobj = detail::nativeThisOf<Fn, Self>(s);
    if constexpr (std::is_void_v<typename Tr::Class>) {
        detail::ResultOwner::current = nullptr;
    }
    if constexpr (!std::is_void_v<typename Tr::Class>) {
        if (cobj == nullptr) {
            reportCheckFailure(site.file, site.line, site.name, kInvalidNativeObject);
            return false;
        }
    }
    if (s.argc() < Required || s.argc() > arity) {
        return detail::countMismatch(site, s.argc(), arity);
    }
    Args args;
    auto defaultsTuple = std::make_tuple(std::forward<D>(defaults)...);
    if (!detail::convertWithDefaults<Required>(s, args, defaultsTuple, std::make_index_sequence<arity>())) {
        reportCheckFailure(site.file, site.line, site.name, kErrorProcessingArguments);
        return false;
    }
    return detail::callAndStore<Fn>(s, site, cobj, args);
}

// A static that allocates the object it returns: when the result type has no script class, nothing
// could hold the new object, so the call fails before anything is allocated.
template <auto Fn> bool staticCreating(State &s, const Site &site) {
    using R = typename detail::FnTraits<decltype(Fn)>::Ret;
    static_assert(std::is_pointer_v<R>, "a creating static returns the new object");
    if (ClassTypeRegistry::classOf<std::remove_cv_t<std::remove_pointer_t<R>>>() == nullptr) {
        if (s.argc() != detail::FnTraits<decltype(Fn)>::arity) {
            return detail::countMismatch(site, s.argc(), detail::FnTraits<decltype(Fn)>::arity);
        }
        reportCheckFailure(site.file, site.line, site.name, kErrorProcessingArguments);
        return false;
    }
    return staticFunction<Fn>(s, site);
}

// Overloads tried in order; one applies to its own count, its conversions stop at the first
// failure and the next overload is tried. Works for members (receiver checked first) and statics.
// One overload of overloadedAs: the native operation and the types its arguments convert as. With a
// Tail (detail::tailSize), it applies to every count from the required ones to all of them.
template <auto Fn, typename Args = detail::FnArgs<Fn>, typename As = void, typename Guard = NoGuard,
          typename Self = void, typename Tail = detail::NoTail>
struct Overload {
    static constexpr auto fn = Fn;
    using ArgTypes = Args;
    using ResultAs = As;
    using Check = Guard;
    using Receiver = Self;
    using Optional = Tail;
};

template <typename First, typename... Rest> bool overloadedAs(State &s, const Site &site) {
    using Declaring = typename detail::FnTraits<std::remove_cv_t<decltype(First::fn)>>::Class;
    using C = std::conditional_t<std::is_void_v<typename First::Receiver>, Declaring, typename First::Receiver>;
    if constexpr (!std::is_void_v<C>) {
        if (detail::receiverOf<C>(s) == nullptr) {
            reportCheckFailure(site.file, site.line, site.name, kInvalidNativeObject);
            return false;
        }
    } else {
        detail::ResultOwner::current = nullptr;
    }
    bool handled = false;
    bool result = false;
    detail::tryOverload<First::fn, typename First::ArgTypes, typename First::ResultAs, typename First::Check,
                        typename First::Receiver, typename First::Optional>(s, site, &handled, &result);
    (detail::tryOverload<Rest::fn, typename Rest::ArgTypes, typename Rest::ResultAs, typename Rest::Check,
                         typename Rest::Receiver, typename Rest::Optional>(s, site, &handled, &result),
     ...);
    if (!handled) {
        reportError(site.file, site.line, "wrong number of arguments: %d\n", static_cast<int>(s.argc()));
        return false;
    }
    return result;
}

template <auto First, auto... Rest> bool overloaded(State &s, const Site &site) {
    return overloadedAs<Overload<First>, Overload<Rest>...>(s, site);
}

namespace detail {
// As (when not void): the type the field is read as, e.g. the low 32 bits of a 64-bit count.
// Self, when not void, is the bound class the field is read through (a field of its base).
template <typename Self, typename Declaring> using FieldOwner = std::conditional_t<std::is_void_v<Self>, Declaring, Self>;

template <auto Member, typename As = void, typename Self = void, typename Call> bool getterOn(Call &c, const Site &site) {
    using Tr = MemberTraits<decltype(Member)>;
    auto *cobj = receiverOf<FieldOwner<Self, typename Tr::Class>>(c.nativeThis());
    if (cobj == nullptr) {
        reportCheckFailure(site.file, site.line, site.name, kInvalidNativeObject);
        return false;
    }
    // A getter's conversion failure is not reported.
    if constexpr (std::is_void_v<As>) {
        c.result(cobj->*Member);
    } else {
        c.result(static_cast<As>(cobj->*Member));
    }
    return true;
}

template <auto Member, typename Self = void, typename Call> bool setterOn(Call &c, const Site &site) {
    using Tr = MemberTraits<decltype(Member)>;
    auto *cobj = receiverOf<FieldOwner<Self, typename Tr::Class>>(c.nativeThis());
    if (cobj == nullptr) {
        reportCheckFailure(site.file, site.line, site.name, kInvalidNativeObject);
        return false;
    }
    Stored<typename Tr::Type> value{};
    if (c.argc() < 1 || !c.arg(0, &value)) {
        reportCheckFailure(site.file, site.line, site.name, kErrorProcessingNewValue);
        return false;
    }
    cobj->*Member = std::move(value);
    return true;
}

// True when every parameter of Fn converts from a plain script value (a callback parameter needs
// the call state to keep its function reachable).
template <typename Tuple> struct ConvertsDirectly;
template <typename... A> struct ConvertsDirectly<std::tuple<A...>> {
    static constexpr bool value = (!IsStdFunction<A>::value && ...);
};
template <auto Fn, typename Args = FnArgs<Fn>> inline constexpr bool kConvertsDirectly = ConvertsDirectly<Args>::value;
template <auto Member>
inline constexpr bool kMemberConvertsDirectly =
    !IsStdFunction<Stored<typename MemberTraits<decltype(Member)>::Type>>::value;

// The wrapper steps around a body that works on the V8 call: count the call, run the body (a native
// exception fails it instead of unwinding into V8), and print the failure line when it fails.
template <typename Call, typename Body>
inline void runDirect(const v8::FunctionCallbackInfo<v8::Value> &info, const Site &site, Body body) {
    ++bindingCallCount;
    Call c(info);
    bool ok = false;
    try {
        ok = body(c);
    } catch (...) {
        ok = false;
    }
    if (!ok) [[unlikely]] {
        reportInvokeFailure(site.name, site.file, site.line);
    }
}

// The wrappers SE_METHOD, SE_STATIC, SE_GETTER and SE_SETTER define: the same steps and lines as the
// generic wrapper around the body, on the V8 call itself. Bodies with callback parameters keep the
// generic wrapper.
template <auto Fn, BindingBody Body, typename Args = FnArgs<Fn>, typename As = void, typename Guard = NoGuard,
          typename Self = void>
inline void methodEntry(const v8::FunctionCallbackInfo<v8::Value> &info, const Site &site) {
    if constexpr (kConvertsDirectly<Fn, Args>) {
        using Call = V8Call<std::tuple_size_v<Args>>;
        runDirect<Call>(info, site, [&site](Call &c) { return methodOn<Fn, Call, Args, As, Guard, Self>(c, site); });
    } else {
        internal::invokeFunction(info, Body, site.name, site.file, site.line);
    }
}

template <auto Fn, BindingBody Body, typename Args = FnArgs<Fn>>
inline void staticEntry(const v8::FunctionCallbackInfo<v8::Value> &info, const Site &site) {
    if constexpr (kConvertsDirectly<Fn, Args>) {
        using Call = V8Call<std::tuple_size_v<Args>>;
        runDirect<Call>(info, site, [&site](Call &c) { return staticOn<Fn, Call, Args>(c, site); });
    } else {
        internal::invokeFunction(info, Body, site.name, site.file, site.line);
    }
}

template <auto Member, typename As = void, typename Self = void>
inline void getterEntry(const v8::FunctionCallbackInfo<v8::Value> &info, const Site &site) {
    runDirect<V8Call<0>>(info, site, [&site](V8Call<0> &c) { return getterOn<Member, As, Self>(c, site); });
}

template <auto Member, BindingBody Body, typename Self = void>
inline void setterEntry(const v8::FunctionCallbackInfo<v8::Value> &info, const Site &site) {
    if constexpr (kMemberConvertsDirectly<Member>) {
        runDirect<V8SetterCall>(info, site, [&site](V8SetterCall &c) { return setterOn<Member, Self>(c, site); });
    } else {
        internal::invokeSetter(info, Body, site.name, site.file, site.line);
    }
}
} // namespace detail

// Data-member accessors: the field is read or written directly.
template <auto Member, typename As = void, typename Self = void> bool getter(State &s, const Site &site) {
    detail::StateCall c(s);
    return detail::getterOn<Member, As, Self>(c, site);
}

template <auto Member, typename Self = void> bool setter(State &s, const Site &site) {
    detail::StateCall c(s);
    return detail::setterOn<Member, Self>(c, site);
}

// Accessors through a native getter (no arguments) and setter (one argument).
template <auto Fn> bool getterFunction(State &s, const Site &site) {
    auto *cobj = detail::nativeThisOf<Fn>(s);
    if (cobj == nullptr) {
        reportCheckFailure(site.file, site.line, site.name, kInvalidNativeObject);
        return false;
    }
    Value v;
    Converter<detail::Stored<typename detail::FnTraits<decltype(Fn)>::Ret>>::toValue((cobj->*Fn)(), &v);
    s.rval() = std::move(v);
    return true;
}

template <auto Fn> bool setterFunction(State &s, const Site &site) {
    using Tr = detail::FnTraits<decltype(Fn)>;
    static_assert(Tr::arity == 1, "a setter takes one value");
    auto *cobj = detail::nativeThisOf<Fn>(s);
    if (cobj == nullptr) {
        reportCheckFailure(site.file, site.line, site.name, kInvalidNativeObject);
        return false;
    }
    typename Tr::Args args;
    if (s.argc() < 1 || !detail::convertArg(s, s.args()[0], &std::get<0>(args))) {
        reportCheckFailure(site.file, site.line, site.name, kErrorProcessingNewValue);
        return false;
    }
    detail::invoke<Fn>(cobj, args);
    return true;
}

namespace detail {
template <typename T> struct IsKept : std::false_type {};
template <typename T> struct IsKept<Kept<T>> : std::true_type {};

// The script objects of Kept arguments stay reachable from the new object.
template <typename Tuple, size_t... I>
void keepArguments([[maybe_unused]] Object *thisObject, const Tuple &args, std::index_sequence<I...>) {
    (
        [&](const auto &arg) {
            if constexpr (IsKept<Stored<decltype(arg)>>::value) {
                static constexpr char key[] = {'k', 'e', 'p', 't', static_cast<char>('0' + I), '\0'};
                thisObject->setHiddenObject(key, arg.object);
            }
        }(std::get<I>(args)),
        ...);
}
template <typename... A> void keepArguments(Object *thisObject, const std::tuple<A...> &args) {
    static_assert(sizeof...(A) <= 10, "kept arguments are numbered 0 to 9");
    keepArguments(thisObject, args, std::index_sequence_for<A...>());
}

template <typename T> void destroyUnbound(T *native) {
    if constexpr (std::is_base_of_v<kelvo::Ref, T>) {
        native->release();
    } else {
        delete native;
    }
}

// Valid, when not null, is a const member the new native must answer true (a native that could not
// take hold of what its arguments name counts as a failed conversion and is not bound).
template <typename T, auto Valid> bool bindConstructed(State &s, const Site &site, T *native) {
    Object *thisObject = s.thisObject();
    if (native == nullptr || thisObject == nullptr) {
        if (native != nullptr) {
            destroyUnbound(native);
        }
        return false;
    }
    if constexpr (!std::is_same_v<decltype(Valid), std::nullptr_t>) {
        if (!(native->*Valid)()) {
            destroyUnbound(native);
            reportCheckFailure(site.file, site.line, site.name, kErrorProcessingArguments);
            return false;
        }
    }
    thisObject->bindNativePointer(native);
    if constexpr (!std::is_base_of_v<kelvo::Ref, T>) {
        // Only natives made by script constructors are deleted by the class finalizer.
        CtorCreatedNativeMap::emplace(native);
    }
    return true;
}

template <typename T, typename Tuple> T *constructFrom(Tuple &args) {
    return std::apply([](auto &...a) { return new (std::nothrow) T(std::move(a)...); }, args);
}
} // namespace detail

// A constructor with one signature; extra arguments are ignored, missing ones fail their conversions
// (as undefined would, whatever the type), or with Counted print the count line (for arguments that
// would take undefined as a value). Valid: see bindConstructed.
template <typename T, auto Valid, bool Counted, typename... A> bool constructWith(State &s, const Site &site) {
    constexpr size_t arity = sizeof...(A);
    if (s.argc() < arity) {
        if constexpr (Counted) {
            return detail::countMismatch(site, s.argc(), arity);
        }
        reportCheckFailure(site.file, site.line, site.name, kErrorProcessingArguments);
        return false;
    }
    std::tuple<A...> args;
    if (!detail::convertAll(s, args, std::make_index_sequence<arity>())) {
        reportCheckFailure(site.file, site.line, site.name, kErrorProcessingArguments);
        return false;
    }
    if (!detail::bindConstructed<T, Valid>(s, site, detail::constructFrom<T>(args))) {
        return false;
    }
    detail::keepArguments(s.thisObject(), args);
    return true;
}

template <typename T, auto Valid, typename... A> bool constructChecked(State &s, const Site &site) {
    return constructWith<T, Valid, false, A...>(s, site);
}

template <typename T, typename... A> bool construct(State &s, const Site &site) {
    return constructWith<T, nullptr, false, A...>(s, site);
}

// One constructor signature of an overloaded constructor.
template <typename... A> struct Signature {};

namespace detail {
template <typename T, typename... A>
bool tryConstruct(State &s, const Site &site, Signature<A...>, bool *handled, bool *result) {
    if (*handled || s.argc() != sizeof...(A)) {
        return false;
    }
    std::tuple<A...> args;
    if (!convertUntilFailure(s, args, std::make_index_sequence<sizeof...(A)>())) {
        return false;
    }
    *handled = true;
    *result = bindConstructed<T, nullptr>(s, site, constructFrom<T>(args));
    if (*result) {
        keepArguments(s.thisObject(), args);
    }
    return true;
}
} // namespace detail

template <typename T, typename... Sigs> bool constructOverloaded(State &s, const Site &site) {
    bool handled = false;
    bool result = false;
    (detail::tryConstruct<T>(s, site, Sigs{}, &handled, &result), ...);
    if (!handled) {
        reportError(site.file, site.line, "wrong number of arguments: %d\n", static_cast<int>(s.argc()));
        return false;
    }
    return result;
}

// Reference-counted natives give back the script object's reference; others are deleted only when
// a script constructor made them.
template <typename T> bool finalize(State &s) {
    auto *native = static_cast<T *>(s.nativeThis());
    if (native == nullptr) {
        return true;
    }
    if constexpr (std::is_base_of_v<kelvo::Ref, T>) {
        native->release();
    } else {
        // A class that only native code may delete (a manager) is never made by a script constructor.
        if constexpr (std::is_destructible_v<T>) {
            auto iter = CtorCreatedNativeMap::find(native);
            if (iter != CtorCreatedNativeMap::end()) {
                CtorCreatedNativeMap::erase(iter);
                delete native;
            }
        }
    }
    return true;
}

// ---- Registration ----

struct MethodEntry {
    const char *name;
    FunctionCallback callback;
};

struct AccessorEntry {
    const char *name;
    FunctionCallback getter;
    FunctionCallback setter;
};

// One bound class as a table: what registerClass installs, in this order.
struct ClassTable {
    const char *name;
    FunctionCallback constructor = nullptr;
    std::initializer_list<AccessorEntry> properties = {};
    std::initializer_list<MethodEntry> methods = {};
    std::initializer_list<MethodEntry> statics = {};
    FinalizeFunc finalizer = nullptr;
};

// The class registration steps: create (parent prototype or null), accessors, methods, statics,
// finalizer, publish, the class-type registry entry for T, then the class's two globals. Step
// results are not consulted, so one failing member does not stop the others.
template <typename T>
bool registerClass(Object *ns, Object *parentProto, const ClassTable &table, Class **classVar,
                   Object **protoVar = nullptr) {
    Class *cls = Class::create(table.name, ns, parentProto, table.constructor);
    if (cls == nullptr) {
        return true;
    }
    for (const AccessorEntry &p : table.properties) {
        cls->addAccessor(p.name, p.getter, p.setter);
    }
    for (const MethodEntry &m : table.methods) {
        cls->addMethod(m.name, m.callback);
    }
    for (const MethodEntry &m : table.statics) {
        cls->addStaticMethod(m.name, m.callback);
    }
    if (table.finalizer != nullptr) {
        cls->setFinalizer(table.finalizer);
    }
    (void)cls->publish();
    ClassTypeRegistry::addClass<T>(cls);
    if (protoVar != nullptr) {
        *protoVar = cls->prototypeObject();
    }
    if (classVar != nullptr) {
        *classVar = cls;
    }
    ScriptEngine::getInstance()->clearPendingException();
    return true;
}

// Before native code deletes an object that scripts reached through a returned pointer: its wrapper
// loses the pointer (calls then report "Invalid Native Object") and the native-pointer map's creation
// reference on it. Nothing when the object has no wrapper.
inline void unbindWrapperOf(void *native) {
    if (native == nullptr) {
        return;
    }
    Object *wrapper = NativeToScriptMap::findObject(native);
    if (wrapper == nullptr) {
        return;
    }
    wrapper->unbindNativePointer();
    wrapper->decRef();
}

// ---- Hand-written bodies ----

// The check header, then the message alone (for messages that say what failed); false.
inline bool failWithMessage(const Site &site, const char *message) {
    reportCheckFailureText(site.file, site.line, site.name, message);
    return false;
}

// The check header, then the binding's name and the message; false.
inline bool failNamed(const Site &site, const char *message) {
    reportCheckFailure(site.file, site.line, site.name, message);
    return false;
}

// The exact argument count, or the wrong-number line.
inline bool argcIs(const Site &site, const State &s, size_t expected) {
    return s.argc() == expected || detail::countMismatch(site, s.argc(), expected);
}

// The receiver's native object when its class is T's or derives from it; else the invalid-object line
// and null.
template <typename T> T *checkedReceiver(State &s, const Site &site) {
    T *native = detail::receiverOf<T>(s);
    if (native == nullptr) {
        failNamed(site, kInvalidNativeObject);
    }
    return native;
}

// The global property `name` as a namespace object, created as a plain object when it is missing
// or not an object. The value holds it.
inline bool getOrCreateNamespace(Object *global, const char *name, Value *out) {
    if (global->getProperty(name, out) && out->isObject()) {
        return true;
    }
    RootedObject ns(Object::newPlainObject());
    if (!ns) {
        out->setUndefined();
        return false;
    }
    out->setObject(ns.get(), false);
    return global->setProperty(name, *out);
}

} // namespace se

#define SE_SITE(name)                                                                                                  \
    static constexpr se::Site _site {                                                                                  \
#name, __FILE__, __LINE__                                                                                      \
    }

#define SE_METHOD(name, fn)                                                                                            \
    static bool name(se::State &s) {                                                                                   \
        SE_SITE(name);                                                                                                 \
        return se::method<fn>(s, _site);                                                                               \
    }                                                                                                                  \
    [[maybe_unused]] void name##_wrapper(const v8::FunctionCallbackInfo<v8::Value> &_info) {                           \
        SE_SITE(name);                                                                                                 \
        se::detail::methodEntry<fn, name>(_info, _site);                                                               \
    }

#define SE_STATIC(name, fn)                                                                                            \
    static bool name(se::State &s) {                                                                                   \
        SE_SITE(name);                                                                                                 \
        return se::staticFunction<fn>(s, _site);                                                                       \
    }                                                                                                                  \
    [[maybe_unused]] void name##_wrapper(const v8::FunctionCallbackInfo<v8::Value> &_info) {                           \
        SE_SITE(name);                                                                                                 \
        se::detail::staticEntry<fn, name>(_info, _site);                                                               \
    }

// A field accessor pair bound on class Self (void: the class that declares the field); the getter
// reads the field as T (void: its own type).
#define SE_GETTER_ON(name, Self, member, T)                                                                            \
    [[maybe_unused]] static bool name(se::State &s) {                                                                  \
        SE_SITE(name);                                                                                                 \
        return se::getter<member, T, Self>(s, _site);                                                                  \
    }                                                                                                                  \
    [[maybe_unused]] void name##_wrapper(const v8::FunctionCallbackInfo<v8::Value> &_info) {                           \
        SE_SITE(name);                                                                                                 \
        se::detail::getterEntry<member, T, Self>(_info, _site);                                                        \
    }
#define SE_SETTER_ON(name, Self, member)                                                                               \
    static bool name(se::State &s) {                                                                                   \
        SE_SITE(name);                                                                                                 \
        return se::setter<member, Self>(s, _site);                                                                     \
    }                                                                                                                  \
    [[maybe_unused]] void name##_wrapper(const v8::FunctionCallbackInfo<v8::Value> &_info) {                           \
        SE_SITE(name);                                                                                                 \
        se::detail::setterEntry<member, name, Self>(_info, _site);                                                     \
    }

#define SE_GETTER(name, member) SE_GETTER_ON(name, void, member, void)
// The same, the field read as type T.
#define SE_GETTER_AS(name, member, T) SE_GETTER_ON(name, void, member, T)
#define SE_SETTER(name, member) SE_SETTER_ON(name, void, member)

#define SE_FINALIZER(name, T)                                                                                          \
    static bool name(se::State &s) {                                                                                   \
        return se::finalize<T>(s);                                                                                     \
    }                                                                                                                  \
    SE_FINALIZER_WRAPPER(name)

// Defines the body, its constructor wrapper and its "ctor" method wrapper (for extendable classes).
#define SE_CONSTRUCTOR(name, classVar, finalizerBody, ...)                                                             \
    static bool name(se::State &s) {                                                                                   \
        SE_SITE(name);                                                                                                 \
        return se::construct<__VA_ARGS__>(s, _site);                                                                   \
    }                                                                                                                  \
    SE_CONSTRUCTOR_WRAPPER(name, classVar, SE_WRAPPER(finalizerBody))                                                  \
    SE_CTOR_METHOD_WRAPPER(name, classVar, SE_WRAPPER(finalizerBody))

// As SE_CONSTRUCTOR, with a const member of the new native that must answer true (else the native
// is dropped and the conversion counts as failed).
#define SE_CONSTRUCTOR_CHECKED(name, classVar, finalizerBody, valid, ...)                                              \
    static bool name(se::State &s) {                                                                                   \
        SE_SITE(name);                                                                                                 \
        return se::constructChecked<SE_FIRST_(__VA_ARGS__), valid SE_REST_(__VA_ARGS__)>(s, _site);                    \
    }                                                                                                                  \
    SE_CONSTRUCTOR_WRAPPER(name, classVar, SE_WRAPPER(finalizerBody))                                                  \
    SE_CTOR_METHOD_WRAPPER(name, classVar, SE_WRAPPER(finalizerBody))
// As SE_CONSTRUCTOR, fewer arguments than the signature's printing the count line.
#define SE_CONSTRUCTOR_COUNTED(name, classVar, finalizerBody, T, ...)                                                  \
    static bool name(se::State &s) {                                                                                   \
        SE_SITE(name);                                                                                                 \
        return se::constructWith<T, nullptr, true __VA_OPT__(, ) __VA_ARGS__>(s, _site);                               \
    }                                                                                                                  \
    SE_CONSTRUCTOR_WRAPPER(name, classVar, SE_WRAPPER(finalizerBody))                                                  \
    SE_CTOR_METHOD_WRAPPER(name, classVar, SE_WRAPPER(finalizerBody))
#define SE_FIRST_(first, ...) first
#define SE_REST_(first, ...) __VA_OPT__(, ) __VA_ARGS__

// The forms below take the types the arguments convert as after the native operation; each must fit
// its native parameter (a mismatch does not compile).
#define SE_BOUND_AS_(name, fn, body, entry, ...)                                                                      \
    static bool name(se::State &s) {                                                                                   \
        SE_SITE(name);                                                                                                 \
        return se::body<fn, std::tuple<__VA_ARGS__>>(s, _site);                                                        \
    }                                                                                                                  \
    [[maybe_unused]] void name##_wrapper(const v8::FunctionCallbackInfo<v8::Value> &_info) {                           \
        SE_SITE(name);                                                                                                 \
        se::detail::entry<fn, name, std::tuple<__VA_ARGS__>>(_info, _site);                                            \
    }
#define SE_METHOD_AS(name, fn, ...) SE_BOUND_AS_(name, fn, method, methodEntry __VA_OPT__(, ) __VA_ARGS__)

// As SE_METHOD_AS on receivers of the bound class Self, the result converted as As (void: as the
// native returns it) and the converted arguments checked by Guard (se::NoGuard: none).
#define SE_METHOD_CHECKED(name, fn, Self, As, Guard, ...)                                                             \
    static bool name(se::State &s) {                                                                                   \
        SE_SITE(name);                                                                                                 \
        return se::method<fn, std::tuple<__VA_ARGS__>, As, Guard, Self>(s, _site);                                     \
    }                                                                                                                  \
    [[maybe_unused]] void name##_wrapper(const v8::FunctionCallbackInfo<v8::Value> &_info) {                           \
        SE_SITE(name);                                                                                                 \
        se::detail::methodEntry<fn, name, std::tuple<__VA_ARGS__>, As, Guard, Self>(_info, _site);                     \
    }
#define SE_STATIC_AS(name, fn, ...) SE_BOUND_AS_(name, fn, staticFunction, staticEntry __VA_OPT__(, ) __VA_ARGS__)

// A body that is one helper call on the call state (parenthesise expressions holding commas), with
// the generic wrapper.
#define SE_BODY(name, expr)                                                                                            \
    static bool name(se::State &s) {                                                                                   \
        SE_SITE(name);                                                                                                 \
        return expr;                                                                                                   \
    }                                                                                                                  \
    SE_FUNCTION_WRAPPER(name)

// A constructor with several signatures (se::Signature<...>), chosen by count and conversions.
#define SE_CONSTRUCTOR_OVERLOADED(name, classVar, finalizerBody, T, ...)                                               \
    static bool name(se::State &s) {                                                                                   \
        SE_SITE(name);                                                                                                 \
        return se::constructOverloaded<T, __VA_ARGS__>(s, _site);                                                      \
    }                                                                                                                  \
    SE_CONSTRUCTOR_WRAPPER(name, classVar, SE_WRAPPER(finalizerBody))                                                  \
    SE_CTOR_METHOD_WRAPPER(name, classVar, SE_WRAPPER(finalizerBody))

// Compile-time checks that a declared result or field type fits the native one.
#define SE_RESULT_FITS(fn, T) static_assert(se::detail::resultFits<fn, T>(), #fn ": the result type does not fit")
#define SE_FIELD_FITS(member, T)                                                                                       \
    static_assert(se::detail::valueFits<se::detail::MemberTraits<decltype(member)>::Type, T>() &&                      \
                      se::detail::valueFits<T, se::detail::MemberTraits<decltype(member)>::Type>(),                    \
                  #member ": the field type does not fit")
