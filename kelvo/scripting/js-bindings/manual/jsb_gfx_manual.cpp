/*
 * Adds hand-written script functions to the prototypes of the gfx device, vertex buffer, index
 * buffer and frame buffer, and registers a vertex format class built from a script array. A call
 * first checks its receiver, then its arguments, and only then touches the native object. A
 * buffer's init also leaves a callback in the native buffer that later reads the script object's
 * "_data", so the two stay linked after the call. register_all_gfx_manual needs the four
 * prototypes to exist already, so it has to run after the generated gfx classes are registered.
 */
#include "kelvo/scripting/js-bindings/manual/jsb_gfx_manual.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/FrameBuffer.h"
#include "kelvo/renderer/gfx/IndexBuffer.h"
#include "kelvo/renderer/gfx/VertexBuffer.h"
#include "kelvo/renderer/gfx/VertexFormat.h"
#include "kelvo/scripting/js-bindings/auto/jsb_gfx_auto.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/BindingHelpers.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Class.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "kelvo/scripting/js-bindings/manual/jsb_conversions.h"

using kelvo::renderer::DeviceGraphics;
using kelvo::renderer::FrameBuffer;
using kelvo::renderer::IndexBuffer;
using kelvo::renderer::RenderTarget;
using kelvo::renderer::VertexBuffer;
using kelvo::renderer::VertexFormat;

// registerClass receives the addresses of both globals in js_register_gfx_VertexFormat, so they
// are null until that has run. The constructor wrapper names the class global too.
se::Object *__jsb_kelvo_renderer_VertexFormat_proto = nullptr;
se::Class *__jsb_kelvo_renderer_VertexFormat_class = nullptr;

namespace {

// A bound native pointer of class T (or derived); null, undefined and objects of other classes fail.
template <typename T> T *boundObject(const se::Value &v) {
    // The result counts only if the conversion reports success; whatever a failed conversion may
    // leave in native is ignored and the caller gets null.
    T *native = nullptr;
    return v.isObject() && seval_to_native_pointer<T>(v, &native) ? native : nullptr;
}

// Typed array bytes; null and undefined give none, anything else fails.
bool optionalBytes(const se::Value &v, uint8_t **data, size_t *length) {
    *data = nullptr;
    *length = 0;
    // Absent data is a success with a null pointer and length 0, so a caller must tell it from a
    // failure by the returned bool and not by the pointer.
    if (v.isNullOrUndefined()) {
        return true;
    }
    return v.isObject() && v.toObject()->isTypedArray() && v.toObject()->getTypedArrayData(data, length);
}

// The test for init's usage argument: a boolean passes as well as a number and is then converted
// by toUint16, while a string, null or undefined fails.
bool numberOrBoolean(const se::Value &v) {
    return v.isNumber() || v.isBoolean();
}

// ---- VertexFormatNative ----

SE_FINALIZER(js_gfx_VertexFormat_finalize, VertexFormat)

// Elements share their holders: a key an element lacks keeps what an earlier element gave.
bool js_gfx_VertexFormat_constructor(se::State &s) {
    // Declares _site, the call site that the reports and the fail helpers below take.
    SE_SITE(js_gfx_VertexFormat_constructor);
    // Only the count is checked here. An explicit undefined counts as one argument, passes, and
    // ends as a format with no attributes.
    if (s.argc() != 1) {
        se::reportError(_site.file, _site.line, "wrong number of arguments: %d\n", static_cast<int>(s.argc()));
        return false;
    }
    std::vector<VertexFormat::Info> infos;
    const se::Value &list = s.args()[0];
    uint32_t length = 0;
    // Anything but a readable array skips the loop and leaves infos empty, which is no error: the
    // format is still built.
    if (list.isObject() && list.toObject()->isArray() && list.toObject()->getArrayLength(&length)) {
        // These live outside the loop so that values carry over. With {name: "a", type: t, num: 2}
        // followed by {name: "b"}, the second attribute is "b" with type t and count 2. Moving
        // them inside would make the second element fail.
        se::Value name, type, num;
        bool normalize = false;
        for (uint32_t i = 0; i < length; ++i) {
            se::Value element;
            // An element that can't be read or isn't an object is passed over, so infos can be
            // shorter than the script array.
            if (!list.toObject()->getArrayElement(i, &element) || !element.isObject()) {
                continue;
            }
            se::Object *attribute = element.toObject();
            se::Value value;
            // A missing key leaves its holder as it was.
            static_cast<void>(attribute->getProperty("name", &name));
            static_cast<void>(attribute->getProperty("type", &type));
            static_cast<void>(attribute->getProperty("num", &num));
            // The flag is converted only when the key is found, so an element without it keeps the
            // earlier flag, or false if none was given yet.
            if (attribute->getProperty("normalize", &value)) {
                seval_to_boolean(value, &normalize);
            }
            // An attribute without its name, type or count would describe memory nobody laid out.
            if (!name.isString() || !type.isNumber() || !num.isNumber()) {
                // One bad attribute fails the whole constructor, and no native object exists yet
                // that would need freeing. Because of the carry-over, a missing num fails in the
                // first element but passes in a later one once a number has been seen.
                return se::failNamed(_site, se::kErrorProcessingArguments);
            }
            // The order is name, count, type, normalize, which is not the order in which the keys
            // are read above. Count and type are both integers, so the compiler wouldn't catch a
            // swap.
            infos.push_back({name.toString(), num.toUint32(), type.toUint16(), normalize});
        }
    }
    auto *format = new (std::nothrow) VertexFormat(infos);
    // One branch serves both failures, as deleting a null pointer does nothing.
    if (format == nullptr || s.thisObject() == nullptr) {
        delete format;
        return false;
    }
    // Until here the constructor owns the format and must delete it when it gives up. From here on
    // the script object carries it, and boundObject can find it through that object.
    s.thisObject()->bindNativePointer(format);
    return true;
}
SE_CONSTRUCTOR_WRAPPER(js_gfx_VertexFormat_constructor, __jsb_kelvo_renderer_VertexFormat_class,
                       SE_WRAPPER(js_gfx_VertexFormat_finalize))

// ---- Device ----

bool js_gfx_DeviceGraphics_clear(se::State &s) {
    SE_SITE(js_gfx_DeviceGraphics_clear);
    auto *device = se::checkedReceiver<DeviceGraphics>(s, _site);
    if (device == nullptr || !se::argcIs(_site, s, 1)) {
        return false;
    }
    if (!s.args()[0].isObject()) {
        return se::failNamed(_site, se::kErrorProcessingArguments);
    }
    se::Object *options = s.args()[0].toObject();
    // Used when a key is there but its value can't be used: {depth: "x"} still asks for a depth
    // clear and clears to 1.0. The default color is opaque black.
    float color[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    double depth = 1.0;
    int32_t stencil = 0;
    uint8_t flags = 0;
    se::Value value;
    if (options->getProperty("color", &value)) {
        flags |= 1;
        uint32_t length = 0;
        // A color that isn't an array is only logged. Its flag is already set, so the clear goes
        // on with the default color.
        if (!value.isObject() || !value.toObject()->isArray()) {
            std::fprintf(stderr, "Invalid clear color flag!\n");
            std::fflush(stderr);
        } else if (value.toObject()->getArrayLength(&length) && length == 4) {
            // Only an array of exactly four elements gets here; another length keeps the default
            // color without a message. A component that isn't a number keeps its own default, so
            // [1, "x", 0.5, 1] clears to 1, 0, 0.5, 1.
            for (uint32_t i = 0; i < 4; ++i) {
                se::Value component;
                if (value.toObject()->getArrayElement(i, &component) && component.isNumber()) {
                    color[i] = static_cast<float>(component.toNumber());
                }
            }
        }
    }
    // The value holder is reused from the color key, which is fine because it is read only after
    // getProperty has found this key.
    if (options->getProperty("depth", &value)) {
        flags |= 2;
        if (value.isNumber()) {
            depth = value.toNumber();
        }
    }
    if (options->getProperty("stencil", &value)) {
        flags |= 4;
        if (value.isNumber()) {
            stencil = value.toInt32();
        }
    }
    // The flags tell which keys were present: 1 for color, 2 for depth, 4 for stencil. {color: [0,
    // 0, 0, 1], stencil: 0} gives 1 | 4 = 5; depth is still passed as 1.0, but its bit is clear.
    device->clear(flags, color, depth, stencil);
    return true;
}
SE_FUNCTION_WRAPPER(js_gfx_DeviceGraphics_clear)

bool js_gfx_DeviceGraphics_setUniform(se::State &s) {
    SE_SITE(js_gfx_DeviceGraphics_setUniform);
    auto *device = se::checkedReceiver<DeviceGraphics>(s, _site);
    if (device == nullptr || !se::argcIs(_site, s, 2)) {
        return false;
    }
    std::string name;
    seval_to_std_string(s.args()[0], &name);
    // The device gets the hash and not the name, so the code that looks uniforms up must hash the
    // same text with the same function. The values of std::hash differ between standard libraries
    // and shouldn't be stored or written down as constants.
    const std::size_t hash = std::hash<std::string>{}(name);
    const se::Value &value = s.args()[1];
    // Script numbers have no separate integer type, so 3 is sent as the float 3.0. Of the values
    // accepted here, only booleans take the integer path.
    if (value.isNumber()) {
        device->setUniformf(hash, static_cast<float>(value.toNumber()));
    } else if (value.isBoolean()) {
        device->setUniformi(hash, value.toBoolean() ? 1 : 0);
    } else if (value.isObject() && value.toObject()->isTypedArray()) {
        uint8_t *data = nullptr;
        size_t length = 0;
        if (value.toObject()->getTypedArrayData(&data, &length)) {
            // The length is in bytes, not elements: a Float32Array of 16 numbers passes 64.
            device->setUniform(hash, data, length, false);
        }
    }
    // Values of other kinds, such as null, a string or a plain array, set nothing and still count
    // as a successful call.
    return true;
}
SE_FUNCTION_WRAPPER(js_gfx_DeviceGraphics_setUniform)

// ---- Buffers ----

// The buffer's current "_data" typed array, found through the buffer's script object at each call:
// the callback lives in the native buffer, which may outlive that object.
template <typename Buffer> typename Buffer::FetchDataCallback fetchDataOf(Buffer *buffer) {
    // The raw pointer can be captured because the callback is stored in the buffer it points to.
    // The script object isn't captured, so the callback doesn't keep it alive.
    return [buffer](std::size_t *bytes) -> uint8_t * {
        se::ScriptEngine *engine = se::ScriptEngine::getInstance();
        se::Object *wrapper = se::NativeToScriptMap::findObject(buffer);
        // Without a valid engine or a script object there is nothing to read. The callback then
        // returns null and leaves *bytes unwritten, so its caller must test the pointer before
        // using the count.
        if (!engine->isValid() || wrapper == nullptr) {
            return nullptr;
        }
        se::Value data;
        uint8_t *pointer = nullptr;
        size_t length = 0;
        // The property is read anew at each call, so a script that replaces "_data" with another
        // typed array is served the new one.
        if (!wrapper->getProperty("_data", &data) || !data.isObject() || !data.toObject()->isTypedArray() ||
            !data.toObject()->getTypedArrayData(&pointer, &length)) {
            return nullptr;
        }
        *bytes = length;
        return pointer;
    };
}

// How each buffer reads the format argument of init: a VertexFormatNative object, or a GL index type.
std::pair<bool, VertexFormat *> formatArgument(VertexBuffer *, const se::Value &v) {
    // The first member says whether the argument was usable, the second holds it. The unnamed
    // pointer parameter only selects the overload.
    VertexFormat *format = boundObject<VertexFormat>(v);
    return {format != nullptr, format};
}
std::pair<bool, GLenum> formatArgument(IndexBuffer *, const se::Value &v) {
    // Both members are computed at once, so the number means nothing when the first member is
    // false. The format is cut to 16 bits before it becomes a GLenum.
    return {v.isNumber(), v.toUint16()};
}

// init(device, format, usage, data, count).
template <typename Buffer> bool initBuffer(se::State &s, const se::Site &site) {
    // Serves both buffer classes. All checks come before the native init, so a rejected call
    // leaves the buffer as it was.
    auto *buffer = se::checkedReceiver<Buffer>(s, site);
    if (buffer == nullptr || !se::argcIs(site, s, 5)) {
        return false;
    }
    const se::ValueVector &args = s.args();
    DeviceGraphics *device = boundObject<DeviceGraphics>(args[0]);
    // The buffer's type picks the overload at compile time: format is a VertexFormat pointer for a
    // vertex buffer and a GLenum for an index buffer.
    auto [formatOk, format] = formatArgument(buffer, args[1]);
    uint8_t *data = nullptr;
    size_t length = 0;
    const bool dataOk = optionalBytes(args[3], &data, &length);
    if (device == nullptr || !formatOk || !numberOrBoolean(args[2]) || !dataOk) {
        return se::failNamed(site, se::kErrorProcessingArguments);
    }
    uint32_t count = 0;
    // Unlike the other four arguments, a count that doesn't convert isn't reported as an error.
    seval_to_uint32(args[4], &count);
    static_cast<void>(buffer->init(device, format, args[2].toUint16(), data, length, count));
    // Set even when data was null or undefined, so a buffer created without bytes can still ask
    // for "_data" later.
    buffer->setFetchDataCallback(fetchDataOf(buffer));
    return true;
}

// Takes (offset, data). Unlike init, it insists on data: null and undefined are refused with a
// message of their own, before the buffer is touched.
template <typename Buffer> bool updateBuffer(se::State &s, const se::Site &site) {
    auto *buffer = se::checkedReceiver<Buffer>(s, site);
    if (buffer == nullptr || !se::argcIs(site, s, 2)) {
        return false;
    }
    uint32_t offset = 0;
    if (!seval_to_uint32(s.args()[0], &offset)) {
        return se::failWithMessage(site, "Convert arg0 offset failed!");
    }
    const se::Value &data = s.args()[1];
    if (!data.isObject()) {
        return se::failWithMessage(site, "arg1 isn't an object!");
    }
    uint8_t *bytes = nullptr;
    size_t length = 0;
    // isObject was tested first because toObject is called here; keep that order.
    if (!data.toObject()->isTypedArray() || !data.toObject()->getTypedArrayData(&bytes, &length)) {
        return se::failWithMessage(site, "arg1 isn't a typed array!");
    }
    buffer->update(offset, bytes, length);
    return true;
}

// The native buffer's address: one distinct number per live buffer.
template <typename Buffer> bool selfOf(se::State &s, const se::Site &site) {
    auto *buffer = se::checkedReceiver<Buffer>(s, site);
    if (buffer == nullptr) {
        return false;
    }
    // A double holds integers exactly up to 2^53, so addresses below that stay distinct as script
    // numbers. An address can be used again once its buffer is freed, so the number must not serve
    // as a lasting key.
    s.rval().setNumber(static_cast<double>(reinterpret_cast<std::uintptr_t>(buffer)));
    return true;
}

// The functions both buffers share, named for each buffer class.
#define GFX_BUFFER_FUNCTION(Buffer, name, body)                                                                        \
    bool js_gfx_##Buffer##_##name(se::State &s) {                                                                      \
        SE_SITE(js_gfx_##Buffer##_##name);                                                                             \
        return body<Buffer>(s, _site);                                                                                 \
    }                                                                                                                  \
    SE_FUNCTION_WRAPPER(js_gfx_##Buffer##_##name)

// This first line defines js_gfx_VertexBuffer_init, which runs initBuffer<VertexBuffer>, along
// with its script wrapper. A function added here isn't visible to scripts until
// register_all_gfx_manual also puts its wrapper on the prototype.
GFX_BUFFER_FUNCTION(VertexBuffer, init, initBuffer)
GFX_BUFFER_FUNCTION(VertexBuffer, update, updateBuffer)
GFX_BUFFER_FUNCTION(VertexBuffer, self, selfOf)
GFX_BUFFER_FUNCTION(IndexBuffer, init, initBuffer)
GFX_BUFFER_FUNCTION(IndexBuffer, update, updateBuffer)
GFX_BUFFER_FUNCTION(IndexBuffer, self, selfOf)

// Accessor properties over the buffers' fields; a setter stores its value and nothing else.
template <auto Set, typename T> bool storeField(se::State &s, const se::Site &site) {
    using Buffer = typename se::detail::FnTraits<decltype(Set)>::Class;
    // Buffer is taken from the type of the setter pointer, so the receiver is checked against the
    // class that declares the setter, and GFX_FIELD needn't pass it separately.
    auto *buffer = se::checkedReceiver<Buffer>(s, site);
    if (buffer == nullptr) {
        return false;
    }
    T value{};
    // The count is tested first so that an empty argument list is never indexed. A value that
    // fails to convert leaves the field unchanged.
    if (s.argc() < 1 || !se::Converter<T>::fromValue(s.args()[0], &value)) {
        return se::failWithMessage(site, "Convert arg0 offset failed!");
    }
    (buffer->*Set)(value);
    return true;
}

// Makes the getter and setter for one property. Field only goes into the function names, while
// getter and setter name the native members and T is the type the script value is converted to.
// The NumVertices line, for example, yields js_gfx_VertexBuffer_prop_getNumVertices, which calls
// getCount.
#define GFX_FIELD(Buffer, Field, getter, setter, T)                                                                    \
    bool js_gfx_##Buffer##_prop_get##Field(se::State &s) {                                                             \
        SE_SITE(js_gfx_##Buffer##_prop_get##Field);                                                                    \
        return se::getterFunction<&Buffer::getter>(s, _site);                                                          \
    }                                                                                                                  \
    SE_GETTER_WRAPPER(js_gfx_##Buffer##_prop_get##Field)                                                               \
    bool js_gfx_##Buffer##_prop_set##Field(se::State &s) {                                                             \
        SE_SITE(js_gfx_##Buffer##_prop_set##Field);                                                                    \
        return storeField<&Buffer::setter, T>(s, _site);                                                               \
    }                                                                                                                  \
    SE_SETTER_WRAPPER(js_gfx_##Buffer##_prop_set##Field)

// VertexBuffer has no Format line because its format is an object and not a number; the separate
// setter below handles it.
GFX_FIELD(VertexBuffer, Usage, getUsage, setUsage, uint16_t)
GFX_FIELD(VertexBuffer, Bytes, getBytes, setBytes, uint32_t)
GFX_FIELD(VertexBuffer, NumVertices, getCount, setCount, uint32_t)
GFX_FIELD(IndexBuffer, Format, getFormat, setFormat, uint16_t)
GFX_FIELD(IndexBuffer, Usage, getUsage, setUsage, uint16_t)
GFX_FIELD(IndexBuffer, BytesPerIndex, getBytesPerIndex, setBytesPerIndex, uint32_t)
GFX_FIELD(IndexBuffer, Bytes, getBytes, setBytes, uint32_t)
GFX_FIELD(IndexBuffer, NumIndices, getCount, setCount, uint32_t)

// _format = {_nativeObj: a VertexFormatNative object}.
bool js_gfx_VertexBuffer_prop_setFormat(se::State &s) {
    SE_SITE(js_gfx_VertexBuffer_prop_setFormat);
    auto *buffer = se::checkedReceiver<VertexBuffer>(s, _site);
    if (buffer == nullptr) {
        return false;
    }
    se::Value nativeObj;
    VertexFormat *format = nullptr;
    // Each test guards the next: the argument must exist before it is indexed and be an object
    // before its property is read.
    if (s.argc() >= 1 && s.args()[0].isObject() && s.args()[0].toObject()->getProperty("_nativeObj", &nativeObj)) {
        format = boundObject<VertexFormat>(nativeObj);
    }
    // A missing value, a missing _nativeObj and an object of another class all end here as null,
    // and the buffer keeps its former format.
    if (format == nullptr) {
        return se::failNamed(_site, se::kErrorProcessingNewValue);
    }
    buffer->setFormat(format);
    return true;
}
SE_SETTER_WRAPPER(js_gfx_VertexBuffer_prop_setFormat)

// ---- FrameBuffer ----

// A bound render target, or null for anything else (values of other classes included).
RenderTarget *targetOf(const se::Value &v) {
    return boundObject<RenderTarget>(v);
}

// Takes (device, width, height, options), where options may hold a colors array and the keys
// depth, stencil and depthStencil.
bool js_gfx_FrameBuffer_init(se::State &s) {
    SE_SITE(js_gfx_FrameBuffer_init);
    auto *frameBuffer = se::checkedReceiver<FrameBuffer>(s, _site);
    if (frameBuffer == nullptr || !se::argcIs(_site, s, 4)) {
        return false;
    }
    const se::ValueVector &args = s.args();
    DeviceGraphics *device = nullptr;
    uint16_t width = 0;
    uint16_t height = 0;
    bool ok = seval_to_native_pointer(args[0], &device);
    // Using &= instead of && lets all three conversions run, and a single report covers whichever
    // failed.
    ok &= seval_to_uint16(args[1], &width);
    ok &= seval_to_uint16(args[2], &height);
    if (!ok) {
        return se::failNamed(_site, se::kErrorProcessingArguments);
    }
    // Tested before the native init, so a call with bad options leaves the frame buffer untouched.
    if (!args[3].isObject()) {
        return se::failWithMessage(_site, "options argument isn't an object!");
    }
    se::Object *options = args[3].toObject();
    // The script receives init's own result. The attachments below are set whichever value it has.
    s.rval().setBoolean(frameBuffer->init(device, width, height));

    se::Value colors;
    uint32_t length = 0;
    // A missing, empty or non-array colors value means setColorBuffers isn't called at all, which
    // is not the same as passing it an empty list.
    if (options->getProperty("colors", &colors) && colors.isObject() && colors.toObject()->isArray() &&
        colors.toObject()->getArrayLength(&length) && length > 0) {
        // Sized and filled with null up front so that each target keeps its index: [a, null, b]
        // becomes a, null, b. Appending only the usable targets would move b to index 1.
        std::vector<RenderTarget *> targets(length, nullptr);
        for (uint32_t i = 0; i < length; ++i) {
            se::Value element;
            if (colors.toObject()->getArrayElement(i, &element)) {
                targets[i] = targetOf(element);
            }
        }
        frameBuffer->setColorBuffers(targets);
    }
    // Pairs each option key with the setter it drives; a further single attachment needs only a
    // new row.
    const struct {
        const char *key;
        void (FrameBuffer::*set)(RenderTarget *);
    } attachments[] = {{"depth", &FrameBuffer::setDepthBuffer},
                       {"stencil", &FrameBuffer::setStencilBuffer},
                       {"depthStencil", &FrameBuffer::setDepthStencilBuffer}};
    for (const auto &attachment : attachments) {
        se::Value target;
        // A missing key or a null value skips the setter, so the present attachment stays. An
        // object of the wrong class does reach the setter, as null.
        if (options->getProperty(attachment.key, &target) && target.isObject()) {
            (frameBuffer->*attachment.set)(targetOf(target));
        }
    }
    return true;
}
SE_FUNCTION_WRAPPER(js_gfx_FrameBuffer_init)

} // namespace

// Registers the class without a parent and with empty member lists: script can only create a
// format and hand it to a vertex buffer's init or _format. The call also fills the two globals at
// the top.
bool js_register_gfx_VertexFormat(se::Object *obj) {
    return se::registerClass<VertexFormat>(obj, nullptr,
                                           {"VertexFormatNative", SE_WRAPPER(js_gfx_VertexFormat_constructor), {}, {},
                                            {}, SE_WRAPPER(js_gfx_VertexFormat_finalize)},
                                           &__jsb_kelvo_renderer_VertexFormat_class,
                                           &__jsb_kelvo_renderer_VertexFormat_proto);
}

// Every path returns true: without the namespace or one of the prototypes the additions are
// skipped, and the caller isn't told.
bool register_all_gfx_manual(se::Object *obj) {
    se::Value ns;
    if (!se::getOrCreateNamespace(obj, "gfx", &ns)) {
        return true;
    }
    // Comes before the prototype check, so VertexFormatNative is registered even when the
    // additions below are skipped.
    js_register_gfx_VertexFormat(ns.toObject());

    se::Object *device = __jsb_kelvo_renderer_DeviceGraphics_proto;
    se::Object *vertexBuffer = __jsb_kelvo_renderer_VertexBuffer_proto;
    se::Object *indexBuffer = __jsb_kelvo_renderer_IndexBuffer_proto;
    se::Object *frameBuffer = __jsb_kelvo_renderer_FrameBuffer_proto;
    // All or nothing: if only the frame buffer prototype is missing, the device doesn't get clear
    // or setUniform either.
    if (device == nullptr || vertexBuffer == nullptr || indexBuffer == nullptr || frameBuffer == nullptr) {
        return true;
    }
    // Methods placed on a prototype are seen by all objects that inherit from it, including those
    // created earlier.
    device->addMethod("clear", SE_WRAPPER(js_gfx_DeviceGraphics_clear));
    device->addMethod("setUniform", SE_WRAPPER(js_gfx_DeviceGraphics_setUniform));

    vertexBuffer->addMethod("init", SE_WRAPPER(js_gfx_VertexBuffer_init));
    vertexBuffer->addMethod("update", SE_WRAPPER(js_gfx_VertexBuffer_update));
    // The null getter leaves this property with a setter only; the index buffer's _format below
    // has both, as its format is a plain number.
    vertexBuffer->defineProperty("_format", nullptr, SE_WRAPPER(js_gfx_VertexBuffer_prop_setFormat));
    vertexBuffer->defineProperty("_usage", SE_WRAPPER(js_gfx_VertexBuffer_prop_getUsage),
                                 SE_WRAPPER(js_gfx_VertexBuffer_prop_setUsage));
    vertexBuffer->defineProperty("_bytes", SE_WRAPPER(js_gfx_VertexBuffer_prop_getBytes),
                                 SE_WRAPPER(js_gfx_VertexBuffer_prop_setBytes));
    // The script name and the native one differ: _numVertices here and _numIndices below both go
    // to getCount and setCount.
    vertexBuffer->defineProperty("_numVertices", SE_WRAPPER(js_gfx_VertexBuffer_prop_getNumVertices),
                                 SE_WRAPPER(js_gfx_VertexBuffer_prop_setNumVertices));
    vertexBuffer->addMethod("self", SE_WRAPPER(js_gfx_VertexBuffer_self));

    indexBuffer->addMethod("init", SE_WRAPPER(js_gfx_IndexBuffer_init));
    indexBuffer->addMethod("update", SE_WRAPPER(js_gfx_IndexBuffer_update));
    indexBuffer->defineProperty("_format", SE_WRAPPER(js_gfx_IndexBuffer_prop_getFormat),
                                SE_WRAPPER(js_gfx_IndexBuffer_prop_setFormat));
    indexBuffer->defineProperty("_usage", SE_WRAPPER(js_gfx_IndexBuffer_prop_getUsage),
                                SE_WRAPPER(js_gfx_IndexBuffer_prop_setUsage));
    indexBuffer->defineProperty("_bytesPerIndex", SE_WRAPPER(js_gfx_IndexBuffer_prop_getBytesPerIndex),
                                SE_WRAPPER(js_gfx_IndexBuffer_prop_setBytesPerIndex));
    indexBuffer->defineProperty("_bytes", SE_WRAPPER(js_gfx_IndexBuffer_prop_getBytes),
                                SE_WRAPPER(js_gfx_IndexBuffer_prop_setBytes));
    indexBuffer->defineProperty("_numIndices", SE_WRAPPER(js_gfx_IndexBuffer_prop_getNumIndices),
                                SE_WRAPPER(js_gfx_IndexBuffer_prop_setNumIndices));
    indexBuffer->addMethod("self", SE_WRAPPER(js_gfx_IndexBuffer_self));

    frameBuffer->addMethod("init", SE_WRAPPER(js_gfx_FrameBuffer_init));
    // Drops an exception the registration calls may have left, so that it isn't mistaken for a
    // failure of later script code.
    se::ScriptEngine::getInstance()->clearPendingException();
    return true;
}
