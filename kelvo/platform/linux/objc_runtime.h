#pragma once
// A small object runtime standing in for the platform's: classes registered by code with class
// methods found by selector name, method signatures of one-character type codes, invocations,
// and the boxed number, text, array and dictionary objects passed through them. Main thread only.
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace kelvo::platform::objc_runtime {

class Object {
public:
    enum class Kind { Number, String, Array, Dictionary, Other };
    virtual ~Object() = default;
    virtual Kind kind() const { return Kind::Other; }
    // The text "%@" formats the object as.
    virtual std::string description() const = 0;
};
using ObjectPtr = std::shared_ptr<Object>;

// A boxed number that remembers the type code it was made from.
class Number final : public Object {
public:
    static std::shared_ptr<Number> withDouble(double value);
    static std::shared_ptr<Number> withFloat(float value);
    static std::shared_ptr<Number> withInt(int value);
    static std::shared_ptr<Number> withLongLong(long long value);
    static std::shared_ptr<Number> withUnsignedLongLong(unsigned long long value);
    // A bool is boxed as a char, as the platform does.
    static std::shared_ptr<Number> withBool(bool value);
    static std::shared_ptr<Number> withChar(char value);

    Kind kind() const override { return Kind::Number; }
    std::string description() const override;
    // The one-character type code: "d", "f", "i", "q", "Q", "c".
    const char *objCType() const { return _type; }
    double doubleValue() const;
    bool boolValue() const { return doubleValue() != 0.0; }

private:
    Number(const char *type, double d, long long i, unsigned long long u) : _type(type), _d(d), _i(i), _u(u) {}
    const char *_type;
    double _d;
    long long _i;
    unsigned long long _u;
};

class String final : public Object {
public:
    // Null when the bytes are not valid UTF-8.
    static std::shared_ptr<String> withUTF8(const std::string &text);
    Kind kind() const override { return Kind::String; }
    std::string description() const override { return _text; }
    const std::string &utf8() const { return _text; }

private:
    explicit String(std::string text) : _text(std::move(text)) {}
    std::string _text;
};

class Array final : public Object {
public:
    explicit Array(std::vector<ObjectPtr> items) : _items(std::move(items)) {}
    Kind kind() const override { return Kind::Array; }
    // "(\n    a,\n    b\n)"
    std::string description() const override;
    const std::vector<ObjectPtr> &items() const { return _items; }

private:
    std::vector<ObjectPtr> _items;
};

class Dictionary final : public Object {
public:
    explicit Dictionary(std::map<std::string, ObjectPtr> entries) : _entries(std::move(entries)) {}
    Kind kind() const override { return Kind::Dictionary; }
    // "{\n    key = value;\n}"
    std::string description() const override;
    const std::map<std::string, ObjectPtr> &entries() const { return _entries; }

private:
    std::map<std::string, ObjectPtr> _entries;
};

// A selector is its interned name; two selectors of one name are the same pointer.
using Selector = const std::string *;

// Parameter and return type codes. The receiver and the selector count as the first two arguments,
// as on the platform, with the codes "@" and ":".
class MethodSignature {
public:
    // "v" (no result) or a type code, then one code per parameter.
    MethodSignature(std::string returnType, std::vector<std::string> parameterTypes);
    std::size_t numberOfArguments() const { return _argumentTypes.size(); }
    const char *getArgumentTypeAtIndex(std::size_t index) const;
    const char *methodReturnType() const { return _returnType.c_str(); }
    // The size of the result in bytes; 0 for "v".
    std::size_t methodReturnLength() const;

    // The size of a value of that code; 0 for "v" and codes this runtime does not know.
    static std::size_t sizeOfTypeCode(const std::string &code);

private:
    std::string _returnType;
    std::vector<std::string> _argumentTypes;
};

class Class;

// One call: target class, selector, argument slots and the result. Slots hold raw values of their
// type code (up to 8 bytes) or an object.
class Invocation {
public:
    explicit Invocation(std::shared_ptr<const MethodSignature> signature);

    const MethodSignature &methodSignature() const { return *_signature; }
    void setTarget(const Class *target) { _target = target; }
    void setSelector(Selector selector) { _selector = selector; }

    template <typename T> void setArgument(std::size_t index, T value) {
        static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8);
        if (Slot *slot = slotAt(index)) {
            std::memset(slot->bytes, 0, sizeof slot->bytes);
            std::memcpy(slot->bytes, &value, sizeof(T));
            slot->set = true;
        }
    }
    void setObjectArgument(std::size_t index, ObjectPtr object);
    bool isArgumentSet(std::size_t index) const;
    template <typename T> T argument(std::size_t index) const {
        static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8);
        T value{};
        if (const Slot *slot = slotAt(index)) {
            std::memcpy(&value, slot->bytes, sizeof(T));
        }
        return value;
    }
    ObjectPtr objectArgument(std::size_t index) const;

    template <typename T> void setReturnValue(T value) {
        static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8);
        std::memset(_result.bytes, 0, sizeof _result.bytes);
        std::memcpy(_result.bytes, &value, sizeof(T));
    }
    void setReturnObject(ObjectPtr object) { _result.object = std::move(object); }
    template <typename T> T getReturnValue() const {
        T value{};
        std::memcpy(&value, _result.bytes, sizeof(T));
        return value;
    }
    ObjectPtr returnObject() const { return _result.object; }

    // A method reports a platform exception this way instead of throwing.
    void raise(std::string description) { _exception = std::move(description); }

    // Runs the target's method. False when it raised; *exception then describes it.
    [[nodiscard]] bool invoke(std::string *exception);

private:
    struct Slot {
        unsigned char bytes[8] = {};
        ObjectPtr object;
        bool set = false;
    };
    Slot *slotAt(std::size_t index);
    const Slot *slotAt(std::size_t index) const;

    std::shared_ptr<const MethodSignature> _signature;
    const Class *_target = nullptr;
    Selector _selector = nullptr;
    std::vector<Slot> _arguments;
    Slot _result;
    std::string _exception;
};

using Implementation = std::function<void(Invocation &)>;

class Class {
public:
    explicit Class(std::string name) : _name(std::move(name)) {}
    const std::string &name() const { return _name; }
    void addClassMethod(const std::string &selector, std::shared_ptr<const MethodSignature> signature,
                        Implementation implementation);
    // Null when the class has no class method of that selector.
    std::shared_ptr<const MethodSignature> methodSignatureForSelector(Selector selector) const;
    const Implementation *implementationForSelector(Selector selector) const;

private:
    struct Method {
        std::shared_ptr<const MethodSignature> signature;
        Implementation implementation;
    };
    std::string _name;
    std::unordered_map<Selector, Method> _classMethods;
};

// The classes a program registers. One process-wide instance; tests may put their own in force.
class Registry {
public:
    // Creates the class on first use; later calls return the same one.
    Class *registerClass(const std::string &name);
    const Class *classFromString(const std::string &name) const;

private:
    std::unordered_map<std::string, std::unique_ptr<Class>> _classes;
};

Registry &registry();
// Null restores the process-wide registry.
void setRegistryForTesting(Registry *registry);

const Class *classFromString(const std::string &name);
// Null for an empty name.
Selector selectorFromString(const std::string &name);

} // namespace kelvo::platform::objc_runtime
