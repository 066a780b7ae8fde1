/*
 * Lets script call a class method of the platform object runtime by name.
 * JavaScriptObjCBridge_invokeStaticMethod looks up the class, the selector and the signature in
 * that order, fills an invocation one argument at a time, runs it and converts the result back.
 * Conversions are chosen by one-character type codes, taken from the method's signature or, for a
 * number object, from the object itself. The StaticCallRecord carries the names in and the result
 * code out; when the invocation fails, the script's return value is set to undefined and the code
 * goes into the reported error.
 */
#include "kelvo/scripting/js-bindings/manual/JavaScriptObjCBridge.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "kelvo/platform/UtilsClass.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/BindingHelpers.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Class.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/State.h"

// Null until registration: register_objc_bridge_class passes its address to registerClass, and the
// constructor wrapper below refers to it.
se::Class *__jsb_JavaScriptObjCBridge_class = nullptr;

namespace {

namespace objc = kelvo::platform::objc_runtime;

// The platform's log: one line on the standard error.
void platformLog(const char *format, const char *a, const char *b = nullptr) __attribute__((format(printf, 1, 0)));
// Both texts are passed even when the format has a single %s; printf evaluates and ignores surplus
// arguments, so b may stay null for such formats.
void platformLog(const char *format, const char *a, const char *b) {
    std::fprintf(stderr, format, a, b);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void platformLogTypeNumber(int type) {
    std::fprintf(stderr, "Unsupported argument type, se::Value::Type: %d\n", type);
    std::fflush(stderr);
}

// A code counts only when it is exactly one character.
char typeCode(const char *code) {
    return (code != nullptr && code[0] != '\0' && code[1] == '\0') ? code[0] : '\0';
}

// False for an unsupported pair (the message is logged).
bool setArgument(objc::Invocation &invocation, std::size_t index, const se::Value &value) {
    // The index counts the receiver as 0 and the selector as 1, so the method's first own argument
    // is 2. The width passed to the invocation must match the signature, which is why the code
    // picks the reader: a script 3 goes in as an int32_t for 'i' but as a double for 'd'.
    const char *code = invocation.methodSignature().getArgumentTypeAtIndex(index);
    const char type = typeCode(code);
    switch (value.getType()) {
    case se::Value::Type::Number:
        switch (type) {
        case 'i':
            invocation.setArgument(index, value.toInt32());
            return true;
        case 'q':
            invocation.setArgument(index, value.toLong());
            return true;
        case 'Q':
            invocation.setArgument(index, value.toUlong());
            return true;
        case 'S':
            invocation.setArgument(index, value.toUint16());
            return true;
        case 'f':
            invocation.setArgument(index, value.toFloat());
            return true;
        case 'd':
            invocation.setArgument(index, value.toNumber());
            return true;
        case 'c':
            invocation.setArgument(index, value.toInt8());
            return true;
        case 'C':
            invocation.setArgument(index, value.toUint8());
            return true;
        // An object slot cannot take a bare number, so it is boxed, and as a double whatever its
        // value: 3 is boxed as 3.0.
        case '@':
            invocation.setObjectArgument(index, objc::Number::withDouble(value.toNumber()));
            return true;
        default:
            platformLog("Unsupported argument type: %s", code);
            return false;
        }
    // Booleans fit only the two one-byte codes and travel as a char of 1 or 0. They are not turned
    // into 'i' or boxed for '@', unlike Numbers.
    case se::Value::Type::Boolean:
        if (type == 'c' || type == 'B') {
            invocation.setArgument(index, static_cast<char>(value.toBoolean() ? 1 : 0));
            return true;
        }
        platformLog("Unsupported argument type: %s", code);
        return false;
    case se::Value::Type::String:
        // A text object in a number slot would hand the method a pointer as a number.
        if (type != '@') {
            platformLog("Unsupported argument type: %s", code);
            return false;
        }
        invocation.setObjectArgument(index, objc::String::withUTF8(value.toString()));
        return true;
    // Nothing is written to the slot for either value, whatever its type code, and the call goes
    // on.
    case se::Value::Type::Undefined:
    case se::Value::Type::Null:
        return true;
    case se::Value::Type::Object:
        break;
    }
    platformLogTypeNumber(static_cast<int>(value.getType()));
    return false;
}

// False for an unsupported return type (the message is logged).
bool convertReturnValue(const objc::Invocation &invocation, se::Value *out) {
    const char *code = invocation.methodSignature().methodReturnType();
    switch (typeCode(code)) {
    case '@':
        JavaScriptObjCBridge_objcToSeval(invocation.returnObject(), out);
        return true;
    // A char result is taken as a truth value, not as a number or a letter: a method returning 65
    // gives the script true.
    case 'c':
    case 'B':
        out->setBoolean(invocation.getReturnValue<char>() != 0);
        return true;
    case 'i':
        out->setInt32(invocation.getReturnValue<int32_t>());
        return true;
    // A script Number is held as a double, so 64-bit results beyond 2^53 can lose their low bits;
    // 9007199254740993 has no exact double.
    case 'q':
        out->setLong(invocation.getReturnValue<int64_t>());
        return true;
    case 's':
        out->setInt16(invocation.getReturnValue<int16_t>());
        return true;
    case 'I':
        out->setUint32(invocation.getReturnValue<uint32_t>());
        return true;
    case 'Q':
        out->setUlong(invocation.getReturnValue<uint64_t>());
        return true;
    case 'S':
        out->setUint16(invocation.getReturnValue<uint16_t>());
        return true;
    case 'f':
        out->setFloat(invocation.getReturnValue<float>());
        return true;
    case 'd':
        out->setNumber(invocation.getReturnValue<double>());
        return true;
    case 'C':
        out->setUint8(invocation.getReturnValue<uint8_t>());
        return true;
    default:
        platformLog("not support return type = %s", code);
        return false;
    }
}

SE_FINALIZER(JavaScriptObjCBridge_finalize, JavaScriptObjCBridge)
SE_CONSTRUCTOR(JavaScriptObjCBridge_constructor, __jsb_JavaScriptObjCBridge_class, JavaScriptObjCBridge_finalize,
               JavaScriptObjCBridge)

bool JavaScriptObjCBridge_callStaticMethod(se::State &s) {
    const se::ValueVector &args = s.args();
    const int argc = static_cast<int>(args.size());
    if (argc < 2) {
        SE_REPORT_ERROR("wrong number of arguments: %d, was expecting >=2\n", argc);
        return false;
    }
    // The record starts with result code 0, and only the failing steps of the invocation change
    // it, so 0 still means success at the end.
    StaticCallRecord record;
    (void)se::Converter<std::string>::fromValue(args[0], &record.className);
    (void)se::Converter<std::string>::fromValue(args[1], &record.methodName);
    if (!JavaScriptObjCBridge_invokeStaticMethod(&record, args, &s.rval())) {
        // Clears whatever the return value holds, so that a failed call leaves no earlier or
        // partial result in it.
        s.rval().setUndefined();
        SE_REPORT_ERROR("call (%s.%s) failed, result code: %d\n", record.className.c_str(), record.methodName.c_str(),
                        record.resultCode);
        return false;
    }
    return true;
}
SE_FUNCTION_WRAPPER(JavaScriptObjCBridge_callStaticMethod)

} // namespace

void JavaScriptObjCBridge_objcToSeval(const objc::ObjectPtr &object, se::Value *out) {
    if (!object) {
        out->setUndefined();
        return;
    }
    switch (object->kind()) {
    case objc::Object::Kind::Number: {
        const auto &number = static_cast<const objc::Number &>(*object);
        // The empty code has to be ruled out before strchr, which also matches the terminating
        // zero of its search string; without that test a number with no usable code would be read
        // as a double.
        const char type = typeCode(number.objCType());
        if (type == 'c' || type == 'B') {
            out->setBoolean(number.boolValue());
        } else if (type != '\0' && std::strchr("iqsIQSfdC", type) != nullptr) {
            out->setNumber(number.doubleValue());
        } else {
            out->setUndefined();
        }
        return;
    }
    case objc::Object::Kind::String:
        out->setString(static_cast<const objc::String &>(*object).utf8());
        return;
    case objc::Object::Kind::Dictionary:
        out->setUndefined();
        return;
    // Arrays reach the script as their description text, not as script arrays, while dictionaries
    // above give undefined.
    case objc::Object::Kind::Array:
    case objc::Object::Kind::Other:
        out->setString(object->description());
        return;
    }
}

bool JavaScriptObjCBridge_invokeStaticMethod(StaticCallRecord *record, const se::ValueVector &args,
                                             se::Value *returnValue) {
    // The two text objects are made only to test that the names convert; they are dropped at once,
    // and the lookups below use the std::string forms.
    if (!objc::String::withUTF8(record->className) || !objc::String::withUTF8(record->methodName)) {
        record->resultCode = -2;
        return false;
    }
    const objc::Class *cls = objc::classFromString(record->className);
    if (cls == nullptr) {
        record->resultCode = -5;
        return false;
    }
    const objc::Selector selector = objc::selectorFromString(record->methodName);
    if (selector == nullptr) {
        record->resultCode = -3;
        return false;
    }
    const std::shared_ptr<const objc::MethodSignature> signature = cls->methodSignatureForSelector(selector);
    if (!signature) {
        platformLog("%s.%s method isn't found!", record->className.c_str(), record->methodName.c_str());
        record->resultCode = -3;
        return false;
    }
    // The two names stand in for the receiver and the selector.
    if (signature->numberOfArguments() != args.size()) {
        record->resultCode = -2;
        return false;
    }
    objc::Invocation invocation(signature);
    invocation.setTarget(cls);
    invocation.setSelector(selector);
    // Every argument is converted before the invocation runs, so a -1 from this loop means that
    // the method was not called.
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (!setArgument(invocation, i, args[i])) {
            record->resultCode = -1;
            return false;
        }
    }
    std::string exception;
    if (!invocation.invoke(&exception)) {
        platformLog("EXCEPTION THROW: %s", exception.c_str());
        record->resultCode = -4;
        return false;
    }
    // A length of 0 means the method returns nothing; returnValue is then left as the caller
    // passed it.
    if (signature->methodReturnLength() == 0) {
        return true;
    }
    if (!convertReturnValue(invocation, returnValue)) {
        // The same code as for a bad argument, but here the method has already run and its side
        // effects stand.
        record->resultCode = -1;
        return false;
    }
    return true;
}

bool register_objc_bridge_class(se::Object *global) {
    // Runs before the script class is registered, so what it sets up is in place by the time
    // script can use callStaticMethod.
    kelvo::registerUtilsClass();
    return se::registerClass<JavaScriptObjCBridge>(
        global, nullptr,
        {"JavaScriptObjCBridge",
         SE_WRAPPER(JavaScriptObjCBridge_constructor),
         {},
         {
             {"callStaticMethod", SE_WRAPPER(JavaScriptObjCBridge_callStaticMethod)},
         },
         {},
         SE_WRAPPER(JavaScriptObjCBridge_finalize)},
        &__jsb_JavaScriptObjCBridge_class);
}
