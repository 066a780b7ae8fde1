#pragma once
// A native class bound to scripts: constructor, methods, accessors, statics, finalizer, prototype.
// Main thread only. Classes are made by the registrations of every engine start and deleted after
// the engine's cleanup.
#include "kelvo/scripting/js-bindings/jswrapper/v8/Callbacks.h"

#include <v8-persistent-handle.h>

#include <string>
#include <vector>

namespace se {

class Object;

class Class final {
public:
    // Null when the name cannot be made a script string. parentProto is the prototype wrapper of the
    // parent class (or null); ctor is a constructor wrapper (or null: scripts cannot construct it).
    static Class *create(const char *className, Object *parent, Object *parentProto, FunctionCallback ctor);

    bool addMethod(const char *name, FunctionCallback func);
    bool addAccessor(const char *name, FunctionCallback getter, FunctionCallback setter = nullptr);
    bool addStaticMethod(const char *name, FunctionCallback func);
    bool setFinalizer(FinalizeFunc finalizer);
    void setMakesPrototype(bool makes) { _makesPrototype = makes; }
    // Makes the constructor function, sets it on the parent object under the class name, and wraps and
    // roots the prototype.
    [[nodiscard]] bool publish();

    const std::string &getName() const { return _name; }
    Object *prototypeObject() const { return _proto; }
    FinalizeFunc getFinalizeFunction() const { return _finalizer; }
    // The bound parent class (the class of the parent prototype), or null.
    Class *getParent() const { return _parentClass; }
    // True for this class and every class derived from it.
    bool isSameOrDerivedFrom(const Class *base) const;

    v8::Local<v8::Object> newInstanceObject();
    v8::Local<v8::FunctionTemplate> getTemplate() const;

    void destroy();
    static void cleanup();
    static void setIsolate(v8::Isolate *isolate);
    static const std::vector<Class *> &allClasses();

private:
    Class();
    ~Class();
    bool init(const char *className, Object *parent, Object *parentProto, FunctionCallback ctor);

    std::string _name;
    Object *_parent = nullptr;
    Object *_parentProto = nullptr;
    Class *_parentClass = nullptr;
    Object *_proto = nullptr;
    FunctionCallback _ctor = nullptr;
    v8::Global<v8::FunctionTemplate> _ctorTemplate;
    FinalizeFunc _finalizer = nullptr;
    bool _makesPrototype = true;
};

} // namespace se
