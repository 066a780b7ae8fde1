#pragma once
// What the `__gl` functions and the command stream share: the GL object wrappers and their name
// maps, the pending error, the objects the context holds while GL uses them, the argument kinds,
// the one entry shape of every function, and the checked operations both routes call.
// Main thread only.
#include "kelvo/base/Ref.h"
#include "kelvo/base/RefPtr.h"
#include "kelvo/renderer/gfx/GLFunctions.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/BindingHelpers.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace jsb::opengl {

class WebGLObject : public kelvo::Ref {
public:
    enum class Type : uint32_t { TEXTURE = 0, BUFFER = 1, RENDERBUFFER = 2, FRAMEBUFFER = 3, PROGRAM = 4, SHADER = 5 };
    WebGLObject(GLuint id, Type type) : _id(id), _type(type) {}

    GLuint _id;
    Type _type;
};

class WebGLTexture final : public WebGLObject {
public:
    explicit WebGLTexture(GLuint id) : WebGLObject(id, Type::TEXTURE) {}
    ~WebGLTexture() override;
};

class WebGLBuffer final : public WebGLObject {
public:
    explicit WebGLBuffer(GLuint id) : WebGLObject(id, Type::BUFFER) {}
    ~WebGLBuffer() override;

    // The size of the last bufferData; draws test attribute and index ranges against it.
    uint64_t byteSize = 0;
    // A copy of an element buffer's contents, so a draw can find its largest index.
    std::vector<uint8_t> elements;
    bool usedForElements = false;
};

class WebGLRenderbuffer final : public WebGLObject {
public:
    explicit WebGLRenderbuffer(GLuint id) : WebGLObject(id, Type::RENDERBUFFER) {}
    ~WebGLRenderbuffer() override;
};

class WebGLFramebuffer final : public WebGLObject {
public:
    explicit WebGLFramebuffer(GLuint id);
    ~WebGLFramebuffer() override;

    // What is attached stays alive while attached: colour 0, depth, stencil.
    kelvo::RefPtr<WebGLObject> attachments[3];
};

class WebGLProgram final : public WebGLObject {
public:
    explicit WebGLProgram(GLuint id) : WebGLObject(id, Type::PROGRAM) {}
    ~WebGLProgram() override;

    // The attribute locations the last successful link made active; draws test only those.
    uint32_t readsAttributes = 0;
    bool linked = false;
};

class WebGLShader final : public WebGLObject {
public:
    explicit WebGLShader(GLuint id) : WebGLObject(id, Type::SHADER) {}
    ~WebGLShader() override;
};

template <typename T> using GLNameMap = std::unordered_map<GLuint, T *>;

GLNameMap<WebGLTexture> &textureMap();
GLNameMap<WebGLBuffer> &bufferMap();
GLNameMap<WebGLRenderbuffer> &renderbufferMap();
GLNameMap<WebGLFramebuffer> &framebufferMap();
GLNameMap<WebGLProgram> &programMap();
GLNameMap<WebGLShader> &shaderMap();

template <typename T> T *lookup(const GLNameMap<T> &map, GLuint name) {
    auto found = map.find(name);
    return found == map.end() ? nullptr : found->second;
}

extern GLenum s_pendingGLError;
extern GLuint s_defaultFramebuffer;

// ---- Results of a function body ----
// 0: done. A GL error code: refused with the check line, the code becomes the pending error.
// kReported: refused, the body printed its own lines.
constexpr GLenum kDone = 0;
constexpr GLenum kReported = 1;
// Refused with "Error processing arguments" (a conversion the body made itself).
constexpr GLenum kBadArguments = 2;
// Refused with the check line; the pending error is cleared.
constexpr GLenum kClearPending = 3;

// ---- Argument kinds ----

// A GL boolean: the low 8 bits of the value read as a 16-bit number (256 is false).
struct GLFlag {
    GLboolean value = GL_FALSE;
};

// The bytes of a typed array or ArrayBuffer, in place; none for null and undefined.
struct GLData {
    uint8_t *data = nullptr;
    std::size_t bytes = 0;
};

// 32-bit elements of an array (copied and converted), a typed array or an ArrayBuffer (in place).
template <typename E> struct GLList {
    const E *data = nullptr;
    std::size_t count = 0;
    std::unique_ptr<E[]> owned;
};
using GLFloatList = GLList<GLfloat>;
using GLIntList = GLList<GLint>;

// The longest script array a list conversion copies.
constexpr uint32_t kMaxListElements = 65536;

// Typed-array or ArrayBuffer bytes of a value; undefined and null give none and succeed.
bool arrayBufferViewData(const se::Value &value, std::size_t *byteCount, void **data);

// ---- The entry shape ----

template <typename F> struct GLFnTraits;
template <typename... A> struct GLFnTraits<GLenum (*)(A...)> {
    using Args = std::tuple<std::remove_cvref_t<A>...>;
    static constexpr bool hasResult = false;
};
template <typename... A> struct GLFnTraits<GLenum (*)(se::Value &, A...)> {
    using Args = std::tuple<std::remove_cvref_t<A>...>;
    static constexpr bool hasResult = true;
};

void reportRefusal(const se::Site &site, GLenum status);

// Exact argument count, every argument converted and the results combined, then the body; its
// status decides the error lines. A body whose first parameter is `se::Value &` fills the result,
// which the script receives even when the body refuses.
template <auto Fn> void glEntry(const v8::FunctionCallbackInfo<v8::Value> &info, const se::Site &site) {
    using Tr = GLFnTraits<decltype(Fn)>;
    using Args = typename Tr::Args;
    constexpr std::size_t arity = std::tuple_size_v<Args>;
    ++se::bindingCallCount;
    if (static_cast<std::size_t>(info.Length()) != arity) [[unlikely]] {
        se::reportCheckFailure(site.file, site.line, site.name, " : Invalid number of arguments");
        se::reportInvokeFailure(site.name, site.file, site.line);
        return;
    }
    se::detail::V8Call<arity> call(info);
    Args args;
    if (!se::detail::convertAll(call, args, std::make_index_sequence<arity>())) [[unlikely]] {
        se::reportCheckFailure(site.file, site.line, site.name, se::kErrorProcessingArguments);
        se::reportInvokeFailure(site.name, site.file, site.line);
        return;
    }
    if constexpr (Tr::hasResult) {
        se::Value result;
        const GLenum status = std::apply([&](auto &...a) { return Fn(result, a...); }, args);
        if (status != kDone) [[unlikely]] {
            reportRefusal(site, status);
        }
        se::internal::storeReturnValueInline(result, info);
    } else {
        const GLenum status = std::apply([](auto &...a) { return Fn(a...); }, args);
        if (status != kDone) [[unlikely]] {
            reportRefusal(site, status);
        }
    }
}

#define JSB_GL_FUNCTION(name)                                                                                          \
    void name##_wrapper(const v8::FunctionCallbackInfo<v8::Value> &_info) {                                            \
        SE_SITE(name);                                                                                                 \
        jsb::opengl::glEntry<&name>(_info, _site);                                                                     \
    }

// ---- Operations shared by the functions and the command stream ----
// Each checks what GL must not see and returns kDone or the GL error code of the refusal.

GLenum opBindBuffer(GLenum target, GLuint name);
GLenum opBindFramebuffer(GLenum target, GLuint name);
void opBindRenderbuffer(GLenum target, GLuint name);
GLenum opBindTexture(GLenum target, GLuint name);
void opActiveTexture(GLenum unit);
void opUseProgram(GLuint name);
void opLinkProgram(GLuint name);
void opDeleteBuffer(GLuint name);
void opDeleteFramebuffer(GLuint name);
void opDeleteProgram(GLuint name);
void opDeleteRenderbuffer(GLuint name);
void opDeleteShader(GLuint name, bool forgetScriptObject);
void opDeleteTexture(GLuint name);
void opFramebufferRenderbuffer(GLenum target, GLenum attachment, GLenum renderbufferTarget, GLuint name);
void opFramebufferTexture2D(GLenum target, GLenum attachment, GLenum textarget, GLuint name, GLint level);
void opRenderbufferStorage(GLenum target, GLenum internalformat, GLsizei width, GLsizei height);
GLenum opPixelStorei(GLenum pname, GLint param);
GLenum opVertexAttribPointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLint stride,
                             int64_t offset);
GLenum opDrawArrays(GLenum mode, GLint first, GLint count);
GLenum opDrawElements(GLenum mode, GLint count, GLenum type, int64_t offset);
// How many floats glVertexAttribNfv reads.
GLenum opVertexAttribv(int size, GLuint index, const GLfloat *values, std::size_t count);

// The command stream; defined beside its op table.
void JSB_glFlushCommand_wrapper(const v8::FunctionCallbackInfo<v8::Value> &info);
// Runs floats [0, end) of a stream whose array holds `available` whole floats: kDone, or the
// status of the command that stopped it.
GLenum runCommandStream(const float *stream, uint64_t end, uint64_t available);

} // namespace jsb::opengl

namespace se {

template <> struct Converter<jsb::opengl::GLFlag> {
    static bool fromValue(const Value &v, jsb::opengl::GLFlag *out) {
        if (!v.isNumber() && !v.isBoolean()) {
            return false;
        }
        out->value = static_cast<GLboolean>(v.toUint16() & 0xFF);
        return true;
    }
};

template <> struct Converter<jsb::opengl::GLData> {
    static bool fromValue(const Value &v, jsb::opengl::GLData *out) {
        void *data = nullptr;
        const bool ok = jsb::opengl::arrayBufferViewData(v, &out->bytes, &data);
        out->data = static_cast<uint8_t *>(data);
        return ok;
    }
};

bool convertFloatList(const Value &v, jsb::opengl::GLFloatList *out);
bool convertIntList(const Value &v, jsb::opengl::GLIntList *out);

template <> struct Converter<jsb::opengl::GLFloatList> {
    static bool fromValue(const Value &v, jsb::opengl::GLFloatList *out) { return convertFloatList(v, out); }
};
template <> struct Converter<jsb::opengl::GLIntList> {
    static bool fromValue(const Value &v, jsb::opengl::GLIntList *out) { return convertIntList(v, out); }
};

} // namespace se
