/*
 * Implements the tagged value passed between native code and script. The tag says which union
 * member is live: a number or boolean in place, a string the value owns on the heap, or an object
 * on which it holds a reference and, if rooted, a pin. Integer and float setters all go through
 * setNumber, and the integer getters narrow from that number again. Copying takes a new reference
 * or string, moving hands over the existing one, and releasePayload gives up whatever is held.
 */
#include "kelvo/scripting/js-bindings/jswrapper/v8/Value.h"

#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"

#include <charconv>
#include <cmath>

namespace se {

const Value Value::kNull = [] {
    Value v;
    v.setNull();
    return v;
}();
const Value Value::kUndefined;
const ValueVector kEmptyArgs;

std::string numberToDisplayString(double v) {
    if (std::isnan(v)) {
        return "nan";
    }
    if (std::isinf(v)) {
        return v < 0 ? "-inf" : "inf";
    }
    char buf[64];
    // Seventeen significant digits tell any two doubles apart but show rounding: 3 prints as "3",
    // 0.1 as "0.10000000000000001". The longest result has 24 characters, well inside the buffer.
    auto res = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::general, 17);
    return std::string(buf, res.ptr);
}

// Delegates to the default constructor first, because the assignment releases the old payload and
// needs a valid tag to do so.
Value::Value(const Value &v) : Value() {
    *this = v;
}

Value::Value(Value &&v) noexcept : Value() {
    *this = std::move(v);
}

Value::Value(bool v) : Value() {
    setBoolean(v);
}
Value::Value(int8_t v) : Value() {
    setInt8(v);
}
Value::Value(uint8_t v) : Value() {
    setUint8(v);
}
Value::Value(int16_t v) : Value() {
    setInt16(v);
}
Value::Value(uint16_t v) : Value() {
    setUint16(v);
}
Value::Value(int32_t v) : Value() {
    setInt32(v);
}
Value::Value(uint32_t v) : Value() {
    setUint32(v);
}
Value::Value(float v) : Value() {
    setFloat(v);
}
Value::Value(double v) : Value() {
    setNumber(v);
}
Value::Value(const char *v) : Value() {
    setString(v);
}
Value::Value(const std::string &v) : Value() {
    setString(v);
}
Value::Value(Object *o, bool autoRootUnroot) : Value() {
    setObject(o, autoRootUnroot);
}
Value::Value(const RootedObject &o, bool autoRootUnroot) : Value() {
    setObject(o, autoRootUnroot);
}

Value &Value::operator=(const Value &v) {
    if (this == &v) {
        return *this;
    }
    if (v._type == Type::Object) {
        // The copy takes its own reference, and its own pin when the source is rooted.
        setObject(v._u.object, v._autoRootUnroot);
        return *this;
    }
    reset(v._type);
    switch (_type) {
    case Type::Number:
        _u.number = v._u.number;
        break;
    case Type::Boolean:
        _u.boolean = v._u.boolean;
        break;
    case Type::String:
        *_u.string = *v._u.string;
        break;
    default:
        break;
    }
    return *this;
}

Value &Value::operator=(Value &&v) noexcept {
    if (this == &v) {
        return *this;
    }
    if (v._type == Type::Object) {
        // Take over the source's reference and root as they are.
        reset(Type::Undefined);
        _type = Type::Object;
        _u.object = v._u.object;
        _autoRootUnroot = v._autoRootUnroot;
        // The tag is cleared by hand: a reset would release the reference and pin that have just
        // moved to this value.
        v._type = Type::Undefined;
        v._u.number = 0;
        v._autoRootUnroot = false;
        return *this;
    }
    if (v._type == Type::String) {
        reset(Type::String);
        *_u.string = std::move(*v._u.string);
        v.reset(Type::Undefined);
        return *this;
    }
    reset(v._type);
    if (_type == Type::Number) {
        _u.number = v._u.number;
    } else if (_type == Type::Boolean) {
        _u.boolean = v._u.boolean;
    }
    v.reset(Type::Undefined);
    return *this;
}

void Value::releasePayload() {
    if (_type == Type::Object) {
        if (_u.object != nullptr) {
            // Unpins before dropping the reference, since decRef may destroy the object.
            if (_autoRootUnroot) {
                _u.object->unpin();
            }
            _u.object->decRef();
        }
        _autoRootUnroot = false;
    } else if (_type == Type::String) {
        delete _u.string;
    }
    // Leaves an undefined value behind, so a second release finds nothing to free.
    _u.number = 0;
    _type = Type::Undefined;
}

void Value::allocateString() {
    _u.string = new std::string();
}

void Value::setUndefined() {
    reset(Type::Undefined);
}
void Value::setNull() {
    reset(Type::Null);
}

void Value::setBoolean(bool v) {
    reset(Type::Boolean);
    _u.boolean = v;
}

void Value::setInt8(int8_t v) {
    setNumber(v);
}
void Value::setUint8(uint8_t v) {
    setNumber(v);
}
void Value::setInt16(int16_t v) {
    setNumber(v);
}
void Value::setUint16(uint16_t v) {
    setNumber(v);
}
void Value::setInt32(int32_t v) {
    setNumber(v);
}
void Value::setUint32(uint32_t v) {
    setNumber(v);
}
void Value::setLong(int64_t v) {
    // Doubles hold integers exactly only up to 2^53, so 9007199254740993 is stored as
    // 9007199254740992.
    setNumber(static_cast<double>(v));
}
void Value::setUlong(uint64_t v) {
    setNumber(static_cast<double>(v));
}
void Value::setFloat(float v) {
    setNumber(v);
}

void Value::setString(const char *v) {
    // A null pointer becomes script null, while "" stays a string.
    if (v == nullptr) {
        reset(Type::Null);
        return;
    }
    reset(Type::String);
    *_u.string = v;
}

void Value::setString(const std::string &v) {
    reset(Type::String);
    *_u.string = v;
}

void Value::setObject(Object *o, bool autoRootUnroot) {
    if (o == nullptr) {
        reset(Type::Null);
        return;
    }
    if (_type != Type::Object) {
        reset(Type::Object);
        // No previous object exists in this case; the null pointer makes the code below skip the
        // release.
        _u.object = nullptr;
        _autoRootUnroot = false;
    }
    // Setting the same object again leaves its reference count alone and only adds or removes the
    // pin when the rooting changes.
    if (_u.object == o) {
        if (!_autoRootUnroot && autoRootUnroot) {
            o->pin();
        } else if (_autoRootUnroot && !autoRootUnroot) {
            o->unpin();
        }
        _autoRootUnroot = autoRootUnroot;
        return;
    }
    // The new object is held, and the members are updated, before the old one is released: that
    // release may destroy the old object and with it the last other reference to the new one.
    o->incRef();
    if (autoRootUnroot) {
        o->pin();
    }
    Object *old = _u.object;
    bool oldRooted = _autoRootUnroot;
    _u.object = o;
    _autoRootUnroot = autoRootUnroot;
    if (old != nullptr) {
        if (oldRooted) {
            old->unpin();
        }
        old->decRef();
    }
}

void Value::setObject(const RootedObject &o, bool autoRootUnroot) {
    setObject(o.get(), autoRootUnroot);
}

float Value::toFloat() const {
    return static_cast<float>(toNumber());
}

int32_t Value::toInt32() const {
    double d = toNumber();
    if (!std::isfinite(d)) {
        return 0;
    }
    // Out-of-range numbers are platform-defined by contract; clamp instead of invoking UB.
    if (d >= 2147483648.0 || d < -2147483648.0) {
        // Keeps the low 32 bits: 4294967295 gives -1 and 2147483648 gives -2147483648. Beyond 64
        // bits toLong returns 0, and so does this.
        return static_cast<int32_t>(static_cast<uint32_t>(toLong()));
    }
    return static_cast<int32_t>(d);
}

int8_t Value::toInt8() const {
    // Narrowing keeps the low bits, so 200 becomes -56 here and 300 becomes 44 in toUint8.
    return static_cast<int8_t>(toInt32());
}
uint8_t Value::toUint8() const {
    return static_cast<uint8_t>(toInt32());
}
int16_t Value::toInt16() const {
    return static_cast<int16_t>(toInt32());
}
uint16_t Value::toUint16() const {
    return static_cast<uint16_t>(toInt32());
}
uint32_t Value::toUint32() const {
    // Going through 64 bits lets negative numbers wrap: -1 gives 4294967295.
    return static_cast<uint32_t>(toLong());
}

int64_t Value::toLong() const {
    double d = toNumber();
    // The upper bound is 2^63, which a double holds exactly, unlike the largest int64_t; -2^63
    // itself still fits and passes.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
        return 0;
    }
    return static_cast<int64_t>(d);
}

uint64_t Value::toUlong() const {
    double d = toNumber();
    if (!std::isfinite(d) || d >= 18446744073709551616.0 || d <= -9223372036854775808.0) {
        return 0;
    }
    // Converting a negative double straight to unsigned is undefined, so it goes through int64_t:
    // -1 gives 18446744073709551615.
    if (d < 0) {
        return static_cast<uint64_t>(static_cast<int64_t>(d));
    }
    return static_cast<uint64_t>(d);
}

const std::string &Value::toString() const {
    // A shared empty string lets other types return a reference too. A reference to the value's
    // own string lasts only until the value changes.
    static const std::string empty;
    return _type == Type::String ? *_u.string : empty;
}

Object *Value::toObject() const {
    return _type == Type::Object ? _u.object : nullptr;
}

std::string Value::toDisplayString() const {
    switch (_type) {
    case Type::Undefined:
        return "undefined";
    case Type::Null:
        return "null";
    case Type::Number:
        return numberToDisplayString(_u.number);
    case Type::Boolean:
        return _u.boolean ? "true" : "false";
    case Type::String:
        return *_u.string;
    case Type::Object:
        return _u.object->toString();
    }
    return std::string();
}

} // namespace se
