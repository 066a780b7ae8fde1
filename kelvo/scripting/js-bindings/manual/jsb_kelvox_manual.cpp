/*
 * Adds the hand-written part of the script interface to objects and prototypes that were bound
 * before: plist parsing, a persistent key-value store, device motion values and the properties of
 * the 2D canvas. Plist text becomes JSON text, event by event, which the script engine then
 * parses, so no script tree is built by hand. The store and the motion array last for one engine
 * start, and before-cleanup hooks let them go. The registration at the end needs the jsb namespace
 * and the class prototypes to exist already, since it skips a target that it does not find.
 */
#include "kelvo/scripting/js-bindings/manual/jsb_kelvox_manual.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "kelvo/base/LocalStorage.h"
#include "kelvo/base/SAXParser.h"
#include "kelvo/platform/CanvasRenderingContext2D.h"
#include "kelvo/platform/Device.h"
#include "kelvo/platform/FileUtils.h"
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_auto.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/BindingHelpers.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "kelvo/scripting/js-bindings/manual/jsb_conversions.h"
#include "kelvo/scripting/js-bindings/manual/jsb_engine_converters.h"

namespace {

// ---- Plist text to script objects ----

// A JSON number, with the white space JSON allows around a value (XML writers indent them).
bool isJsonNumber(const std::string &text) {
    // Moves i through the JSON number grammar and accepts the text if that uses it up. The text
    // goes unquoted into the JSON result, so the check has to be as strict as JSON itself:
    // "-0.5e+3" passes, while "+5", ".5", "1." and an empty text do not.
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::size_t end = text.size();
    while (end > 0 && isSpace(text[end - 1])) {
        --end;
    }
    std::size_t i = 0;
    while (i < end && isSpace(text[i])) {
        ++i;
    }
    // Steps over a run of digits and tells whether there was at least one, as JSON demands after a
    // decimal point and in an exponent.
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < end && text[i] >= '0' && text[i] <= '9') {
            ++i;
        }
        return i > start;
    };
    if (i < end && text[i] == '-') {
        ++i;
    }
    // A leading zero must stand alone. For "007" i stops at 1, no later part matches, and the
    // comparison with end fails.
    if (i < end && text[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < end && text[i] == '.') {
        ++i;
        if (!digits()) {
            return false;
        }
    }
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < end && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        if (!digits()) {
            return false;
        }
    }
    // Anything left over, such as a letter or a second number, makes the text invalid.
    return i == end;
}

// Appends text as the inside of a JSON string. Line feeds stay as they are: the whole result has
// them replaced by spaces before it is parsed.
void appendJsonStringText(std::string *out, const std::string &text) {
    for (const char c : text) {
        // A plain char may be signed. UTF-8 bytes from 0x80 up would then be negative, count as
        // below 0x20 and be escaped by mistake.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(c);
        } else if (byte < 0x20 && c != '\n') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out->append(escaped);
        } else {
            out->push_back(c);
        }
    }
}

// Builds the JSON text of a plist document from its parse events. Keys and strings are escaped, so
// a document's texts can never add keys or values of their own; a number element whose text is no
// number spoils the result.
class __JSPlistDelegator : public kelvo::SAXDelegator {
public:
    static __JSPlistDelegator *getInstance() {
        // One per process; it outlives restarts of the script engine.
        static auto *instance = new __JSPlistDelegator();
        return instance;
    }

    // Gives scripts an object on which to call parse. The parsing itself does not use it, because
    // parseText makes a parser of its own.
    kelvo::SAXParser *getParser() { return &_parser; }

    // The JSON text of the document, empty when it has none or a number element held no number.
    std::string parseText(const std::string &text) {
        // The one instance serves document after document, so what the last one left must go
        // first; a spoiled mark that stayed would empty the next result too.
        _result.clear();
        _currentValue.clear();
        _isStoringCharacters = false;
        _spoiled = false;
        kelvo::SAXParser parser;
        parser.init("UTF-8");
        parser.setDelegator(this);
        parser.parse(text.data(), text.size());
        return _spoiled ? std::string() : _result;
    }

    // Writes the comma before an element that follows a sibling. None is due after an opening
    // bracket or a key's colon. In a dict with a = 1 and b = 2 the second key finds the 1 at the
    // end of the result and adds the comma, giving {"a":1,"b":2}.
    void onStartElement(void *, const char *name, const char **) override {
        _isStoringCharacters = true;
        // Also throws away the white space between a container's start tag and its first child.
        _currentValue.clear();
        if (!_result.empty()) {
            // The last character is enough to decide by, because a string value ends with its
            // closing quote whatever its text holds.
            const char last = _result.back();
            if (last != '{' && last != '[' && last != ':') {
                _result.push_back(',');
            }
        }
        if (std::strcmp(name, "dict") == 0) {
            _result.push_back('{');
        } else if (std::strcmp(name, "array") == 0) {
            _result.push_back('[');
        }
    }

    // Keys and values are written when their element ends, since their text is complete only then.
    // The plist element itself matches no branch and writes nothing.
    void onEndElement(void *, const char *name) override {
        _isStoringCharacters = false;
        if (std::strcmp(name, "dict") == 0) {
            _result.push_back('}');
        } else if (std::strcmp(name, "array") == 0) {
            _result.push_back(']');
        } else if (std::strcmp(name, "key") == 0 || std::strcmp(name, "string") == 0) {
            _result.push_back('"');
            appendJsonStringText(&_result, _currentValue);
            // The first letter tells a key from a string. The colon after a key also keeps the
            // next element from putting a comma before its value.
            _result.append(name[0] == 'k' ? "\":" : "\"");
        } else if (std::strcmp(name, "true") == 0 || std::strcmp(name, "false") == 0) {
            // The element names are the same words as the JSON literals.
            _result.append(name);
        } else if (std::strcmp(name, "real") == 0 || std::strcmp(name, "integer") == 0) {
            // The mark stays set, so one bad number empties the whole result. Its text can still
            // be appended, because parseText then discards everything.
            _spoiled |= !isJsonNumber(_currentValue);
            _result.append(_currentValue);
        }
    }

    // Appends because a parser may deliver the text of one element in several pieces. Text after
    // an end tag is ignored until the next element starts.
    void onText(void *, const char *text, int length) override {
        if (_isStoringCharacters && length > 0) {
            _currentValue.append(text, static_cast<std::size_t>(length));
        }
    }

private:
    __JSPlistDelegator() = default;

    kelvo::SAXParser _parser;
    std::string _result;
    bool _isStoringCharacters = false;
    std::string _currentValue;
    bool _spoiled = false;
};

bool js_PlistParser_getInstance(se::State &s) {
    // The parser is a member of an instance that is never deleted, so the pointer stays valid
    // across engine restarts. Wrapping it with the SAXParser class lets scripts find the parse
    // method, which the registration adds to that class's prototype.
    __JSPlistDelegator *delegator = __JSPlistDelegator::getInstance();
    return native_pointer_to_rooted_seval_with_class<kelvo::SAXParser>(delegator->getParser(),
                                                                       __jsb_kelvo_SAXParser_class, &s.rval());
}
SE_FUNCTION_WRAPPER(js_PlistParser_getInstance)

bool js_PlistParser_parse(se::State &s) {
    SE_SITE(js_PlistParser_parse);
    if (s.argc() != 1) {
        se::reportError(_site.file, _site.line,
                        "js_PlistParser_parse : wrong number of arguments: %d, was expecting %d\n",
                        static_cast<int>(s.argc()), 1);
        return false;
    }
    std::string text;
    seval_to_std_string(s.args()[0], &text);
    std::string json = jsb_plist_to_json(text);
    // JSON allows a line feed between tokens but not raw inside a string, whereas a space is valid
    // in both places. The price is that line breaks within plist strings reach the script as
    // spaces.
    for (char &c : json) {
        if (c == '\n') {
            c = ' ';
        }
    }
    se::RootedObject parsed(se::Object::parseJsonObject(json));
    // When no object comes out of the JSON text, the script gets null and the call itself still
    // succeeds.
    if (parsed) {
        s.rval().setObject(parsed.get());
    } else {
        s.rval().setNull();
    }
    return true;
}
SE_FUNCTION_WRAPPER(js_PlistParser_parse)

// ---- sys.localStorage ----

bool countIs(const se::Site &site, const se::State &s, std::size_t expected) {
    // The site is the caller's, so the error line points to the binding that was called and not to
    // this helper.
    if (s.argc() == expected) {
        return true;
    }
    se::reportError(site.file, site.line, "Invalid number of arguments\n");
    return false;
}

std::string textOf(const se::Value &v) {
    std::string text;
    seval_to_std_string(v, &text);
    return text;
}

bool JSB_localStorageGetItem(se::State &s) {
    SE_SITE(JSB_localStorageGetItem);
    if (!countIs(_site, s, 1)) {
        return false;
    }
    std::string value;
    // Null lets a script tell an item the store did not find from one that holds an empty text.
    if (kelvo::localStorageGetItem(textOf(s.args()[0]), &value)) {
        s.rval().setString(value);
    } else {
        s.rval().setNull();
    }
    return true;
}
SE_FUNCTION_WRAPPER(JSB_localStorageGetItem)

bool JSB_localStorageRemoveItem(se::State &s) {
    SE_SITE(JSB_localStorageRemoveItem);
    if (!countIs(_site, s, 1)) {
        return false;
    }
    kelvo::localStorageRemoveItem(textOf(s.args()[0]));
    return true;
}
SE_FUNCTION_WRAPPER(JSB_localStorageRemoveItem)

bool JSB_localStorageSetItem(se::State &s) {
    SE_SITE(JSB_localStorageSetItem);
    if (!countIs(_site, s, 2)) {
        return false;
    }
    kelvo::localStorageSetItem(textOf(s.args()[0]), textOf(s.args()[1]));
    return true;
}
SE_FUNCTION_WRAPPER(JSB_localStorageSetItem)

bool JSB_localStorageClear(se::State &s) {
    SE_SITE(JSB_localStorageClear);
    if (!countIs(_site, s, 0)) {
        return false;
    }
    kelvo::localStorageClear();
    return true;
}
SE_FUNCTION_WRAPPER(JSB_localStorageClear)

bool JSB_localStorageKey(se::State &s) {
    SE_SITE(JSB_localStorageKey);
    if (!countIs(_site, s, 1)) {
        return false;
    }
    int32_t index = 0;
    if (!seval_to_int32(s.args()[0], &index)) {
        se::reportCheckFailureText(_site.file, _site.line, _site.name, "Error processing arguments");
        return false;
    }
    // Starts empty, so the script gets an empty string if the store writes no key for this index.
    std::string key;
    kelvo::localStorageGetKey(index, &key);
    s.rval().setString(key);
    return true;
}
SE_FUNCTION_WRAPPER(JSB_localStorageKey)

bool JSB_localStorage_getLength(se::State &s) {
    // This runs as a property getter, so there is no argument count to check.
    int length = 0;
    kelvo::localStorageGetLength(&length);
    s.rval().setNumber(length);
    return true;
}
SE_GETTER_WRAPPER(JSB_localStorage_getLength)

void register_sys_localStorage(se::Object *global) {
    // The script side is built first. If sys or the storage object cannot be made, the database is
    // not opened and no cleanup hook is added.
    se::Value sys;
    if (!se::getOrCreateNamespace(global, "sys", &sys)) {
        return;
    }
    se::RootedObject storage(se::Object::newPlainObject());
    if (!storage) {
        return;
    }
    sys.toObject()->setProperty("localStorage", se::Value(storage.get()));
    storage->addMethod("getItem", SE_WRAPPER(JSB_localStorageGetItem));
    storage->addMethod("removeItem", SE_WRAPPER(JSB_localStorageRemoveItem));
    storage->addMethod("setItem", SE_WRAPPER(JSB_localStorageSetItem));
    storage->addMethod("clear", SE_WRAPPER(JSB_localStorageClear));
    storage->addMethod("key", SE_WRAPPER(JSB_localStorageKey));
    // The null stands in the setter's place: length is asked from the store at each read and has
    // no native setter.
    storage->defineProperty("length", SE_WRAPPER(JSB_localStorage_getLength), nullptr);

    // Opening and closing are paired for each engine start: the hook closes what is opened here,
    // and the next registration opens it again.
    kelvo::localStorageInit(kelvo::FileUtils::getInstance()->getWritablePath() + "/jsb.sqlite");
    se::ScriptEngine::getInstance()->onBeforeCleanup([] { kelvo::localStorageFree(); });
}

// ---- Device motion ----

// Handed out by every call until the next cleanup, refilled in place.
se::Object *deviceMotionArray = nullptr;

bool js_Device_getDeviceMotionValue(se::State &s) {
    // Made by the first call and then reused, so repeated polling creates no new arrays. A script
    // that keeps an earlier result sees its numbers change with the next call; it must copy them
    // to compare two readings.
    if (deviceMotionArray == nullptr) {
        deviceMotionArray = se::Object::newArray(9);
        if (deviceMotionArray == nullptr) {
            return false;
        }
        // Between calls only a native variable refers to the array, so it is pinned to keep it
        // from being collected.
        deviceMotionArray->pin();
    }
    const kelvo::Device::MotionValue &motion = kelvo::Device::getDeviceMotionValue();
    // Scripts read these by position: 0 to 2 are the acceleration, 3 to 5 the acceleration
    // including gravity, 6 to 8 the rotation rates. A new order would change the script interface,
    // and a new count must also change the array size above and the loop below.
    const float values[9] = {motion.accelerationX,
                             motion.accelerationY,
                             motion.accelerationZ,
                             motion.accelerationIncludingGravityX,
                             motion.accelerationIncludingGravityY,
                             motion.accelerationIncludingGravityZ,
                             motion.rotationRateAlpha,
                             motion.rotationRateBeta,
                             motion.rotationRateGamma};
    for (uint32_t i = 0; i < 9; ++i) {
        deviceMotionArray->setArrayElement(i, se::Value(values[i]));
    }
    s.rval().setObject(deviceMotionArray);
    return true;
}
SE_FUNCTION_WRAPPER(js_Device_getDeviceMotionValue)

void register_device(se::Object *jsb) {
    se::Value device;
    // Without a Device object the method is not added. The hook below is added all the same and
    // then finds no array to release.
    if (jsb != nullptr && jsb->getProperty("Device", &device) && device.isObject()) {
        device.toObject()->addMethod("getDeviceMotionValue", SE_WRAPPER(js_Device_getDeviceMotionValue));
    }
    se::ScriptEngine::getInstance()->onBeforeCleanup([] {
        if (deviceMotionArray != nullptr) {
            // The pin and the reference are given back while the engine still exists. The null
            // then makes the first call after a restart create an array in the new engine.
            deviceMotionArray->unpin();
            deviceMotionArray->decRef();
            deviceMotionArray = nullptr;
        }
    });
}

// ---- Canvas accessors and the pixel callback ----

using Canvas = kelvo::CanvasRenderingContext2D;

// The detail texts scripts have always seen from these accessors, placeholders included.
constexpr const char *kGetterInvalidNative = "js_#cls_get_#property : Invalid Native Object";
constexpr const char *kSetterInvalidNative = "js_#cls_set_#property : Invalid Native Object";
constexpr const char *kSetterBadValue = "js_#cls_set_#property : Error processing arguments";

// Serves the getters by reading the field straight from the native canvas. The field is a template
// argument, so its type selects the converter at compile time. The site comes from the accessor
// function, so a failure is reported under the property that was read.
template <auto Field> bool canvasGet(se::State &s, const se::Site &site) {
    Canvas *canvas = se::detail::receiverOf<Canvas>(s);
    if (canvas == nullptr) {
        se::reportCheckFailureText(site.file, site.line, site.name, kGetterInvalidNative);
        return false;
    }
    se::Converter<se::detail::Stored<decltype(canvas->*Field)>>::toValue(canvas->*Field, &s.rval());
    return true;
}

// Passes the value to the native setter and does not write the field itself, so whatever the
// setter does besides storing still happens. The type to convert to is that of the setter's first
// parameter.
template <auto Setter> bool canvasSet(se::State &s, const se::Site &site) {
    Canvas *canvas = se::detail::receiverOf<Canvas>(s);
    if (canvas == nullptr) {
        se::reportCheckFailureText(site.file, site.line, site.name, kSetterInvalidNative);
        return false;
    }
    std::tuple_element_t<0, se::detail::FnArgs<Setter>> value{};
    // The count is tested first, so args[0] is not touched when the list is empty. The native
    // setter is not reached after a failed conversion, and the canvas keeps its old value.
    if (s.argc() < 1 || !se::Converter<decltype(value)>::fromValue(s.args()[0], &value)) {
        se::reportCheckFailureText(site.file, site.line, site.name, kSetterBadValue);
        return false;
    }
    (canvas->*Setter)(value);
    return true;
}

// property is the script name and also the tail of the native setter's name, while field is the
// member that the getter reads. For lineWidth and _lineWidth this makes js_cls_get_lineWidth over
// Canvas::_lineWidth and js_cls_set_lineWidth over Canvas::set_lineWidth, each with its engine
// wrapper.
#define CANVAS_ACCESSOR(property, field)                                                                               \
    bool js_cls_get_##property(se::State &s) {                                                                         \
        SE_SITE(js_cls_get_##property);                                                                                \
        return canvasGet<&Canvas::field>(s, _site);                                                                    \
    }                                                                                                                  \
    SE_GETTER_WRAPPER(js_cls_get_##property)                                                                           \
    bool js_cls_set_##property(se::State &s) {                                                                         \
        SE_SITE(js_cls_set_##property);                                                                                \
        return canvasSet<&Canvas::set_##property>(s, _site);                                                           \
    }                                                                                                                  \
    SE_SETTER_WRAPPER(js_cls_set_##property)

// Here the script name itself begins with an underscore, so the pasted names have two in a row:
// js_cls_get__width and Canvas::set__width.
CANVAS_ACCESSOR(_width, _width)
CANVAS_ACCESSOR(_height, _height)
CANVAS_ACCESSOR(lineWidth, _lineWidth)
CANVAS_ACCESSOR(lineJoin, _lineJoin)
CANVAS_ACCESSOR(lineCap, _lineCap)
CANVAS_ACCESSOR(font, _font)
CANVAS_ACCESSOR(textAlign, _textAlign)
CANVAS_ACCESSOR(textBaseline, _textBaseline)
CANVAS_ACCESSOR(fillStyle, _fillStyle)
CANVAS_ACCESSOR(strokeStyle, _strokeStyle)
CANVAS_ACCESSOR(globalCompositeOperation, _globalCompositeOperation)

#undef CANVAS_ACCESSOR

// The function is kept reachable as a native reference of the canvas's script object and called
// with that object as this; neither value is rooted by the callback.
SE_METHOD(js_CanvasRenderingContext2D_setCanvasBufferUpdatedCallback, &Canvas::setCanvasBufferUpdatedCallback)

void register_canvas(se::Object *proto) {
    if (proto == nullptr) {
        return;
    }
    // An accessor pair made by the macro becomes visible to scripts through its row here, so a new
    // property needs both.
    const se::AccessorEntry accessors[] = {
        {"_width", SE_WRAPPER(js_cls_get__width), SE_WRAPPER(js_cls_set__width)},
        {"_height", SE_WRAPPER(js_cls_get__height), SE_WRAPPER(js_cls_set__height)},
        {"lineWidth", SE_WRAPPER(js_cls_get_lineWidth), SE_WRAPPER(js_cls_set_lineWidth)},
        {"lineJoin", SE_WRAPPER(js_cls_get_lineJoin), SE_WRAPPER(js_cls_set_lineJoin)},
        {"lineCap", SE_WRAPPER(js_cls_get_lineCap), SE_WRAPPER(js_cls_set_lineCap)},
        {"font", SE_WRAPPER(js_cls_get_font), SE_WRAPPER(js_cls_set_font)},
        {"textAlign", SE_WRAPPER(js_cls_get_textAlign), SE_WRAPPER(js_cls_set_textAlign)},
        {"textBaseline", SE_WRAPPER(js_cls_get_textBaseline), SE_WRAPPER(js_cls_set_textBaseline)},
        {"fillStyle", SE_WRAPPER(js_cls_get_fillStyle), SE_WRAPPER(js_cls_set_fillStyle)},
        {"strokeStyle", SE_WRAPPER(js_cls_get_strokeStyle), SE_WRAPPER(js_cls_set_strokeStyle)},
        {"globalCompositeOperation", SE_WRAPPER(js_cls_get_globalCompositeOperation),
         SE_WRAPPER(js_cls_set_globalCompositeOperation)},
    };
    // Defined on the prototype, so the canvas contexts share one set of accessors.
    for (const se::AccessorEntry &accessor : accessors) {
        proto->defineProperty(accessor.name, accessor.getter, accessor.setter);
    }
    proto->addMethod("_setCanvasBufferUpdatedCallback",
                     SE_WRAPPER(js_CanvasRenderingContext2D_setCanvasBufferUpdatedCallback));
}

} // namespace

std::string jsb_plist_to_json(const std::string &text) {
    // The result may hold raw line feeds inside strings, so a caller that parses it has to replace
    // them first, as the parse binding does. Calls must not overlap, because the text is built up
    // in the shared instance.
    return __JSPlistDelegator::getInstance()->parseText(text);
}

// Each part is looked up by itself and left out when its target is missing, so the result is true
// in either case.
bool register_all_kelvox_manual(se::Object *obj) {
    se::Value jsb;
    se::Object *ns = nullptr;
    // ns is borrowed from the local value jsb and is used no longer than this function runs.
    if (obj->getProperty("jsb", &jsb) && jsb.isObject()) {
        ns = jsb.toObject();
    }
    se::Value plistParser;
    // getInstance goes on the PlistParser object and parse on the SAXParser prototype, which
    // together let scripts write jsb.PlistParser.getInstance().parse(text).
    if (ns != nullptr && ns->getProperty("PlistParser", &plistParser) && plistParser.isObject()) {
        plistParser.toObject()->addMethod("getInstance", SE_WRAPPER(js_PlistParser_getInstance));
    }
    if (__jsb_kelvo_SAXParser_proto != nullptr) {
        __jsb_kelvo_SAXParser_proto->addMethod("parse", SE_WRAPPER(js_PlistParser_parse));
    }
    register_sys_localStorage(obj);
    register_device(ns);
    register_canvas(__jsb_kelvo_CanvasRenderingContext2D_proto);
    return true;
}
