/*
 * Builds a V8 function template for each native class, turns it into a constructor on a parent
 * object, and releases it at engine cleanup. The order is setIsolate(), create(), the add calls,
 * then publish(), since V8 does not accept new template members once the function is instantiated.
 * Inheritance comes from the parent prototype wrapper, whose class supplies the template to
 * inherit from. All classes share one isolate pointer and one list, which cleanup() walks once to
 * drop references and again, later, to delete.
 */
#include "kelvo/scripting/js-bindings/jswrapper/v8/Class.h"

#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Utils.h"

#include <v8.h>

#include <algorithm>

namespace se {

namespace {
v8::Isolate *__isolate = nullptr;

// Classes without a constructor still get instances from `new`: their native field starts empty.
void constructWithoutNative(const v8::FunctionCallbackInfo<v8::Value> &info) {
    // Called without `new`, the receiver may have no internal fields, and writing field 0 there
    // would be a fatal V8 error.
    v8::Local<v8::Object> self = info.This();
    if (self->InternalFieldCount() > 0) {
        self->SetAlignedPointerInInternalField(0, nullptr);
    }
}

std::vector<Class *> &classList() {
    // Allocated once and never freed, so the list outlives static destruction.
    static auto *list = new std::vector<Class *>();
    return *list;
}
} // namespace

Class::Class() {
    classList().push_back(this);
}

Class::~Class() {
    // After destroy() the handle is already empty, so a delete that runs once the isolate is gone
    // has nothing to release in V8.
    _ctorTemplate.Reset();
    auto &list = classList();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

Class *Class::create(const char *className, Object *parent, Object *parentProto, FunctionCallback ctor) {
    auto *cls = new (std::nothrow) Class();
    if (cls == nullptr) {
        return nullptr;
    }
    if (!cls->init(className, parent, parentProto, ctor)) {
        // The destructor also takes the half-built class off the shared list, so cleanup() never
        // meets it.
        delete cls;
        return nullptr;
    }
    return cls;
}

bool Class::init(const char *className, Object *parent, Object *parentProto, FunctionCallback ctor) {
    if (__isolate == nullptr || className == nullptr) {
        return false;
    }
    _name = className;
    _parent = parent;
    if (_parent != nullptr) {
        _parent->incRef();
    }
    _parentProto = parentProto;
    if (_parentProto != nullptr) {
        // The reference keeps the prototype wrapper alive until destroy(); the class read from it
        // is a plain pointer and holds no reference.
        _parentProto->incRef();
        _parentClass = _parentProto->getClass();
    }
    _ctor = ctor;

    v8::HandleScope scope(__isolate);
    v8::Local<v8::String> name;
    if (!internal::newString(__isolate, className).ToLocal(&name)) {
        return false;
    }
    v8::Local<v8::FunctionTemplate> tmpl =
        v8::FunctionTemplate::New(__isolate, ctor != nullptr ? ctor : constructWithoutNative);
    tmpl->SetClassName(name);
    // One field holds the native pointer. invokeConstructor tests for a count of exactly 1 to
    // recognise a fresh instance, so the two must change together.
    tmpl->InstanceTemplate()->SetInternalFieldCount(1);
    _ctorTemplate.Reset(__isolate, tmpl);
    return true;
}

v8::Local<v8::FunctionTemplate> Class::getTemplate() const {
    return _ctorTemplate.Get(__isolate);
}

bool Class::addMethod(const char *name, FunctionCallback func) {
    v8::HandleScope scope(__isolate);
    v8::Local<v8::String> key;
    if (!internal::newString(__isolate, name).ToLocal(&key)) {
        return false;
    }
    v8::Local<v8::FunctionTemplate> fn = v8::FunctionTemplate::New(__isolate, func);
    fn->SetClassName(key);
    // Set on the prototype template, so instances and derived classes find the method by prototype
    // lookup.
    getTemplate()->PrototypeTemplate()->Set(key, fn);
    return true;
}

bool Class::addAccessor(const char *name, FunctionCallback getter, FunctionCallback setter) {
    v8::HandleScope scope(__isolate);
    v8::Local<v8::String> key;
    if (!internal::newString(__isolate, name).ToLocal(&key)) {
        return false;
    }
    v8::Local<v8::FunctionTemplate> getFn;
    v8::Local<v8::FunctionTemplate> setFn;
    if (getter != nullptr) {
        getFn = v8::FunctionTemplate::New(__isolate, getter);
    }
    if (setter != nullptr) {
        setFn = v8::FunctionTemplate::New(__isolate, setter);
    }
    // A null callback leaves its handle empty and that half undefined: without a setter,
    // assignment is ignored in sloppy mode and throws in strict mode.
    getTemplate()->PrototypeTemplate()->SetAccessorProperty(key, getFn, setFn);
    return true;
}

bool Class::addStaticMethod(const char *name, FunctionCallback func) {
    v8::HandleScope scope(__isolate);
    v8::Local<v8::String> key;
    if (!internal::newString(__isolate, name).ToLocal(&key)) {
        return false;
    }
    v8::Local<v8::FunctionTemplate> fn = v8::FunctionTemplate::New(__isolate, func);
    fn->SetClassName(key);
    // Set on the function template itself, so it becomes a property of the constructor and not of
    // instances.
    getTemplate()->Set(key, fn);
    return true;
}

bool Class::setFinalizer(FinalizeFunc finalizer) {
    // Only stored for getFinalizeFunction(); invokeConstructor uses the finalizer passed to it as
    // an argument.
    _finalizer = finalizer;
    return true;
}

bool Class::publish() {
    if (__isolate == nullptr || _ctorTemplate.IsEmpty() || _parent == nullptr) {
        return false;
    }
    v8::HandleScope scope(__isolate);
    v8::Local<v8::FunctionTemplate> tmpl = getTemplate();
    if (_parentClass != nullptr && !_parentClass->_ctorTemplate.IsEmpty()) {
        // Must come before GetFunction(), which fixes the prototype chain.
        tmpl->Inherit(_parentClass->getTemplate());
    }
    v8::Local<v8::Context> context = __isolate->GetCurrentContext();
    v8::Local<v8::Function> ctor;
    if (!tmpl->GetFunction(context).ToLocal(&ctor)) {
        return false;
    }
    v8::Local<v8::String> name;
    if (!internal::newString(__isolate, _name.c_str()).ToLocal(&name)) {
        return false;
    }
    v8::Local<v8::Object> parentObj = _parent->getJsObject();
    // A set that throws yields an empty Maybe, which counts as failure here.
    if (parentObj.IsEmpty() || !parentObj->Set(context, name, ctor).FromMaybe(false)) {
        return false;
    }
    v8::Local<v8::Value> protoVal;
    if (!ctor->Get(context, v8::String::NewFromUtf8Literal(__isolate, "prototype")).ToLocal(&protoVal) ||
        !protoVal->IsObject()) {
        return false;
    }
    // When this is off, prototypeObject() stays null, and a class created with that null as
    // parentProto gets no parent class.
    if (_makesPrototype) {
        if (_proto != nullptr) {
            _proto->unpin();
            _proto->decRef();
        }
        _proto = Object::createFromJsObject(this, protoVal.As<v8::Object>());
        if (_proto == nullptr) {
            return false;
        }
        _proto->pin();
    }
    return true;
}

bool Class::isSameOrDerivedFrom(const Class *base) const {
    // With C derived from B and B from A, asking C about A visits C, B, A and returns true; asking
    // A about C visits only A and returns false. A null base is always false.
    for (const Class *c = this; c != nullptr; c = c->_parentClass) {
        if (c == base) {
            return true;
        }
    }
    return false;
}

v8::Local<v8::Object> Class::newInstanceObject() {
    v8::EscapableHandleScope scope(__isolate);
    v8::Local<v8::Object> obj;
    if (!getTemplate()->InstanceTemplate()->NewInstance(__isolate->GetCurrentContext()).ToLocal(&obj)) {
        return v8::Local<v8::Object>();
    }
    // A fresh instance's field holds undefined, which must not read as a native pointer.
    obj->SetAlignedPointerInInternalField(0, nullptr);
    // Moves the handle into the caller's scope, which must be open; otherwise it would die with
    // this one.
    return scope.Escape(obj);
}

// Each pointer is nulled after release, so a second call does nothing. _parentClass is left set.
void Class::destroy() {
    if (_parent != nullptr) {
        _parent->decRef();
        _parent = nullptr;
    }
    if (_proto != nullptr) {
        // Unpinned first, because decRef() may give up the last reference.
        _proto->unpin();
        _proto->decRef();
        _proto = nullptr;
    }
    if (_parentProto != nullptr) {
        _parentProto->decRef();
        _parentProto = nullptr;
    }
    _ctorTemplate.Reset();
}

void Class::cleanup() {
    for (Class *cls : classList()) {
        cls->destroy();
    }
    // Deleted after the isolate is gone; the parent chain of a stale wrapper is never read again.
    ScriptEngine::getInstance()->onAfterCleanup([] {
        std::vector<Class *> all;
        // ~Class erases from the shared list, so the loop runs over a private copy; deleting while
        // iterating the shared list would invalidate its iterators.
        all.swap(classList());
        for (Class *cls : all) {
            delete cls;
        }
    });
}

void Class::setIsolate(v8::Isolate *isolate) {
    __isolate = isolate;
    // Instances of the classes of one isolate only: another isolate's maps may take the same addresses.
    internal::watchWrapperMaps(isolate);
}

const std::vector<Class *> &Class::allClasses() {
    return classList();
}

} // namespace se
