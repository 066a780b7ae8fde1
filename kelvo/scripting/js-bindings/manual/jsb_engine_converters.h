#pragma once
// Binding conversions of the engine's value types, shared by the generated engine module and its
// hand-written part. Main thread only.
#include "kelvo/base/Data.h"
#include "kelvo/base/Value.h"
#include "kelvo/base/math/Color.h"
#include "kelvo/base/math/Geometry.h"
#include "kelvo/base/math/Vec2.h"
#include "kelvo/base/math/Vec4.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/BindingHelpers.h"
#include "kelvo/scripting/js-bindings/manual/jsb_conversions.h"

namespace se {

template <> struct Converter<kelvo::Data> {
    static bool fromValue(const Value &v, kelvo::Data *out) { return seval_to_Data(v, out); }
    static bool toValue(const kelvo::Data &d, Value *out) { return Data_to_seval(d, out); }
    static bool toValue(kelvo::Data &&d, Value *out) { return Data_to_seval(std::move(d), out); }
};
template <> struct Converter<kelvo::ValueMap> {
    static bool fromValue(const Value &v, kelvo::ValueMap *out) { return seval_to_klvaluemap(v, out); }
    static bool toValue(const kelvo::ValueMap &m, Value *out) { return klvaluemap_to_seval(m, out); }
};
template <> struct Converter<kelvo::ValueVector> {
    static bool fromValue(const Value &v, kelvo::ValueVector *out) { return seval_to_klvaluevector(v, out); }
    static bool toValue(const kelvo::ValueVector &list, Value *out) { return klvaluevector_to_seval(list, out); }
};
// Results: a new plain object each time.
template <> struct Converter<kelvo::Vec2> {
    static bool fromValue(const Value &v, kelvo::Vec2 *out) { return seval_to_Vec2(v, out); }
    static bool toValue(const kelvo::Vec2 &v, Value *out) { return Vec2_to_seval(v, out); }
};
// Results only: a new plain object each time.
template <> struct Converter<kelvo::Vec4> {
    static bool toValue(const kelvo::Vec4 &v, Value *out) { return Vec4_to_seval(v, out); }
};
template <> struct Converter<kelvo::Size> {
    static bool toValue(const kelvo::Size &size, Value *out) { return Size_to_seval(size, out); }
};
template <> struct Converter<kelvo::Rect> {
    static bool toValue(const kelvo::Rect &rect, Value *out) { return Rect_to_seval(rect, out); }
};
// An object with the Numbers r, g, b and a; a missing channel fails.
template <> struct Converter<kelvo::Color4B> {
    static bool fromValue(const Value &v, kelvo::Color4B *out) { return seval_to_Color4B(v, out); }
};

} // namespace se
