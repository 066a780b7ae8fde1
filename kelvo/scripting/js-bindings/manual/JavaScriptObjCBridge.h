#pragma once
// The script class JavaScriptObjCBridge: callStaticMethod(className, methodName, ...args) calls a
// class method registered in the platform object runtime by name, converting arguments and the
// result by the method's type codes. Main thread only.
#include <string>

#include "kelvo/platform/linux/objc_runtime.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Value.h"

namespace se {
class Object;
class Class;
} // namespace se

// The native object behind each script instance; it holds nothing.
struct JavaScriptObjCBridge {};

extern se::Class *__jsb_JavaScriptObjCBridge_class;

// One call's outcome: 0 success, -1 unsupported argument or return type, -2 a name that is no text
// or an argument count that does not fit the method, -3 no selector or no such class method,
// -4 the method raised, -5 no class of that name.
struct StaticCallRecord {
    int resultCode = 0;
    std::string className;
    std::string methodName;
};

bool register_objc_bridge_class(se::Object *global);

// args holds the two names followed by the method's arguments.
bool JavaScriptObjCBridge_invokeStaticMethod(StaticCallRecord *record, const se::ValueVector &args,
                                             se::Value *returnValue);
void JavaScriptObjCBridge_objcToSeval(const kelvo::platform::objc_runtime::ObjectPtr &object, se::Value *out);
