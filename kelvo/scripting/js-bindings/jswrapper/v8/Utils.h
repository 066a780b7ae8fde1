#pragma once
// Conversions between V8 values and se::Value, and native-pointer storage on script objects.
// Internal to the script-engine wrapper and its binding helpers. Main thread only.
#include "kelvo/scripting/js-bindings/jswrapper/v8/Value.h"

#include <v8-forward.h>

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

} // namespace internal
} // namespace se
