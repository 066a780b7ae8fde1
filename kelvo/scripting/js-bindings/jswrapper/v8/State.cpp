/*
 * Holds the receiver and arguments of one bound call, the arguments as a pointer to the caller's
 * vector, which must therefore outlive the state.
 */
#include "kelvo/scripting/js-bindings/jswrapper/v8/State.h"

#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"

namespace se {

State::State(void *nativeThis) : _nativeThis(nativeThis) {}

State::State(void *nativeThis, const ValueVector &args) : _nativeThis(nativeThis), _args(&args) {}

State::State(Object *thisObject, const ValueVector &args) {
    initWithObject(thisObject, args);
}

State::~State() {
    if (_thisObject != nullptr) {
        _thisObject->decRef();
    }
}

void State::initWithObject(Object *thisObject, const ValueVector &args) {
    // Retains the new wrapper before releasing the old one, so passing the wrapper already held
    // cannot drop its last reference.
    if (thisObject != nullptr) {
        thisObject->incRef();
    }
    if (_thisObject != nullptr) {
        _thisObject->decRef();
    }
    _thisObject = thisObject;
    _nativeThis = nullptr;
    _args = &args;
}

Object *State::thisObject() {
    if (_thisObject == nullptr && _nativeThis != nullptr) {
        _thisObject = Object::findByNative(_nativeThis);
    }
    return _thisObject;
}

} // namespace se
