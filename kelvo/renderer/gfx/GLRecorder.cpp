#include "kelvo/renderer/gfx/GLRecorder.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kelvo::renderer {

GLRecorder *GLRecorder::s_current = nullptr;

namespace {

// Picks the format from the static type. The string test must come before the pointer test,
// because const GLchar * is a pointer too and would print as an address. A non-const GLchar *,
// such as the output buffer of an info log query, does print as an address, so its unfilled
// content is not read.
template <typename T> void appendArg(std::string &out, T value) {
    if constexpr (std::is_same_v<T, const GLchar *>) {
        out += value ? std::string("\"") + value + "\"" : std::string("null");
    } else if constexpr (std::is_pointer_v<T>) {
        out += std::to_string(reinterpret_cast<std::uintptr_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        char buffer[32];
        // Gives the shortest text that reads back as the same value, so 0.5f becomes 0.5; 32 bytes
        // are enough for a float or a double.
        auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        out.append(buffer, result.ptr);
    } else {
        // The unary plus promotes narrow types to int, so a GLboolean of GL_TRUE prints as the
        // number 1.
        out += std::to_string(+value);
    }
}

template <typename... Args> std::string formatArgs(Args... args) {
    std::string out;
    // The comma fold below runs left to right, so arguments keep their order and only the first
    // goes without a separator: (34962, 1) gives "34962, 1". An empty pack gives an empty string.
    bool first = true;
    ((out += first ? "" : ", ", first = false, appendArg(out, args)), ...);
    return out;
}

GLStub &stub() {
    return GLRecorder::current()->stub();
}

// Every kind of object draws from the same counter, so a buffer and a texture never share a name
// in a test. On a fresh stub, two generated buffers get 1 and 2, and a program created next gets
// 3.
void APIENTRY stubGenNames(GLsizei n, GLuint *names) {
    for (GLsizei i = 0; i < n; ++i) {
        names[i] = stub().nextName++;
    }
}

GLuint APIENTRY stubCreateProgram() {
    return stub().nextName++;
}
GLuint APIENTRY stubCreateShader(GLenum) {
    return stub().nextName++;
}

// Looks the value up without inserting it; a query that is not in the map answers 0. Exactly one
// integer is written, whatever the parameter.
void APIENTRY stubGetIntegerv(GLenum pname, GLint *data) {
    auto found = stub().integers.find(pname);
    *data = found == stub().integers.end() ? 0 : found->second;
}

void APIENTRY stubShaderSource(GLuint shader, GLsizei count, const GLchar *const *strings, const GLint *lengths) {
    std::string source;
    for (GLsizei i = 0; i < count; ++i) {
        // As in GL, a null length array or a negative entry means that the piece ends at its
        // terminator; otherwise the length counts and the piece needs no terminator.
        source += lengths && lengths[i] >= 0 ? std::string(strings[i], lengths[i]) : std::string(strings[i]);
    }
    stub().shaderSources[shader] = source;
}

void copyText(const std::string &text, GLsizei bufSize, GLsizei *length, GLchar *out) {
    if (bufSize <= 0) {
        return;
    }
    // Leaves room for the terminator: "abcdef" with a bufSize of 4 copies "abc" and reports length
    // 3. The early return above keeps bufSize - 1 from going negative and turning into a huge
    // size_t.
    const auto n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(bufSize - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    if (length) {
        *length = static_cast<GLsizei>(n);
    }
}

void APIENTRY stubGetShaderiv(GLuint shader, GLenum pname, GLint *params) {
    switch (pname) {
    case GL_COMPILE_STATUS:
        *params = stub().compileSucceeds ? GL_TRUE : GL_FALSE;
        break;
    // Lengths count the terminator, as GL's do, so a caller can allocate exactly this much and
    // pass it as bufSize. An empty log reports 0, not 1.
    case GL_INFO_LOG_LENGTH:
        *params = stub().infoLog.empty() ? 0 : static_cast<GLint>(stub().infoLog.size() + 1);
        break;
    // The map's operator[] adds an empty entry for a shader that never got a source, so its length
    // is reported as 1.
    case GL_SHADER_SOURCE_LENGTH:
        *params = static_cast<GLint>(stub().shaderSources[shader].size() + 1);
        break;
    default:
        *params = 0;
    }
}

void APIENTRY stubGetShaderSource(GLuint shader, GLsizei bufSize, GLsizei *length, GLchar *source) {
    copyText(stub().shaderSources[shader], bufSize, length, source);
}

void APIENTRY stubGetInfoLog(GLuint, GLsizei bufSize, GLsizei *length, GLchar *log) {
    copyText(stub().infoLog, bufSize, length, log);
}

// Longest name plus its terminator, the size a caller needs for its name buffer: "a_pos" and
// "a_uv" give 6. No variables give 0.
GLint maxNameLength(const std::vector<GLStub::Variable> &variables) {
    std::size_t longest = 0;
    for (const auto &variable : variables) {
        longest = std::max(longest, variable.name.size());
    }
    return variables.empty() ? 0 : static_cast<GLint>(longest + 1);
}

// The program name is ignored: all programs share one link result, one log and one set of
// variables.
void APIENTRY stubGetProgramiv(GLuint, GLenum pname, GLint *params) {
    switch (pname) {
    case GL_LINK_STATUS:
        *params = stub().linkSucceeds ? GL_TRUE : GL_FALSE;
        break;
    case GL_INFO_LOG_LENGTH:
        *params = stub().infoLog.empty() ? 0 : static_cast<GLint>(stub().infoLog.size() + 1);
        break;
    case GL_ACTIVE_ATTRIBUTES:
        *params = static_cast<GLint>(stub().attributes.size());
        break;
    case GL_ACTIVE_ATTRIBUTE_MAX_LENGTH:
        *params = maxNameLength(stub().attributes);
        break;
    case GL_ACTIVE_UNIFORMS:
        *params = static_cast<GLint>(stub().uniforms.size());
        break;
    case GL_ACTIVE_UNIFORM_MAX_LENGTH:
        *params = maxNameLength(stub().uniforms);
        break;
    default:
        *params = 0;
    }
}

void activeVariable(const std::vector<GLStub::Variable> &variables, GLuint index, GLsizei bufSize, GLsizei *length,
                    GLint *size, GLenum *type, GLchar *name) {
    // An index past the end leaves all outputs untouched. For a valid one, size and type must not
    // be null, while length may be.
    if (index >= variables.size()) {
        return;
    }
    const auto &variable = variables[index];
    copyText(variable.name, bufSize, length, name);
    *size = variable.size;
    *type = variable.type;
}

void APIENTRY stubGetActiveAttrib(GLuint, GLuint index, GLsizei bufSize, GLsizei *length, GLint *size, GLenum *type,
                                  GLchar *name) {
    activeVariable(stub().attributes, index, bufSize, length, size, type, name);
}

void APIENTRY stubGetActiveUniform(GLuint, GLuint index, GLsizei bufSize, GLsizei *length, GLint *size, GLenum *type,
                                   GLchar *name) {
    activeVariable(stub().uniforms, index, bufSize, length, size, type, name);
}

GLint locationOf(const std::vector<GLStub::Variable> &variables, const GLchar *name) {
    for (std::size_t i = 0; i < variables.size(); ++i) {
        const std::string &full = variables[i].name;
        // An array answers to its full name and to the part before the bracket: "u_light[0]" is
        // found as "u_light" or "u_light[0]", but "u_light[1]" gives -1. A name without a bracket
        // compares whole, as find then returns npos. The first match wins.
        if (full == name || full.substr(0, full.find('[')) == name) {
            return static_cast<GLint>(i);
        }
    }
    return -1;
}

GLint APIENTRY stubGetAttribLocation(GLuint, const GLchar *name) {
    return locationOf(stub().attributes, name);
}
GLint APIENTRY stubGetUniformLocation(GLuint, const GLchar *name) {
    return locationOf(stub().uniforms, name);
}
GLenum APIENTRY stubCheckFramebufferStatus(GLenum) {
    return stub().framebufferStatus;
}

// Reads every byte GL would read, so an upload that passes too short a block shows under ASan.
void APIENTRY stubBufferData(GLenum, GLsizeiptr size, const void *data, GLenum) {
    // Copied as a driver would, so uploads cost what a copy costs (a byte-wise volatile read would
    // weigh an upload many times over a real one).
    static std::vector<uint8_t> store;
    if (data == nullptr || size <= 0) {
        return;
    }
    // The store only grows, so repeated uploads of one size pay for the allocation once and then
    // just for the copy.
    if (store.size() < static_cast<std::size_t>(size)) {
        store.resize(static_cast<std::size_t>(size));
    }
    std::memcpy(store.data(), data, static_cast<std::size_t>(size));
    // Nothing else reads the store, so the compiler could drop the copy; this barrier makes it
    // assume that the memory is used.
    asm volatile("" : : "r"(store.data()) : "memory");
}

void APIENTRY stubBufferSubData(GLenum target, GLintptr, GLsizeiptr size, const void *data) {
    stubBufferData(target, size, data, 0);
}

template <typename T> void recordUpload(const char *name, GLint location, GLsizei count, int width, const T *values) {
    // Counting-only recorders (benchmarks) skip the copy so that it does not weigh on what they measure.
    if (!GLRecorder::current()->logging()) {
        return;
    }
    GLStub::UniformUpload upload{name, location, count, {}};
    // Reads count * width values, just as GL would: a Uniform3fv with count 2 reads 6. A double
    // holds every GLint and GLfloat exactly, so tests can compare without rounding.
    for (GLsizei i = 0; i < count * width; ++i) {
        upload.values.push_back(static_cast<double>(values[i]));
    }
    stub().uniformUploads.push_back(std::move(upload));
}

void APIENTRY stubUniform1i(GLint location, GLint v) {
    recordUpload("Uniform1i", location, 1, 1, &v);
}
void APIENTRY stubUniform1f(GLint location, GLfloat v) {
    recordUpload("Uniform1f", location, 1, 1, &v);
}
#define KELVO_STUB_UNIFORM(name, width, T)                                                                             \
    void APIENTRY stub##name(GLint location, GLsizei count, const T *value) {                                          \
        recordUpload(#name, location, count, width, value);                                                            \
    }
KELVO_STUB_UNIFORM(Uniform1fv, 1, GLfloat)
KELVO_STUB_UNIFORM(Uniform2fv, 2, GLfloat)
KELVO_STUB_UNIFORM(Uniform3fv, 3, GLfloat)
KELVO_STUB_UNIFORM(Uniform4fv, 4, GLfloat)
KELVO_STUB_UNIFORM(Uniform1iv, 1, GLint)
KELVO_STUB_UNIFORM(Uniform2iv, 2, GLint)
KELVO_STUB_UNIFORM(Uniform3iv, 3, GLint)
KELVO_STUB_UNIFORM(Uniform4iv, 4, GLint)
#undef KELVO_STUB_UNIFORM
#define KELVO_STUB_MATRIX(name, width)                                                                                 \
    void APIENTRY stub##name(GLint location, GLsizei count, GLboolean, const GLfloat *value) {                         \
        recordUpload(#name, location, count, width, value);                                                            \
    }
KELVO_STUB_MATRIX(UniformMatrix2fv, 4)
KELVO_STUB_MATRIX(UniformMatrix3fv, 9)
KELVO_STUB_MATRIX(UniformMatrix4fv, 16)
#undef KELVO_STUB_MATRIX

GLFunctions stubTable() {
    GLFunctions t;
    // These calls share a signature, so one function serves them all. Calls not assigned in this
    // table stay as GLFunctions initialises them.
    t.GenBuffers = t.GenTextures = t.GenFramebuffers = t.GenRenderbuffers = stubGenNames;
    t.CreateProgram = stubCreateProgram;
    t.CreateShader = stubCreateShader;
    t.GetIntegerv = stubGetIntegerv;
    t.ShaderSource = stubShaderSource;
    t.GetShaderiv = stubGetShaderiv;
    t.GetShaderSource = stubGetShaderSource;
    t.GetShaderInfoLog = stubGetInfoLog;
    t.GetProgramInfoLog = stubGetInfoLog;
    t.GetProgramiv = stubGetProgramiv;
    t.GetActiveAttrib = stubGetActiveAttrib;
    t.GetActiveUniform = stubGetActiveUniform;
    t.GetAttribLocation = stubGetAttribLocation;
    t.GetUniformLocation = stubGetUniformLocation;
    t.CheckFramebufferStatus = stubCheckFramebufferStatus;
    t.BufferData = stubBufferData;
    t.BufferSubData = stubBufferSubData;
    t.Uniform1i = stubUniform1i;
    t.Uniform1f = stubUniform1f;
    t.Uniform1fv = stubUniform1fv;
    t.Uniform2fv = stubUniform2fv;
    t.Uniform3fv = stubUniform3fv;
    t.Uniform4fv = stubUniform4fv;
    t.Uniform1iv = stubUniform1iv;
    t.Uniform2iv = stubUniform2iv;
    t.Uniform3iv = stubUniform3iv;
    t.Uniform4iv = stubUniform4iv;
    t.UniformMatrix2fv = stubUniformMatrix2fv;
    t.UniformMatrix3fv = stubUniformMatrix3fv;
    t.UniformMatrix4fv = stubUniformMatrix4fv;
    return t;
}

// Body of each recording entry point. The call is logged before it is forwarded, so output
// arguments show up as addresses, not results. Here args is the parenthesised argument list, which
// is why it follows formatArgs and the table entry directly. If the next table has a null entry,
// the wrapper returns ret(), which is zero for numbers and also valid for void.
#define KELVO_GL_RECORD(ret, name, params, args)                                                                       \
    ret APIENTRY record##name params {                                                                                 \
        GLRecorder *recorder = GLRecorder::current();                                                                  \
        if (recorder->logging()) {                                                                                     \
            recorder->record(#name, formatArgs args);                                                                  \
        } else {                                                                                                       \
            recorder->countOnly();                                                                                     \
        }                                                                                                              \
        if (recorder->next().name) {                                                                                   \
            return recorder->next().name args;                                                                         \
        }                                                                                                              \
        return ret();                                                                                                  \
    }
KELVO_GL_FUNCTIONS(KELVO_GL_RECORD)
#undef KELVO_GL_RECORD

GLFunctions recordingTable() {
    GLFunctions t;
// Runs over the same list that generated the wrappers, so a function added to the list gets both
// its wrapper and its slot.
#define KELVO_GL_ASSIGN(ret, name, params, args) t.name = record##name;
    KELVO_GL_FUNCTIONS(KELVO_GL_ASSIGN)
#undef KELVO_GL_ASSIGN
    return t;
}

} // namespace

GLRecorder::GLRecorder(Backend backend) : _previous(gl) {
    assert(s_current == nullptr && "one GLRecorder at a time");
    // In Forward mode this must copy gl before the recording table replaces it; otherwise the
    // wrappers would forward to themselves without end.
    _next = backend == Backend::Stub ? stubTable() : gl;
    _stub.integers = {
        {GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS, 16},
        {GL_MAX_FRAGMENT_UNIFORM_COMPONENTS, 4096},
        {GL_MAX_TEXTURE_IMAGE_UNITS, 16},
        {GL_MAX_VERTEX_ATTRIBS, 16},
        {GL_MAX_DRAW_BUFFERS, 8},
        {GL_MAX_COLOR_ATTACHMENTS, 8},
        {GL_FRAMEBUFFER_BINDING, 0},
        {GL_RENDERBUFFER_BINDING, 0},
    };
    // Set before the table goes in, because the wrappers reach their recorder through this
    // pointer.
    s_current = this;
    gl = recordingTable();
}

GLRecorder::~GLRecorder() {
    // Reverse of the constructor: the old table comes back first, so no wrapper is in force once
    // the pointer is null.
    gl = _previous;
    s_current = nullptr;
}

// Starts a fresh measurement but keeps the stub's settings, shader sources and name counter, so
// objects made earlier keep their names and new ones do not collide with them.
void GLRecorder::clear() {
    _calls.clear();
    _total = 0;
    _stub.uniformUploads.clear();
}

// Keeps the name as a bare pointer, so it must outlive the log; the wrappers pass literals.
void GLRecorder::record(const char *name, std::string args) {
    ++_total;
    _calls.push_back({name, std::move(args)});
}

// Searches the log, so calls made while logging was off are missing here although total() includes
// them. Names are compared by content, not by pointer.
std::size_t GLRecorder::count(std::string_view name) const {
    return static_cast<std::size_t>(
        std::count_if(_calls.begin(), _calls.end(), [&](const GLCall &call) { return name == call.name; }));
}

std::vector<std::string> GLRecorder::argsOf(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto &call : _calls) {
        if (name == call.name) {
            out.push_back(call.args);
        }
    }
    return out;
}

std::string GLRecorder::dump() const {
    std::string out;
    for (const auto &call : _calls) {
        out += call.name;
        out += "(" + call.args + ")\n";
    }
    return out;
}

} // namespace kelvo::renderer
