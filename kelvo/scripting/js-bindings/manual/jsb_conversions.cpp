/*
 * Converts values between script and native code in both directions, one function per type, with
 * the outcome as a bool and the result through a pointer. Script-to-native functions check the
 * type first and mostly store a fixed fallback when a part does not fit; a failed precondition is
 * reported and leaves the output as it was. Native-to-script functions build a fresh script object
 * or array, keep it rooted while filling it, then store it in the value. The kelvo::Value
 * functions call each other recursively, so one bad element deep in a tree fails the whole
 * conversion.
 */
#include "kelvo/scripting/js-bindings/manual/jsb_conversions.h"

#include "kelvo/scripting/js-bindings/jswrapper/v8/HelperMacros.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace {

// The check header with the conversion's name, then the message without a line end.
void conversionFailed(int line, const char *function, const char *message) {
    se::reportCheckFailureText(__FILE__, line, function, message);
}

// A macro and not a function, because it has to return from the conversion that uses it and report
// that conversion's own line and name. It leaves the output alone, so callers must not read the
// output after such a failure unless they set it beforehand.
#define CONVERSION_PRECONDITION(cond, message)                                                                         \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            conversionFailed(__LINE__, __func__, message);                                                             \
            return false;                                                                                              \
        }                                                                                                              \
    } while (0)

bool isNumberOrBoolean(const se::Value &v) {
    return v.isNumber() || v.isBoolean();
}

// Reads a property that must exist and be a Number.
bool numberProperty(se::Object *obj, const char *name, se::Value *out) {
    // Stricter than the integer conversions: a property holding true is refused here, though
    // seval_to_int32 turns true into 1.
    return obj->getProperty(name, out) && out->isNumber();
}

// A new plain object with Number properties, held rooted while it is filled.
bool numbersToObject(std::initializer_list<std::pair<const char *, double>> fields, se::Value *ret) {
    // Setting properties can allocate in the script heap and so start a collection; the root keeps
    // the half-filled object alive through it.
    se::RootedObject obj(se::Object::newPlainObject());
    if (!obj) {
        ret->setUndefined();
        return false;
    }
    for (const auto &[name, value] : fields) {
        obj->setProperty(name, se::Value(value));
    }
    // With false the value takes a reference on the object but no root of its own.
    ret->setObject(obj.get(), false);
    return true;
}

} // namespace

// ---- Scalars ----

// Numbers and booleans convert; anything else stores 0 and fails.
template <typename T, T (se::Value::*convert)() const> bool integerFromSeval(const se::Value &v, T *ret) {
    const bool ok = isNumberOrBoolean(v);
    *ret = ok ? (v.*convert)() : 0;
    return ok;
}

bool seval_to_int32(const se::Value &v, int32_t *ret) {
    return integerFromSeval<int32_t, &se::Value::toInt32>(v, ret);
}

bool seval_to_uint32(const se::Value &v, uint32_t *ret) {
    return integerFromSeval<uint32_t, &se::Value::toUint32>(v, ret);
}

bool seval_to_int8(const se::Value &v, int8_t *ret) {
    return integerFromSeval<int8_t, &se::Value::toInt8>(v, ret);
}

bool seval_to_uint8(const se::Value &v, uint8_t *ret) {
    return integerFromSeval<uint8_t, &se::Value::toUint8>(v, ret);
}

bool seval_to_int16(const se::Value &v, int16_t *ret) {
    return integerFromSeval<int16_t, &se::Value::toInt16>(v, ret);
}

bool seval_to_uint16(const se::Value &v, uint16_t *ret) {
    return integerFromSeval<uint16_t, &se::Value::toUint16>(v, ret);
}

bool seval_to_float(const se::Value &v, float *ret) {
    // Booleans are refused here, so true gives 0 and false, where the integer conversions give 1.
    // NaN also fails, while infinity is not filtered.
    if (v.isNumber()) {
        *ret = v.toFloat();
        if (!std::isnan(*ret)) {
            return true;
        }
    }
    *ret = 0.0f;
    return false;
}

bool seval_to_double(const se::Value &v, double *ret) {
    if (v.isNumber()) {
        *ret = v.toNumber();
        if (!std::isnan(*ret)) {
            return true;
        }
    }
    *ret = 0.0;
    return false;
}

// Takes Numbers only, so a Boolean stores 0 and fails, and unlike the floating-point conversions
// it has no test for NaN.
bool seval_to_ulong(const se::Value &v, uint64_t *ret) {
    *ret = v.isNumber() ? v.toUlong() : 0;
    return v.isNumber();
}

bool seval_to_long(const se::Value &v, int64_t *ret) {
    *ret = v.isNumber() ? v.toLong() : 0;
    return v.isNumber();
}

// Succeeds for every value. Numbers are cut to whole ones first, so 0.5 gives false and 1.5 true.
// The range tests must come before the cast, which is undefined for values that do not fit. The
// lower limit is one past the smallest int32_t because -2147483648.5 still cuts to -2147483648,
// which fits. For text only the length counts, so "0" and "false" both give true.
bool seval_to_boolean(const se::Value &v, bool *ret) {
    switch (v.getType()) {
    case se::Value::Type::Number: {
        // The 32-bit truncation, where NaN and numbers outside the range count as not 0 (as the
        // binding shape's own boolean arguments do).
        const double d = v.toNumber();
        *ret = std::isnan(d) || d >= 2147483648.0 || d <= -2147483649.0 || static_cast<int32_t>(d) != 0;
        break;
    }
    case se::Value::Type::Boolean:
        *ret = v.toBoolean();
        break;
    case se::Value::Type::String:
        *ret = !v.toString().empty();
        break;
    case se::Value::Type::Object:
        *ret = true;
        break;
    default:
        *ret = false;
        break;
    }
    return true;
}

// Succeeds for every value by falling back to the display text: null gives "null", and the number
// 0.1 gives "0.10000000000000001" because of the 17 digits.
bool seval_to_std_string(const se::Value &v, std::string *ret) {
    *ret = v.isString() ? v.toString() : v.toDisplayString();
    return true;
}

// ---- Math types ----

bool seval_to_Vec2(const se::Value &v, kelvo::Vec2 *pt) {
    // A value that is no object leaves *pt unchanged, while an object lacking a usable x or y
    // resets it to the default vector below.
    CONVERSION_PRECONDITION(v.isObject(), "Convert parameter to Vec2 failed!");
    se::Object *obj = v.toObject();
    // Both properties are read and checked before *pt is touched, so it never ends up with one new
    // and one old coordinate.
    se::Value x;
    se::Value y;
    if (!numberProperty(obj, "x", &x) || !numberProperty(obj, "y", &y)) {
        *pt = kelvo::Vec2();
        return false;
    }
    pt->x = x.toFloat();
    pt->y = y.toFloat();
    return true;
}

bool seval_to_Vec3(const se::Value &v, kelvo::Vec3 *pt) {
    CONVERSION_PRECONDITION(v.isObject(), "Convert parameter to Vec3 failed!");
    se::Object *obj = v.toObject();
    se::Value x;
    se::Value y;
    se::Value z;
    if (!numberProperty(obj, "x", &x) || !numberProperty(obj, "y", &y) || !numberProperty(obj, "z", &z)) {
        *pt = kelvo::Vec3();
        return false;
    }
    pt->x = x.toFloat();
    pt->y = y.toFloat();
    pt->z = z.toFloat();
    return true;
}

bool seval_to_Color4B(const se::Value &v, kelvo::Color4B *color) {
    CONVERSION_PRECONDITION(v.isObject(), "Convert parameter to Color4B failed!");
    se::Object *obj = v.toObject();
    se::Value r;
    se::Value g;
    se::Value b;
    se::Value a;
    // One missing or non-number channel discards the others too and gives opaque black; alpha is
    // required and has no default.
    if (!numberProperty(obj, "r", &r) || !numberProperty(obj, "g", &g) || !numberProperty(obj, "b", &b) ||
        !numberProperty(obj, "a", &a)) {
        *color = kelvo::Color4B(0, 0, 0, 255);
        return false;
    }
    // The cast keeps the low eight bits and does not clamp: 255 stays 255, but 300 becomes 300 -
    // 256 = 44.
    color->r = static_cast<uint8_t>(r.toUint16());
    color->g = static_cast<uint8_t>(g.toUint16());
    color->b = static_cast<uint8_t>(b.toUint16());
    color->a = static_cast<uint8_t>(a.toUint16());
    return true;
}

bool seval_to_Mat4(const se::Value &v, kelvo::Mat4 *mat) {
    CONVERSION_PRECONDITION(v.isObject(), "Convert parameter to Matrix4 failed!");
    se::Object *obj = v.toObject();
    // The bytes are copied as they lie, with no conversion per element, so the array has to hold
    // floats in the matrix's own layout. A longer array is cut at the size of m; a shorter one
    // fills only the front and leaves the remaining elements as they were.
    if (obj->isTypedArray()) {
        uint8_t *bytes = nullptr;
        size_t length = 0;
        if (obj->getTypedArrayData(&bytes, &length) && bytes != nullptr) {
            std::memcpy(mat->m, bytes, std::min(length, sizeof(mat->m)));
        }
        return true;
    }
    // The digits are the element's index in decimal, not a row and a column: i = 4 gives "m04" and
    // i = 12 gives "m12", the last being "m15".
    char name[4] = {'m', '0', '0', '\0'};
    for (unsigned i = 0; i < 16; ++i) {
        name[1] = static_cast<char>('0' + i / 10);
        name[2] = static_cast<char>('0' + i % 10);
        se::Value element;
        // Elements go straight into mat->m, so a failure partway has to overwrite the ones already
        // stored; identity replaces them all.
        if (!obj->getProperty(name, &element)) {
            *mat = kelvo::Mat4::IDENTITY;
            return false;
        }
        if (!element.isNumber()) {
            SE_REPORT_ERROR("%u, not supported type in matrix\n", i);
            *mat = kelvo::Mat4::IDENTITY;
            return false;
        }
        mat->m[i] = element.toFloat();
    }
    return true;
}

// ---- kelvo::Value trees ----

bool seval_to_klvalue(const se::Value &v, kelvo::Value *ret) {
    // Null and undefined both become the native Null, so the difference is lost; klvalue_to_seval
    // gives null for it. All Numbers are stored from a double, whole ones included.
    switch (v.getType()) {
    case se::Value::Type::Undefined:
    case se::Value::Type::Null:
        *ret = kelvo::Value::Null;
        return true;
    case se::Value::Type::Number:
        *ret = kelvo::Value(v.toNumber());
        return true;
    case se::Value::Type::Boolean:
        *ret = kelvo::Value(v.toBoolean());
        return true;
    case se::Value::Type::String:
        *ret = kelvo::Value(v.toString());
        return true;
    case se::Value::Type::Object: {
        // A cycle, or nesting this deep, would run the native stack out before it ended.
        constexpr int kMaxDepth = 512;
        // Static, so the count spans the whole recursion through the map and vector conversions.
        // The test precedes the increment: depth 0 to 511 passes, which allows 512 nested objects
        // and refuses the next one inside them.
        static int depth = 0;
        CONVERSION_PRECONDITION(depth < kMaxDepth, "Convert parameter to Value failed: nested too deep!");
        // The destructor lowers the count on every way out, including the failure returns; a
        // missed decrement would shrink the allowed depth for all later conversions.
        struct Nested {
            Nested() { ++depth; }
            ~Nested() { --depth; }
        } nested;
        if (v.toObject()->isArray()) {
            kelvo::ValueVector vector;
            if (!seval_to_klvaluevector(v, &vector)) {
                *ret = kelvo::Value::Null;
                return false;
            }
            *ret = kelvo::Value(std::move(vector));
        } else {
            kelvo::ValueMap map;
            map.max_load_factor(1.0f);
            if (!seval_to_klvaluemap(v, &map)) {
                *ret = kelvo::Value::Null;
                return false;
            }
            *ret = kelvo::Value(std::move(map));
        }
        return true;
    }
    }
    CONVERSION_PRECONDITION(false, "type not supported!");
    return false;
}

bool seval_to_klvaluemap(const se::Value &v, kelvo::ValueMap *ret) {
    // A missing map counts as an empty one and succeeds, whereas seval_to_klvaluevector refuses
    // null and undefined.
    if (v.isNullOrUndefined()) {
        ret->clear();
        return true;
    }
    if (!v.isObject()) {
        ret->clear();
        return false;
    }
    // Values are converted into a local first, so a property that fails adds no entry. emplace
    // does not overwrite: a key that *ret already holds keeps its old value.
    const bool converted = v.toObject()->forEachOwnProperty([ret](std::string key, const se::Value &property) {
        kelvo::Value value;
        if (!seval_to_klvalue(property, &value)) {
            return false;
        }
        ret->emplace(std::move(key), std::move(value));
        return true;
    });
    // Entries added before the failure are thrown away, so callers see a full map or an empty one.
    if (!converted) {
        ret->clear();
    }
    return converted;
}

bool seval_to_klvaluevector(const se::Value &v, kelvo::ValueVector *ret) {
    if (!v.isObject() || !v.toObject()->isArray()) {
        ret->clear();
        return false;
    }
    se::Object *obj = v.toObject();
    uint32_t length = 0;
    // An array whose length cannot be read counts as having no elements and still succeeds.
    if (!obj->getArrayLength(&length)) {
        length = 0;
    }
    for (uint32_t i = 0; i < length; ++i) {
        se::Value element;
        // An element that cannot be read is passed over without a placeholder, so later ones move
        // down: if index 1 of three is unreadable, the third lands at index 1.
        if (!obj->getArrayElement(i, &element)) {
            continue;
        }
        kelvo::Value value;
        if (!seval_to_klvalue(element, &value)) {
            ret->clear();
            return false;
        }
        ret->push_back(std::move(value));
    }
    return true;
}

// ---- Vectors and bytes ----

// Fills *ret from a script array whose every element passes isElement; any other element empties
// *ret and fails. An array whose length cannot be read converts to an empty vector.
template <typename T, typename IsElement, typename Convert>
bool arrayFromSeval(se::Object *obj, std::vector<T> *ret, IsElement isElement, Convert convert) {
    // isElement and convert are pointers to Value's member functions, which lets one loop serve
    // text and floats. Each element is checked before it is converted, since toString is meant for
    // String values only.
    uint32_t length = 0;
    if (!obj->getArrayLength(&length)) {
        ret->clear();
        return true;
    }
    for (uint32_t i = 0; i < length; ++i) {
        se::Value element;
        // There is no conversion between types: for floats, [1, "2"] fails on the second element
        // and the 1 already stored is dropped. An unreadable element fails as well, unlike in
        // seval_to_klvaluevector.
        if (!obj->getArrayElement(i, &element) || !(element.*isElement)()) {
            ret->clear();
            return false;
        }
        ret->push_back((element.*convert)());
    }
    return true;
}

bool seval_to_std_vector_string(const se::Value &v, std::vector<std::string> *ret) {
    CONVERSION_PRECONDITION(v.isObject() && v.toObject()->isArray(), "Convert parameter to vector of String failed!");
    return arrayFromSeval(v.toObject(), ret, &se::Value::isString, &se::Value::toString);
}

bool seval_to_std_vector_float(const se::Value &v, std::vector<float> *ret) {
    CONVERSION_PRECONDITION(v.isObject() && v.toObject()->isArray(), "Convert parameter to vector of float failed!");
    return arrayFromSeval(v.toObject(), ret, &se::Value::isNumber, &se::Value::toFloat);
}

bool seval_to_Data(const se::Value &v, kelvo::Data *ret) {
    CONVERSION_PRECONDITION(v.isObject() && v.toObject()->isTypedArray(), "Convert parameter to Data failed!");
    uint8_t *bytes = nullptr;
    size_t length = 0;
    // Unreadable bytes empty *ret, while a value that is no typed array was turned away above with
    // *ret unchanged.
    if (!v.toObject()->getTypedArrayData(&bytes, &length)) {
        ret->clear();
        return false;
    }
    ret->copy(bytes, static_cast<ssize_t>(length));
    return true;
}

// ---- Native to script: scalars ----

bool int32_to_seval(int32_t v, se::Value *ret) {
    ret->setInt32(v);
    return true;
}
bool uint32_to_seval(uint32_t v, se::Value *ret) {
    ret->setUint32(v);
    return true;
}
// The parameter is unsigned but the script sees the signed reading of the same 16 bits: 40000
// arrives as 40000 - 65536 = -25536.
bool int16_to_seval(uint16_t v, se::Value *ret) {
    ret->setInt16(static_cast<int16_t>(v));
    return true;
}
bool uint8_to_seval(uint8_t v, se::Value *ret) {
    ret->setUint8(v);
    return true;
}
bool boolean_to_seval(bool v, se::Value *ret) {
    ret->setBoolean(v);
    return true;
}
bool float_to_seval(float v, se::Value *ret) {
    ret->setFloat(v);
    return true;
}
bool double_to_seval(double v, se::Value *ret) {
    ret->setNumber(v);
    return true;
}
// Script Numbers are doubles, so integers are exact only up to 2^53 in size; a larger identifier
// may come back changed.
bool long_to_seval(int64_t v, se::Value *ret) {
    ret->setLong(v);
    return true;
}
bool longlong_to_seval(long long v, se::Value *ret) {
    ret->setLong(static_cast<int64_t>(v));
    return true;
}
bool std_string_to_seval(const std::string &v, se::Value *ret) {
    ret->setString(v);
    return true;
}

// ---- Native to script: math types ----

bool Vec2_to_seval(const kelvo::Vec2 &v, se::Value *ret) {
    // Floats widen to double without rounding, so the script sees the float's exact value: 0.1f
    // reads as about 0.100000001490116.
    return numbersToObject({{"x", v.x}, {"y", v.y}}, ret);
}
bool Vec3_to_seval(const kelvo::Vec3 &v, se::Value *ret) {
    return numbersToObject({{"x", v.x}, {"y", v.y}, {"z", v.z}}, ret);
}
bool Vec4_to_seval(const kelvo::Vec4 &v, se::Value *ret) {
    return numbersToObject({{"x", v.x}, {"y", v.y}, {"z", v.z}, {"w", v.w}}, ret);
}
bool Size_to_seval(const kelvo::Size &v, se::Value *ret) {
    return numbersToObject({{"width", v.width}, {"height", v.height}}, ret);
}
// The nested origin and size are flattened into four properties of one object.
bool Rect_to_seval(const kelvo::Rect &v, se::Value *ret) {
    return numbersToObject({{"x", v.origin.x}, {"y", v.origin.y}, {"width", v.size.width}, {"height", v.size.height}},
                           ret);
}
bool Color3F_to_seval(const kelvo::Color3F &v, se::Value *ret) {
    return numbersToObject({{"r", v.r}, {"g", v.g}, {"b", v.b}}, ret);
}

// Gives a plain array indexed 0 to 15 in the order of m. seval_to_Mat4 reads a different form, a
// typed array or an object with m00 to m15.
bool Mat4_to_seval(const kelvo::Mat4 &v, se::Value *ret) {
    se::RootedObject arr(se::Object::newArray(16));
    if (!arr) {
        ret->setUndefined();
        return false;
    }
    for (uint32_t i = 0; i < 16; ++i) {
        arr->setArrayElement(i, se::Value(v.m[i]));
    }
    ret->setObject(arr.get(), false);
    return true;
}

// ---- Native to script: kelvo::Value trees ----

bool klvalue_to_seval(const kelvo::Value &v, se::Value *ret) {
    // Containers call back into this function for each element, so the recursion goes as deep as
    // the native tree.
    switch (v.getType()) {
    case kelvo::Value::Type::NONE:
        ret->setNull();
        return true;
    case kelvo::Value::Type::INTEGER:
        ret->setInt32(v.asInt());
        return true;
    case kelvo::Value::Type::UNSIGNED:
        ret->setUint32(v.asUnsignedInt());
        return true;
    case kelvo::Value::Type::FLOAT:
    case kelvo::Value::Type::DOUBLE:
        ret->setNumber(v.asDouble());
        return true;
    case kelvo::Value::Type::BOOLEAN:
        ret->setBoolean(v.asBool());
        return true;
    case kelvo::Value::Type::STRING:
        ret->setString(v.asString());
        return true;
    case kelvo::Value::Type::VECTOR:
        return klvaluevector_to_seval(v.asValueVector(), ret);
    case kelvo::Value::Type::MAP:
        return klvaluemap_to_seval(v.asValueMap(), ret);
    case kelvo::Value::Type::INT_KEY_MAP:
        return klvaluemapintkey_to_seval(v.asIntKeyMap(), ret);
    default:
        break;
    }
    // *ret is not set on this path; the container conversions store undefined themselves when an
    // element fails.
    std::fprintf(stderr, "Could not the way to convert kelvo::Value::Type (%d) type!", static_cast<int>(v.getType()));
    std::fflush(stderr);
    return false;
}

bool klvaluevector_to_seval(const kelvo::ValueVector &v, se::Value *ret) {
    // Converting the elements can create more script objects and so start a collection, which the
    // root on arr has to outlast.
    se::RootedObject arr(se::Object::newArray(static_cast<uint32_t>(v.size())));
    if (!arr) {
        ret->setUndefined();
        return false;
    }
    uint32_t i = 0;
    for (const kelvo::Value &element : v) {
        se::Value converted;
        // One element that does not convert gives up the whole array; the partly filled one never
        // reaches the caller.
        if (!klvalue_to_seval(element, &converted)) {
            ret->setUndefined();
            return false;
        }
        arr->setArrayElement(i++, converted);
    }
    ret->setObject(arr.get(), false);
    return true;
}

bool klvaluemap_to_seval(const kelvo::ValueMap &v, se::Value *ret) {
    se::RootedObject obj(se::Object::newPlainObject());
    if (!obj) {
        ret->setUndefined();
        return false;
    }
    for (const auto &[key, value] : v) {
        // Entries with an empty key are left out without failing, so the script object can have
        // fewer properties than the map has entries.
        if (key.empty()) {
            continue;
        }
        se::Value converted;
        if (!klvalue_to_seval(value, &converted)) {
            ret->setUndefined();
            return false;
        }
        obj->defineOwnProperty(key, converted);
    }
    ret->setObject(obj.get(), false);
    return true;
}

bool klvaluemapintkey_to_seval(const kelvo::ValueMapIntKey &v, se::Value *ret) {
    se::RootedObject obj(se::Object::newPlainObject());
    if (!obj) {
        ret->setUndefined();
        return false;
    }
    for (const auto &[key, value] : v) {
        se::Value converted;
        if (!klvalue_to_seval(value, &converted)) {
            ret->setUndefined();
            return false;
        }
        // Property names are text, so key -5 becomes "-5". Read back through seval_to_klvaluemap,
        // such a map has string keys.
        obj->defineOwnProperty(std::to_string(key), converted);
    }
    ret->setObject(obj.get(), false);
    return true;
}

bool std_vector_string_to_seval(const std::vector<std::string> &v, se::Value *ret) {
    se::RootedObject arr(se::Object::newArray(static_cast<uint32_t>(v.size())));
    if (!arr) {
        ret->setUndefined();
        return false;
    }
    for (uint32_t i = 0; i < v.size(); ++i) {
        // A refused write fails the conversion here, while klvaluevector_to_seval ignores the
        // result of setArrayElement.
        if (!arr->setArrayElement(i, se::Value(v[i]))) {
            ret->setUndefined();
            return false;
        }
    }
    ret->setObject(arr.get(), false);
    return true;
}

namespace {

// A new array (or its failure, as undefined) as the script value; the value takes the reference.
bool arrayToValue(se::Object *arr, se::Value *ret) {
    if (arr == nullptr) {
        ret->setUndefined();
        return false;
    }
    // The order matters: the value takes its own reference and root first, and only then is the
    // creation reference given back. The other way round, the count could reach zero before the
    // value held the object.
    ret->setObject(arr, true);
    arr->decRef();
    return true;
}

} // namespace

bool Data_to_seval(const kelvo::Data &v, se::Value *ret) {
    if (v.isNull()) {
        ret->setNull();
        return true;
    }
    // The source is const and keeps its buffer, so the array is created from the bytes; the
    // overload for temporaries below gives its buffer away.
    return arrayToValue(
        se::Object::createTypedArray(se::Object::TypedArrayType::UINT8, v.getBytes(), static_cast<size_t>(v.getSize())),
        ret);
}

bool Data_to_seval(kelvo::Data &&v, se::Value *ret) {
    if (v.isNull()) {
        ret->setNull();
        return true;
    }
    ssize_t size = 0;
    // releaseBuffer writes size as well as returning the bytes, so it needs its own statement:
    // inside the argument list below, size might be read while still 0. After this call v no
    // longer owns the buffer, and it goes to adoptTypedArray.
    unsigned char *bytes = v.releaseBuffer(&size);
    return arrayToValue(
        se::Object::adoptTypedArray(se::Object::TypedArrayType::UINT8, bytes, static_cast<size_t>(size)), ret);
}

bool seval_to_DownloaderHints(const se::Value &v, kelvo::network::DownloaderHints *ret) {
    CONVERSION_PRECONDITION(v.isObject(), "Convert parameter to DownloaderHints failed!");
    se::Object *object = v.toObject();
    se::Value count;
    se::Value timeout;
    se::Value suffix;
    // All three hints are required. A single missing or mistyped one zeroes the numbers and clears
    // the suffix, so valid hints are not kept on their own.
    if (!numberProperty(object, "countOfMaxProcessingTasks", &count) ||
        !numberProperty(object, "timeoutInSeconds", &timeout) || !object->getProperty("tempFileNameSuffix", &suffix) ||
        !suffix.isString()) {
        ret->countOfMaxProcessingTasks = 0;
        ret->timeoutInSeconds = 0;
        ret->tempFileNameSuffix.clear();
        return false;
    }
    ret->countOfMaxProcessingTasks = count.toUint32();
    ret->timeoutInSeconds = timeout.toUint32();
    ret->tempFileNameSuffix = suffix.toString();
    return true;
}

bool DownloadTask_to_seval(const kelvo::network::DownloadTask &v, se::Value *ret) {
    se::RootedObject obj(se::Object::newPlainObject());
    if (!obj) {
        ret->setUndefined();
        return false;
    }
    // The properties are copies, so the script object does not follow later changes to v.
    obj->setProperty("identifier", se::Value(v.identifier));
    obj->setProperty("requestURL", se::Value(v.requestURL));
    obj->setProperty("storagePath", se::Value(v.storagePath));
    ret->setObject(obj.get(), false);
    return true;
}

// ---- Texture descriptions ----

namespace {

// Sets *field from the property when the object has it; a value of the wrong type gives the
// conversion's failure value without failing the whole record.
template <typename T, typename Convert>
void readOptionKey(se::Object *object, const char *key, T *field, Convert convert) {
    se::Value value;
    // Without the property the field keeps what it held before the call, so callers can preset
    // defaults. A width of "64" is present but no number, and stores 0.
    if (object->getProperty(key, &value)) {
        static_cast<void>(convert(value, field));
    }
}

bool typedArrayBytes(const se::Value &v, kelvo::renderer::Texture::Image *image) {
    if (!v.isObject() || !v.toObject()->isTypedArray()) {
        return false;
    }
    // No bytes are copied here: image gets the pointer and length of the array's data, so it
    // depends on the array staying alive.
    return v.toObject()->getTypedArrayData(&image->data, &image->length);
}

uint32_t littleEndianWord(const uint8_t *bytes) {
    // Built byte by byte, so the result depends neither on the host's byte order nor on alignment:
    // 00 01 00 00 gives 256. Each byte is widened to uint32_t before its shift, because a byte
    // promoted to int and shifted by 24 could overflow the sign bit.
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

} // namespace

bool seval_to_TextureOptions(const se::Value &v, kelvo::renderer::Texture::Options *ret) {
    CONVERSION_PRECONDITION(v.isObject(), "Convert parameter to TextureOption failed!");
    se::Object *object = v.toObject();
    se::Value images;
    uint32_t count = 0;
    // A missing or unsuitable images property is no error; the list stays as it was and the other
    // options are still read.
    if (object->getProperty("images", &images) && images.isObject() && images.toObject()->isArray() &&
        images.toObject()->getArrayLength(&count)) {
        for (uint32_t i = 0; i < count; ++i) {
            se::Value element;
            if (!images.toObject()->getArrayElement(i, &element)) {
                continue;
            }
            kelvo::renderer::Texture::Image image;
            // A null entry adds an Image as constructed, which keeps its place in the list. Any
            // other entry that is no typed array is logged and left out, so the images after it
            // move down by one.
            if (element.isNull() || typedArrayBytes(element, &image)) {
                ret->images.push_back(image);
            } else {
                std::fprintf(stderr, "Texture image isn't a typed array object or null!");
                std::fflush(stderr);
            }
        }
    }
    readOptionKey(object, "mipmap", &ret->mipmap, seval_to_boolean);
    readOptionKey(object, "width", &ret->width, seval_to_uint16);
    readOptionKey(object, "height", &ret->height, seval_to_uint16);
    readOptionKey(object, "glInternalFormat", &ret->glInternalFormat, seval_to_uint32);
    readOptionKey(object, "glFormat", &ret->glFormat, seval_to_uint32);
    readOptionKey(object, "glType", &ret->glType, seval_to_uint32);
    readOptionKey(object, "anisotropy", &ret->anisotropy, seval_to_int32);
    readOptionKey(object, "minFilter", &ret->minFilter, seval_to_int8);
    readOptionKey(object, "magFilter", &ret->magFilter, seval_to_int8);
    readOptionKey(object, "mipFilter", &ret->mipFilter, seval_to_int8);
    readOptionKey(object, "wrapS", &ret->wrapS, seval_to_uint16);
    readOptionKey(object, "wrapT", &ret->wrapT, seval_to_uint16);
    readOptionKey(object, "flipY", &ret->flipY, seval_to_boolean);
    readOptionKey(object, "premultiplyAlpha", &ret->premultiplyAlpha, seval_to_boolean);
    readOptionKey(object, "compressed", &ret->compressed, seval_to_boolean);
    return true;
}

bool seval_to_TextureImageOption(const se::Value &v, kelvo::renderer::Texture2D::ImageOption *ret) {
    CONVERSION_PRECONDITION(v.isObject(), "Convert parameter to TextureImageOption failed!");
    se::Object *object = v.toObject();
    se::Value image;
    if (object->getProperty("image", &image)) {
        kelvo::renderer::Texture::Image bytes;
        // Only a typed array replaces ret->image; anything else, null included, leaves it as it
        // was and the remaining options are still read.
        if (typedArrayBytes(image, &bytes)) {
            ret->image = bytes;
        }
    }
    readOptionKey(object, "width", &ret->width, seval_to_uint16);
    readOptionKey(object, "level", &ret->level, seval_to_int32);
    readOptionKey(object, "height", &ret->height, seval_to_uint16);
    readOptionKey(object, "flipY", &ret->flipY, seval_to_boolean);
    readOptionKey(object, "premultiplyAlpha", &ret->premultiplyAlpha, seval_to_boolean);
    return true;
}

bool seval_to_TextureSubImageOption(const se::Value &v, kelvo::renderer::Texture2D::SubImageOption *ret) {
    // The array starts with eight 4-byte words, 8 * 4 = 32 bytes, and the pixels follow. The last
    // word, at offset 28, gives the pixel length: an array of 48 bytes may state at most 48 - 32 =
    // 16. The size test has to come first, both so that this word can be read and so that the
    // subtraction cannot wrap below zero.
    constexpr size_t kHeaderBytes = 32;
    CONVERSION_PRECONDITION(v.isObject(), "Convert parameter to TextureSubImageOption failed!");
    kelvo::renderer::Texture::Image bytes;
    // A header cut short, or a pixel length beyond the array's bytes, would send GL reading past them.
    CONVERSION_PRECONDITION(typedArrayBytes(v, &bytes) && bytes.length >= kHeaderBytes &&
                                littleEndianWord(bytes.data + 28) <= bytes.length - kHeaderBytes,
                            "Convert parameter to TextureSubImageOption failed!");
    const uint8_t *header = bytes.data;
    // Every field takes a full word in the header, whatever its width in the record, and the casts
    // keep only the low bits: an x of 65537 becomes 1.
    ret->x = static_cast<uint16_t>(littleEndianWord(header));
    ret->y = static_cast<uint16_t>(littleEndianWord(header + 4));
    ret->width = static_cast<uint16_t>(littleEndianWord(header + 8));
    ret->height = static_cast<uint16_t>(littleEndianWord(header + 12));
    ret->level = static_cast<uint8_t>(littleEndianWord(header + 16));
    ret->flipY = littleEndianWord(header + 20) != 0;
    ret->premultiplyAlpha = littleEndianWord(header + 24) != 0;
    ret->imageDataLength = littleEndianWord(header + 28);
    // Points into the script array's own bytes, just past the header, so the pixels must be used
    // while that array is alive and unchanged.
    ret->imageData = bytes.data + kHeaderBytes;
    return true;
}
