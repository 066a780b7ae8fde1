#pragma once
// Conversions between V8 values and se::Value, and native-pointer storage on script objects.
// Internal to the script-engine wrapper and its binding helpers. Main thread only.
#include "kelvo/scripting/js-bindings/jswrapper/v8/Value.h"

#include <v8-function-callback.h>
#include <v8-object.h>
#include <v8-primitive.h>

#include <cmath>
#include <cstdint>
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
// A property name: made internalized, as V8 would make it for the lookup anyway, so a name already
// known costs no new string.
v8::MaybeLocal<v8::String> newKey(v8::Isolate *isolate, const char *name);

// "_ctor", read on every construction: made once per isolate and kept until the engine's cleanup
// releases it.
v8::Local<v8::String> ctorHookKey(v8::Isolate *isolate);
void releaseCachedKeys();

// The inline fronts of the above for what bound calls meet most: a class instance as receiver, a
// number as argument, a number, boolean or undefined as result.
inline void *receiverNativePointer(const v8::FunctionCallbackInfo<v8::Value> &info) {
    v8::Local<v8::Object> self = info.This();
    if (self->InternalFieldCount() == 1) {
        return self->GetAlignedPointerFromInternalField(0);
    }
    return readNativePointer(info.GetIsolate(), self);
}

inline void toSeValueInline(v8::Isolate *isolate, v8::Local<v8::Value> jsval, Value *v) {
    if (!jsval.IsEmpty() && jsval->IsNumber()) {
        v->setNumber(jsval.As<v8::Number>()->Value());
        return;
    }
    toSeValue(isolate, jsval, v);
}

inline void storeReturnValueInline(const Value &data, const v8::FunctionCallbackInfo<v8::Value> &info) {
    switch (data.getType()) {
    case Value::Type::Number: {
        // Integral results go back as small integers, which V8 stores without allocating a number
        // object; -0 keeps its sign as a double.
        const double d = data.toNumber();
        if (d >= -2147483648.0 && d <= 2147483647.0) {
            const auto i = static_cast<int32_t>(d);
            if (static_cast<double>(i) == d && (i != 0 || !std::signbit(d))) {
                info.GetReturnValue().Set(i);
                return;
            }
        }
        info.GetReturnValue().Set(d);
        return;
    }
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
