#include "kelvo/scripting/js-bindings/jswrapper/v8/HelperMacros.h"

#include "kelvo/scripting/js-bindings/jswrapper/v8/MappingUtils.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Utils.h"

#include <v8.h>

#include <cstdarg>
#include <cstdio>

namespace se {

int bindingCallCount = 0;

void reportError(const char *file, int line, const char *format, ...) {
    std::fprintf(stderr, "[ERROR] (%s, %d): ", file, line);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}

void reportCheckFailure(const char *file, int line, const char *name, const char *message) {
    std::fprintf(stderr, "jsb: ERROR: File %s: Line: %d, Function: %s\n", file, line, name);
    std::fflush(stderr);
    std::fprintf(stderr, "%s%s", name, message);
    std::fflush(stderr);
}

void reportCheckFailureText(const char *file, int line, const char *name, const char *message) {
    std::fprintf(stderr, "jsb: ERROR: File %s: Line: %d, Function: %s\n", file, line, name);
    std::fprintf(stderr, "%s", message);
    std::fflush(stderr);
}

void reportInvokeFailure(const char *name, const char *file, int line) {
    std::fprintf(stderr, "[ERROR] Failed to invoke %s, location: %s:%d\n", name, file, line);
    std::fflush(stderr);
}

namespace internal {

bool runBody(BindingBody body, State &state) noexcept {
    try {
        return body(state);
    } catch (...) {
        // A native exception must not unwind into V8: the call fails like a body returning false.
        return false;
    }
}


// No handle scope of our own: V8 opens one around every callback it makes, so the handles a call
// creates are freed when it returns.
void invokeFunction(const v8::FunctionCallbackInfo<v8::Value> &info, BindingBody body, const char *name,
                    const char *file, int line) {
    ++bindingCallCount;
    ArgsScope argsScope;
    ValueVector &args = argsScope.args();
    toSeArgs(info, &args);
    State state(receiverNativePointer(info), args);
    if (!runBody(body, state)) {
        reportInvokeFailure(name, file, line);
    }
    storeReturnValueInline(state.rval(), info);
}

void invokeGetter(const v8::FunctionCallbackInfo<v8::Value> &info, BindingBody body, const char *name, const char *file,
                  int line) {
    ++bindingCallCount;
    State state(receiverNativePointer(info));
    if (!runBody(body, state)) {
        reportInvokeFailure(name, file, line);
    }
    storeReturnValueInline(state.rval(), info);
}

void invokeSetter(const v8::FunctionCallbackInfo<v8::Value> &info, BindingBody body, const char *name, const char *file,
                  int line) {
    ++bindingCallCount;
    void *nativeThis = receiverNativePointer(info);
    ArgsScope argsScope;
    ValueVector &args = argsScope.args();
    toSeValueInline(info.GetIsolate(), info[0], &args.emplace_back());
    State state(nativeThis, args);
    if (!runBody(body, state)) {
        reportInvokeFailure(name, file, line);
    }
}

namespace {
// Calls "_ctor" when the new object has one (own or inherited). One read: a missing hook reads as
// undefined, which is the common case and must stay cheap since every construction asks.
void callCtorHook(v8::Isolate *isolate, v8::Local<v8::Object> self, Object *thisObject, const ValueVector &args) {
    Value hook;
    {
        v8::TryCatch tryCatch(isolate);
        tryCatch.SetVerbose(true);
        v8::Local<v8::Value> value;
        if (!self->Get(isolate->GetCurrentContext(), ctorHookKey(isolate)).ToLocal(&value) || !value->IsObject() ||
            !value.As<v8::Object>()->IsCallable()) {
            return;
        }
        toSeValue(isolate, value, &hook);
    }
    if (hook.isObject()) {
        hook.toObject()->call(args, thisObject);
    }
}
} // namespace

void invokeConstructor(const v8::FunctionCallbackInfo<v8::Value> &info, BindingBody body, Class *cls,
                       FinalizeFunc finalizer, const char *name, const char *file, int line) {
    ++bindingCallCount;
    ArgsScope argsScope;
    ValueVector &args = argsScope.args();
    toSeArgs(info, &args);
    v8::Local<v8::Object> self = info.This();
    // "ctor" on an object that already has its native only runs the hook: a second native would
    // replace the first, which nothing would then free.
    if (!info.IsConstructCall()) {
        if (void *bound = receiverNativePointer(info)) {
            if (Object *wrapper = NativeToScriptMap::findObject(bound)) {
                callCtorHook(info.GetIsolate(), self, wrapper, args);
                return;
            }
        }
    }
    // The receiver of a construct call with the one field is a fresh instance of a class's template (the
    // field holds undefined, which must not read as a native pointer); "ctor" may run on any object.
    Object *thisObject = nullptr;
    if (info.IsConstructCall() && self->InternalFieldCount() == 1) {
        self->SetAlignedPointerInInternalField(0, nullptr);
        thisObject = Object::wrapInstance(cls, self);
    } else {
        thisObject = Object::createFromJsObject(cls, self);
    }
    if (thisObject == nullptr) {
        return;
    }
    thisObject->setFinalizeCallback(finalizer);
    {
        State state(thisObject, args);
        if (!runBody(body, state)) {
            reportInvokeFailure(name, file, line);
        }
    }
    callCtorHook(info.GetIsolate(), self, thisObject, args);
    // A bound wrapper's creation reference belongs to its native-pointer map entry; a wrapper the body
    // did not bind is dropped, its script object stays without a native pointer.
    void *native = thisObject->nativePointer();
    if (native == nullptr || NativeToScriptMap::findObject(native) != thisObject) {
        thisObject->decRef();
    }
}

void invokeFinalizer(void *nativeThis, BindingBody body) {
    if (nativeThis == nullptr) {
        return;
    }
    ScriptEngine *engine = ScriptEngine::getInstance();
    bool wasInGC = engine->isInGarbageCollection();
    engine->setInGarbageCollection(true);
    {
        State state(nativeThis);
        runBody(body, state);
    }
    engine->setInGarbageCollection(wasInGC);
}

} // namespace internal
} // namespace se
