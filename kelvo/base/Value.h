#pragma once
// The engine's variant value: a number, bool or text, or a vector or map of values. Holds property-list
// content, configuration entries and renderer defines. Not synchronised: one thread at a time.
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvo {

class Value;

using ValueVector = std::vector<Value>;
using ValueMap = std::unordered_map<std::string, Value>;
using ValueMapIntKey = std::unordered_map<int, Value>;

extern const ValueVector ValueVectorNull;
extern const ValueMap ValueMapNull;
extern const ValueMapIntKey ValueMapIntKeyNull;

class Value {
public:
    // The codes are shared with the script conversions, which print an unknown one.
    enum class Type {
        NONE = 0,
        BYTE = 1,
        INTEGER = 2,
        UNSIGNED = 3,
        FLOAT = 4,
        DOUBLE = 5,
        BOOLEAN = 6,
        STRING = 7,
        VECTOR = 8,
        MAP = 9,
        INT_KEY_MAP = 10,
    };

    // The shared NONE value.
    static const Value Null;

    constexpr Value() noexcept : _field{}, _type(Type::NONE) {}
    explicit Value(unsigned char value);
    explicit Value(int value);
    explicit Value(unsigned int value);
    explicit Value(float value);
    explicit Value(double value);
    explicit Value(bool value);
    // A null pointer gives an empty text.
    explicit Value(const char *text);
    explicit Value(const std::string &text);
    explicit Value(const ValueVector &vector);
    explicit Value(ValueVector &&vector);
    explicit Value(const ValueMap &map);
    explicit Value(ValueMap &&map);
    explicit Value(const ValueMapIntKey &map);
    explicit Value(ValueMapIntKey &&map);
    Value(const Value &other);
    Value(Value &&other) noexcept;
    ~Value();

    Value &operator=(const Value &other);
    // The source is left NONE.
    Value &operator=(Value &&other) noexcept;
    Value &operator=(int value);
    Value &operator=(unsigned int value);
    Value &operator=(double value);
    Value &operator=(bool value);
    Value &operator=(const std::string &text);
    Value &operator=(const char *text);

    bool operator==(const Value &other) const;
    bool operator!=(const Value &other) const { return !(*this == other); }

    Type getType() const { return _type; }
    bool isNull() const { return _type == Type::NONE; }

    // Frees a heap payload and becomes NONE.
    void clear();
    // Becomes the type (an empty text or container for the heap types); nothing when already that type.
    void reset(Type type);

    unsigned char asByte() const;
    int asInt() const;
    unsigned int asUnsignedInt() const;
    float asFloat() const;
    double asDouble() const;
    bool asBool() const;
    // Numbers are written in the "C" locale: "1.5000000" for FLOAT 1.5, "0.2500000000000000" for DOUBLE.
    std::string asString() const;

    // The held container. Callers test the type first; on another type the read-only forms give a
    // shared empty container and the mutable forms turn the value into an empty one of the asked type.
    const ValueVector &asValueVector() const;
    ValueVector &asValueVector() { return asValueVectorMutable(); }
    ValueVector &asValueVectorMutable();
    const ValueMap &asValueMap() const;
    ValueMap &asValueMap() { return asValueMapMutable(); }
    ValueMap &asValueMapMutable();
    const ValueMapIntKey &asIntKeyMap() const;
    ValueMapIntKey &asIntKeyMap() { return asIntKeyMapMutable(); }
    ValueMapIntKey &asIntKeyMapMutable();

private:
    void copyFrom(const Value &other);
    void takeFrom(Value &other) noexcept;

    union Field {
        unsigned char byteValue;
        int intValue;
        unsigned int unsignedValue;
        float floatValue;
        double doubleValue;
        bool boolValue;
        std::string *stringValue;
        ValueVector *vectorValue;
        ValueMap *mapValue;
        ValueMapIntKey *intKeyMapValue;
    } _field;
    Type _type;
};

} // namespace kelvo
