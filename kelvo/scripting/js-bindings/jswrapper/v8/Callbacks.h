#pragma once
// The two callback types of the script-engine wrapper: the one V8 entry shape every bound function,
// accessor and constructor uses, and the finalizer of a native pointer.
#include <v8-forward.h>

namespace se {

// Methods, statics, constructors, "ctor", getters and setters all enter through this shape; accessors
// are function-template accessors, so they also see the receiver as This().
using FunctionCallback = void (*)(const v8::FunctionCallbackInfo<v8::Value> &info);
using FinalizeFunc = void (*)(void *nativeThis);

} // namespace se
