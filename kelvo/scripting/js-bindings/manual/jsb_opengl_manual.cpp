/*
 * Implements the WebGL calls a script makes on top of desktop GL. A call's converted arguments
 * reach a JSB_gl function, which checks them and then calls the gl table, the renderer's GL cache
 * or a shared op function; a refusal travels back as a status that reportRefusal can store for
 * getError. Name maps lead from GL names to wrappers, and the context's holds keep bound wrappers
 * alive and record the sizes, index bytes and attribute layouts that draws are checked against.
 * Shader text is rewritten for desktop GLSL before GL sees it. JSB_register_opengl has to run
 * first, because it records the default framebuffer and creates the classes that wrappers are
 * built from.
 */
#include "kelvo/scripting/js-bindings/manual/jsb_opengl_manual.h"

#include "kelvo/platform/Configuration.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Class.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "kelvo/scripting/js-bindings/manual/jsb_conversions.h"
#include "kelvo/scripting/js-bindings/manual/jsb_global.h"
#include "kelvo/scripting/js-bindings/manual/jsb_opengl_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>

using kelvo::renderer::gl;

namespace jsb::opengl {

// Holds one refusal at a time, with 0 for none: a later refusal overwrites an earlier one that
// getError has not collected yet.
GLenum s_pendingGLError = 0;
// Read from GL at registration, since a platform may draw to a framebuffer whose name is not 0. It
// also serves as the empty name of a framebuffer wrapper, where the other kinds use 0.
GLuint s_defaultFramebuffer = 0;

namespace {

// Each T gets its own static map, so buffer 3 and texture 3 can both exist, as they do in GL. The
// map is never freed, so a wrapper destroyed while the process exits can still take its entry out.
template <typename T> GLNameMap<T> &makeMap() {
    static GLNameMap<T> *map = [] {
        auto *m = new GLNameMap<T>();
        m->max_load_factor(1.0f);
        return m;
    }();
    return *map;
}

// Shader name -> the shader's script object, rooted while held.
std::unordered_map<GLuint, se::Value> &shaderObjectMap() {
    // Filled by JSB_glCreateShader and read by getAttachedShaders. An entry keeps its shader's
    // script object from being collected, so it has to be erased on delete and cleared before the
    // engine goes away.
    static auto *map = [] {
        auto *m = new std::unordered_map<GLuint, se::Value>();
        m->max_load_factor(1.0f);
        return m;
    }();
    return *map;
}

// All of these stay null until JSB_register_opengl runs. The wrapper classes take their parent
// prototype from s_webGLObjectClass, so that one must be created before them.
se::Class *s_webGLObjectClass = nullptr;
se::Class *s_textureClass = nullptr;
se::Class *s_programClass = nullptr;
se::Class *s_bufferClass = nullptr;
se::Class *s_renderbufferClass = nullptr;
se::Class *s_framebufferClass = nullptr;
se::Class *s_shaderClass = nullptr;
se::Class *s_activeInfoClass = nullptr;

// What GL uses keeps its wrapper alive, as in WebGL: a script that drops its last reference to a
// bound buffer still draws with it. Released when unbound, deleted, or before the engine cleans up.
struct AttributeRecord {
    // Null until the attribute is pointed at a buffer, and null again once that buffer is deleted.
    // A draw that reads an enabled attribute in this state is refused by checkAttributes.
    kelvo::RefPtr<WebGLObject> buffer;
    GLint size = 4;
    GLenum type = GL_FLOAT;
    // In bytes, as is the offset. A stride of 0 means tightly packed, so checkAttributes replaces
    // it with the size of one element.
    GLint stride = 0;
    int64_t offset = 0;
};

// Mirrors the bindings of the one GL context. A slot changes together with the GL binding it
// stands for, because boundBuffer and the draw checks compare the two.
struct ContextHolds {
    kelvo::RefPtr<WebGLObject> arrayBuffer;
    kelvo::RefPtr<WebGLObject> elementBuffer;
    kelvo::RefPtr<WebGLObject> program;
    kelvo::RefPtr<WebGLObject> framebuffer;
    kelvo::RefPtr<WebGLObject> renderbuffer;
    // The first index is the texture unit. The second is 0 for GL_TEXTURE_2D and 1 for
    // GL_TEXTURE_CUBE_MAP, since a unit can have both bound at once.
    kelvo::RefPtr<WebGLObject> textures[kelvo::renderer::kCachedTextureUnits][2];
    AttributeRecord attributes[kelvo::renderer::kCachedVertexAttribs];
};

// Allocated once and never freed, so no static destructor releases wrappers at exit. The
// references are given up through releaseAllHolds in the cleanup hook instead.
ContextHolds &holds() {
    static auto *h = new ContextHolds();
    return *h;
}

// Takes the name by value on purpose: destructors pass their own _id, which this function
// overwrites before it is finished with the map. A name without an entry is ignored.
template <typename T> void eraseWebGLObject(GLNameMap<T> &map, GLuint name) {
    auto found = map.find(name);
    if (found == map.end()) {
        return;
    }
    // The wrapper may outlive its GL object, and GL may hand the same name to a new object. With
    // the empty name in place, the wrapper's destructor skips its delete and cannot remove that
    // newer object.
    found->second->_id = found->second->_type == WebGLObject::Type::FRAMEBUFFER ? s_defaultFramebuffer : 0;
    map.erase(found);
}

void announceDestroy(const char *kind, GLuint id) {
    std::printf("Destroy %s (%u) by GC\n", kind, id);
    std::fflush(stdout);
}

// Forgets every hold on a wrapper whose GL object is gone.
void dropHolds(WebGLObject *object) {
    ContextHolds &h = holds();
    // Clearing a slot may release the last reference and destroy the wrapper. From here on the
    // pointer is therefore just compared, never followed.
    for (kelvo::RefPtr<WebGLObject> *slot : {&h.arrayBuffer, &h.elementBuffer, &h.program, &h.framebuffer,
                                             &h.renderbuffer}) {
        if (slot->get() == object) {
            *slot = nullptr;
        }
    }
    for (auto &unit : h.textures) {
        for (auto &slot : unit) {
            if (slot.get() == object) {
                slot = nullptr;
            }
        }
    }
    for (AttributeRecord &record : h.attributes) {
        if (record.buffer.get() == object) {
            record.buffer = nullptr;
        }
    }
    // GL detaches a deleted object from the currently bound framebuffer and from no other, so
    // attachments of unbound framebuffers keep their hold. If the deleted object was the
    // framebuffer itself, the loop above has already emptied this slot.
    if (auto *framebuffer = static_cast<WebGLFramebuffer *>(h.framebuffer.get())) {
        for (auto &attachment : framebuffer->attachments) {
            if (attachment.get() == object) {
                attachment = nullptr;
            }
        }
    }
}

void releaseAllHolds() {
    ContextHolds &h = holds();
    // The attachments are reached through the framebuffer hold, so they have to be cleared before
    // that hold is reset below.
    if (auto *framebuffer = static_cast<WebGLFramebuffer *>(h.framebuffer.get())) {
        for (auto &attachment : framebuffer->attachments) {
            attachment = nullptr;
        }
    }
    // Overwriting with a fresh value releases each reference in turn and puts the attribute
    // records back to their defaults of four floats, stride 0 and offset 0.
    h = ContextHolds();
}

// The script object of the wrapper mapped under a name, if any.
enum class Lookup { NoEntry, NoScriptObject, Found };
// Separates a name that no wrapper has from a wrapper without a script object, because callers
// answer the two differently. The out pointer is written for Found alone, so callers must look at
// the return value first.
template <typename T> Lookup scriptObjectForGLName(GLNameMap<T> &map, GLuint name, se::Object **out) {
    T *wrapper = lookup(map, name);
    if (wrapper == nullptr) {
        return Lookup::NoEntry;
    }
    se::Object *found = se::NativeToScriptMap::findObject(static_cast<void *>(wrapper));
    if (found == nullptr) {
        return Lookup::NoScriptObject;
    }
    *out = found;
    return Lookup::Found;
}

// The wrapper's script object into result: null for a name of 0 or less or a wrapper without one,
// undefined for a name no map holds.
template <typename T> void boundObjectResult(se::Value &result, GLNameMap<T> &map, GLint name) {
    if (name <= 0) {
        result.setNull();
        return;
    }
    se::Object *object = nullptr;
    switch (scriptObjectForGLName(map, static_cast<GLuint>(name), &object)) {
    case Lookup::NoEntry:
        result.setUndefined();
        break;
    case Lookup::NoScriptObject:
        result.setNull();
        break;
    case Lookup::Found:
        result.setObject(object, false);
        break;
    }
}

} // namespace

GLNameMap<WebGLTexture> &textureMap() {
    return makeMap<WebGLTexture>();
}
GLNameMap<WebGLBuffer> &bufferMap() {
    return makeMap<WebGLBuffer>();
}
GLNameMap<WebGLRenderbuffer> &renderbufferMap() {
    return makeMap<WebGLRenderbuffer>();
}
GLNameMap<WebGLFramebuffer> &framebufferMap() {
    return makeMap<WebGLFramebuffer>();
}
GLNameMap<WebGLProgram> &programMap() {
    return makeMap<WebGLProgram>();
}
GLNameMap<WebGLShader> &shaderMap() {
    return makeMap<WebGLShader>();
}

// ---- Wrappers ----

WebGLTexture::~WebGLTexture() {
    // A name of 0 means the object was already deleted by script or by name, so there is nothing
    // left to free. Otherwise the GL object goes first and then the map entry, which would be left
    // pointing at freed memory.
    if (_id != 0) {
        announceDestroy("WebGLTexture", _id);
        gl.DeleteTextures(1, &_id);
        eraseWebGLObject(textureMap(), _id);
    }
}

WebGLBuffer::~WebGLBuffer() {
    if (_id != 0) {
        announceDestroy("WebGLBuffer", _id);
        // Buffers are deleted through the cache layer, as in opDeleteBuffer, because binding and
        // boundBuffer work with the buffer names that layer remembers.
        kelvo::renderer::gl_cache_delete_buffers(1, &_id);
        eraseWebGLObject(bufferMap(), _id);
    }
}

WebGLRenderbuffer::~WebGLRenderbuffer() {
    if (_id != 0) {
        announceDestroy("WebGLRenderbuffer", _id);
        gl.DeleteRenderbuffers(1, &_id);
        eraseWebGLObject(renderbufferMap(), _id);
    }
}

WebGLFramebuffer::WebGLFramebuffer(GLuint id) : WebGLObject(id, Type::FRAMEBUFFER) {}

WebGLFramebuffer::~WebGLFramebuffer() {
    // Compared with the default framebuffer and not with 0, since that is the empty name here. The
    // window's own framebuffer is therefore never deleted by a wrapper.
    if (_id != s_defaultFramebuffer) {
        announceDestroy("WebGLFramebuffer", _id);
        gl.DeleteFramebuffers(1, &_id);
        eraseWebGLObject(framebufferMap(), _id);
    }
}

WebGLProgram::~WebGLProgram() {
    if (_id != 0) {
        announceDestroy("WebGLProgram", _id);
        gl.DeleteProgram(_id);
        eraseWebGLObject(programMap(), _id);
    }
}

WebGLShader::~WebGLShader() {
    if (_id != 0) {
        announceDestroy("WebGLShader", _id);
        gl.DeleteShader(_id);
        eraseWebGLObject(shaderMap(), _id);
    }
}

// Turns a status into what the script can see. kBadArguments becomes an argument error and
// kReported adds no message of its own, since one was already given; other statuses are logged and
// stored for getError. All of them end in an invoke failure.
void reportRefusal(const se::Site &site, GLenum status) {
    if (status == kBadArguments) {
        se::reportCheckFailure(site.file, site.line, site.name, se::kErrorProcessingArguments);
    } else if (status != kReported) {
        std::fprintf(stderr, "jsb: ERROR: File %s: Line: %d, Function: %s\n", site.file, site.line, site.name);
        std::fflush(stderr);
        // kClearPending is an instruction and not a GL error, so it empties the slot instead of
        // being stored. Other statuses that get here are GL error codes, such as GL_INVALID_ENUM.
        s_pendingGLError = status == kClearPending ? 0 : status;
    }
    se::reportInvokeFailure(site.name, site.file, site.line);
}

// ---- Argument readers ----

bool arrayBufferViewData(const se::Value &value, std::size_t *byteCount, void **data) {
    *byteCount = 0;
    *data = nullptr;
    // Null and undefined count as success with no data. That is how a script asks texImage2D for
    // storage without supplying pixels.
    if (value.isNullOrUndefined()) {
        return true;
    }
    if (!value.isObject()) {
        return false;
    }
    se::Object *object = value.toObject();
    // Results are collected in locals, so a failed read leaves the caller with the zero length and
    // null pointer set at the top.
    uint8_t *bytes = nullptr;
    std::size_t length = 0;
    if (object->isTypedArray()) {
        if (!object->getTypedArrayData(&bytes, &length)) {
            return false;
        }
    } else if (object->isArrayBuffer()) {
        if (!object->getArrayBufferData(&bytes, &length)) {
            return false;
        }
    } else {
        std::fprintf(stderr, "JSB_get_arraybufferview_dataptr: isn't a typed array!\n");
        std::fflush(stderr);
        return false;
    }
    *byteCount = length;
    *data = bytes;
    return true;
}

} // namespace jsb::opengl

bool JSB_get_arraybufferview_dataptr(const se::Value &value, std::size_t *byteCount, void **data) {
    return jsb::opengl::arrayBufferViewData(value, byteCount, data);
}

namespace se {

namespace {

// Converts one script value without failing: true gives 1, false gives 0, and anything that is
// neither number nor boolean gives 0. The list [1.5, true, "x"] read as floats becomes 1.5, 1, 0.
template <typename E> E elementOf(const Value &v) {
    if constexpr (std::is_same_v<E, GLfloat>) {
        return v.isNumber() ? static_cast<GLfloat>(v.toNumber()) : v.isBoolean() ? (v.toBoolean() ? 1.0f : 0.0f) : 0;
    } else {
        return v.isNumber() || v.isBoolean() ? v.toInt32() : 0;
    }
}

// Fills out in one of two ways. A script array is converted element by element into memory that
// out owns, while a typed array or array buffer is taken as raw bytes and borrowed where alignment
// allows. An empty list fails in both cases.
template <typename E> bool convertList(const Value &v, jsb::opengl::GLList<E> *out) {
    if (!v.isObject()) {
        return false;
    }
    Object *object = v.toObject();
    if (object->isArray()) {
        uint32_t length = 0;
        // Longer script arrays would make the copy as large as the script asks.
        if (!object->getArrayLength(&length) || length == 0 || length > jsb::opengl::kMaxListElements) {
            std::fprintf(stderr, "Failed to get array data");
            std::fflush(stderr);
            return false;
        }
        out->owned.reset(new (std::nothrow) E[length]());
        if (!out->owned) {
            return false;
        }
        // The array was allocated zeroed, so an element that cannot be read stays 0 and the rest
        // of the list is still used.
        for (uint32_t i = 0; i < length; ++i) {
            Value element;
            if (object->getArrayElement(i, &element)) {
                out->owned[i] = elementOf<E>(element);
            }
        }
        out->data = out->owned.get();
        out->count = length;
        return true;
    }
    // From here on bytes are reinterpreted, not converted. A Uint8Array of 16 bytes read as a
    // float list gives 4 floats made from its bit patterns, not 16 small numbers.
    uint8_t *bytes = nullptr;
    std::size_t length = 0;
    bool ok = false;
    if (object->isTypedArray()) {
        ok = object->getTypedArrayData(&bytes, &length);
        if (ok && length == 0) {
            std::fprintf(stderr, "Failed to get typed array data");
            std::fflush(stderr);
            return false;
        }
    } else if (object->isArrayBuffer()) {
        ok = object->getArrayBufferData(&bytes, &length);
    }
    // Also catches an object that is no array of any kind, and a buffer too short for one element,
    // such as 3 bytes for a 4-byte float.
    if (!ok || length / sizeof(E) == 0) {
        return false;
    }
    // Typed-array memory is not aligned for E in every case (a view may start at any byte offset).
    if (reinterpret_cast<std::uintptr_t>(bytes) % alignof(E) != 0) {
        out->owned.reset(new (std::nothrow) E[length / sizeof(E)]);
        if (!out->owned) {
            return false;
        }
        // Copies whole elements, so the owned block and the count below agree. The copy works on
        // bytes and therefore needs no alignment at its source.
        std::memcpy(out->owned.get(), bytes, length / sizeof(E) * sizeof(E));
        out->data = out->owned.get();
    } else {
        out->data = reinterpret_cast<const E *>(bytes);
    }
    // Trailing bytes that do not fill an element are dropped: 10 bytes give 2 floats and the last
    // 2 bytes go unused.
    out->count = length / sizeof(E);
    return true;
}

} // namespace

bool convertFloatList(const Value &v, jsb::opengl::GLFloatList *out) {
    return convertList(v, out);
}
bool convertIntList(const Value &v, jsb::opengl::GLIntList *out) {
    return convertList(v, out);
}

} // namespace se

namespace jsb::opengl {

namespace {

using kelvo::renderer::gl_cache_active_texture_unit;

constexpr GLenum INVALID_ENUM = GL_INVALID_ENUM;
constexpr GLenum INVALID_VALUE = GL_INVALID_VALUE;
constexpr GLenum INVALID_OPERATION = GL_INVALID_OPERATION;

// A null wrapper becomes name 0, which GL reads as no object, so passing null to a bind call
// unbinds.
GLuint nameOf(const WebGLObject *object) {
    return object != nullptr ? object->_id : 0;
}

// Null stands for the default framebuffer, whose name may differ from 0. Using nameOf here would
// bind the wrong framebuffer on such a platform.
GLuint framebufferNameOf(const WebGLFramebuffer *framebuffer) {
    return framebuffer != nullptr ? framebuffer->_id : s_defaultFramebuffer;
}

// ---- Create, delete, is ----

template <typename T> GLenum createWrapper(se::Value &result, se::Class *cls, GLNameMap<T> &map, GLuint name) {
    // The script object comes first, because without it there is nothing to return. The GL name
    // has already been made by the caller and is passed in.
    se::Object *object = se::Object::newInstanceOf(cls);
    if (object == nullptr) {
        return kReported;
    }
    result.setObject(object, true);
    object->setProperty("_id", se::Value(name));
    T *wrapper = new (std::nothrow) T(name);
    if (wrapper != nullptr) {
        // The map entry must not own the wrapper, since it is the wrapper's destructor that
        // removes the entry. The reference a new wrapper starts with belongs to its script object
        // and is given back in finalizeWrapper.
        map.emplace(name, wrapper);
        object->bindNativePointer(wrapper);
    }
    return kDone;
}

// Adapts GL's array-style Gen functions to a single name. The name starts at 0, so the result is 0
// if GL writes nothing.
GLuint genName(void(APIENTRY *gen)(GLsizei, GLuint *)) {
    GLuint name = 0;
    gen(1, &name);
    return name;
}

GLenum JSB_glCreateTexture(se::Value &result) {
    return createWrapper(result, s_textureClass, textureMap(), genName(gl.GenTextures));
}
GLenum JSB_glCreateBuffer(se::Value &result) {
    return createWrapper(result, s_bufferClass, bufferMap(), genName(gl.GenBuffers));
}
GLenum JSB_glCreateRenderbuffer(se::Value &result) {
    return createWrapper(result, s_renderbufferClass, renderbufferMap(), genName(gl.GenRenderbuffers));
}
GLenum JSB_glCreateFramebuffer(se::Value &result) {
    return createWrapper(result, s_framebufferClass, framebufferMap(), genName(gl.GenFramebuffers));
}
GLenum JSB_glCreateProgram(se::Value &result) {
    return createWrapper(result, s_programClass, programMap(), gl.CreateProgram());
}
GLenum JSB_glCreateShader(se::Value &result, uint32_t type) {
    // Checked before anything is made, so a bad type leaves neither a GL shader nor a script
    // object behind.
    if (type != GL_FRAGMENT_SHADER && type != GL_VERTEX_SHADER) {
        return INVALID_ENUM;
    }
    const GLuint name = gl.CreateShader(type);
    const GLenum status = createWrapper(result, s_shaderClass, shaderMap(), name);
    if (status == kDone) {
        // Keeps the shader's script object alive from creation until deletion, so
        // getAttachedShaders can hand back the very object the script created.
        shaderObjectMap().emplace(name, result);
    }
    return status;
}

// Deletes the wrapper's GL object (name 0, or the default framebuffer, for null) and empties it.
template <typename T> GLenum deleteWrapper(T *wrapper, GLuint empty, void (*remove)(GLuint)) {
    // The name is read before the delete runs, because the delete empties the wrapper through the
    // map. The lines after it cover what the remove functions may leave: those for programs and
    // shaders drop no holds, and a wrapper that is no longer in the map keeps its old name.
    remove(wrapper != nullptr ? wrapper->_id : empty);
    if (wrapper != nullptr) {
        dropHolds(wrapper);
        wrapper->_id = empty;
    }
    return kDone;
}

GLenum JSB_glDeleteTextures(WebGLTexture *texture) {
    return deleteWrapper(texture, 0, opDeleteTexture);
}
GLenum JSB_glDeleteBuffer(WebGLBuffer *buffer) {
    return deleteWrapper(buffer, 0, opDeleteBuffer);
}
GLenum JSB_glDeleteRenderbuffer(WebGLRenderbuffer *renderbuffer) {
    return deleteWrapper(renderbuffer, 0, opDeleteRenderbuffer);
}
GLenum JSB_glDeleteFramebuffer(WebGLFramebuffer *framebuffer) {
    if (framebuffer != nullptr) {
        // Lets go of the attached textures and renderbuffers right away. opDeleteFramebuffer does
        // the same for a name it finds in the map; this loop also covers a wrapper that is no
        // longer there.
        for (auto &attachment : framebuffer->attachments) {
            attachment = nullptr;
        }
    }
    return deleteWrapper(framebuffer, s_defaultFramebuffer, opDeleteFramebuffer);
}
GLenum JSB_glDeleteProgram(WebGLProgram *program) {
    return deleteWrapper(program, 0, opDeleteProgram);
}
GLenum JSB_glDeleteShader(WebGLShader *shader) {
    // Passing true also removes the shader from shaderObjectMap, so its script object can be
    // collected once the script lets go of it.
    return deleteWrapper(shader, 0, [](GLuint name) { opDeleteShader(name, true); });
}

// Is functions answer false for null and for a wrapper of another kind (without asking GL); a
// value that is no wrapper at all fails its conversion.
template <WebGLObject::Type kind, auto query> GLenum isObject(se::Value &result, const se::Value &value) {
    result.setBoolean(false);
    if (value.isNullOrUndefined()) {
        return kDone;
    }
    // An ordinary object without a native pointer is a wrong argument, unlike a wrapper of another
    // kind, which is a valid question with the answer false.
    if (!value.isObject() || value.toObject()->nativePointer() == nullptr) {
        return kBadArguments;
    }
    WebGLObject *object = nullptr;
    // The kind has to match before GL is asked, because names repeat across kinds: with buffer 3
    // passed to isTexture, GL would answer for texture 3.
    if (seval_to_native_pointer(value, &object) && object != nullptr && object->_type == kind) {
        result.setBoolean(gl.*query != nullptr && (gl.*query)(object->_id) != GL_FALSE);
    }
    return kDone;
}

using kelvo::renderer::GLFunctions;
GLenum JSB_glIsTexture(se::Value &r, se::Value v) {
    return isObject<WebGLObject::Type::TEXTURE, &GLFunctions::IsTexture>(r, v);
}
GLenum JSB_glIsBuffer(se::Value &r, se::Value v) {
    return isObject<WebGLObject::Type::BUFFER, &GLFunctions::IsBuffer>(r, v);
}
GLenum JSB_glIsRenderbuffer(se::Value &r, se::Value v) {
    return isObject<WebGLObject::Type::RENDERBUFFER, &GLFunctions::IsRenderbuffer>(r, v);
}
GLenum JSB_glIsFramebuffer(se::Value &r, se::Value v) {
    return isObject<WebGLObject::Type::FRAMEBUFFER, &GLFunctions::IsFramebuffer>(r, v);
}
GLenum JSB_glIsProgram(se::Value &r, se::Value v) {
    return isObject<WebGLObject::Type::PROGRAM, &GLFunctions::IsProgram>(r, v);
}
GLenum JSB_glIsShader(se::Value &r, se::Value v) {
    return isObject<WebGLObject::Type::SHADER, &GLFunctions::IsShader>(r, v);
}

// ---- Shaders and programs ----

GLenum JSB_glAttachShader(WebGLProgram *program, WebGLShader *shader) {
    // Null wrappers are passed on as name 0. GL refuses that itself, and the script sees the error
    // through getError, since no pending refusal is set here.
    gl.AttachShader(nameOf(program), nameOf(shader));
    return kDone;
}
GLenum JSB_glDetachShader(WebGLProgram *program, WebGLShader *shader) {
    gl.DetachShader(nameOf(program), nameOf(shader));
    return kDone;
}
GLenum JSB_glBindAttribLocation(WebGLProgram *program, uint32_t index, std::string name) {
    gl.BindAttribLocation(nameOf(program), index, name.c_str());
    return kDone;
}
GLenum JSB_glCompileShader(WebGLShader *shader) {
    gl.CompileShader(nameOf(shader));
    return kDone;
}
GLenum JSB_glLinkProgram(WebGLProgram *program) {
    // Linking goes through the shared operation, which also records the vertex attributes the
    // program reads. The draw checks depend on that record.
    opLinkProgram(nameOf(program));
    return kDone;
}
GLenum JSB_glUseProgram(WebGLProgram *program) {
    opUseProgram(nameOf(program));
    return kDone;
}
GLenum JSB_glValidateProgram(WebGLProgram *program) {
    gl.ValidateProgram(nameOf(program));
    return kDone;
}
// Accepted without effect. Releasing the compiler is a hint in GL ES, so a script cannot tell the
// difference.
GLenum JSB_glReleaseShaderCompiler() {
    return kDone;
}
GLenum JSB_glShaderSource(WebGLShader *shader, std::string source) {
    // The rewritten text needs a local of its own, because strings points into it until
    // ShaderSource has copied it. Since GL stores this version, getShaderSource gives back the
    // rewritten text and not what the script passed.
    const std::string text = jsb_webgl_shader_source(source);
    const GLchar *strings[] = {text.c_str()};
    gl.ShaderSource(nameOf(shader), 1, strings, nullptr);
    return kDone;
}
GLenum JSB_glGetAttribLocation(se::Value &result, WebGLProgram *program, std::string name) {
    result.setInt32(gl.GetAttribLocation(nameOf(program), name.c_str()));
    return kDone;
}
GLenum JSB_glIsEnabled(se::Value &result, uint32_t capability) {
    result.setBoolean(gl.IsEnabled(capability) != GL_FALSE);
    return kDone;
}
GLenum JSB_glGetError(se::Value &result) {
    // Refusals made on this side come before GL's own errors, and each call hands out one. After a
    // refused bind and a separate GL error, the first getError gives the refusal and the second
    // gives GL's error.
    if (s_pendingGLError != 0) {
        result.setUint32(s_pendingGLError);
        s_pendingGLError = 0;
    } else {
        result.setUint32(gl.GetError());
    }
    return kDone;
}

// getShaderParameter and getProgramParameter refuse undefined and null before converting.
bool isObjectArgument(const se::Value &value) {
    return !value.isNullOrUndefined();
}

// Rejects null and undefined up front, so the two parameter queries fail with an argument error
// and do not go on with name 0.
template <typename T> bool readWrapper(const se::Value &value, T **out) {
    return isObjectArgument(value) && seval_to_native_pointer(value, out);
}

GLenum argumentsFailed() {
    return kBadArguments;
}

GLenum JSB_glGetShaderParameter(se::Value &result, se::Value shaderValue, uint32_t pname) {
    result.setNull();
    WebGLShader *shader = nullptr;
    if (!readWrapper(shaderValue, &shader)) {
        return argumentsFailed();
    }
    GLint value = 0;
    gl.GetShaderiv(nameOf(shader), pname, &value);
    // These two questions have yes or no answers and become booleans. Other names return GL's
    // integer, which stays 0 when GL refuses the name.
    if (pname == GL_DELETE_STATUS || pname == GL_COMPILE_STATUS) {
        result.setBoolean(value != 0);
    } else {
        result.setInt32(value);
    }
    return kDone;
}

GLenum JSB_glGetProgramParameter(se::Value &result, se::Value programValue, uint32_t pname) {
    result.setNull();
    WebGLProgram *program = nullptr;
    if (!readWrapper(programValue, &program)) {
        return argumentsFailed();
    }
    GLint value = 0;
    gl.GetProgramiv(nameOf(program), pname, &value);
    // Counts become numbers and status flags become booleans. A name outside these cases leaves
    // the null set at the top, even though GL has been asked about it.
    switch (pname) {
    case GL_ATTACHED_SHADERS:
    case GL_ACTIVE_UNIFORMS:
    case GL_ACTIVE_ATTRIBUTES:
        result.setInt32(value);
        break;
    case GL_DELETE_STATUS:
    case GL_LINK_STATUS:
    case GL_VALIDATE_STATUS:
        result.setBoolean(value > 0);
        break;
    default:
        break;
    }
    return kDone;
}

// A text GL writes after telling its length: empty for no length or when GL reports an error.
template <typename Length, typename Read>
void readText(se::Value &result, GLuint name, GLenum lengthName, Length length, Read read) {
    // The length and read functions come as a pair for one kind of object, such as GetShaderiv
    // with GetShaderInfoLog. The size starts at 0, so a query that writes nothing ends in an empty
    // string.
    GLint size = 0;
    length(name, lengthName, &size);
    if (size <= 0 || gl.GetError() != GL_NO_ERROR) {
        result.setString("");
        return;
    }
    // GL counts the terminator in the size. One more zeroed character keeps the text terminated
    // whatever GL writes: the log "ok" has size 3 and gets a buffer of 4. If the allocation fails,
    // the caller's null result stays.
    std::unique_ptr<GLchar[]> text(new (std::nothrow) GLchar[static_cast<std::size_t>(size) + 1]());
    if (!text) {
        return;
    }
    read(name, size, nullptr, text.get());
    result.setString(std::string(text.get()));
}

GLenum JSB_glGetProgramInfoLog(se::Value &result, WebGLProgram *program) {
    result.setNull();
    readText(result, nameOf(program), GL_INFO_LOG_LENGTH, gl.GetProgramiv, gl.GetProgramInfoLog);
    return kDone;
}
GLenum JSB_glGetShaderInfoLog(se::Value &result, WebGLShader *shader) {
    result.setNull();
    readText(result, nameOf(shader), GL_INFO_LOG_LENGTH, gl.GetShaderiv, gl.GetShaderInfoLog);
    return kDone;
}
GLenum JSB_glGetShaderSource(se::Value &result, WebGLShader *shader) {
    result.setNull();
    readText(result, nameOf(shader), GL_SHADER_SOURCE_LENGTH, gl.GetShaderiv, gl.GetShaderSource);
    return kDone;
}

template <auto getActive>
GLenum activeInfo(se::Value &result, WebGLProgram *program, int32_t index, GLenum maxLengthName) {
    result.setNull();
    if (index < 0) {
        return INVALID_VALUE;
    }
    GLint maxLength = 0;
    gl.GetProgramiv(nameOf(program), maxLengthName, &maxLength);
    // Leaves room for the longest name plus one character, and GL is told the size without that
    // extra one. With a maximum of 8 the buffer has 9 characters and GL may fill 8.
    std::vector<GLchar> name(static_cast<std::size_t>(std::max(maxLength, 0)) + 1, '\0');
    // The -1 values are markers. GL writes nothing for an index past the last entry, so a marker
    // that survives the call means there is no such entry and the result stays null.
    GLint size = -1;
    GLenum type = static_cast<GLenum>(-1);
    (gl.*getActive)(nameOf(program), static_cast<GLuint>(index), static_cast<GLsizei>(name.size() - 1), nullptr,
                    &size, &type, name.data());
    if (size == -1 || type == static_cast<GLenum>(-1)) {
        return kDone;
    }
    se::RootedObject info(se::Object::newInstanceOf(s_activeInfoClass));
    if (!info) {
        return kDone;
    }
    info->setProperty("size", se::Value(static_cast<int32_t>(size)));
    info->setProperty("type", se::Value(static_cast<int32_t>(type)));
    info->setProperty("name", se::Value(std::string(name.data())));
    result.setObject(info);
    return kDone;
}

GLenum JSB_glGetActiveAttrib(se::Value &result, WebGLProgram *program, int32_t index) {
    return activeInfo<&GLFunctions::GetActiveAttrib>(result, program, index, GL_ACTIVE_ATTRIBUTE_MAX_LENGTH);
}
GLenum JSB_glGetActiveUniform(se::Value &result, WebGLProgram *program, int32_t index) {
    return activeInfo<&GLFunctions::GetActiveUniform>(result, program, index, GL_ACTIVE_UNIFORM_MAX_LENGTH);
}

GLenum JSB_glGetAttachedShaders(se::Value &result, se::Value programValue) {
    result.setNull();
    WebGLProgram *program = nullptr;
    if (!seval_to_native_pointer(programValue, &program)) {
        return argumentsFailed();
    }
    GLint count = 0;
    gl.GetProgramiv(nameOf(program), GL_ATTACHED_SHADERS, &count);
    if (gl.GetError() != GL_NO_ERROR) {
        // A null program is reported as GL_INVALID_VALUE. For a wrapper GL rejected, kClearPending
        // leaves no error for getError, as GL's own was taken by the check above.
        if (program == nullptr) {
            return INVALID_VALUE;
        }
        return kClearPending;
    }
    count = std::max(count, 0);
    std::vector<GLuint> names(static_cast<std::size_t>(count), 0);
    GLsizei written = 0;
    if (count > 0) {
        gl.GetAttachedShaders(nameOf(program), count, &written, names.data());
    }
    se::RootedObject array(se::Object::newArray(static_cast<uint32_t>(count)));
    if (!array) {
        return kDone;
    }
    uint32_t next = 0;
    // The position moves on only when a shader is found, so the shaders still known sit together
    // from index 0. One whose script object was forgotten on deletion is passed over, although GL
    // may still list it as attached.
    for (GLuint name : names) {
        auto found = shaderObjectMap().find(name);
        if (found != shaderObjectMap().end()) {
            array->setArrayElement(next++, found->second);
        }
    }
    result.setObject(array);
    return kDone;
}

GLenum JSB_glGetSupportedExtensions(se::Value &result) {
    se::RootedObject array(se::Object::newArray(1));
    if (!array) {
        return kDone;
    }
    const auto *text = reinterpret_cast<const char *>(gl.GetString(GL_EXTENSIONS));
    const std::string extensions = text != nullptr ? text : "";
    uint32_t index = 0;
    // Gives the compressed texture extensions the names WebGL scripts look for and passes other
    // names through unchanged. The index is shared with the extensions added after the loop, so
    // those follow on without a gap.
    auto append = [&](std::string name) {
        if (name == "GL_EXT_texture_compression_s3tc") {
            name = "WEBGL_compressed_texture_s3tc";
        } else if (name == "GL_OES_compressed_ETC1_RGB8_texture") {
            name = "WEBGL_compressed_texture_etc1";
        } else if (name == "GL_IMG_texture_compression_pvrtc") {
            name = "WEBGL_compressed_texture_pvrtc";
        }
        array->setArrayElement(index++, se::Value(name));
    };
    // A separator ends a name; the character after it always starts the next one, so a second
    // separator in a row leads that name.
    std::size_t start = 0;
    std::size_t i = 0;
    // Skips two characters at a separator, because the one after it belongs to the next name. For
    // "A B" the separator at 1 yields "A" and moves the start to 2; the loop then ends at 3 and
    // the tail "B" is added below. A single trailing separator adds no empty name.
    while (i < extensions.size()) {
        if (extensions[i] == ' ' || extensions[i] == ',') {
            append(extensions.substr(start, i - start));
            start = i + 1;
            i += 2;
            continue;
        }
        ++i;
    }
    if (start < extensions.size()) {
        append(extensions.substr(start));
    }
    // These two come from the engine's own capability checks and not from the driver's list, whose
    // names differ from WebGL's.
    if (kelvo::Configuration *configuration = kelvo::Configuration::getInstance()) {
        if (configuration->supportsFloatTexture()) {
            append("OES_texture_float");
        }
        if (configuration->supportsETC2()) {
            append("WEBGL_compressed_texture_etc");
        }
    }
    result.setObject(array);
    return kDone;
}

bool isTextureTarget(GLenum target) {
    return target == GL_TEXTURE_2D || target == GL_TEXTURE_CUBE_MAP;
}
bool isTextureParameter(GLenum pname) {
    return pname == GL_TEXTURE_MAG_FILTER || pname == GL_TEXTURE_MIN_FILTER || pname == GL_TEXTURE_WRAP_S ||
           pname == GL_TEXTURE_WRAP_T;
}

GLenum JSB_glGetTexParameterfv(se::Value &result, uint32_t target, uint32_t pname) {
    if (!isTextureTarget(target) || !isTextureParameter(pname)) {
        return INVALID_ENUM;
    }
    GLfloat value = 0;
    gl.GetTexParameterfv(target, pname, &value);
    result.setNumber(value);
    return kDone;
}

GLenum JSB_glGetFramebufferAttachmentParameter(se::Value &result, uint32_t target, uint32_t attachment,
                                               uint32_t pname) {
    // Only the four questions WebGL 1 defines are let through. Desktop GL knows more of them and
    // would answer those as well.
    if (target != GL_FRAMEBUFFER ||
        (pname != GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE && pname != GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME &&
         pname != GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL && pname != GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE)) {
        return INVALID_ENUM;
    }
    GLint value = 0;
    gl.GetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, pname, &value);
    if (pname != GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME) {
        result.setInt32(value);
        return kDone;
    }
    GLint type = 0;
    // An attachment's name alone does not say what it belongs to, as texture 7 and renderbuffer 7
    // can both exist. The type decides which map is searched; with nothing attached the result is
    // null.
    gl.GetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    se::Object *object = nullptr;
    Lookup found = Lookup::NoEntry;
    if (type == GL_TEXTURE) {
        found = scriptObjectForGLName(textureMap(), static_cast<GLuint>(value), &object);
    } else if (type == GL_RENDERBUFFER) {
        found = scriptObjectForGLName(renderbufferMap(), static_cast<GLuint>(value), &object);
    } else {
        result.setNull();
        return kDone;
    }
    if (found == Lookup::Found) {
        result.setObject(object, false);
    } else if (found == Lookup::NoScriptObject) {
        result.setNull();
    } else {
        // An object attached without a wrapper has no script object to return, so its plain GL
        // name is returned instead.
        result.setInt32(value);
    }
    return kDone;
}

// The length goes to the engine in bytes, so n is multiplied by the element size: 3 floats give
// 12. The type argument must match E, since nothing here compares the two.
template <typename E> void typedArrayResult(se::Value &result, se::Object::TypedArrayType type, const E *data, int n) {
    se::RootedObject array(se::Object::createTypedArray(type, data, sizeof(E) * static_cast<std::size_t>(n)));
    result.setObject(array);
}

// Builds an ordinary script array, because there is no typed array of booleans. If the array
// cannot be made, the result keeps what the caller put there.
void booleanArrayResult(se::Value &result, const GLint *values, int n) {
    se::RootedObject array(se::Object::newArray(static_cast<uint32_t>(n)));
    if (!array) {
        return;
    }
    for (int i = 0; i < n; ++i) {
        array->setArrayElement(static_cast<uint32_t>(i), se::Value(values[i] != 0));
    }
    result.setObject(array);
}

GLenum JSB_glGetUniformfv(se::Value &result, se::Value programValue, se::Value locationValue) {
    result.setNull();
    WebGLProgram *program = nullptr;
    uint32_t location = 0;
    // Every conversion has to succeed before GL is asked. Null and undefined are refused first, so
    // a missing location cannot be converted into a number and read some other uniform.
    if (!isObjectArgument(programValue) || !isObjectArgument(locationValue) ||
        !seval_to_native_pointer(programValue, &program) || !seval_to_uint32(locationValue, &location)) {
        return argumentsFailed();
    }
    if (program == nullptr) {
        se::reportCheckFailure(__FILE__, __LINE__, "JSB_glGetUniformfv", " : WebGLProgram is null!");
        return kReported;
    }
    const GLuint name = program->_id;
    GLint count = 0;
    GLint maxLength = 0;
    gl.GetProgramiv(name, GL_ACTIVE_UNIFORMS, &count);
    gl.GetProgramiv(name, GL_ACTIVE_UNIFORM_MAX_LENGTH, &maxLength);
    std::vector<GLchar> buffer(static_cast<std::size_t>(std::max(maxLength, 0)) + 1, '\0');
    // -1 means no active uniform has this location, and it falls through to the default case,
    // which reports the failure.
    GLint type = -1;
    // GL does not tell a uniform's type from its location. The loop walks the active uniforms,
    // asks for the location of each by name and takes the type of the one that matches.
    for (GLint i = 0; i < count; ++i) {
        GLint size = 0;
        GLenum uniformType = 0;
        // Emptied on each round, so a query that writes nothing cannot leave the previous
        // uniform's name to be matched again.
        buffer[0] = '\0';
        gl.GetActiveUniform(name, static_cast<GLuint>(i), std::max(maxLength, 0), nullptr, &size, &uniformType,
                            buffer.data());
        if (gl.GetUniformLocation(name, buffer.data()) == static_cast<GLint>(location)) {
            type = static_cast<GLint>(uniformType);
            break;
        }
    }
    const auto loc = static_cast<GLint>(location);
    GLfloat floats[16] = {};
    GLint ints[4] = {};
    switch (type) {
    case GL_INT:
    case GL_SAMPLER_2D:
    case GL_SAMPLER_CUBE:
        gl.GetUniformiv(name, loc, ints);
        result.setInt32(ints[0]);
        break;
    case GL_FLOAT:
        gl.GetUniformfv(name, loc, floats);
        result.setNumber(floats[0]);
        break;
    case GL_BOOL:
        gl.GetUniformiv(name, loc, ints);
        result.setBoolean(ints[0] != 0);
        break;
    case GL_FLOAT_VEC2:
    case GL_FLOAT_VEC3:
    case GL_FLOAT_VEC4:
    case GL_FLOAT_MAT2:
    case GL_FLOAT_MAT3:
    case GL_FLOAT_MAT4: {
        // The number of floats GL writes, with matrices counted in full: a mat3 has 9. The array
        // of 16 above is sized for the largest case, a mat4.
        const int n = type == GL_FLOAT_VEC2   ? 2
                      : type == GL_FLOAT_VEC3 ? 3
                      : type == GL_FLOAT_VEC4 ? 4
                      : type == GL_FLOAT_MAT2 ? 4
                      : type == GL_FLOAT_MAT3 ? 9
                                              : 16;
        gl.GetUniformfv(name, loc, floats);
        typedArrayResult(result, se::Object::TypedArrayType::FLOAT32, floats, n);
        break;
    }
    case GL_INT_VEC2:
    case GL_INT_VEC3:
    case GL_INT_VEC4:
        gl.GetUniformiv(name, loc, ints);
        // GL numbers the vec2, vec3 and vec4 types consecutively, so the distance from vec2 plus 2
        // is the component count; for GL_INT_VEC3 that is 1 + 2 = 3. The boolean vectors use the
        // same rule.
        typedArrayResult(result, se::Object::TypedArrayType::INT32, ints, type - GL_INT_VEC2 + 2);
        break;
    case GL_BOOL_VEC2:
    case GL_BOOL_VEC3:
    case GL_BOOL_VEC4:
        gl.GetUniformiv(name, loc, ints);
        booleanArrayResult(result, ints, type - GL_BOOL_VEC2 + 2);
        break;
    default:
        SE_REPORT_ERROR("glGetUniformfv: Uniform Type (%d) not supported\n", type);
        return kReported;
    }
    return kDone;
}

GLenum JSB_glGetUniformLocation(se::Value &result, WebGLProgram *program, std::string name) {
    // GL answers -1 for a name that is not an active uniform, and WebGL scripts expect null for
    // that. Location 0 is valid, so the test has to be for 0 or more.
    const GLint location = gl.GetUniformLocation(nameOf(program), name.c_str());
    if (location >= 0) {
        result.setInt32(location);
    } else {
        result.setNull();
    }
    return kDone;
}

GLenum JSB_glGetBufferParameter(se::Value &result, uint32_t target, int32_t pname) {
    // Starts at -1 so that a refused query, which writes nothing, shows up as null and not as a
    // real 0. The renderbuffer query below uses the same marker.
    GLint value = -1;
    gl.GetBufferParameteriv(target, static_cast<GLenum>(pname), &value);
    value < 0 ? result.setNull() : result.setInt32(value);
    return kDone;
}
GLenum JSB_glGetRenderbufferParameter(se::Value &result, uint32_t target, int32_t pname) {
    GLint value = -1;
    gl.GetRenderbufferParameteriv(target, static_cast<GLenum>(pname), &value);
    value < 0 ? result.setNull() : result.setInt32(value);
    return kDone;
}

GLenum JSB_glGetVertexAttrib(se::Value &result, uint32_t index, uint32_t pname) {
    // This is the one attribute value with four components, so it needs the float query and a
    // typed array. The other names are read as a single integer.
    if (pname == GL_CURRENT_VERTEX_ATTRIB) {
        GLfloat values[4] = {};
        gl.GetVertexAttribfv(index, pname, values);
        typedArrayResult(result, se::Object::TypedArrayType::FLOAT32, values, 4);
        return kDone;
    }
    GLint value = 0;
    gl.GetVertexAttribiv(index, pname, &value);
    if (pname == GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING) {
        se::Object *object = nullptr;
        // Turns the buffer name back into the script's own object. Name 0, or a buffer without a
        // script object, becomes null.
        if (scriptObjectForGLName(bufferMap(), static_cast<GLuint>(value), &object) == Lookup::Found) {
            result.setObject(object, false);
        } else {
            result.setNull();
        }
    } else if (pname == GL_VERTEX_ATTRIB_ARRAY_NORMALIZED || pname == GL_VERTEX_ATTRIB_ARRAY_ENABLED) {
        result.setBoolean(value != 0);
    } else {
        result.setInt32(value);
    }
    return kDone;
}

GLenum JSB_glGetVertexAttribOffset(se::Value &result, uint32_t index, uint32_t pname) {
    // GL stores the offset in the form of a pointer, so it is converted back into a number. A
    // different pname leaves the result as it was.
    if (pname == GL_VERTEX_ATTRIB_ARRAY_POINTER) {
        void *pointer = nullptr;
        gl.GetVertexAttribPointerv(index, pname, &pointer);
        result.setNumber(static_cast<double>(reinterpret_cast<std::uintptr_t>(pointer)));
    }
    return kDone;
}

// ---- getParameter ----

enum class ParameterKind {
    // A kind says how an answer is fetched and in what form the script receives it. Parameters
    // that behave alike share one, so supporting another of them takes a table row and no new
    // code.
    Float,
    Boolean,
    Float2,
    Float4,
    // This kind and the next are read as floats but returned as an Int32Array, which floatsAsInts
    // takes care of.
    Int4FromFloat,
    Int2FromFloat,
    BooleanMask4,
    Unsigned,
    Integer,
    String,
    Texture,
    Buffer,
    Program,
    Framebuffer,
    Renderbuffer,
    // Desktop GL counts uniform components while WebGL counts vectors of four, so this kind asks
    // for a different name and divides.
    UniformVectors,
    Constant8,
    // Answered with an empty typed array and without asking GL. The four kinds from FlipY on and
    // Constant8 above it that are not driver state are likewise answered on this side.
    EmptyFormats,
    FlipY,
    Premultiply,
    False,
};

// One row of the table below: the name a script asks for and the handling it gets.
struct ParameterEntry {
    GLenum pname;
    ParameterKind kind;
};

// Searched from the top for each query, and the first match wins, so a second row with the same
// name would never be reached. A name that is missing here is answered with null.
constexpr ParameterEntry kParameters[] = {
    {0x0B21, ParameterKind::Float},
    {0x0B73, ParameterKind::Float},
    {0x2A00, ParameterKind::Float},
    {0x8038, ParameterKind::Float},
    {0x80AA, ParameterKind::Float},
    {0x0B44, ParameterKind::Boolean},
    {0x0B71, ParameterKind::Boolean},
    {0x0B72, ParameterKind::Boolean},
    {0x0B90, ParameterKind::Boolean},
    {0x0BD0, ParameterKind::Boolean},
    {0x0BE2, ParameterKind::Boolean},
    {0x0C11, ParameterKind::Boolean},
    {0x8037, ParameterKind::Boolean},
    {0x80AB, ParameterKind::Boolean},
    {0x0B70, ParameterKind::Float2},
    {0x846D, ParameterKind::Float2},
    {0x846E, ParameterKind::Float2},
    {0x0C22, ParameterKind::Float4},
    {0x8005, ParameterKind::Float4},
    {0x0BA2, ParameterKind::Int4FromFloat},
    {0x0C10, ParameterKind::Int4FromFloat},
    {0x0D3A, ParameterKind::Int2FromFloat},
    {0x0C23, ParameterKind::BooleanMask4},
    {0x0B93, ParameterKind::Unsigned},
    {0x0B98, ParameterKind::Unsigned},
    {0x8CA4, ParameterKind::Unsigned},
    {0x8CA5, ParameterKind::Unsigned},
    {0x0B45, ParameterKind::Integer},
    {0x0B46, ParameterKind::Integer},
    {0x0B74, ParameterKind::Integer},
    {0x0B91, ParameterKind::Integer},
    {0x0B92, ParameterKind::Integer},
    {0x0B94, ParameterKind::Integer},
    {0x0B95, ParameterKind::Integer},
    {0x0B96, ParameterKind::Integer},
    {0x0B97, ParameterKind::Integer},
    {0x0CF5, ParameterKind::Integer},
    {0x0D33, ParameterKind::Integer},
    {0x0D57, ParameterKind::Integer},
    {0x8009, ParameterKind::Integer},
    {0x80C8, ParameterKind::Integer},
    {0x80C9, ParameterKind::Integer},
    {0x80CA, ParameterKind::Integer},
    {0x80CB, ParameterKind::Integer},
    {0x8192, ParameterKind::Integer},
    {0x84E0, ParameterKind::Integer},
    {0x84E8, ParameterKind::Integer},
    {0x851C, ParameterKind::Integer},
    {0x86A2, ParameterKind::Integer},
    {0x8800, ParameterKind::Integer},
    {0x8801, ParameterKind::Integer},
    {0x8802, ParameterKind::Integer},
    {0x8803, ParameterKind::Integer},
    {0x883D, ParameterKind::Integer},
    {0x8869, ParameterKind::Integer},
    {0x8872, ParameterKind::Integer},
    {0x8B4D, ParameterKind::Integer},
    {0x8CA3, ParameterKind::Integer},
    {0x1F00, ParameterKind::String},
    {0x1F01, ParameterKind::String},
    {0x1F02, ParameterKind::String},
    {0x8B8C, ParameterKind::String},
    {0x8069, ParameterKind::Texture},
    {0x8514, ParameterKind::Texture},
    {0x8894, ParameterKind::Buffer},
    {0x8895, ParameterKind::Buffer},
    {0x8B8D, ParameterKind::Program},
    {0x8CA6, ParameterKind::Framebuffer},
    {0x8CA7, ParameterKind::Renderbuffer},
    {0x8DFB, ParameterKind::UniformVectors},
    {0x8DFD, ParameterKind::UniformVectors},
    {0x8DFC, ParameterKind::Constant8},
    {0x86A3, ParameterKind::EmptyFormats},
    {0x9240, ParameterKind::FlipY},
    {0x9241, ParameterKind::Premultiply},
    {0x9243, ParameterKind::False},
};

// N is the number of values GL writes for the name, so it must not be smaller than that; the local
// arrays have exactly that size.
template <int N> void floatsAsInts(se::Value &result, GLenum pname) {
    GLfloat values[N] = {};
    gl.GetFloatv(pname, values);
    GLint ints[N];
    for (int i = 0; i < N; ++i) {
        // Converting a float outside the int range is undefined in C++. The upper limit 2147483520
        // is the largest float below 2^31, so a reading of 4294967296 becomes 2147483520.
        ints[i] = static_cast<GLint>(std::clamp(values[i], -2147483648.0f, 2147483520.0f));
    }
    typedArrayResult(result, se::Object::TypedArrayType::INT32, ints, N);
}

// Works on the script call directly and returns success or failure instead of a status, so it
// reports a missing argument itself. Extra arguments are ignored.
bool JSB_glGetParameter(se::State &s) {
    const se::ValueVector &args = s.args();
    if (args.empty()) {
        SE_REPORT_ERROR("Wrong argument count passed to gl.getParameter, expected: %d, get: %d\n", 1,
                        static_cast<int>(args.size()));
        return false;
    }
    const auto pname = static_cast<GLenum>(args[0].toInt32());
    const auto *entry = std::find_if(std::begin(kParameters), std::end(kParameters),
                                     [pname](const ParameterEntry &e) { return e.pname == pname; });
    se::Value &result = s.rval();
    // An unknown name is logged and answered with null, but the call counts as a success: nothing
    // is thrown and getError has nothing new to report.
    if (entry == std::end(kParameters)) {
        std::printf("glGetIntegerv: pname: 0x%x\n", pname);
        std::fflush(stdout);
        result.setNull();
        return true;
    }
    GLint ints[4] = {};
    GLfloat floats[4] = {};
    switch (entry->kind) {
    case ParameterKind::Float:
        gl.GetFloatv(pname, floats);
        result.setNumber(floats[0]);
        break;
    case ParameterKind::Boolean: {
        GLboolean value = GL_FALSE;
        gl.GetBooleanv(pname, &value);
        result.setBoolean(value != GL_FALSE);
        break;
    }
    case ParameterKind::Float2:
        gl.GetFloatv(pname, floats);
        typedArrayResult(result, se::Object::TypedArrayType::FLOAT32, floats, 2);
        break;
    case ParameterKind::Float4:
        gl.GetFloatv(pname, floats);
        typedArrayResult(result, se::Object::TypedArrayType::FLOAT32, floats, 4);
        break;
    case ParameterKind::Int4FromFloat:
        floatsAsInts<4>(result, pname);
        break;
    case ParameterKind::Int2FromFloat:
        floatsAsInts<2>(result, pname);
        break;
    // Read as integers because booleanArrayResult takes GLint values; GL delivers the four mask
    // flags as 0 or 1.
    case ParameterKind::BooleanMask4:
        gl.GetIntegerv(pname, ints);
        booleanArrayResult(result, ints, 4);
        break;
    case ParameterKind::Unsigned:
        gl.GetIntegerv(pname, ints);
        result.setUint32(static_cast<uint32_t>(ints[0]));
        break;
    case ParameterKind::Integer:
        gl.GetIntegerv(pname, ints);
        result.setInt32(ints[0]);
        break;
    case ParameterKind::String: {
        const auto *text = reinterpret_cast<const char *>(gl.GetString(pname));
        result.setString(text != nullptr ? text : "");
        break;
    }
    case ParameterKind::Texture:
        gl.GetIntegerv(pname, ints);
        boundObjectResult(result, textureMap(), ints[0]);
        break;
    case ParameterKind::Buffer:
        gl.GetIntegerv(pname, ints);
        boundObjectResult(result, bufferMap(), ints[0]);
        break;
    case ParameterKind::Program:
        gl.GetIntegerv(pname, ints);
        boundObjectResult(result, programMap(), ints[0]);
        break;
    case ParameterKind::Framebuffer:
        gl.GetIntegerv(pname, ints);
        boundObjectResult(result, framebufferMap(), ints[0]);
        break;
    case ParameterKind::Renderbuffer:
        gl.GetIntegerv(pname, ints);
        boundObjectResult(result, renderbufferMap(), ints[0]);
        break;
    case ParameterKind::UniformVectors:
        gl.GetIntegerv(pname == 0x8DFB ? GL_MAX_VERTEX_UNIFORM_COMPONENTS : GL_MAX_FRAGMENT_UNIFORM_COMPONENTS, ints);
        // Four components make one vector, so 4096 components are reported as 1024 vectors.
        result.setInt32(ints[0] / 4);
        break;
    case ParameterKind::Constant8:
        result.setInt32(8);
        break;
    case ParameterKind::EmptyFormats:
        typedArrayResult<GLfloat>(result, se::Object::TypedArrayType::FLOAT32, nullptr, 0);
        break;
    case ParameterKind::FlipY:
        // Desktop GL has no such unpack setting. The cache keeps the value that pixelStorei
        // stored, and the answer comes from there.
        result.setBoolean(kelvo::renderer::gl_cache_unpack_flip_y());
        break;
    case ParameterKind::Premultiply:
        result.setBoolean(kelvo::renderer::gl_cache_unpack_premultiply_alpha());
        break;
    case ParameterKind::False:
        result.setBoolean(false);
        break;
    }
    return true;
}
SE_FUNCTION_WRAPPER(JSB_glGetParameter)

bool JSB_glGetShaderPrecisionFormat(se::State &s) {
    const se::ValueVector &args = s.args();
    if (args.size() < 2) {
        return false;
    }
    uint32_t shaderType = 0;
    uint32_t precisionType = 0;
    SE_PRECONDITION(seval_to_uint32(args[0], &shaderType), " : Convert shadertype failed!");
    SE_PRECONDITION(seval_to_uint32(args[1], &precisionType), " : Convert precisiontype failed!");
    if (shaderType != GL_FRAGMENT_SHADER && shaderType != GL_VERTEX_SHADER) {
        SE_REPORT_ERROR("Unsupported shadertype: %u\n", shaderType);
        return false;
    }
    se::RootedObject format(se::Object::newPlainObject());
    if (format) {
        format->setProperty("rangeMin", se::Value(int32_t{0}));
        format->setProperty("rangeMax", se::Value(int32_t{0}));
        format->setProperty("precision", se::Value(int32_t{0}));
        s.rval().setObject(format);
    }
    return true;
}
SE_FUNCTION_WRAPPER(JSB_glGetShaderPrecisionFormat)

// ---- Buffers, textures and framebuffers ----

GLenum JSB_glActiveTexture(uint32_t texture) {
    opActiveTexture(texture);
    return kDone;
}
GLenum JSB_glBindBuffer(uint32_t target, WebGLBuffer *buffer) {
    return opBindBuffer(target, nameOf(buffer));
}
GLenum JSB_glBindFramebuffer(uint32_t target, WebGLFramebuffer *framebuffer) {
    // A null argument goes back to the framebuffer recorded at registration and not simply to name
    // 0.
    return opBindFramebuffer(target, framebufferNameOf(framebuffer));
}
GLenum JSB_glBindRenderbuffer(uint32_t target, WebGLRenderbuffer *renderbuffer) {
    opBindRenderbuffer(target, nameOf(renderbuffer));
    return kDone;
}
GLenum JSB_glBindTexture(uint32_t target, WebGLTexture *texture) {
    return opBindTexture(target, nameOf(texture));
}

// Returns the wrapper of the bound buffer only when the hold and the cached binding agree. If the
// hold has name 4 but the cache says 9, the binding was changed without the hold and the answer is
// null. Targets other than GL_ARRAY_BUFFER are treated as the element buffer, so callers check the
// target first.
WebGLBuffer *boundBuffer(GLenum target) {
    ContextHolds &h = holds();
    const GLint name = target == GL_ARRAY_BUFFER ? kelvo::renderer::gl_cache_bound_array_buffer()
                                                 : kelvo::renderer::gl_cache_bound_element_array_buffer();
    WebGLObject *held = (target == GL_ARRAY_BUFFER ? h.arrayBuffer : h.elementBuffer).get();
    return held != nullptr && static_cast<GLint>(held->_id) == name ? static_cast<WebGLBuffer *>(held) : nullptr;
}

GLenum JSB_glBufferData(uint32_t target, se::Value sizeOrData, uint32_t usage) {
    GLData data;
    int32_t size = 0;
    bool ok = true;
    // The second argument has two meanings in WebGL: a number asks for that many bytes without
    // contents, while anything else has to be null or an array with the contents.
    if (sizeOrData.isNumber()) {
        ok = seval_to_int32(sizeOrData, &size);
    } else {
        ok = se::Converter<GLData>::fromValue(sizeOrData, &data);
    }
    if (!ok) {
        return argumentsFailed();
    }
    if (target != GL_ARRAY_BUFFER && target != GL_ELEMENT_ARRAY_BUFFER) {
        return INVALID_ENUM;
    }
    if (usage != GL_STREAM_DRAW && usage != GL_STATIC_DRAW && usage != GL_DYNAMIC_DRAW) {
        return INVALID_ENUM;
    }
    if (size < 0) {
        return INVALID_VALUE;
    }
    // The size and the data never both apply: a number leaves data empty, and an array leaves size
    // at 0. The cast cannot wrap, since negative sizes were refused above.
    const std::size_t bytes = sizeOrData.isNumber() ? static_cast<std::size_t>(size) : data.bytes;
    if (bytes > static_cast<std::size_t>(std::numeric_limits<GLsizeiptr>::max())) {
        return INVALID_VALUE;
    }
    gl.BufferData(target, static_cast<GLsizeiptr>(bytes), data.data, usage);
    if (WebGLBuffer *buffer = boundBuffer(target)) {
        // Remembers the new size for bufferSubData and checkAttributes, which compare ranges
        // against it without asking GL.
        buffer->byteSize = bytes;
        if (target == GL_ELEMENT_ARRAY_BUFFER) {
            buffer->usedForElements = true;
            // Keeps the index bytes on this side, because opDrawElements scans them for the
            // largest index and would otherwise have to read them back from GL.
            buffer->elements.assign(bytes, 0);
            if (data.data != nullptr) {
                std::memcpy(buffer->elements.data(), data.data, bytes);
            }
        }
    }
    return kDone;
}

GLenum JSB_glBufferSubData(uint32_t target, int32_t offset, GLData data) {
    if (offset < 0) {
        return INVALID_VALUE;
    }
    WebGLBuffer *buffer = (target == GL_ARRAY_BUFFER || target == GL_ELEMENT_ARRAY_BUFFER) ? boundBuffer(target)
                                                                                          : nullptr;
    // Widened to 64 bits so that the sum cannot wrap. With 16 bytes stored, writing 8 bytes at
    // offset 12 would end at 20 and is refused. For a buffer without a known wrapper the range
    // check is left to GL.
    if (buffer != nullptr && static_cast<uint64_t>(offset) + data.bytes > buffer->byteSize) {
        return INVALID_VALUE;
    }
    gl.BufferSubData(target, offset, static_cast<GLsizeiptr>(data.bytes), data.data);
    if (buffer != nullptr && target == GL_ELEMENT_ARRAY_BUFFER && data.data != nullptr && data.bytes > 0) {
        std::memcpy(buffer->elements.data() + offset, data.data, data.bytes);
    }
    return kDone;
}

GLenum JSB_glCheckFramebufferStatus(se::Value &result, uint32_t target) {
    // Set before the target is checked, so a refused call still has 0 as its result.
    result.setUint32(0);
    if (target != GL_FRAMEBUFFER) {
        return INVALID_ENUM;
    }
    result.setUint32(gl.CheckFramebufferStatus(GL_FRAMEBUFFER));
    return kDone;
}

GLenum JSB_glCompressedTexImage2D(uint32_t target, int32_t level, uint32_t internalformat, int32_t width,
                                  int32_t height, int32_t border, GLData data) {
    // GL takes the byte count as a signed 32-bit number, so a larger array would turn into a
    // negative or shortened length.
    if (data.bytes > static_cast<std::size_t>(std::numeric_limits<GLsizei>::max())) {
        return INVALID_VALUE;
    }
    gl.CompressedTexImage2D(target, level, internalformat, width, height, border, static_cast<GLsizei>(data.bytes),
                            data.data);
    return kDone;
}

GLenum JSB_glCompressedTexSubImage2D(uint32_t target, int32_t level, int32_t xoffset, int32_t yoffset, int32_t width,
                                     int32_t height, uint32_t format, int32_t imageSize, GLData data) {
    // GL reads imageSize bytes: never more than the array holds.
    if (imageSize < 0 || static_cast<std::size_t>(imageSize) > data.bytes) {
        return INVALID_VALUE;
    }
    gl.CompressedTexSubImage2D(target, level, xoffset, yoffset, width, height, format, imageSize, data.data);
    return kDone;
}

GLenum JSB_glCopyTexImage2D(uint32_t target, int32_t level, uint32_t internalformat, int32_t x, int32_t y,
                            int32_t width, int32_t height, int32_t border) {
    // The five unsized formats, from GL_ALPHA through GL_RGB, GL_RGBA and GL_LUMINANCE to
    // GL_LUMINANCE_ALPHA, have consecutive values, so a range test covers exactly those.
    if (internalformat < GL_ALPHA || internalformat > GL_LUMINANCE_ALPHA) {
        return INVALID_ENUM;
    }
    gl.CopyTexImage2D(target, level, internalformat, x, y, width, height, border);
    return kDone;
}

GLenum JSB_glCopyTexSubImage2D(uint32_t target, int32_t level, int32_t xoffset, int32_t yoffset, int32_t x, int32_t y,
                               int32_t width, int32_t height) {
    gl.CopyTexSubImage2D(target, level, xoffset, yoffset, x, y, width, height);
    return kDone;
}

// The combined depth and stencil point is left out on purpose: textures may not use it here, and
// the renderbuffer call adds it in its own check.
bool isAttachment(GLenum attachment) {
    return attachment == GL_COLOR_ATTACHMENT0 || attachment == GL_DEPTH_ATTACHMENT ||
           attachment == GL_STENCIL_ATTACHMENT;
}

GLenum JSB_glFramebufferRenderbuffer(uint32_t target, uint32_t attachment, uint32_t renderbufferTarget,
                                     WebGLRenderbuffer *renderbuffer) {
    // Here the combined point is allowed as well. opFramebufferRenderbuffer splits it into two
    // attachments.
    if (target != GL_FRAMEBUFFER || (!isAttachment(attachment) && attachment != GL_DEPTH_STENCIL_ATTACHMENT)) {
        return INVALID_ENUM;
    }
    opFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, renderbufferTarget, nameOf(renderbuffer));
    return kDone;
}

GLenum JSB_glFramebufferTexture2D(uint32_t target, uint32_t attachment, uint32_t textarget, WebGLTexture *texture,
                                  int32_t level) {
    if (target != GL_FRAMEBUFFER || !isAttachment(attachment)) {
        return INVALID_ENUM;
    }
    // WebGL 1 allows rendering to the base level of a texture and to no other.
    if (level != 0) {
        return INVALID_VALUE;
    }
    opFramebufferTexture2D(GL_FRAMEBUFFER, attachment, textarget, nameOf(texture), 0);
    return kDone;
}

GLenum JSB_glGenerateMipmap(uint32_t target) {
    gl.GenerateMipmap(target);
    return kDone;
}

GLenum JSB_glPixelStorei(se::Value pnameValue, se::Value paramValue) {
    // A missing name is treated as an unknown setting, which gives a GL error, and not as an
    // argument that failed to convert.
    if (pnameValue.isNullOrUndefined()) {
        return INVALID_ENUM;
    }
    uint32_t pname = 0;
    int32_t param = 0;
    // The single & makes both conversions run even when the first one fails; && would skip the
    // second.
    if (!(seval_to_uint32(pnameValue, &pname) & seval_to_int32(paramValue, &param))) {
        return argumentsFailed();
    }
    return opPixelStorei(pname, param);
}

// Bytes per pixel of an upload or read; 0 for a format and type pair outside the table.
uint32_t bytesPerPixel(GLenum format, GLenum type) {
    // Multiplies the channels of the format by the size of one channel, except for packed types.
    // GL_RGB with bytes gives 3 and GL_RGBA with floats gives 16.
    uint32_t channels = 0;
    switch (format) {
    case GL_ALPHA:
    case GL_LUMINANCE:
        channels = 1;
        break;
    case GL_LUMINANCE_ALPHA:
        channels = 2;
        break;
    case GL_RGB:
        channels = 3;
        break;
    case GL_RGBA:
        channels = 4;
        break;
    default:
        return 0;
    }
    switch (type) {
    case GL_UNSIGNED_BYTE:
        return channels;
    // Packed types keep the whole pixel in one 16-bit word, so the size is 2 whatever the number
    // of channels.
    case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_5_5_5_1:
    case GL_UNSIGNED_SHORT_5_6_5:
        return 2;
    case GL_FLOAT:
        return channels * 4;
    default:
        return 0;
    }
}

// The bytes GL touches for an image of rows padded to the alignment, the last row unpadded; 0 when
// the image is empty. 64-bit, so no product wraps.
uint64_t imageBytes(int32_t width, int32_t height, uint32_t pixelBytes, int32_t alignment) {
    if (width <= 0 || height <= 0) {
        return 0;
    }
    const uint64_t row = static_cast<uint64_t>(width) * pixelBytes;
    // At least 1, because the rounding below divides by it.
    const uint64_t a = static_cast<uint64_t>(std::max(alignment, 1));
    // Rounds the row up to the next multiple of the alignment. Three GL_RGB byte pixels take 9
    // bytes, padded to 12 with alignment 4, so two rows need 12 + 9 = 21 bytes.
    const uint64_t padded = (row + a - 1) / a * a;
    return padded * static_cast<uint64_t>(height - 1) + row;
}

GLenum JSB_glReadPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t format, uint32_t type,
                        GLData pixels) {
    if (format != GL_ALPHA && format != GL_RGB && format != GL_RGBA) {
        return INVALID_ENUM;
    }
    if (width < 0 || height < 0) {
        return INVALID_VALUE;
    }
    if (type != GL_UNSIGNED_BYTE && type != GL_UNSIGNED_SHORT_4_4_4_4 && type != GL_UNSIGNED_SHORT_5_5_5_1 &&
        type != GL_UNSIGNED_SHORT_5_6_5 && type != GL_FLOAT) {
        return INVALID_ENUM;
    }
    // 4 is GL's initial pack alignment, so the calculation still has a sensible value if the query
    // writes nothing.
    GLint alignment = 4;
    gl.GetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    // GL writes height - 1 padded rows and one last row: never past the script's array.
    const uint64_t needed = imageBytes(width, height, bytesPerPixel(format, type), alignment);
    // An image with no width or height needs no bytes and is let through even without an array.
    // Otherwise the array has to hold the full amount before GL gets its pointer.
    if (needed > pixels.bytes || (needed > 0 && pixels.data == nullptr)) {
        return INVALID_OPERATION;
    }
    gl.ReadPixels(x, y, width, height, format, type, pixels.data);
    return kDone;
}

GLenum JSB_glRenderbufferStorage(uint32_t target, uint32_t internalformat, int32_t width, int32_t height) {
    opRenderbufferStorage(target, internalformat, width, height);
    return kDone;
}

// The upload checks of texImage2D and texSubImage2D, all before any effect; internalformat is
// compared only for texImage2D.
GLenum checkImageUpload(int32_t width, int32_t height, uint32_t format, uint32_t type, const GLData &pixels,
                        uint32_t alignment, const int32_t *internalformat, uint32_t *pixelBytes) {
    // The order of the checks decides which error the script sees when several apply: format and
    // type first, then the format pairing, the sizes, the alignment and at last the amount of
    // data. Float pixels are not accepted for upload, although readPixels takes them.
    if (format != GL_ALPHA && format != GL_RGB && format != GL_RGBA && format != GL_LUMINANCE &&
        format != GL_LUMINANCE_ALPHA) {
        return INVALID_ENUM;
    }
    if (type != GL_UNSIGNED_BYTE && type != GL_UNSIGNED_SHORT_4_4_4_4 && type != GL_UNSIGNED_SHORT_5_5_5_1 &&
        type != GL_UNSIGNED_SHORT_5_6_5) {
        return INVALID_ENUM;
    }
    // WebGL 1 does not convert between formats on upload, so both must be equal. texSubImage2D has
    // no internal format and passes null to skip this.
    if (internalformat != nullptr && static_cast<uint32_t>(*internalformat) != format) {
        return INVALID_OPERATION;
    }
    if (width < 0 || height < 0) {
        return INVALID_VALUE;
    }
    // 1, 2, 4 and 8 are the values GL accepts. 0 is an extra one that lets setUnpackAlignment
    // choose from the row length.
    if (alignment != 0 && alignment != 1 && alignment != 2 && alignment != 4 && alignment != 8) {
        return INVALID_VALUE;
    }
    *pixelBytes = bytesPerPixel(format, type);
    // Rows padded to the alignment GL will use (a chosen alignment always divides the row).
    if (pixels.data != nullptr &&
        imageBytes(width, height, *pixelBytes, static_cast<int32_t>(alignment == 0 ? 1 : alignment)) > pixels.bytes) {
        return INVALID_OPERATION;
    }
    return kDone;
}

void setUnpackAlignment(int32_t width, uint32_t pixelBytes, uint32_t alignment) {
    if (alignment != 0) {
        kelvo::renderer::gl_cache_pixel_storei(GL_UNPACK_ALIGNMENT, static_cast<GLint>(alignment));
        return;
    }
    // Picks the largest alignment that divides the row, so GL expects no padding between rows. A
    // row of 16 bytes gives 8, 12 gives 4, 6 gives 2 and 9 gives 1.
    const uint64_t row = static_cast<uint64_t>(std::max(width, 0)) * pixelBytes;
    const GLint chosen = row % 8 == 0 ? 8 : row % 4 == 0 ? 4 : row % 2 == 1 ? 1 : 2;
    kelvo::renderer::gl_cache_pixel_storei(GL_UNPACK_ALIGNMENT, chosen);
}

// Flip and premultiply in place, over the rows GL reads.
void applyUnpackFlags(int32_t width, int32_t height, uint32_t format, uint32_t pixelBytes, uint32_t alignment,
                      GLData &pixels) {
    if (pixels.data == nullptr || width <= 0 || height <= 0) {
        return;
    }
    const bool flip = kelvo::renderer::gl_cache_unpack_flip_y();
    // Pixels of two bytes are not multiplied; a packed 16-bit colour has no separate byte for each
    // channel to work on.
    const bool premultiply = kelvo::renderer::gl_cache_unpack_premultiply_alpha() && pixelBytes != 2;
    if (!flip && !premultiply) {
        return;
    }
    const std::size_t row = static_cast<std::size_t>(width) * pixelBytes;
    const std::size_t a = alignment == 0 ? 1 : alignment;
    // The distance between row starts, rounded up just as in imageBytes. Both have to agree,
    // because the bounds check was made with that formula and the loops below rely on it.
    const std::size_t stride = (row + a - 1) / a * a;
    if (flip) {
        // Swaps rows from the outside in, and half the height is enough. With 5 rows, 0 trades
        // with 4 and 1 with 3, while row 2 stays. Only pixel bytes move, not the padding.
        for (int32_t i = 0; i < height / 2; ++i) {
            std::swap_ranges(pixels.data + i * stride, pixels.data + i * stride + row,
                             pixels.data + (height - 1 - i) * stride);
        }
    }
    if (premultiply) {
        // The rows have already been swapped, so the flip setting is turned off while the shared
        // helper multiplies and is put back afterwards. The helper gets one row at a time, which
        // keeps the padding between rows out of its reach.
        const bool wasFlipped = kelvo::renderer::gl_cache_unpack_flip_y();
        kelvo::renderer::gl_cache_pixel_storei(kelvo::renderer::GL_UNPACK_FLIP_Y_WEBGL, 0);
        for (int32_t i = 0; i < height; ++i) {
            kelvo::renderer::gl_flip_and_premultiply_pixels(format, static_cast<uint32_t>(width), 1, row,
                                                            pixels.data + i * stride);
        }
        kelvo::renderer::gl_cache_pixel_storei(kelvo::renderer::GL_UNPACK_FLIP_Y_WEBGL, wasFlipped ? 1 : 0);
    }
}

GLenum JSB_glTexImage2D(uint32_t target, int32_t level, int32_t internalformat, int32_t width, int32_t height,
                        int32_t border, uint32_t format, uint32_t type, GLData pixels, uint32_t alignment) {
    uint32_t pixelBytes = 0;
    // kDone has to be 0 for this test to work: any other status means a refusal and leaves before
    // pixels or GL state are touched. The address of internalformat asks for the comparison with
    // format.
    if (GLenum status = checkImageUpload(width, height, format, type, pixels, alignment, &internalformat, &pixelBytes)) {
        return status;
    }
    // Flipping and multiplying must come before the upload, since GL reads the same bytes. The
    // alignment is set afterwards but still before GL reads, so that GL steps over rows with the
    // stride used here.
    applyUnpackFlags(width, height, format, pixelBytes, alignment, pixels);
    setUnpackAlignment(width, pixelBytes, alignment);
    gl.TexImage2D(target, level, internalformat, width, height, border, format, type, pixels.data);
    return kDone;
}

GLenum JSB_glTexSubImage2D(uint32_t target, int32_t level, int32_t xoffset, int32_t yoffset, int32_t width,
                           int32_t height, uint32_t format, uint32_t type, GLData pixels, uint32_t alignment) {
    uint32_t pixelBytes = 0;
    if (GLenum status = checkImageUpload(width, height, format, type, pixels, alignment, nullptr, &pixelBytes)) {
        return status;
    }
    // GL would read from a null pointer: a sub-image needs its pixels.
    if (pixels.data == nullptr) {
        return INVALID_VALUE;
    }
    applyUnpackFlags(width, height, format, pixelBytes, alignment, pixels);
    setUnpackAlignment(width, pixelBytes, alignment);
    gl.TexSubImage2D(target, level, xoffset, yoffset, width, height, format, type, pixels.data);
    return kDone;
}

// The call is a member of the GL table chosen at compile time, so the float and integer versions
// share one check. Targets and names that desktop GL knows but WebGL 1 does not are refused here.
template <typename P, auto call> GLenum texParameter(uint32_t target, uint32_t pname, P param) {
    if (!isTextureTarget(target) || !isTextureParameter(pname)) {
        return INVALID_ENUM;
    }
    (gl.*call)(target, pname, param);
    return kDone;
}
GLenum JSB_glTexParameterf(uint32_t target, uint32_t pname, float param) {
    return texParameter<float, &GLFunctions::TexParameterf>(target, pname, param);
}
GLenum JSB_glTexParameteri(uint32_t target, uint32_t pname, int32_t param) {
    return texParameter<int32_t, &GLFunctions::TexParameteri>(target, pname, param);
}

// ---- State ----

bool isBlendEquation(GLenum mode) {
    return mode == GL_FUNC_ADD || mode == GL_FUNC_SUBTRACT || mode == GL_FUNC_REVERSE_SUBTRACT;
}
// True when one factor uses the constant colour and the other the constant alpha, in either order.
// WebGL forbids that mix, whereas desktop GL would accept it: GL_CONSTANT_COLOR with
// GL_ONE_MINUS_CONSTANT_ALPHA is refused, but two colour factors are fine.
bool constantBlendConflict(GLenum a, GLenum b) {
    auto isColor = [](GLenum f) { return f == GL_CONSTANT_COLOR || f == GL_ONE_MINUS_CONSTANT_COLOR; };
    auto isAlpha = [](GLenum f) { return f == GL_CONSTANT_ALPHA || f == GL_ONE_MINUS_CONSTANT_ALPHA; };
    return (isColor(a) && isAlpha(b)) || (isAlpha(a) && isColor(b));
}

GLenum JSB_glBlendColor(float r, float g, float b, float a) {
    gl.BlendColor(r, g, b, a);
    return kDone;
}
GLenum JSB_glBlendEquation(uint32_t mode) {
    if (!isBlendEquation(mode)) {
        return INVALID_ENUM;
    }
    gl.BlendEquation(mode);
    return kDone;
}
GLenum JSB_glBlendEquationSeparate(uint32_t modeRGB, uint32_t modeAlpha) {
    if (!isBlendEquation(modeRGB) || !isBlendEquation(modeAlpha)) {
        return INVALID_ENUM;
    }
    gl.BlendEquationSeparate(modeRGB, modeAlpha);
    return kDone;
}
GLenum JSB_glBlendFunc(uint32_t sfactor, uint32_t dfactor) {
    if (constantBlendConflict(sfactor, dfactor)) {
        return INVALID_OPERATION;
    }
    gl.BlendFunc(sfactor, dfactor);
    return kDone;
}
GLenum JSB_glBlendFuncSeparate(uint32_t srcRGB, uint32_t dstRGB, uint32_t srcAlpha, uint32_t dstAlpha) {
    // WebGL's rule covers the pair used for colour, so the alpha factors are not compared.
    if (constantBlendConflict(srcRGB, dstRGB)) {
        return INVALID_OPERATION;
    }
    gl.BlendFuncSeparate(srcRGB, dstRGB, srcAlpha, dstAlpha);
    return kDone;
}
GLenum JSB_glClear(uint32_t mask) {
    gl.Clear(mask);
    return kDone;
}
GLenum JSB_glClearColor(float r, float g, float b, float a) {
    gl.ClearColor(r, g, b, a);
    return kDone;
}
GLenum JSB_glClearDepthf(float depth) {
    gl.ClearDepth(depth);
    return kDone;
}
GLenum JSB_glClearStencil(int32_t s) {
    gl.ClearStencil(s);
    return kDone;
}
GLenum JSB_glColorMask(GLFlag r, GLFlag g, GLFlag b, GLFlag a) {
    gl.ColorMask(r.value, g.value, b.value, a.value);
    return kDone;
}
GLenum JSB_glCullFace(uint32_t mode) {
    gl.CullFace(mode);
    return kDone;
}
GLenum JSB_glDepthFunc(uint32_t func) {
    gl.DepthFunc(func);
    return kDone;
}
GLenum JSB_glDepthMask(GLFlag flag) {
    gl.DepthMask(flag.value);
    return kDone;
}
GLenum JSB_glDepthRangef(float zNear, float zFar) {
    // WebGL refuses a reversed range, although desktop GL accepts one. Equal values are allowed.
    if (zNear > zFar) {
        return INVALID_OPERATION;
    }
    gl.DepthRange(zNear, zFar);
    return kDone;
}
GLenum JSB_glDisable(uint32_t cap) {
    gl.Disable(cap);
    return kDone;
}
GLenum JSB_glEnable(se::Value capValue) {
    if (capValue.isNullOrUndefined()) {
        return INVALID_ENUM;
    }
    uint32_t cap = 0;
    if (!seval_to_uint32(capValue, &cap)) {
        return argumentsFailed();
    }
    // A list of what WebGL 1 lets a script switch on. Desktop GL has many more capabilities, which
    // would take effect if they were passed through.
    switch (cap) {
    case GL_CULL_FACE:
    case GL_DEPTH_TEST:
    case GL_STENCIL_TEST:
    case GL_DITHER:
    case GL_BLEND:
    case GL_SCISSOR_TEST:
    case GL_POLYGON_OFFSET_FILL:
    case GL_SAMPLE_ALPHA_TO_COVERAGE:
    case GL_SAMPLE_COVERAGE:
        gl.Enable(cap);
        return kDone;
    default:
        return INVALID_ENUM;
    }
}
GLenum JSB_glFinish() {
    gl.Finish();
    return kDone;
}
GLenum JSB_glFlush() {
    gl.Flush();
    return kDone;
}
GLenum JSB_glFrontFace(uint32_t mode) {
    gl.FrontFace(mode);
    return kDone;
}
GLenum JSB_glHint(uint32_t target, uint32_t mode) {
    gl.Hint(target, mode);
    return kDone;
}
GLenum JSB_glLineWidth(float width) {
    gl.LineWidth(width);
    return kDone;
}
GLenum JSB_glPolygonOffset(float factor, float units) {
    gl.PolygonOffset(factor, units);
    return kDone;
}
GLenum JSB_glSampleCoverage(float value, GLFlag invert) {
    gl.SampleCoverage(value, invert.value);
    return kDone;
}
GLenum JSB_glScissor(int32_t x, int32_t y, int32_t width, int32_t height) {
    // Set through the cache, as the viewport is below, so that the rectangle remembered by the
    // renderer stays the one GL uses.
    kelvo::renderer::gl_cache_scissor(x, y, width, height);
    return kDone;
}
GLenum JSB_glViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
    kelvo::renderer::gl_cache_viewport(x, y, width, height);
    return kDone;
}
GLenum JSB_glStencilFunc(uint32_t func, int32_t ref, uint32_t mask) {
    gl.StencilFunc(func, ref, mask);
    return kDone;
}
GLenum JSB_glStencilFuncSeparate(uint32_t face, uint32_t func, int32_t ref, uint32_t mask) {
    gl.StencilFuncSeparate(face, func, ref, mask);
    return kDone;
}
GLenum JSB_glStencilMask(uint32_t mask) {
    gl.StencilMask(mask);
    return kDone;
}
GLenum JSB_glStencilMaskSeparate(uint32_t face, uint32_t mask) {
    gl.StencilMaskSeparate(face, mask);
    return kDone;
}
GLenum JSB_glStencilOp(uint32_t fail, uint32_t zfail, uint32_t zpass) {
    gl.StencilOp(fail, zfail, zpass);
    return kDone;
}
GLenum JSB_glStencilOpSeparate(uint32_t face, uint32_t fail, uint32_t zfail, uint32_t zpass) {
    gl.StencilOpSeparate(face, fail, zfail, zpass);
    return kDone;
}

// ---- Drawing ----

GLenum JSB_glDrawArrays(uint32_t mode, int32_t first, int32_t count) {
    return opDrawArrays(mode, first, count);
}
GLenum JSB_glDrawElements(uint32_t mode, int32_t count, uint32_t type, se::Value offsetValue) {
    int32_t offset = 0;
    // An offset that is not a number, such as null or undefined, counts as 0, the start of the
    // index buffer.
    if (offsetValue.isNumber()) {
        offset = offsetValue.toInt32();
    }
    return opDrawElements(mode, count, type, offset);
}

// ---- Uniforms ----

template <auto call, typename... V> GLenum uniform(int32_t location, V... values) {
    (gl.*call)(location, values...);
    return kDone;
}
// The scalar uniform calls share one template and act on the program in use. GL silently ignores
// location -1, so setting a uniform that was optimised away does no harm.
GLenum JSB_glUniform1f(int32_t l, float x) {
    return uniform<&GLFunctions::Uniform1f>(l, x);
}
GLenum JSB_glUniform2f(int32_t l, float x, float y) {
    return uniform<&GLFunctions::Uniform2f>(l, x, y);
}
GLenum JSB_glUniform3f(int32_t l, float x, float y, float z) {
    return uniform<&GLFunctions::Uniform3f>(l, x, y, z);
}
GLenum JSB_glUniform4f(int32_t l, float x, float y, float z, float w) {
    return uniform<&GLFunctions::Uniform4f>(l, x, y, z, w);
}
GLenum JSB_glUniform1i(int32_t l, int32_t x) {
    return uniform<&GLFunctions::Uniform1i>(l, x);
}
GLenum JSB_glUniform2i(int32_t l, int32_t x, int32_t y) {
    return uniform<&GLFunctions::Uniform2i>(l, x, y);
}
GLenum JSB_glUniform3i(int32_t l, int32_t x, int32_t y, int32_t z) {
    return uniform<&GLFunctions::Uniform3i>(l, x, y, z);
}
GLenum JSB_glUniform4i(int32_t l, int32_t x, int32_t y, int32_t z, int32_t w) {
    return uniform<&GLFunctions::Uniform4i>(l, x, y, z, w);
}

// N is the number of components in one vector, and GL is told how many whole vectors there are.
// Seven floats passed to uniform3fv set two vectors and leave the last float unused.
template <int N, auto call, typename List> GLenum uniformVector(int32_t location, const List &values) {
    (gl.*call)(location, static_cast<GLsizei>(values.count / N), values.data);
    return kDone;
}
GLenum JSB_glUniform1fv(int32_t l, const GLFloatList &v) {
    return uniformVector<1, &GLFunctions::Uniform1fv>(l, v);
}
GLenum JSB_glUniform2fv(int32_t l, const GLFloatList &v) {
    return uniformVector<2, &GLFunctions::Uniform2fv>(l, v);
}
GLenum JSB_glUniform3fv(int32_t l, const GLFloatList &v) {
    return uniformVector<3, &GLFunctions::Uniform3fv>(l, v);
}
GLenum JSB_glUniform4fv(int32_t l, const GLFloatList &v) {
    return uniformVector<4, &GLFunctions::Uniform4fv>(l, v);
}
GLenum JSB_glUniform1iv(int32_t l, const GLIntList &v) {
    return uniformVector<1, &GLFunctions::Uniform1iv>(l, v);
}
GLenum JSB_glUniform2iv(int32_t l, const GLIntList &v) {
    return uniformVector<2, &GLFunctions::Uniform2iv>(l, v);
}
GLenum JSB_glUniform3iv(int32_t l, const GLIntList &v) {
    return uniformVector<3, &GLFunctions::Uniform3iv>(l, v);
}
GLenum JSB_glUniform4iv(int32_t l, const GLIntList &v) {
    return uniformVector<4, &GLFunctions::Uniform4iv>(l, v);
}

// WebGL 1 does not let GL transpose, so that flag has to be 0. Unlike uniformVector, a list that
// is not a whole number of matrices is refused: for a 4 by 4 matrix, 32 floats set two and 20 are
// an error.
template <int N, auto call> GLenum uniformMatrix(int32_t location, uint16_t transpose, const GLFloatList &values) {
    if (transpose != 0 || values.count % (N * N) != 0) {
        return INVALID_VALUE;
    }
    (gl.*call)(location, static_cast<GLsizei>(values.count / (N * N)), GL_FALSE, values.data);
    return kDone;
}
GLenum JSB_glUniformMatrix2fv(int32_t l, uint16_t t, const GLFloatList &v) {
    return uniformMatrix<2, &GLFunctions::UniformMatrix2fv>(l, t, v);
}
GLenum JSB_glUniformMatrix3fv(int32_t l, uint16_t t, const GLFloatList &v) {
    return uniformMatrix<3, &GLFunctions::UniformMatrix3fv>(l, t, v);
}
GLenum JSB_glUniformMatrix4fv(int32_t l, uint16_t t, const GLFloatList &v) {
    return uniformMatrix<4, &GLFunctions::UniformMatrix4fv>(l, t, v);
}

// ---- Vertex attributes ----

GLenum JSB_glEnableVertexAttribArray(uint32_t index) {
    // Goes through the cache because checkAttributes takes its mask of enabled attributes from
    // there. Calling GL directly would leave that attribute out of the draw checks.
    kelvo::renderer::gl_cache_enable_vertex_attrib_array(index);
    return kDone;
}
GLenum JSB_glDisableVertexAttribArray(uint32_t index) {
    kelvo::renderer::gl_cache_disable_vertex_attrib_array(index);
    return kDone;
}
template <auto call, typename... V> GLenum vertexAttrib(uint32_t index, V... values) {
    (gl.*call)(index, values...);
    return kDone;
}
GLenum JSB_glVertexAttrib1f(uint32_t i, float x) {
    return vertexAttrib<&GLFunctions::VertexAttrib1f>(i, x);
}
GLenum JSB_glVertexAttrib2f(uint32_t i, float x, float y) {
    return vertexAttrib<&GLFunctions::VertexAttrib2f>(i, x, y);
}
GLenum JSB_glVertexAttrib3f(uint32_t i, float x, float y, float z) {
    return vertexAttrib<&GLFunctions::VertexAttrib3f>(i, x, y, z);
}
GLenum JSB_glVertexAttrib4f(uint32_t i, float x, float y, float z, float w) {
    return vertexAttrib<&GLFunctions::VertexAttrib4f>(i, x, y, z, w);
}
// The length of the list travels along, so that opVertexAttribv can refuse one shorter than the
// number of components GL will read.
GLenum JSB_glVertexAttrib1fv(uint32_t i, const GLFloatList &v) {
    return opVertexAttribv(1, i, v.data, v.count);
}
GLenum JSB_glVertexAttrib2fv(uint32_t i, const GLFloatList &v) {
    return opVertexAttribv(2, i, v.data, v.count);
}
GLenum JSB_glVertexAttrib3fv(uint32_t i, const GLFloatList &v) {
    return opVertexAttribv(3, i, v.data, v.count);
}
GLenum JSB_glVertexAttrib4fv(uint32_t i, const GLFloatList &v) {
    return opVertexAttribv(4, i, v.data, v.count);
}
GLenum JSB_glVertexAttribPointer(uint32_t index, int32_t size, uint32_t type, GLFlag normalized, int32_t stride,
                                 int32_t offset) {
    return opVertexAttribPointer(index, size, type, normalized.value, stride, offset);
}

// Each binding that takes converted arguments needs a line here for the wrapper that the method
// table names with SE_WRAPPER. The two that work on se::State use SE_FUNCTION_WRAPPER next to
// their definitions instead.
JSB_GL_FUNCTION(JSB_glCreateTexture)
JSB_GL_FUNCTION(JSB_glCreateBuffer)
JSB_GL_FUNCTION(JSB_glCreateRenderbuffer)
JSB_GL_FUNCTION(JSB_glCreateFramebuffer)
JSB_GL_FUNCTION(JSB_glCreateProgram)
JSB_GL_FUNCTION(JSB_glCreateShader)
JSB_GL_FUNCTION(JSB_glDeleteTextures)
JSB_GL_FUNCTION(JSB_glDeleteBuffer)
JSB_GL_FUNCTION(JSB_glDeleteRenderbuffer)
JSB_GL_FUNCTION(JSB_glDeleteFramebuffer)
JSB_GL_FUNCTION(JSB_glDeleteProgram)
JSB_GL_FUNCTION(JSB_glDeleteShader)
JSB_GL_FUNCTION(JSB_glIsTexture)
JSB_GL_FUNCTION(JSB_glIsBuffer)
JSB_GL_FUNCTION(JSB_glIsRenderbuffer)
JSB_GL_FUNCTION(JSB_glIsFramebuffer)
JSB_GL_FUNCTION(JSB_glIsProgram)
JSB_GL_FUNCTION(JSB_glIsShader)
JSB_GL_FUNCTION(JSB_glAttachShader)
JSB_GL_FUNCTION(JSB_glDetachShader)
JSB_GL_FUNCTION(JSB_glBindAttribLocation)
JSB_GL_FUNCTION(JSB_glCompileShader)
JSB_GL_FUNCTION(JSB_glLinkProgram)
JSB_GL_FUNCTION(JSB_glUseProgram)
JSB_GL_FUNCTION(JSB_glValidateProgram)
JSB_GL_FUNCTION(JSB_glReleaseShaderCompiler)
JSB_GL_FUNCTION(JSB_glShaderSource)
JSB_GL_FUNCTION(JSB_glGetAttribLocation)
JSB_GL_FUNCTION(JSB_glGetUniformLocation)
JSB_GL_FUNCTION(JSB_glIsEnabled)
JSB_GL_FUNCTION(JSB_glGetError)
JSB_GL_FUNCTION(JSB_glGetShaderParameter)
JSB_GL_FUNCTION(JSB_glGetProgramParameter)
JSB_GL_FUNCTION(JSB_glGetProgramInfoLog)
JSB_GL_FUNCTION(JSB_glGetShaderInfoLog)
JSB_GL_FUNCTION(JSB_glGetShaderSource)
JSB_GL_FUNCTION(JSB_glGetActiveAttrib)
JSB_GL_FUNCTION(JSB_glGetActiveUniform)
JSB_GL_FUNCTION(JSB_glGetAttachedShaders)
JSB_GL_FUNCTION(JSB_glGetSupportedExtensions)
JSB_GL_FUNCTION(JSB_glGetTexParameterfv)
JSB_GL_FUNCTION(JSB_glGetFramebufferAttachmentParameter)
JSB_GL_FUNCTION(JSB_glGetUniformfv)
JSB_GL_FUNCTION(JSB_glGetBufferParameter)
JSB_GL_FUNCTION(JSB_glGetRenderbufferParameter)
JSB_GL_FUNCTION(JSB_glGetVertexAttrib)
JSB_GL_FUNCTION(JSB_glGetVertexAttribOffset)
JSB_GL_FUNCTION(JSB_glActiveTexture)
JSB_GL_FUNCTION(JSB_glBindBuffer)
JSB_GL_FUNCTION(JSB_glBindFramebuffer)
JSB_GL_FUNCTION(JSB_glBindRenderbuffer)
JSB_GL_FUNCTION(JSB_glBindTexture)
JSB_GL_FUNCTION(JSB_glBufferData)
JSB_GL_FUNCTION(JSB_glBufferSubData)
JSB_GL_FUNCTION(JSB_glCheckFramebufferStatus)
JSB_GL_FUNCTION(JSB_glCompressedTexImage2D)
JSB_GL_FUNCTION(JSB_glCompressedTexSubImage2D)
JSB_GL_FUNCTION(JSB_glCopyTexImage2D)
JSB_GL_FUNCTION(JSB_glCopyTexSubImage2D)
JSB_GL_FUNCTION(JSB_glFramebufferRenderbuffer)
JSB_GL_FUNCTION(JSB_glFramebufferTexture2D)
JSB_GL_FUNCTION(JSB_glGenerateMipmap)
JSB_GL_FUNCTION(JSB_glPixelStorei)
JSB_GL_FUNCTION(JSB_glReadPixels)
JSB_GL_FUNCTION(JSB_glRenderbufferStorage)
JSB_GL_FUNCTION(JSB_glTexImage2D)
JSB_GL_FUNCTION(JSB_glTexSubImage2D)
JSB_GL_FUNCTION(JSB_glTexParameterf)
JSB_GL_FUNCTION(JSB_glTexParameteri)
JSB_GL_FUNCTION(JSB_glBlendColor)
JSB_GL_FUNCTION(JSB_glBlendEquation)
JSB_GL_FUNCTION(JSB_glBlendEquationSeparate)
JSB_GL_FUNCTION(JSB_glBlendFunc)
JSB_GL_FUNCTION(JSB_glBlendFuncSeparate)
JSB_GL_FUNCTION(JSB_glClear)
JSB_GL_FUNCTION(JSB_glClearColor)
JSB_GL_FUNCTION(JSB_glClearDepthf)
JSB_GL_FUNCTION(JSB_glClearStencil)
JSB_GL_FUNCTION(JSB_glColorMask)
JSB_GL_FUNCTION(JSB_glCullFace)
JSB_GL_FUNCTION(JSB_glDepthFunc)
JSB_GL_FUNCTION(JSB_glDepthMask)
JSB_GL_FUNCTION(JSB_glDepthRangef)
JSB_GL_FUNCTION(JSB_glDisable)
JSB_GL_FUNCTION(JSB_glEnable)
JSB_GL_FUNCTION(JSB_glFinish)
JSB_GL_FUNCTION(JSB_glFlush)
JSB_GL_FUNCTION(JSB_glFrontFace)
JSB_GL_FUNCTION(JSB_glHint)
JSB_GL_FUNCTION(JSB_glLineWidth)
JSB_GL_FUNCTION(JSB_glPolygonOffset)
JSB_GL_FUNCTION(JSB_glSampleCoverage)
JSB_GL_FUNCTION(JSB_glScissor)
JSB_GL_FUNCTION(JSB_glViewport)
JSB_GL_FUNCTION(JSB_glStencilFunc)
JSB_GL_FUNCTION(JSB_glStencilFuncSeparate)
JSB_GL_FUNCTION(JSB_glStencilMask)
JSB_GL_FUNCTION(JSB_glStencilMaskSeparate)
JSB_GL_FUNCTION(JSB_glStencilOp)
JSB_GL_FUNCTION(JSB_glStencilOpSeparate)
JSB_GL_FUNCTION(JSB_glDrawArrays)
JSB_GL_FUNCTION(JSB_glDrawElements)
JSB_GL_FUNCTION(JSB_glUniform1f)
JSB_GL_FUNCTION(JSB_glUniform2f)
JSB_GL_FUNCTION(JSB_glUniform3f)
JSB_GL_FUNCTION(JSB_glUniform4f)
JSB_GL_FUNCTION(JSB_glUniform1i)
JSB_GL_FUNCTION(JSB_glUniform2i)
JSB_GL_FUNCTION(JSB_glUniform3i)
JSB_GL_FUNCTION(JSB_glUniform4i)
JSB_GL_FUNCTION(JSB_glUniform1fv)
JSB_GL_FUNCTION(JSB_glUniform2fv)
JSB_GL_FUNCTION(JSB_glUniform3fv)
JSB_GL_FUNCTION(JSB_glUniform4fv)
JSB_GL_FUNCTION(JSB_glUniform1iv)
JSB_GL_FUNCTION(JSB_glUniform2iv)
JSB_GL_FUNCTION(JSB_glUniform3iv)
JSB_GL_FUNCTION(JSB_glUniform4iv)
JSB_GL_FUNCTION(JSB_glUniformMatrix2fv)
JSB_GL_FUNCTION(JSB_glUniformMatrix3fv)
JSB_GL_FUNCTION(JSB_glUniformMatrix4fv)
JSB_GL_FUNCTION(JSB_glEnableVertexAttribArray)
JSB_GL_FUNCTION(JSB_glDisableVertexAttribArray)
JSB_GL_FUNCTION(JSB_glVertexAttrib1f)
JSB_GL_FUNCTION(JSB_glVertexAttrib2f)
JSB_GL_FUNCTION(JSB_glVertexAttrib3f)
JSB_GL_FUNCTION(JSB_glVertexAttrib4f)
JSB_GL_FUNCTION(JSB_glVertexAttrib1fv)
JSB_GL_FUNCTION(JSB_glVertexAttrib2fv)
JSB_GL_FUNCTION(JSB_glVertexAttrib3fv)
JSB_GL_FUNCTION(JSB_glVertexAttrib4fv)
JSB_GL_FUNCTION(JSB_glVertexAttribPointer)

// ---- Finalizers ----

template <typename T> bool finalizeWrapper(se::State &s) {
    // Runs when the script object is collected and gives back the reference that object had. A
    // wrapper that is still bound lives on through its hold, and its GL object is deleted only
    // once the last reference goes. An object that was never bound to a wrapper has nothing to
    // release.
    auto *wrapper = static_cast<T *>(s.nativeThis());
    if (wrapper == nullptr) {
        return true;
    }
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    engine->setInGarbageCollection(true);
    if constexpr (std::is_same_v<T, WebGLShader>) {
        // Uses the name the wrapper still has. After a delete that is 0, so the entry of a newer
        // shader that was given the old name is not removed.
        shaderObjectMap().erase(wrapper->_id);
    }
    // During cleanup the reference is dropped at once. Otherwise autorelease puts it off, so the
    // destructor and its GL call do not run in the middle of garbage collection.
    if (engine->isInCleanup()) {
        wrapper->release();
    } else {
        wrapper->autorelease();
    }
    engine->setInGarbageCollection(false);
    return true;
}

bool JSB_WebGLTexture_finalize(se::State &s) {
    return finalizeWrapper<WebGLTexture>(s);
}
bool JSB_WebGLProgram_finalize(se::State &s) {
    return finalizeWrapper<WebGLProgram>(s);
}
bool JSB_WebGLBuffer_finalize(se::State &s) {
    return finalizeWrapper<WebGLBuffer>(s);
}
bool JSB_WebGLRenderbuffer_finalize(se::State &s) {
    return finalizeWrapper<WebGLRenderbuffer>(s);
}
bool JSB_WebGLFramebuffer_finalize(se::State &s) {
    return finalizeWrapper<WebGLFramebuffer>(s);
}
bool JSB_WebGLShader_finalize(se::State &s) {
    return finalizeWrapper<WebGLShader>(s);
}
SE_FINALIZER_WRAPPER(JSB_WebGLTexture_finalize)
SE_FINALIZER_WRAPPER(JSB_WebGLProgram_finalize)
SE_FINALIZER_WRAPPER(JSB_WebGLBuffer_finalize)
SE_FINALIZER_WRAPPER(JSB_WebGLRenderbuffer_finalize)
SE_FINALIZER_WRAPPER(JSB_WebGLFramebuffer_finalize)
SE_FINALIZER_WRAPPER(JSB_WebGLShader_finalize)

template <typename T> se::Class *registerWrapperClass(const char *name, se::Object *global, se::FinalizeFunc finalizer) {
    // The shared parent prototype makes each wrapper an instance of WebGLObject in script as well.
    // That class must exist by now, since its prototype is read without a check.
    se::Class *cls = se::Class::create(name, global, s_webGLObjectClass->prototypeObject(), nullptr);
    if (cls == nullptr) {
        return nullptr;
    }
    // The finalizer is what releases the wrapper behind a collected object. It is set before the
    // class is published.
    cls->setFinalizer(finalizer);
    (void)cls->publish();
    ClassTypeRegistry::addClass<T>(cls);
    return cls;
}

// Pairs a script-side method name with the callback that serves it, for the table in
// JSB_register_opengl.
struct GLMethod {
    const char *name;
    se::FunctionCallback callback;
};

} // namespace

// ---- Shared operations ----

GLenum opBindBuffer(GLenum target, GLuint name) {
    if (target != GL_ARRAY_BUFFER && target != GL_ELEMENT_ARRAY_BUFFER) {
        return INVALID_ENUM;
    }
    // The cached binding and the hold below have to change together, because boundBuffer trusts
    // neither of them alone. Name 0 has no wrapper, so unbinding also releases the buffer held
    // before.
    kelvo::renderer::gl_cache_bind_buffer(target, name);
    ContextHolds &h = holds();
    (target == GL_ARRAY_BUFFER ? h.arrayBuffer : h.elementBuffer) = lookup(bufferMap(), name);
    return kDone;
}

GLenum opBindFramebuffer(GLenum target, GLuint name) {
    if (target != GL_FRAMEBUFFER) {
        return INVALID_ENUM;
    }
    kelvo::renderer::gl_cache_bind_framebuffer(GL_FRAMEBUFFER, name);
    // The default framebuffer has no map entry, so binding it leaves the hold null. attachmentSlot
    // then knows that there are no attachments to track.
    holds().framebuffer = lookup(framebufferMap(), name);
    return kDone;
}

void opBindRenderbuffer(GLenum target, GLuint name) {
    gl.BindRenderbuffer(target, name);
    holds().renderbuffer = lookup(renderbufferMap(), name);
}

GLenum opBindTexture(GLenum target, GLuint name) {
    if (!isTextureTarget(target)) {
        return INVALID_ENUM;
    }
    kelvo::renderer::gl_cache_bind_texture(target, name);
    // The hold belongs to the unit that is active at the time of the bind. A unit beyond the
    // tracked range is still bound in GL, but nothing keeps its texture's wrapper alive.
    const int unit = gl_cache_active_texture_unit();
    if (unit >= 0 && unit < kelvo::renderer::kCachedTextureUnits) {
        holds().textures[unit][target == GL_TEXTURE_2D ? 0 : 1] = lookup(textureMap(), name);
    }
    return kDone;
}

void opActiveTexture(GLenum unit) {
    kelvo::renderer::gl_cache_active_texture(unit);
}

void opUseProgram(GLuint name) {
    gl.UseProgram(name);
    holds().program = lookup(programMap(), name);
}

void opLinkProgram(GLuint name) {
    // Links, then notes what the draw checks need to know about the program. A name without a
    // wrapper is linked and nothing more, and checkAttributes then assumes that it reads all
    // attributes.
    gl.LinkProgram(name);
    WebGLProgram *program = lookup(programMap(), name);
    if (program == nullptr) {
        return;
    }
    GLint linked = 0;
    gl.GetProgramiv(name, GL_LINK_STATUS, &linked);
    program->linked = linked != 0;
    // Cleared before the result is looked at, so a program whose new link fails does not keep the
    // attributes of its earlier one.
    program->readsAttributes = 0;
    if (!program->linked) {
        return;
    }
    GLint count = 0;
    GLint maxLength = 0;
    gl.GetProgramiv(name, GL_ACTIVE_ATTRIBUTES, &count);
    gl.GetProgramiv(name, GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, &maxLength);
    std::vector<GLchar> buffer(static_cast<std::size_t>(std::max(maxLength, 0)) + 1, '\0');
    // The index of an active attribute is not its location, so the location is asked for by name.
    // Built-in inputs have location -1 and are left out, since no buffer feeds them.
    for (GLint i = 0; i < count; ++i) {
        GLint size = 0;
        GLenum type = 0;
        buffer[0] = '\0';
        gl.GetActiveAttrib(name, static_cast<GLuint>(i), std::max(maxLength, 0), nullptr, &size, &type, buffer.data());
        const GLint location = gl.GetAttribLocation(name, buffer.data());
        if (location >= 0 && location < kelvo::renderer::kCachedVertexAttribs) {
            // One bit for each location: a program that reads locations 0 and 3 ends up with 1 + 8
            // = 9. checkAttributes combines this with the mask of enabled attributes.
            program->readsAttributes |= 1u << location;
        }
    }
}

namespace {
// Deletes a name the map holds and empties its wrapper; other names are left alone.
template <typename T> bool eraseHeld(GLNameMap<T> &map, GLuint name) {
    // Returns whether the name had a wrapper. Holds are dropped while the wrapper can still be
    // found, since the map is the only way from the name to it.
    T *wrapper = lookup(map, name);
    if (wrapper != nullptr) {
        dropHolds(wrapper);
    }
    // Looks the name up again and does not reuse the pointer: dropping the holds may have
    // destroyed the wrapper, whose destructor has then already removed the entry.
    eraseWebGLObject(map, name);
    return wrapper != nullptr;
}
} // namespace

void opDeleteBuffer(GLuint name) {
    kelvo::renderer::gl_cache_delete_buffers(1, &name);
    // GL resets attributes that pointed at the buffer to client memory.
    for (AttributeRecord &record : holds().attributes) {
        if (record.buffer != nullptr && record.buffer->_id == name) {
            record.buffer = nullptr;
        }
    }
    // Has to follow the loop, which recognises the records by the buffer's name; this call
    // replaces that name with 0.
    eraseHeld(bufferMap(), name);
}
void opDeleteFramebuffer(GLuint name) {
    gl.DeleteFramebuffers(1, &name);
    // Done while the entry still exists. The wrapper may live on in script after its framebuffer
    // is gone, and without this it would keep its textures and renderbuffers alive.
    if (WebGLFramebuffer *framebuffer = lookup(framebufferMap(), name)) {
        for (auto &attachment : framebuffer->attachments) {
            attachment = nullptr;
        }
    }
    eraseHeld(framebufferMap(), name);
}
void opDeleteProgram(GLuint name) {
    // Holds are not dropped here, unlike in the buffer and texture versions. deleteWrapper does
    // that when a script deletes the program.
    gl.DeleteProgram(name);
    eraseWebGLObject(programMap(), name);
}
void opDeleteRenderbuffer(GLuint name) {
    gl.DeleteRenderbuffers(1, &name);
    eraseHeld(renderbufferMap(), name);
}
void opDeleteShader(GLuint name, bool forgetScriptObject) {
    gl.DeleteShader(name);
    // With false the script object stays in shaderObjectMap. getAttachedShaders can then still
    // return it while GL keeps the deleted shader attached to a program.
    if (forgetScriptObject) {
        shaderObjectMap().erase(name);
    }
    eraseWebGLObject(shaderMap(), name);
}
void opDeleteTexture(GLuint name) {
    gl.DeleteTextures(1, &name);
    eraseHeld(textureMap(), name);
}

namespace {
// Finds where the bound framebuffer's wrapper holds an attachment: 0 for colour, 1 for depth and 2
// for stencil. Null means there is nothing to track, either because no wrapped framebuffer is
// bound or because the point is a different one.
kelvo::RefPtr<WebGLObject> *attachmentSlot(GLenum attachment) {
    auto *framebuffer = static_cast<WebGLFramebuffer *>(holds().framebuffer.get());
    if (framebuffer == nullptr) {
        return nullptr;
    }
    switch (attachment) {
    case GL_COLOR_ATTACHMENT0:
        return &framebuffer->attachments[0];
    case GL_DEPTH_ATTACHMENT:
        return &framebuffer->attachments[1];
    case GL_STENCIL_ATTACHMENT:
        return &framebuffer->attachments[2];
    default:
        return nullptr;
    }
}
} // namespace

void opFramebufferRenderbuffer(GLenum target, GLenum attachment, GLenum renderbufferTarget, GLuint name) {
    WebGLRenderbuffer *renderbuffer = lookup(renderbufferMap(), name);
    // The combined point is carried out as one depth and one stencil attachment with the same
    // renderbuffer. Both slots hold it, so replacing one of them later does not release a
    // renderbuffer that the other still uses.
    if (attachment == GL_DEPTH_STENCIL_ATTACHMENT) {
        for (GLenum part : {GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT}) {
            gl.FramebufferRenderbuffer(target, part, renderbufferTarget, name);
            if (auto *slot = attachmentSlot(part)) {
                *slot = renderbuffer;
            }
        }
        return;
    }
    gl.FramebufferRenderbuffer(target, attachment, renderbufferTarget, name);
    if (auto *slot = attachmentSlot(attachment)) {
        *slot = renderbuffer;
    }
}

void opFramebufferTexture2D(GLenum target, GLenum attachment, GLenum textarget, GLuint name, GLint level) {
    // Name 0 detaches. The lookup below then gives null, which also releases the texture held in
    // that slot.
    gl.FramebufferTexture2D(target, attachment, textarget, name, level);
    if (auto *slot = attachmentSlot(attachment)) {
        *slot = lookup(textureMap(), name);
    }
}

void opRenderbufferStorage(GLenum target, GLenum internalformat, GLsizei width, GLsizei height) {
    // WebGL's GL_DEPTH_STENCIL names no size, so the sized format with 24 depth and 8 stencil bits
    // takes its place. Other formats are passed on unchanged.
    gl.RenderbufferStorage(target, internalformat == GL_DEPTH_STENCIL ? GL_DEPTH24_STENCIL8 : internalformat, width,
                           height);
}

GLenum opPixelStorei(GLenum pname, GLint param) {
    // Keeps out the desktop settings that change how rows are laid out, such as
    // GL_UNPACK_ROW_LENGTH. imageBytes assumes rows of exactly the image's width, and its bounds
    // checks would no longer match what GL reads or writes.
    switch (pname) {
    case GL_UNPACK_ALIGNMENT:
    case GL_PACK_ALIGNMENT:
    case kelvo::renderer::GL_UNPACK_FLIP_Y_WEBGL:
    case kelvo::renderer::GL_UNPACK_PREMULTIPLY_ALPHA_WEBGL:
    case kelvo::renderer::GL_UNPACK_COLORSPACE_CONVERSION_WEBGL:
        break;
    default:
        return INVALID_ENUM;
    }
    kelvo::renderer::gl_cache_pixel_storei(pname, param);
    return kDone;
}


GLenum opVertexAttribPointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLint stride,
                             int64_t offset) {
    // A size of 0 marks a type that attributes cannot have. The check also has to come first
    // because the size is used as a divisor below.
    const int component = kelvo::renderer::gl_component_bytes(type);
    if (component == 0) {
        return INVALID_ENUM;
    }
    // The unsigned cast covers both ends in one comparison: a stride of -4 becomes 4294967292 and
    // is refused along with 256 and above. WebGL allows at most 255.
    if (static_cast<uint32_t>(stride) >= 256 || offset < 0) {
        return INVALID_VALUE;
    }
    // Components must start at multiples of their own size. With 4-byte floats, stride 12 and
    // offset 8 are accepted, while offset 6 is refused.
    if (stride % component != 0 || offset % component != 0) {
        return INVALID_OPERATION;
    }
    if (index >= static_cast<GLuint>(kelvo::renderer::kCachedVertexAttribs)) {
        return kDone;
    }
    if (size < 1 || size > 4) {
        return INVALID_VALUE;
    }
    // Without an array buffer GL would read client memory at the offset as an address.
    WebGLBuffer *buffer = boundBuffer(GL_ARRAY_BUFFER);
    // Asks the cache and not the wrapper, since a buffer may be bound that has no wrapper here. In
    // that case the record below gets a null buffer.
    if (kelvo::renderer::gl_cache_bound_array_buffer() <= 0) {
        return INVALID_OPERATION;
    }
    kelvo::renderer::gl_cache_vertex_attrib_pointer(index, size, type, normalized, stride,
                                                    static_cast<std::intptr_t>(offset));
    // Remembers the layout just given to GL. checkAttributes works out from it how far a draw will
    // read, and the reference keeps the buffer alive while the attribute points at it.
    AttributeRecord &record = holds().attributes[index];
    record.buffer = buffer;
    record.size = size;
    record.type = type;
    record.stride = stride;
    record.offset = offset;
    return kDone;
}

namespace {

// Asks GL instead of the hold, so a program that was made current without going through
// opUseProgram is seen too.
GLuint currentProgram() {
    GLint program = 0;
    gl.GetIntegerv(GL_CURRENT_PROGRAM, &program);
    return static_cast<GLuint>(program);
}

// Every enabled attribute the program reads must lie in a live buffer for `vertices` (at least 1)
// vertices.
GLenum checkAttributes(GLuint program, uint64_t vertices) {
    // Starts with all bits set, so a program that is unknown or not linked has every enabled
    // attribute checked. The narrower mask is used only when a successful link has filled it in.
    uint32_t reads = ~0u;
    if (WebGLProgram *wrapper = lookup(programMap(), program); wrapper != nullptr && wrapper->linked) {
        reads = wrapper->readsAttributes;
    }
    const uint32_t enabled = kelvo::renderer::gl_cache_enabled_attrib_mask() & reads;
    for (int i = 0; i < kelvo::renderer::kCachedVertexAttribs; ++i) {
        if (!(enabled & (1u << i))) {
            continue;
        }
        const AttributeRecord &record = holds().attributes[i];
        auto *buffer = static_cast<WebGLBuffer *>(record.buffer.get());
        // No buffer was ever given, or it has been deleted since. GL would then take the offset
        // for an address in client memory.
        if (buffer == nullptr || buffer->_id == 0) {
            return INVALID_OPERATION;
        }
        const uint64_t element = static_cast<uint64_t>(record.size) * kelvo::renderer::gl_component_bytes(record.type);
        // Tightly packed data advances by one element, so three floats with stride 0 move on by 12
        // bytes.
        const uint64_t stride = record.stride != 0 ? static_cast<uint64_t>(record.stride) : element;
        // The last vertex needs its element but not a whole stride. Three floats at offset 4 with
        // stride 16 and 10 vertices need 4 + 16 * 9 + 12 = 160 bytes. With 0 vertices the
        // subtraction would wrap, which is why the draw functions return earlier for an empty
        // draw.
        const uint64_t needed = static_cast<uint64_t>(record.offset) + stride * (vertices - 1) + element;
        if (needed > buffer->byteSize) {
            return INVALID_OPERATION;
        }
    }
    return kDone;
}

// Copies each index out byte by byte, since the bytes have no promised alignment for I. The caller
// must make sure that count indices are there.
template <typename I> uint64_t largestIndex(const uint8_t *bytes, int32_t count) {
    I largest = 0;
    for (int32_t i = 0; i < count; ++i) {
        I index;
        std::memcpy(&index, bytes + static_cast<std::size_t>(i) * sizeof(I), sizeof(I));
        largest = std::max(largest, index);
    }
    return largest;
}

} // namespace

GLenum opDrawArrays(GLenum mode, GLint first, GLint count) {
    if (first < 0 || count < 0) {
        return INVALID_VALUE;
    }
    // Comes before the test for an empty draw, so drawing nothing without a program is still an
    // error.
    const GLuint program = currentProgram();
    if (program == 0) {
        return INVALID_OPERATION;
    }
    // No vertex is read: nothing to check and nothing to draw.
    if (count == 0) {
        return kDone;
    }
    // The highest vertex read is first + count - 1, so the buffers must cover first + count
    // vertices: starting at 10 with 5 vertices needs 15. The sum is made in 64 bits and cannot
    // overflow.
    const uint64_t vertices = static_cast<uint64_t>(first) + static_cast<uint64_t>(count);
    if (GLenum status = checkAttributes(program, vertices)) {
        return status;
    }
    gl.DrawArrays(mode, first, count);
    return kDone;
}

GLenum opDrawElements(GLenum mode, GLint count, GLenum type, int64_t offset) {
    // 32-bit indices need an extension in WebGL 1, so they are refused here even though desktop GL
    // would draw them.
    if (type != GL_UNSIGNED_BYTE && type != GL_UNSIGNED_SHORT) {
        return INVALID_ENUM;
    }
    const int size = type == GL_UNSIGNED_BYTE ? 1 : 2;
    if (count < 0 || offset < 0) {
        return INVALID_VALUE;
    }
    // An index must start at a multiple of its size, so an odd offset is refused for 16-bit
    // indices.
    if (offset % size != 0) {
        return INVALID_OPERATION;
    }
    const GLuint program = currentProgram();
    if (program == 0) {
        return INVALID_OPERATION;
    }
    // GL is asked for the real binding, which is compared further down with the wrapper believed
    // to be bound.
    GLint elementBinding = 0;
    gl.GetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementBinding);
    if (elementBinding == 0) {
        return INVALID_OPERATION;
    }
    // No index is read: nothing to check and nothing to draw.
    if (count == 0) {
        return kDone;
    }
    WebGLBuffer *elements = boundBuffer(GL_ELEMENT_ARRAY_BUFFER);
    GLint byteSize = 0;
    gl.GetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &byteSize);
    // Checks the range against GL's own size for the buffer. With 12 bytes, offset 4 and 16-bit
    // indices, (12 - 4) / 2 = 4 indices fit and a count of 5 is refused. Dividing the space avoids
    // multiplying the count.
    if (byteSize - offset <= 0 || static_cast<uint64_t>(byteSize - offset) / size < static_cast<uint64_t>(count)) {
        return INVALID_OPERATION;
    }
    if (elements == nullptr || static_cast<GLuint>(elementBinding) != elements->_id ||
        elements->elements.size() < static_cast<uint64_t>(offset) + static_cast<uint64_t>(count) * size) {
        // Indices this context did not upload cannot be checked against the attributes.
        return INVALID_OPERATION;
    }
    const uint8_t *bytes = elements->elements.data() + offset;
    // Vertices are numbered from 0, so the largest index plus 1 is how many must exist. The
    // indices 0, 1, 2, 2, 1, 3 need 4 vertices, although 6 are drawn.
    const uint64_t vertices =
        (size == 1 ? largestIndex<uint8_t>(bytes, count) : largestIndex<uint16_t>(bytes, count)) + 1;
    if (GLenum status = checkAttributes(program, vertices)) {
        return status;
    }
    // With an element buffer bound, GL takes this pointer argument as a byte offset into that
    // buffer, hence the cast.
    gl.DrawElements(mode, count, type, reinterpret_cast<const void *>(static_cast<std::intptr_t>(offset)));
    return kDone;
}

GLenum opVertexAttribv(int size, GLuint index, const GLfloat *values, std::size_t count) {
    // GL reads `size` floats: never past the list.
    if (count < static_cast<std::size_t>(size)) {
        return INVALID_VALUE;
    }
    // Further values in the list are ignored. The default case serves size 4, the only other size
    // the bindings pass.
    switch (size) {
    case 1:
        gl.VertexAttrib1fv(index, values);
        break;
    case 2:
        gl.VertexAttrib2fv(index, values);
        break;
    case 3:
        gl.VertexAttrib3fv(index, values);
        break;
    default:
        gl.VertexAttrib4fv(index, values);
        break;
    }
    return kDone;
}

} // namespace jsb::opengl

// ---- Shader text ----

namespace {

// The characters that \s matches in a regular expression. Written out because std::isspace depends
// on the locale and is undefined for negative char values, which can appear in comments that are
// not plain ASCII.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The length of "lowp", "mediump" or "highp" at i, else 0.
std::size_t precisionWordAt(const std::string &text, std::size_t i) {
    // Tests for the letters alone, so "highpass" also counts as "highp"; callers check what comes
    // around the word. The position may equal the length of the text but not exceed it, or compare
    // throws.
    for (const char *word : {"lowp", "mediump", "highp"}) {
        const std::size_t n = std::strlen(word);
        if (text.compare(i, n, word) == 0) {
            return n;
        }
    }
    return 0;
}

bool isLineEnd(char c) {
    return c == '\n' || c == '\r';
}

// "precision\s+(lowp|mediump|highp).*?;" removed: the statement ends at the first ";" on its line
// (the dot does not cross a line end).
std::string removePrecisionStatements(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // In "precision mediump float;" the spaces end at 10, the word at 17 and the semicolon is
        // at 23, so copying goes on at 24. The line end after the statement stays, which keeps the
        // line numbers of the shader unchanged.
        if (text.compare(i, 9, "precision") == 0) {
            std::size_t j = i + 9;
            const std::size_t spaceStart = j;
            while (j < text.size() && isSpace(text[j])) {
                ++j;
            }
            if (j > spaceStart) {
                // \s+ backtracks: the word may start after any of the spaces, but only the last
                // position is followed by a non-space, so that is the one to try.
                if (std::size_t word = precisionWordAt(text, j)) {
                    std::size_t k = j + word;
                    // A statement without a semicolon on the same line is not removed. Its
                    // characters are then copied like any other text.
                    while (k < text.size() && text[k] != ';' && !isLineEnd(text[k])) {
                        ++k;
                    }
                    if (k < text.size() && text[k] == ';') {
                        i = k + 1;
                        continue;
                    }
                }
            }
        }
        // Reached when no statement starts here or the match failed partway. Just one character is
        // passed on, so the next position gets its own try.
        out += text[i];
        ++i;
    }
    return out;
}

bool isIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Where the comment that starts at i ends (after "*/", or at the line end of a "//" comment), or i
// when none starts there.
std::size_t commentEnd(const std::string &text, std::size_t i) {
    // The end lies before the line end and not after it, so the line feed is copied as ordinary
    // text. A comment on the last line runs to the end of the text.
    if (text.compare(i, 2, "//") == 0) {
        const std::size_t end = text.find_first_of("\r\n", i);
        return end == std::string::npos ? text.size() : end;
    }
    if (text.compare(i, 2, "/*") == 0) {
        const std::size_t end = text.find("*/", i + 2);
        return end == std::string::npos ? text.size() : end + 2;
    }
    return i;
}

// A precision qualifier that stands as a word of its own outside comments (after white space,
// punctuation or at the start, before the white space or comment that separates it from its type)
// loses the word only: what surrounds it stays, so every line stays a line and a line feed that
// ends a "//" comment never pulls the next line into the comment.
std::string removePrecisionQualifiers(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Comments are copied whole, so the words inside them are not touched.
        if (const std::size_t end = commentEnd(text, i); end != i) {
            out.append(text, i, end - i);
            i = end;
            continue;
        }
        // Looks at the source and not at the output, whose last character may belong to something
        // before a removed word. "varying mediump vec2 uv;" keeps both spaces around the gap, and
        // "myhighp" is left alone because a letter precedes the word.
        if (i == 0 || !isIdentifierChar(text[i - 1])) {
            if (const std::size_t word = precisionWordAt(text, i);
                word != 0 && i + word < text.size() &&
                (isSpace(text[i + word]) || commentEnd(text, i + word) != i + word)) {
                i += word;
                continue;
            }
        }
        out += text[i];
        ++i;
    }
    return out;
}

// Where the digits of "#version 100" start when that is the source's first directive (after white
// space and comments), else npos.
std::size_t version100Digits(const std::string &text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (isSpace(text[i])) {
            ++i;
        } else if (text.compare(i, 2, "//") == 0) {
            // Without a further line the position becomes npos. That ends the loop, and the test
            // below then answers that there is no version.
            i = text.find('\n', i);
        } else if (text.compare(i, 2, "/*") == 0) {
            const std::size_t end = text.find("*/", i + 2);
            i = end == std::string::npos ? end : end + 2;
        } else {
            break;
        }
    }
    if (i >= text.size() || text[i] != '#') {
        return std::string::npos;
    }
    ++i;
    // Spaces and tabs may stand between "#" and "version", but not a line end, because a directive
    // ends with its line.
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    if (text.compare(i, 7, "version") != 0) {
        return std::string::npos;
    }
    i += 7;
    const std::size_t spaces = i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    // At least one blank must come before the number, and the number must end after three digits.
    // "#version 1000" fails because a further digit follows, while "#version 100" before a line
    // end or a comment passes.
    if (i == spaces || text.compare(i, 3, "100") != 0 ||
        (i + 3 < text.size() && !isSpace(text[i + 3]) && text.compare(i + 3, 2, "//") != 0 &&
         text.compare(i + 3, 2, "/*") != 0)) {
        return std::string::npos;
    }
    return i;
}

} // namespace

std::string jsb_webgl_shader_source(const std::string &source) {
    std::string text = source;
    // GLSL ES 1.00 asks for its version on the desktop's nearest, 1.20, in place.
    if (const std::size_t digits = version100Digits(text); digits != std::string::npos) {
        // Three characters replace three, so the rest of the text keeps its position and compile
        // messages keep the script's line numbers.
        text.replace(digits, 3, "120");
    } else if (const std::size_t lineEnd = text.find('\n');
               lineEnd != std::string::npos && text.substr(0, lineEnd).find("#version") == std::string::npos) {
        // Without a version on the first line the text would be compiled as the oldest GLSL. The
        // added line moves the script's text down by one, so GL's compile messages count one line
        // more than the script does.
        text.insert(0, "#version 120\n");
    }
    // Statements have to go first. The other way round, "precision mediump float;" would lose its
    // "mediump", the statement would no longer be recognised, and desktop GLSL would be left with
    // half of it.
    return removePrecisionQualifiers(removePrecisionStatements(text));
}

// ---- Registration ----

bool JSB_register_opengl(se::Object *global) {
    using namespace jsb::opengl;
    // Has to happen before a script binds a framebuffer of its own, because whatever is bound now
    // is taken as the default from here on.
    GLint framebuffer = 0;
    gl.GetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    s_defaultFramebuffer = static_cast<GLuint>(framebuffer);

    // The common parent comes first, since the wrapper classes below are derived from its
    // prototype.
    s_webGLObjectClass = se::Class::create("WebGLObject", global, nullptr, nullptr);
    if (s_webGLObjectClass == nullptr) {
        return true;
    }
    (void)s_webGLObjectClass->publish();
    ClassTypeRegistry::addClass<WebGLObject>(s_webGLObjectClass);
    // Besides creating the class, each of these calls ties the C++ type to it and installs the
    // finalizer that releases the wrapper.
    s_textureClass = registerWrapperClass<WebGLTexture>("WebGLTexture", global, SE_WRAPPER(JSB_WebGLTexture_finalize));
    s_programClass = registerWrapperClass<WebGLProgram>("WebGLProgram", global, SE_WRAPPER(JSB_WebGLProgram_finalize));
    s_bufferClass = registerWrapperClass<WebGLBuffer>("WebGLBuffer", global, SE_WRAPPER(JSB_WebGLBuffer_finalize));
    s_renderbufferClass = registerWrapperClass<WebGLRenderbuffer>("WebGLRenderbuffer", global,
                                                                  SE_WRAPPER(JSB_WebGLRenderbuffer_finalize));
    s_framebufferClass = registerWrapperClass<WebGLFramebuffer>("WebGLFramebuffer", global,
                                                                SE_WRAPPER(JSB_WebGLFramebuffer_finalize));
    s_shaderClass = registerWrapperClass<WebGLShader>("WebGLShader", global, SE_WRAPPER(JSB_WebGLShader_finalize));
    // Has no finalizer and no parent class: activeInfo fills such an object with plain properties,
    // and no wrapper stands behind it.
    s_activeInfoClass = se::Class::create("WebGLActiveInfo", global, nullptr, nullptr);
    if (s_activeInfoClass != nullptr) {
        (void)s_activeInfoClass->publish();
    }

    // Script names are the ones WebGL defines and do not always match the function behind them:
    // deleteTexture, for instance, is served by JSB_glDeleteTextures and getUniform by
    // JSB_glGetUniformfv.
    static const GLMethod methods[] = {
        {"getSupportedExtensions", SE_WRAPPER(JSB_glGetSupportedExtensions)},
        {"activeTexture", SE_WRAPPER(JSB_glActiveTexture)},
        {"attachShader", SE_WRAPPER(JSB_glAttachShader)},
        {"bindAttribLocation", SE_WRAPPER(JSB_glBindAttribLocation)},
        {"bindBuffer", SE_WRAPPER(JSB_glBindBuffer)},
        {"bindFramebuffer", SE_WRAPPER(JSB_glBindFramebuffer)},
        {"bindRenderbuffer", SE_WRAPPER(JSB_glBindRenderbuffer)},
        {"bindTexture", SE_WRAPPER(JSB_glBindTexture)},
        {"blendColor", SE_WRAPPER(JSB_glBlendColor)},
        {"blendEquation", SE_WRAPPER(JSB_glBlendEquation)},
        {"blendEquationSeparate", SE_WRAPPER(JSB_glBlendEquationSeparate)},
        {"blendFunc", SE_WRAPPER(JSB_glBlendFunc)},
        {"blendFuncSeparate", SE_WRAPPER(JSB_glBlendFuncSeparate)},
        {"bufferData", SE_WRAPPER(JSB_glBufferData)},
        {"bufferSubData", SE_WRAPPER(JSB_glBufferSubData)},
        {"checkFramebufferStatus", SE_WRAPPER(JSB_glCheckFramebufferStatus)},
        {"clear", SE_WRAPPER(JSB_glClear)},
        {"clearColor", SE_WRAPPER(JSB_glClearColor)},
        {"clearDepth", SE_WRAPPER(JSB_glClearDepthf)},
        {"clearStencil", SE_WRAPPER(JSB_glClearStencil)},
        {"colorMask", SE_WRAPPER(JSB_glColorMask)},
        {"compileShader", SE_WRAPPER(JSB_glCompileShader)},
        {"compressedTexImage2D", SE_WRAPPER(JSB_glCompressedTexImage2D)},
        {"compressedTexSubImage2D", SE_WRAPPER(JSB_glCompressedTexSubImage2D)},
        {"copyTexImage2D", SE_WRAPPER(JSB_glCopyTexImage2D)},
        {"copyTexSubImage2D", SE_WRAPPER(JSB_glCopyTexSubImage2D)},
        {"createProgram", SE_WRAPPER(JSB_glCreateProgram)},
        {"createShader", SE_WRAPPER(JSB_glCreateShader)},
        {"cullFace", SE_WRAPPER(JSB_glCullFace)},
        {"deleteBuffer", SE_WRAPPER(JSB_glDeleteBuffer)},
        {"deleteFramebuffer", SE_WRAPPER(JSB_glDeleteFramebuffer)},
        {"deleteProgram", SE_WRAPPER(JSB_glDeleteProgram)},
        {"deleteRenderbuffer", SE_WRAPPER(JSB_glDeleteRenderbuffer)},
        {"deleteShader", SE_WRAPPER(JSB_glDeleteShader)},
        {"deleteTexture", SE_WRAPPER(JSB_glDeleteTextures)},
        {"depthFunc", SE_WRAPPER(JSB_glDepthFunc)},
        {"depthMask", SE_WRAPPER(JSB_glDepthMask)},
        {"depthRange", SE_WRAPPER(JSB_glDepthRangef)},
        {"detachShader", SE_WRAPPER(JSB_glDetachShader)},
        {"disable", SE_WRAPPER(JSB_glDisable)},
        {"disableVertexAttribArray", SE_WRAPPER(JSB_glDisableVertexAttribArray)},
        {"drawArrays", SE_WRAPPER(JSB_glDrawArrays)},
        {"drawElements", SE_WRAPPER(JSB_glDrawElements)},
        {"enable", SE_WRAPPER(JSB_glEnable)},
        {"enableVertexAttribArray", SE_WRAPPER(JSB_glEnableVertexAttribArray)},
        {"finish", SE_WRAPPER(JSB_glFinish)},
        {"flush", SE_WRAPPER(JSB_glFlush)},
        {"framebufferRenderbuffer", SE_WRAPPER(JSB_glFramebufferRenderbuffer)},
        {"framebufferTexture2D", SE_WRAPPER(JSB_glFramebufferTexture2D)},
        {"frontFace", SE_WRAPPER(JSB_glFrontFace)},
        {"createBuffer", SE_WRAPPER(JSB_glCreateBuffer)},
        {"createFramebuffer", SE_WRAPPER(JSB_glCreateFramebuffer)},
        {"createRenderbuffer", SE_WRAPPER(JSB_glCreateRenderbuffer)},
        {"createTexture", SE_WRAPPER(JSB_glCreateTexture)},
        {"generateMipmap", SE_WRAPPER(JSB_glGenerateMipmap)},
        {"getActiveAttrib", SE_WRAPPER(JSB_glGetActiveAttrib)},
        {"getActiveUniform", SE_WRAPPER(JSB_glGetActiveUniform)},
        {"getAttachedShaders", SE_WRAPPER(JSB_glGetAttachedShaders)},
        {"getAttribLocation", SE_WRAPPER(JSB_glGetAttribLocation)},
        {"getError", SE_WRAPPER(JSB_glGetError)},
        {"getProgramInfoLog", SE_WRAPPER(JSB_glGetProgramInfoLog)},
        {"getProgramParameter", SE_WRAPPER(JSB_glGetProgramParameter)},
        {"getShaderInfoLog", SE_WRAPPER(JSB_glGetShaderInfoLog)},
        {"getShaderSource", SE_WRAPPER(JSB_glGetShaderSource)},
        {"getShaderParameter", SE_WRAPPER(JSB_glGetShaderParameter)},
        {"getTexParameter", SE_WRAPPER(JSB_glGetTexParameterfv)},
        {"getFramebufferAttachmentParameter", SE_WRAPPER(JSB_glGetFramebufferAttachmentParameter)},
        {"getUniformLocation", SE_WRAPPER(JSB_glGetUniformLocation)},
        {"getUniform", SE_WRAPPER(JSB_glGetUniformfv)},
        {"hint", SE_WRAPPER(JSB_glHint)},
        {"isBuffer", SE_WRAPPER(JSB_glIsBuffer)},
        {"isEnabled", SE_WRAPPER(JSB_glIsEnabled)},
        {"isFramebuffer", SE_WRAPPER(JSB_glIsFramebuffer)},
        {"isProgram", SE_WRAPPER(JSB_glIsProgram)},
        {"isRenderbuffer", SE_WRAPPER(JSB_glIsRenderbuffer)},
        {"isShader", SE_WRAPPER(JSB_glIsShader)},
        {"isTexture", SE_WRAPPER(JSB_glIsTexture)},
        {"lineWidth", SE_WRAPPER(JSB_glLineWidth)},
        {"linkProgram", SE_WRAPPER(JSB_glLinkProgram)},
        {"pixelStorei", SE_WRAPPER(JSB_glPixelStorei)},
        {"polygonOffset", SE_WRAPPER(JSB_glPolygonOffset)},
        {"readPixels", SE_WRAPPER(JSB_glReadPixels)},
        {"releaseShaderCompiler", SE_WRAPPER(JSB_glReleaseShaderCompiler)},
        {"renderbufferStorage", SE_WRAPPER(JSB_glRenderbufferStorage)},
        {"sampleCoverage", SE_WRAPPER(JSB_glSampleCoverage)},
        {"scissor", SE_WRAPPER(JSB_glScissor)},
        {"shaderSource", SE_WRAPPER(JSB_glShaderSource)},
        {"stencilFunc", SE_WRAPPER(JSB_glStencilFunc)},
        {"stencilFuncSeparate", SE_WRAPPER(JSB_glStencilFuncSeparate)},
        {"stencilMask", SE_WRAPPER(JSB_glStencilMask)},
        {"stencilMaskSeparate", SE_WRAPPER(JSB_glStencilMaskSeparate)},
        {"stencilOp", SE_WRAPPER(JSB_glStencilOp)},
        {"stencilOpSeparate", SE_WRAPPER(JSB_glStencilOpSeparate)},
        {"texImage2D", SE_WRAPPER(JSB_glTexImage2D)},
        {"texParameterf", SE_WRAPPER(JSB_glTexParameterf)},
        {"texParameteri", SE_WRAPPER(JSB_glTexParameteri)},
        {"texSubImage2D", SE_WRAPPER(JSB_glTexSubImage2D)},
        {"uniform1f", SE_WRAPPER(JSB_glUniform1f)},
        {"uniform1fv", SE_WRAPPER(JSB_glUniform1fv)},
        {"uniform1i", SE_WRAPPER(JSB_glUniform1i)},
        {"uniform1iv", SE_WRAPPER(JSB_glUniform1iv)},
        {"uniform2f", SE_WRAPPER(JSB_glUniform2f)},
        {"uniform2fv", SE_WRAPPER(JSB_glUniform2fv)},
        {"uniform2i", SE_WRAPPER(JSB_glUniform2i)},
        {"uniform2iv", SE_WRAPPER(JSB_glUniform2iv)},
        {"uniform3f", SE_WRAPPER(JSB_glUniform3f)},
        {"uniform3fv", SE_WRAPPER(JSB_glUniform3fv)},
        {"uniform3i", SE_WRAPPER(JSB_glUniform3i)},
        {"uniform3iv", SE_WRAPPER(JSB_glUniform3iv)},
        {"uniform4f", SE_WRAPPER(JSB_glUniform4f)},
        {"uniform4fv", SE_WRAPPER(JSB_glUniform4fv)},
        {"uniform4i", SE_WRAPPER(JSB_glUniform4i)},
        {"uniform4iv", SE_WRAPPER(JSB_glUniform4iv)},
        {"uniformMatrix2fv", SE_WRAPPER(JSB_glUniformMatrix2fv)},
        {"uniformMatrix3fv", SE_WRAPPER(JSB_glUniformMatrix3fv)},
        {"uniformMatrix4fv", SE_WRAPPER(JSB_glUniformMatrix4fv)},
        {"useProgram", SE_WRAPPER(JSB_glUseProgram)},
        {"validateProgram", SE_WRAPPER(JSB_glValidateProgram)},
        {"vertexAttrib1f", SE_WRAPPER(JSB_glVertexAttrib1f)},
        {"vertexAttrib1fv", SE_WRAPPER(JSB_glVertexAttrib1fv)},
        {"vertexAttrib2f", SE_WRAPPER(JSB_glVertexAttrib2f)},
        {"vertexAttrib2fv", SE_WRAPPER(JSB_glVertexAttrib2fv)},
        {"vertexAttrib3f", SE_WRAPPER(JSB_glVertexAttrib3f)},
        {"vertexAttrib3fv", SE_WRAPPER(JSB_glVertexAttrib3fv)},
        {"vertexAttrib4f", SE_WRAPPER(JSB_glVertexAttrib4f)},
        {"vertexAttrib4fv", SE_WRAPPER(JSB_glVertexAttrib4fv)},
        {"vertexAttribPointer", SE_WRAPPER(JSB_glVertexAttribPointer)},
        {"getVertexAttrib", SE_WRAPPER(JSB_glGetVertexAttrib)},
        {"getVertexAttribOffset", SE_WRAPPER(JSB_glGetVertexAttribOffset)},
        {"viewport", SE_WRAPPER(JSB_glViewport)},
        {"getParameter", SE_WRAPPER(JSB_glGetParameter)},
        {"getShaderPrecisionFormat", SE_WRAPPER(JSB_glGetShaderPrecisionFormat)},
        {"getBufferParameter", SE_WRAPPER(JSB_glGetBufferParameter)},
        {"getRenderbufferParameter", SE_WRAPPER(JSB_glGetRenderbufferParameter)},
        {"_flushCommands", JSB_glFlushCommand_wrapper},
    };
    // Without the context object the classes are still registered, but there is nothing to attach
    // the methods to.
    if (__glObj != nullptr) {
        for (const GLMethod &method : methods) {
            __glObj->addMethod(method.name, method.callback);
        }
    }
    // Holds and rooted shader objects must be let go before the engine cleans up. The holds would
    // keep wrappers alive past that point, and the rooted values refer to script objects that the
    // engine is about to destroy.
    se::ScriptEngine::getInstance()->onBeforeCleanup([] {
        releaseAllHolds();
        shaderObjectMap().clear();
    });
    se::ScriptEngine::getInstance()->clearPendingException();
    return true;
}
