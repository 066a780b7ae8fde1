#pragma once
// Conversions between V8 values and se::Value, and native-pointer storage on script objects.
// Internal to the script-engine wrapper and its binding helpers. Main thread only.
#include "kelvo/scripting/js-bindings/jswrapper/v8/Value.h"

#include <v8-function-callback.h>
#include <v8-object.h>
#include <v8-primitive.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace se {

class Object;
struct PrivateData;
class PersistentHandle;

namespace internal {

void toSeValue(v8::Isolate *isolate, v8::Local<v8::Value> jsval, Value *v);
void toV8Value(v8::Isolate *isolate, const Value &v, v8::Local<v8::Value> *outJsVal);
void toSeArgs(const v8::FunctionCallbackInfo<v8::Value> &info, ValueVector *outArr);
void toV8Args(v8::Isolate *isolate, const ValueVector &args, std::vector<v8::Local<v8::Value>> *outArr);
void storeReturnValue(const Value &data, const v8::FunctionCallbackInfo<v8::Value> &info);
// Accessors are function-template accessors, so a getter's result is stored like a function's.
void setGetterReturnValue(const Value &data, const v8::FunctionCallbackInfo<v8::Value> &info);

// Internal field 0 for class instances, else the box under "__kl_private_data", else null.
void *readNativePointer(v8::Isolate *isolate, v8::Local<v8::Value> value);
void *readNativePointer(v8::Isolate *isolate, v8::Local<v8::Object> obj);
void writeNativePointer(v8::Isolate *isolate, PersistentHandle &handle, v8::Local<v8::Object> obj, void *nativePointer,
                        PrivateData **outBox);
void eraseNativePointer(v8::Isolate *isolate, PersistentHandle &handle, v8::Local<v8::Object> obj);

v8::MaybeLocal<v8::String> newString(v8::Isolate *isolate, const char *text, int length = -1);
// A script string of every byte of a native text (a zero byte included), read back exactly as V8
// wrote it (lone surrogates too, see kelvo/base/Utf8.h). Empty when it is too long for a string.
v8::MaybeLocal<v8::String> newText(v8::Isolate *isolate, std::string_view text);
// A property name: made internalized, as V8 would make it for the lookup anyway, so a name already
// known costs no new string.
v8::MaybeLocal<v8::String> newKey(v8::Isolate *isolate, const char *name);

// "_ctor", read on every construction: made once per isolate and kept until the engine's cleanup
// releases it.
v8::Local<v8::String> ctorHookKey(v8::Isolate *isolate);
void releaseCachedKeys();

// Maps of script objects known to carry exactly our one native field (instances of our class
// templates), so that a bound call's receiver needs no out-of-line field count, which walks the map
// on every call. A small table indexed by map address; an entry is only ever made from a live object
// and the table is emptied after every collection, the only time maps move or die.
inline constexpr std::size_t kWrapperMapSlots = 16;
inline v8::internal::Address wrapperMaps[kWrapperMapSlots] = {};

inline v8::internal::Address mapWordOf(v8::internal::Address object) {
    return v8::internal::Internals::ReadTaggedPointerField(object, v8::internal::Internals::kHeapObjectMapOffset);
}
inline std::size_t wrapperMapSlot(v8::internal::Address map) {
    // Maps are allocated a fixed size apart; bits above the alignment spread them over the slots.
    return static_cast<std::size_t>(map >> 4) & (kWrapperMapSlots - 1);
}

// Empties the table; registered as a collection epilogue and run when the isolate changes.
void forgetWrapperMaps();
void watchWrapperMaps(v8::Isolate *isolate);

// Field 0 of obj when its map is one of the table's; else false. Read as V8's own inline accessor
// reads the field on its fast path.
inline bool readWrapperField(v8::Local<v8::Object> obj, void **out) {
#if defined(V8_ENABLE_CHECKS)
    (void)obj;
    (void)out;
    return false;
#else
    using A = v8::internal::Address;
    using I = v8::internal::Internals;
    const A address = *reinterpret_cast<const A *>(*obj);
    const A map = mapWordOf(address);
    if (wrapperMaps[wrapperMapSlot(map)] != map) {
        return false;
    }
    int offset = I::kJSObjectHeaderSize;
#ifdef V8_SANDBOXED_EXTERNAL_POINTERS
    offset += I::kEmbedderDataSlotRawPayloadOffset;
#endif
    *out = reinterpret_cast<void *>(I::ReadExternalPointerField(I::GetIsolateForSandbox(address), address, offset,
                                                                v8::internal::kEmbedderDataSlotPayloadTag));
    return true;
#endif
}

// The native pointer of a receiver the table does not know yet, which it learns when it has our
// one field.
void *readReceiverNativePointer(v8::Isolate *isolate, v8::Local<v8::Object> obj);

inline void *receiverNativePointer(const v8::FunctionCallbackInfo<v8::Value> &info) {
    v8::Local<v8::Object> self = info.This();
    void *native = nullptr;
    if (readWrapperField(self, &native)) [[likely]] {
        return native;
    }
    return readReceiverNativePointer(info.GetIsolate(), self);
}

inline void toSeValueInline(v8::Isolate *isolate, v8::Local<v8::Value> jsval, Value *v) {
    if (!jsval.IsEmpty() && jsval->IsNumber()) {
        v->setNumber(jsval.As<v8::Number>()->Value());
        return;
    }
    toSeValue(isolate, jsval, v);
}

// Integral results go back as small integers, which V8 stores without a call or a number object;
// -0 keeps its sign as a double.
inline void setNumberResult(double d, const v8::FunctionCallbackInfo<v8::Value> &info) {
    if (d >= -2147483648.0 && d <= 2147483647.0) {
        const auto i = static_cast<int32_t>(d);
        if (static_cast<double>(i) == d && (i != 0 || !std::signbit(d))) {
            info.GetReturnValue().Set(i);
            return;
        }
    }
    info.GetReturnValue().Set(d);
}

inline void storeReturnValueInline(const Value &data, const v8::FunctionCallbackInfo<v8::Value> &info) {
    switch (data.getType()) {
    case Value::Type::Number:
        setNumberResult(data.toNumber(), info);
        return;
    case Value::Type::Boolean:
        info.GetReturnValue().Set(data.toBoolean());
        return;
    case Value::Type::Undefined:
        info.GetReturnValue().SetUndefined();
        return;
    default:
        storeReturnValue(data, info);
        return;
    }
}

} // namespace internal
} // namespace se
