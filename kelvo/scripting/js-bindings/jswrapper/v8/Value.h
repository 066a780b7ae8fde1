#pragma once
// The engine-neutral script value passed between bindings and the script engine. Main thread only:
// object values change reference counts and roots without locks.
#include <cstdint>
#include <string>
#include <vector>

namespace se {

class Object;
class RootedObject;

class Value final {
public:
    enum class Type : char { Undefined = 0, Null, Number, Boolean, String, Object };

    static const Value kNull;
    static const Value kUndefined;

    Value() : _type(Type::Undefined), _autoRootUnroot(false) { _u.number = 0; }
    Value(const Value &v);
    Value(Value &&v) noexcept;
    explicit Value(bool v);
    explicit Value(int8_t v);
    explicit Value(uint8_t v);
    explicit Value(int16_t v);
    explicit Value(uint16_t v);
    explicit Value(int32_t v);
    explicit Value(uint32_t v);
    explicit Value(float v);
    explicit Value(double v);
    explicit Value(const char *v);
    explicit Value(const std::string &v);
    explicit Value(Object *o, bool autoRootUnroot = false);
    explicit Value(const RootedObject &o, bool autoRootUnroot = false);
    ~Value() {
        if (_type >= Type::String) {
            releasePayload();
        }
    }

    Value &operator=(const Value &v);
    Value &operator=(Value &&v) noexcept;

    void setUndefined();
    void setNull();
    void setBoolean(bool v);
    void setInt8(int8_t v);
    void setUint8(uint8_t v);
    void setInt16(int16_t v);
    void setUint16(uint16_t v);
    void setInt32(int32_t v);
    void setUint32(uint32_t v);
    void setLong(int64_t v);
    void setUlong(uint64_t v);
    void setFloat(float v);
    void setNumber(double v) {
        if (_type != Type::Number) {
            reset(Type::Number);
        }
        _u.number = v;
    }
    // A null text gives Null.
    void setString(const char *v);
    void setString(const std::string &v);
    // A null object gives Null. With autoRootUnroot the value also holds one root on the object.
    void setObject(Object *o, bool autoRootUnroot = false);
    void setObject(const RootedObject &o, bool autoRootUnroot = false);

    Type getType() const { return _type; }
    bool isUndefined() const { return _type == Type::Undefined; }
    bool isNull() const { return _type == Type::Null; }
    bool isNullOrUndefined() const { return _type == Type::Null || _type == Type::Undefined; }
    bool isNumber() const { return _type == Type::Number; }
    bool isBoolean() const { return _type == Type::Boolean; }
    bool isString() const { return _type == Type::String; }
    bool isObject() const { return _type == Type::Object; }

    // Numeric readers: Number and Boolean values (a Boolean reads as 0 or 1); anything else reads 0.
    double toNumber() const {
        if (_type == Type::Number) {
            return _u.number;
        }
        if (_type == Type::Boolean) {
            return _u.boolean ? 1.0 : 0.0;
        }
        return 0.0;
    }
    float toFloat() const;
    int8_t toInt8() const;
    uint8_t toUint8() const;
    int16_t toInt16() const;
    uint16_t toUint16() const;
    int32_t toInt32() const;
    uint32_t toUint32() const;
    int64_t toLong() const;
    uint64_t toUlong() const;
    // For Boolean values only (a Number reads as "not zero").
    bool toBoolean() const {
        if (_type == Type::Boolean) {
            return _u.boolean;
        }
        return toNumber() != 0.0;
    }
    // For String values only.
    const std::string &toString() const;
    // The held object, no reference added; null for values that are not Object.
    Object *toObject() const;
    // Text of any value: "undefined", "null", "%.17g", "true"/"false", the text, the object's text.
    std::string toDisplayString() const;

    bool isAutoRooted() const { return _autoRootUnroot; }

private:
    void reset(Type type) {
        if (_type == type) {
            return;
        }
        if (_type >= Type::String) {
            releasePayload();
        }
        _u.number = 0;
        _type = type;
        if (type == Type::String) {
            allocateString();
        }
    }
    // Frees the text or gives back the object's root and reference; leaves the value Undefined.
    void releasePayload();
    void allocateString();

    union {
        double number;
        bool boolean;
        std::string *string;
        Object *object;
    } _u;
    Type _type;
    bool _autoRootUnroot;
};

using ValueVector = std::vector<Value>;
extern const ValueVector kEmptyArgs;

// Formats a number as "%.17g" does, independently of the process locale.
std::string numberToDisplayString(double v);

} // namespace se
