#pragma once
// The arguments, receiver and result of one bound call. Lives for one call on the main thread.
#include "kelvo/scripting/js-bindings/jswrapper/v8/Value.h"

namespace se {

class Object;

class State final {
public:
    // Getters and finalizers: the native receiver only.
    explicit State(void *nativeThis);
    // Methods, statics and setters.
    State(void *nativeThis, const ValueVector &args);
    // Constructors: the new wrapper (a reference is taken) and the arguments.
    State(Object *thisObject, const ValueVector &args);
    ~State();
    State(const State &) = delete;
    State &operator=(const State &) = delete;

    // Replaces receiver and arguments with a given wrapper (retained) and no native receiver.
    void initWithObject(Object *thisObject, const ValueVector &args);

    void *nativeThis() const { return _nativeThis; }
    const ValueVector &args() const { return _args != nullptr ? *_args : kEmptyArgs; }
    size_t argc() const { return args().size(); }
    // The receiver's wrapper; for a state built from a native pointer it is looked up once in the
    // native-pointer map. Null when there is none.
    Object *thisObject();
    Value &rval() { return _retVal; }
    Value &returnValue() { return _retVal; }

private:
    void *_nativeThis = nullptr;
    Object *_thisObject = nullptr;
    const ValueVector *_args = nullptr;
    Value _retVal;
};

} // namespace se
