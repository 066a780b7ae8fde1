#pragma once
// Natives behind the generator's test table (data/bindgen_forms.toml): one of each binding form.
#include "kelvo/base/Ref.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/BindingHelpers.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace forms {

inline int liveShapes = 0;
inline int deletedPoints = 0;

// Reference counted, with a derived and extendable child.
class Shape : public kelvo::Ref {
public:
    Shape() { ++liveShapes; }
    ~Shape() override { --liveShapes; }
    int32_t getSides() const { return _sides; }
    void setSides(uint32_t sides) { _sides = static_cast<int32_t>(sides); }
    bool sameAs(const Shape *other) const { return other == this; }
    // One shape native code keeps: scripts get the same object for it every time.
    static Shape *shared() {
        static Shape *shape = new Shape;
        return shape;
    }

protected:
    int32_t _sides = 0;
};

class Square : public Shape {
public:
    Square() { _sides = 4; }
    double area(double side) const { return side * side; }
};

// An option record: scripts give some keys, the table gives the starting values of the rest.
struct Style {
    std::string color = "black";
    int32_t width = 1;
};

// Native code owns it and hands it to listeners: scripts get its one pinned wrapper.
struct Token {
    int32_t id = 0;
    int32_t getId() const { return id; }
};
inline Token sharedToken{7};

// Both constructor arguments would take undefined as a value: fewer than two print the count line.
class Label : public kelvo::Ref {
public:
    Label(const std::string &text, bool bold) : _text(text + (bold ? "!" : "")) {}
    std::string text() const { return _text; }

private:
    std::string _text;
};

// Not reference counted: deleted only when a script constructor made it.
struct Point {
    Point() = default;
    Point(float px, float py) : x(px), y(py) {}
    ~Point() { ++deletedPoints; }
    float x = 0;
    float y = 0;
    uint64_t limit = 0;
    float dot(const Point *other) const { return other != nullptr ? x * other->x + y * other->y : -1.0f; }
    void moveBy(float dx, float dy) {
        x += dx;
        y += dy;
    }
    void scale(float f) { scale(f, f); }
    void scale(float fx, float fy) {
        x *= fx;
        y *= fy;
    }
    std::string label(const char *prefix, const std::vector<std::string> &parts) const {
        std::string text = prefix;
        for (const std::string &p : parts) {
            text += "/" + p;
        }
        return text;
    }
    void onChange(std::function<void(int)> callback) { _onChange = std::move(callback); }
    void fire(int value) {
        if (_onChange) {
            _onChange(value);
        }
    }
    // A listener set with leading arguments; it gets a native-owned object.
    void onTagged(int32_t tag, const std::string &name, std::function<void(const std::string &, Token *)> callback) {
        _tag = tag;
        _tagName = name;
        _onTagged = std::move(callback);
    }
    void fireTagged() {
        if (_onTagged) {
            sharedToken.id = _tag;
            _onTagged(_tagName, &sharedToken);
        }
    }
    static std::string kind(int32_t n) { return "number " + std::to_string(n); }
    static std::string kind(const std::string &s) { return "text " + s; }
    static std::string styled(const Style &style) { return style.color + ":" + std::to_string(style.width); }
    static uint32_t bytesOf(se::Object *typedArray) {
        uint8_t *data = nullptr;
        size_t length = 0;
        return typedArray != nullptr && typedArray->getTypedArrayData(&data, &length) ? static_cast<uint32_t>(length)
                                                                                      : 0;
    }
    static void later(std::function<void(const std::string &)> callback) { pending = std::move(callback); }
    static void runLater(const std::string &text) {
        if (pending) {
            pending(text);
        }
    }
    static inline std::function<void(const std::string &)> pending;

private:
    std::function<void(int)> _onChange;
    std::function<void(const std::string &, Token *)> _onTagged;
    int32_t _tag = 0;
    std::string _tagName;
};

} // namespace forms

template <> struct se::PinnedWrapper<forms::Token> : std::true_type {};

template <> struct se::Converter<forms::Style> {
    static bool fromValue(const se::Value &v, forms::Style *out) {
        if (!v.isObject()) {
            return false;
        }
        se::Value field;
        if (v.toObject()->getProperty("color", &field)) {
            se::Converter<std::string>::fromValue(field, &out->color);
        }
        if (v.toObject()->getProperty("width", &field)) {
            se::Converter<int32_t>::fromValue(field, &out->width);
        }
        return true;
    }
};
