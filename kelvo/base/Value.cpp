/*
 * Stores one value of a type chosen at run time and converts it on reading. _type tells which
 * member of _field is in use; strings, vectors and maps are separate heap objects owned by exactly
 * one Value. Copying duplicates them through copyFrom, moving hands the pointer over through
 * takeFrom, and clear frees them, so _type and _field must change together. The const readers
 * leave the value alone and fall back to zero, empty text or a shared empty container, while the
 * Mutable ones first turn the value into the container asked for.
 */
#include "kelvo/base/Value.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#include "kelvo/base/CLocale.h"
#include "kelvo/base/Log.h"
#include "kelvo/base/Utils.h"

namespace kelvo {

const ValueVector ValueVectorNull;
const ValueMap ValueMapNull;
const ValueMapIntKey ValueMapIntKeyNull;
// constinit has this built at compile time, so static initializers in other files can already use
// it.
constinit const Value Value::Null;

namespace {

// Truncation toward zero that stays defined for NaN and values out of range (they saturate).
int64_t truncateToInt64(double value) {
    // NaN fails both range tests below, and casting it to an integer is undefined, so it has to be
    // caught first.
    if (std::isnan(value)) {
        return 0;
    }
    if (value <= static_cast<double>(std::numeric_limits<int64_t>::min())) {
        return std::numeric_limits<int64_t>::min();
    }
    // The largest int64_t has no exact double and rounds up to 2^63. Comparing with >= therefore
    // also stops 2^63 itself, which the cast could not represent.
    if (value >= static_cast<double>(std::numeric_limits<int64_t>::max())) {
        return std::numeric_limits<int64_t>::max();
    }
    return static_cast<int64_t>(value);
}

// Goes through 64 bits, then saturates: 3e9 gives 2147483647 and -2.9 gives -2.
int truncateToInt(double value) {
    const int64_t wide = truncateToInt64(value);
    if (wide < std::numeric_limits<int>::min()) {
        return std::numeric_limits<int>::min();
    }
    if (wide > std::numeric_limits<int>::max()) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(wide);
}

// atoi and strtoul as the C library has them, read in the "C" locale.
int textToInt(const std::string &text) {
    // Reading stops at the first character that is no digit: "12px" gives 12, and text without a
    // leading number gives 0.
    return static_cast<int>(strtol_l(text.c_str(), nullptr, 10, cLocale()));
}

unsigned int textToUnsigned(const std::string &text) {
    // strtoul accepts a minus sign and wraps, so "-1" gives 4294967295.
    return static_cast<unsigned int>(strtoul_l(text.c_str(), nullptr, 10, cLocale()));
}

// Gives null instead of throwing when there is no room for the object itself; the constructors
// below test for that.
template <class T, class... Args> T *allocate(Args &&...args) {
    return new (std::nothrow) T(std::forward<Args>(args)...);
}

} // namespace

Value::Value(unsigned char value) : _type(Type::BYTE) {
    _field.doubleValue = 0;
    _field.byteValue = value;
}
Value::Value(int value) : _type(Type::INTEGER) {
    _field.doubleValue = 0;
    _field.intValue = value;
}
Value::Value(unsigned int value) : _type(Type::UNSIGNED) {
    _field.doubleValue = 0;
    _field.unsignedValue = value;
}
Value::Value(float value) : _type(Type::FLOAT) {
    _field.doubleValue = 0;
    _field.floatValue = value;
}
Value::Value(double value) : _type(Type::DOUBLE) {
    _field.doubleValue = value;
}
Value::Value(bool value) : _type(Type::BOOLEAN) {
    _field.doubleValue = 0;
    _field.boolValue = value;
}
// A null pointer makes an empty STRING, not a NONE value.
Value::Value(const char *text) : Value(std::string(text != nullptr ? text : "")) {}

// Starts as NONE and takes the new type only once the allocation succeeded. A failed one leaves
// NONE, so no reader follows the null pointer. The container constructors below work the same way.
Value::Value(const std::string &text) : Value() {
    if ((_field.stringValue = allocate<std::string>(text)) != nullptr) {
        _type = Type::STRING;
    }
}
Value::Value(const ValueVector &vector) : Value() {
    if ((_field.vectorValue = allocate<ValueVector>(vector)) != nullptr) {
        _type = Type::VECTOR;
    }
}
// Only the vector object is allocated; the elements are taken over from the argument without being
// copied.
Value::Value(ValueVector &&vector) : Value() {
    if ((_field.vectorValue = allocate<ValueVector>(std::move(vector))) != nullptr) {
        _type = Type::VECTOR;
    }
}
Value::Value(const ValueMap &map) : Value() {
    if ((_field.mapValue = allocate<ValueMap>(map)) != nullptr) {
        _type = Type::MAP;
    }
}
Value::Value(ValueMap &&map) : Value() {
    if ((_field.mapValue = allocate<ValueMap>(std::move(map))) != nullptr) {
        _type = Type::MAP;
    }
}
Value::Value(const ValueMapIntKey &map) : Value() {
    if ((_field.intKeyMapValue = allocate<ValueMapIntKey>(map)) != nullptr) {
        _type = Type::INT_KEY_MAP;
    }
}
Value::Value(ValueMapIntKey &&map) : Value() {
    if ((_field.intKeyMapValue = allocate<ValueMapIntKey>(std::move(map))) != nullptr) {
        _type = Type::INT_KEY_MAP;
    }
}

Value::Value(const Value &other) : Value() {
    // Starting from NONE matters: copyFrom overwrites the field of a plain value without freeing
    // anything.
    copyFrom(other);
}
// The source ends up as NONE, so its destructor has nothing to free.
Value::Value(Value &&other) noexcept : Value() {
    takeFrom(other);
}
Value::~Value() {
    clear();
}

Value &Value::operator=(const Value &other) {
    if (this != &other) {
        // Copy first: the source may live inside this value's own container.
        Value copy(other);
        clear();
        takeFrom(copy);
    }
    return *this;
}

Value &Value::operator=(Value &&other) noexcept {
    if (this != &other) {
        // The source may be an element of this value's own vector or map, which clear destroys.
        // Its content is therefore moved to a local first; calling clear before that would leave
        // other dangling.
        Value taken;
        taken.takeFrom(other);
        clear();
        takeFrom(taken);
    }
    return *this;
}

// reset frees an old string or container and sets the type; a value that is an INTEGER already is
// simply overwritten. The next three operators follow the same pattern.
Value &Value::operator=(int value) {
    reset(Type::INTEGER);
    _field.intValue = value;
    return *this;
}
Value &Value::operator=(unsigned int value) {
    reset(Type::UNSIGNED);
    _field.unsignedValue = value;
    return *this;
}
Value &Value::operator=(double value) {
    reset(Type::DOUBLE);
    _field.doubleValue = value;
    return *this;
}
Value &Value::operator=(bool value) {
    reset(Type::BOOLEAN);
    _field.boolValue = value;
    return *this;
}
Value &Value::operator=(const std::string &text) {
    // An existing string object is reused. Otherwise the text is copied into a new Value before
    // the old content goes, so it may be a reference into this value's own container, such as a
    // map key.
    if (_type == Type::STRING) {
        *_field.stringValue = text;
    } else {
        *this = Value(text);
    }
    return *this;
}
Value &Value::operator=(const char *text) {
    // The temporary string is complete before anything changes, so the pointer may point into this
    // value's own text.
    return *this = std::string(text != nullptr ? text : "");
}

// Makes a deep copy: copying a vector or map runs the copy constructor of each Value in it, which
// comes back here for nested containers. The temporary is then moved in, so the content is
// duplicated once.
void Value::copyFrom(const Value &other) {
    switch (other._type) {
    case Type::STRING:
        *this = Value(*other._field.stringValue);
        break;
    case Type::VECTOR:
        *this = Value(*other._field.vectorValue);
        break;
    case Type::MAP:
        *this = Value(*other._field.mapValue);
        break;
    case Type::INT_KEY_MAP:
        *this = Value(*other._field.intKeyMapValue);
        break;
    default:
        // Plain types own no heap object, so copying the field as it is suffices.
        _field = other._field;
        _type = other._type;
        break;
    }
}

// Moves ownership without freeing what this value held, so it must be NONE on entry; the
// assignment operators call clear first. Emptying the source prevents a second delete of the same
// object.
void Value::takeFrom(Value &other) noexcept {
    _field = other._field;
    _type = other._type;
    other._field.doubleValue = 0;
    other._type = Type::NONE;
}

// Deleting a container destroys the Values in it, which clear their own content in turn, so a
// whole tree goes. References handed out by the container readers end here.
void Value::clear() {
    switch (_type) {
    case Type::STRING:
        delete _field.stringValue;
        break;
    case Type::VECTOR:
        delete _field.vectorValue;
        break;
    case Type::MAP:
        delete _field.mapValue;
        break;
    case Type::INT_KEY_MAP:
        delete _field.intKeyMapValue;
        break;
    default:
        break;
    }
    // Back to NONE with a zero field, so calling clear again, as the destructor may, does no harm.
    _field.doubleValue = 0;
    _type = Type::NONE;
}

void Value::reset(Type type) {
    // Keeps the content when the type already fits: resetting a filled vector to VECTOR does not
    // empty it.
    if (_type == type) {
        return;
    }
    clear();
    switch (type) {
    // Heap types need a real object behind the pointer, so an empty one is built and moved in.
    case Type::STRING:
        *this = Value(std::string());
        break;
    case Type::VECTOR:
        *this = Value(ValueVector());
        break;
    case Type::MAP:
        *this = Value(ValueMap());
        break;
    case Type::INT_KEY_MAP:
        *this = Value(ValueMapIntKey());
        break;
    default:
        // clear has zeroed the field, so a plain type starts at zero or false.
        _type = type;
        break;
    }
}

unsigned char Value::asByte() const {
    switch (_type) {
    case Type::BYTE:
        return _field.byteValue;
    case Type::INTEGER:
        // Keeps the low eight bits: 300 gives 44 and -1 gives 255.
        return static_cast<unsigned char>(_field.intValue);
    case Type::UNSIGNED:
        return static_cast<unsigned char>(_field.unsignedValue);
    case Type::FLOAT:
        // Saturates to the int range first, then keeps the low eight bits: 300.7 gives 44, and
        // 1e12 becomes 2147483647, which gives 255.
        return static_cast<unsigned char>(truncateToInt(_field.floatValue));
    case Type::DOUBLE:
        return static_cast<unsigned char>(truncateToInt(_field.doubleValue));
    case Type::BOOLEAN:
        return _field.boolValue ? 1 : 0;
    case Type::STRING:
        return static_cast<unsigned char>(textToInt(*_field.stringValue));
    default:
        return 0;
    }
}

int Value::asInt() const {
    switch (_type) {
    case Type::BYTE:
        return _field.byteValue;
    case Type::INTEGER:
        return _field.intValue;
    case Type::UNSIGNED:
        // Values above the int range wrap: 4294967295 gives -1, whereas the floating cases below
        // saturate.
        return static_cast<int>(_field.unsignedValue);
    case Type::FLOAT:
        return truncateToInt(_field.floatValue);
    case Type::DOUBLE:
        return truncateToInt(_field.doubleValue);
    case Type::BOOLEAN:
        return _field.boolValue ? 1 : 0;
    case Type::STRING:
        return textToInt(*_field.stringValue);
    default:
        return 0;
    }
}

unsigned int Value::asUnsignedInt() const {
    switch (_type) {
    case Type::BYTE:
        return _field.byteValue;
    case Type::INTEGER:
        return static_cast<unsigned int>(_field.intValue);
    case Type::UNSIGNED:
        return _field.unsignedValue;
    // Through a 64-bit integer, so that -1.0 gives 4294967295.
    case Type::FLOAT:
        // Keeps the low 32 bits of the truncated value, so 5e9 gives 705032704.
        return static_cast<unsigned int>(static_cast<uint64_t>(truncateToInt64(_field.floatValue)));
    case Type::DOUBLE:
        return static_cast<unsigned int>(static_cast<uint64_t>(truncateToInt64(_field.doubleValue)));
    case Type::BOOLEAN:
        return _field.boolValue ? 1u : 0u;
    case Type::STRING:
        return textToUnsigned(*_field.stringValue);
    default:
        return 0;
    }
}

float Value::asFloat() const {
    switch (_type) {
    case Type::FLOAT:
        return _field.floatValue;
    case Type::STRING:
        return static_cast<float>(parseFloatText(_field.stringValue->c_str()));
    default:
        // Rounded to the nearest float: the integer 16777217 gives 16777216.
        return static_cast<float>(asDouble());
    }
}

double Value::asDouble() const {
    switch (_type) {
    case Type::BYTE:
        return _field.byteValue;
    case Type::INTEGER:
        return _field.intValue;
    case Type::UNSIGNED:
        return _field.unsignedValue;
    case Type::FLOAT:
        return _field.floatValue;
    case Type::DOUBLE:
        return _field.doubleValue;
    case Type::BOOLEAN:
        return _field.boolValue ? 1.0 : 0.0;
    case Type::STRING:
        // parseFloatText drops digits after the seventh decimal, so "0.123456789" reads as
        // 0.1234567.
        return parseFloatText(_field.stringValue->c_str());
    default:
        return 0.0;
    }
}

bool Value::asBool() const {
    switch (_type) {
    case Type::BYTE:
        return _field.byteValue != 0;
    case Type::INTEGER:
        return _field.intValue != 0;
    case Type::UNSIGNED:
        return _field.unsignedValue != 0;
    case Type::FLOAT:
        return _field.floatValue != 0.0f;
    case Type::DOUBLE:
        return _field.doubleValue != 0.0;
    case Type::BOOLEAN:
        return _field.boolValue;
    case Type::STRING:
        // The text is compared, not parsed: "0.0", "False" and empty text all count as true.
        return *_field.stringValue != "0" && *_field.stringValue != "false";
    default:
        return false;
    }
}

std::string Value::asString() const {
    switch (_type) {
    case Type::STRING:
        return *_field.stringValue;
    case Type::BYTE:
        // A byte becomes the character with that code, not its digits: 65 gives "A".
        return std::string(1, static_cast<char>(_field.byteValue));
    case Type::INTEGER:
        return std::to_string(_field.intValue);
    case Type::UNSIGNED:
        return std::to_string(_field.unsignedValue);
    case Type::FLOAT:
        // The digit count is fixed, so trailing zeros stay: 0.5 gives "0.5000000" here and sixteen
        // decimals as a DOUBLE.
        return formatFixed(_field.floatValue, 7);
    case Type::DOUBLE:
        return formatFixed(_field.doubleValue, 16);
    case Type::BOOLEAN:
        return _field.boolValue ? "true" : "false";
    default:
        // NONE and the containers have no text form.
        return std::string();
    }
}

// Returns a reference, not a copy: it lasts only until this value is assigned to, moved from or
// destroyed. For another type it is the shared empty vector.
const ValueVector &Value::asValueVector() const {
    return _type == Type::VECTOR ? *_field.vectorValue : ValueVectorNull;
}

ValueVector &Value::asValueVectorMutable() {
    if (_type != Type::VECTOR) {
        log("Value::asValueVectorMutable: the value (type %d) is not a vector; it becomes an empty one",
            static_cast<int>(_type));
        // Whatever the value held before is freed, so a number or a map is lost by this call.
        reset(Type::VECTOR);
    }
    return *_field.vectorValue;
}

const ValueMap &Value::asValueMap() const {
    return _type == Type::MAP ? *_field.mapValue : ValueMapNull;
}

ValueMap &Value::asValueMapMutable() {
    if (_type != Type::MAP) {
        log("Value::asValueMapMutable: the value (type %d) is not a map; it becomes an empty one",
            static_cast<int>(_type));
        reset(Type::MAP);
    }
    return *_field.mapValue;
}

const ValueMapIntKey &Value::asIntKeyMap() const {
    // MAP and INT_KEY_MAP are separate types; a string-keyed map reads as empty here, and the
    // other way round.
    return _type == Type::INT_KEY_MAP ? *_field.intKeyMapValue : ValueMapIntKeyNull;
}

ValueMapIntKey &Value::asIntKeyMapMutable() {
    if (_type != Type::INT_KEY_MAP) {
        log("Value::asIntKeyMapMutable: the value (type %d) is not an int-key map; it becomes an empty one",
            static_cast<int>(_type));
        reset(Type::INT_KEY_MAP);
    }
    return *_field.intKeyMapValue;
}

namespace {

// Every entry of the left map must have an equal entry under its key on the right; entries only the
// right map has are not looked at.
template <class Map> bool leftEntriesMatch(const Map &left, const Map &right) {
    for (const auto &[key, value] : left) {
        auto found = right.find(key);
        if (found == right.end() || found->second != value) {
            return false;
        }
    }
    return true;
}

} // namespace

bool Value::operator==(const Value &other) const {
    if (this == &other) {
        return true;
    }
    // No conversion takes place: INTEGER 1 and DOUBLE 1.0 are unequal.
    if (_type != other._type) {
        return false;
    }
    switch (_type) {
    case Type::NONE:
        return true;
    case Type::BYTE:
        return _field.byteValue == other._field.byteValue;
    case Type::BOOLEAN:
        return _field.boolValue == other._field.boolValue;
    case Type::INTEGER:
        return _field.intValue == other._field.intValue;
    case Type::UNSIGNED:
        return _field.unsignedValue == other._field.unsignedValue;
    case Type::FLOAT:
        // The tolerance is absolute, not scaled to the operands. As doubles, 0.1 + 0.2 equals 0.3,
        // being about 5.6e-17 apart, but for large numbers neighbouring values already differ by
        // more than epsilon.
        return std::fabs(_field.floatValue - other._field.floatValue) <= FLT_EPSILON;
    case Type::DOUBLE:
        return std::fabs(_field.doubleValue - other._field.doubleValue) <= DBL_EPSILON;
    case Type::STRING:
        return *_field.stringValue == *other._field.stringValue;
    case Type::VECTOR:
        // Compares sizes, then the elements in order through this same operator, so the float
        // tolerance applies inside vectors too.
        return *_field.vectorValue == *other._field.vectorValue;
    case Type::MAP:
        return leftEntriesMatch(*_field.mapValue, *other._field.mapValue);
    case Type::INT_KEY_MAP:
        return leftEntriesMatch(*_field.intKeyMapValue, *other._field.intKeyMapValue);
    default:
        return false;
    }
}

} // namespace kelvo
