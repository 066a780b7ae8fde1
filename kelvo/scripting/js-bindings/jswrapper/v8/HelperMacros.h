#pragma once
// The binding shape: one V8 entry wrapper per callback kind around a body `bool body(se::State &)`,
// and the fixed error lines every body prints. Main thread only.
//
//   static bool js_mod_Foo_bar(se::State &s) { ... }
//   SE_FUNCTION_WRAPPER(js_mod_Foo_bar)          // defines js_mod_Foo_bar_wrapper
//   cls->addMethod("bar", SE_WRAPPER(js_mod_Foo_bar));
#include "kelvo/scripting/js-bindings/jswrapper/v8/Callbacks.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/State.h"

namespace se {

class Class;

// Counted at the entry of every method, static, constructor, "ctor", getter and setter wrapper.
extern int bindingCallCount;

using BindingBody = bool (*)(State &s);

namespace internal {
// Runs a body; a native exception it lets out fails the call instead of unwinding into V8.
bool runBody(BindingBody body, State &state) noexcept;
void invokeFunction(const v8::FunctionCallbackInfo<v8::Value> &info, BindingBody body, const char *name,
                    const char *file, int line);
void invokeGetter(const v8::FunctionCallbackInfo<v8::Value> &info, BindingBody body, const char *name, const char *file,
                  int line);
void invokeSetter(const v8::FunctionCallbackInfo<v8::Value> &info, BindingBody body, const char *name, const char *file,
                  int line);
// Constructors and the "ctor" method of extendable classes share this: wrap the receiver with cls,
// run the body, then call "_ctor" when the object has one, whatever the body returned.
void invokeConstructor(const v8::FunctionCallbackInfo<v8::Value> &info, BindingBody body, Class *cls,
                       FinalizeFunc finalizer, const char *name, const char *file, int line);
void invokeFinalizer(void *nativeThis, BindingBody body);

// Argument lists are reused per nesting depth, so a bound call or a listener allocates nothing for its
// arguments; each list keeps room for at least 10 values.
class ArgsScope {
public:
    ArgsScope() {
        if (_depth < kPooled) {
            _args = &pool()[_depth];
        } else {
            _args = new ValueVector();
            _owned = true;
        }
        ++_depth;
        if (_args->capacity() < 10) {
            _args->reserve(10);
        }
    }
    ~ArgsScope() {
        --_depth;
        if (_owned) {
            delete _args;
        } else {
            _args->clear();
        }
    }
    ArgsScope(const ArgsScope &) = delete;
    ArgsScope &operator=(const ArgsScope &) = delete;
    ValueVector &args() { return *_args; }

private:
    static constexpr int kPooled = 64;
    static ValueVector *pool() { return _pool; }
    static inline ValueVector *_pool = new ValueVector[kPooled];
    static inline int _depth = 0;
    ValueVector *_args = nullptr;
    bool _owned = false;
};
} // namespace internal

// "[ERROR] (FILE, LINE): " followed by the formatted text, to the standard error.
void reportError(const char *file, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));
// "jsb: ERROR: File FILE: Line: LINE, Function: NAME\n" then NAME and message without a line end.
void reportCheckFailure(const char *file, int line, const char *name, const char *message);
// The same location line, then the message alone.
void reportCheckFailureText(const char *file, int line, const char *name, const char *message);
// "[ERROR] Failed to invoke NAME, location: FILE:LINE\n".
void reportInvokeFailure(const char *name, const char *file, int line);

// The body messages.
inline constexpr const char *kInvalidNativeObject = " : Invalid Native Object";
inline constexpr const char *kErrorProcessingArguments = " : Error processing arguments";
inline constexpr const char *kErrorProcessingNewValue = " : Error processing new value";

} // namespace se

#define SE_WRAPPER(body) body##_wrapper

#define SE_FUNCTION_WRAPPER(body)                                                                                      \
    [[maybe_unused]] void body##_wrapper(const v8::FunctionCallbackInfo<v8::Value> &_info) {                           \
        se::internal::invokeFunction(_info, body, #body, __FILE__, __LINE__);                                          \
    }

#define SE_GETTER_WRAPPER(body)                                                                                        \
    [[maybe_unused]] void body##_wrapper(const v8::FunctionCallbackInfo<v8::Value> &_info) {                           \
        se::internal::invokeGetter(_info, body, #body, __FILE__, __LINE__);                                            \
    }

#define SE_SETTER_WRAPPER(body)                                                                                        \
    [[maybe_unused]] void body##_wrapper(const v8::FunctionCallbackInfo<v8::Value> &_info) {                           \
        se::internal::invokeSetter(_info, body, #body, __FILE__, __LINE__);                                            \
    }

// classVar: the class's global `se::Class *`, read at every call; finalizer: its finalizer wrapper.
#define SE_CONSTRUCTOR_WRAPPER(body, classVar, finalizer)                                                              \
    [[maybe_unused]] void body##_wrapper(const v8::FunctionCallbackInfo<v8::Value> &_info) {                           \
        se::internal::invokeConstructor(_info, body, classVar, finalizer, #body, __FILE__, __LINE__);                  \
    }

// The "ctor" method of extendable classes: the constructor's steps on the object it is called on.
#define SE_CTOR_METHOD_WRAPPER(body, classVar, finalizer)                                                              \
    [[maybe_unused]] void body##_ctor_wrapper(const v8::FunctionCallbackInfo<v8::Value> &_info) {                      \
        se::internal::invokeConstructor(_info, body, classVar, finalizer, #body, __FILE__, __LINE__);                  \
    }
#define SE_CTOR_WRAPPER(body) body##_ctor_wrapper

#define SE_FINALIZER_WRAPPER(body)                                                                                     \
    [[maybe_unused]] void body##_wrapper(void *_nativeThis) {                                                          \
        se::internal::invokeFinalizer(_nativeThis, body);                                                              \
    }

// Body precondition: the check header and the body's name with message, then return false.
#define SE_PRECONDITION(cond, message)                                                                                 \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            se::reportCheckFailure(__FILE__, __LINE__, __func__, message);                                             \
            return false;                                                                                              \
        }                                                                                                              \
    } while (0)

// The same with the message alone after the header.
#define SE_PRECONDITION_MESSAGE(cond, message)                                                                         \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            se::reportCheckFailureText(__FILE__, __LINE__, __func__, message);                                         \
            return false;                                                                                              \
        }                                                                                                              \
    } while (0)

#define SE_REPORT_ERROR(format, ...) se::reportError(__FILE__, __LINE__, format, ##__VA_ARGS__)
