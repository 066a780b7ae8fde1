/*
 * Turns a pair of GLSL sources into a linked GL program and tables of its active attributes and
 * uniforms. init only stores the sources and hands out an id; link does the GL work, so it needs a
 * current context and must run after init. For each uniform, link records the name, location and a
 * setter picked from the GL type, and setUniform later works out how many elements the given bytes
 * hold and passes them to that setter. The setters call gl.Uniform functions, which act on the
 * program in use, so that program must be made current first.
 */
#include "kelvo/renderer/gfx/Program.h"

#include "kelvo/renderer/gfx/GLFunctions.h"
#include "kelvo/renderer/gfx/RendererLog.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace kelvo::renderer {

namespace {

// Shared by all programs and never reset, so ids stay distinct until the counter wraps. The first
// program gets 0, so 0 is a valid id here, unlike a GL name.
uint32_t s_nextProgramID = 0;

// Reads one stored value as an integer whichever way it was stored: with isInt false, the float
// bytes of 3.0 become 3, so a sampler or bool can be set from float data. memcpy makes no demand
// on the alignment of the bytes, but four must be present, which setUniform checks beforehand.
GLint firstInt(const void *bytes, bool isInt) {
    if (isInt) {
        GLint value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    GLfloat value;
    std::memcpy(&value, bytes, sizeof value);
    return static_cast<GLint>(value);
}

GLfloat firstFloat(const void *bytes) {
    GLfloat value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

void setInt1(GLint location, GLsizei, const void *bytes, bool isInt) {
    gl.Uniform1i(location, firstInt(bytes, isInt));
}
void setFloat1(GLint location, GLsizei, const void *bytes, bool) {
    gl.Uniform1f(location, firstFloat(bytes));
}

// The generated setters cast the bytes straight to T and ignore the last argument, so nothing is
// converted: the stored bytes must already have the component type of the uniform.
#define KELVO_VECTOR_SETTER(fn, glName, T)                                                                             \
    void fn(GLint location, GLsizei count, const void *bytes, bool) {                                                  \
        gl.glName(location, count, static_cast<const T *>(bytes));                                                     \
    }
KELVO_VECTOR_SETTER(setInt1v, Uniform1iv, GLint)
KELVO_VECTOR_SETTER(setInt2v, Uniform2iv, GLint)
KELVO_VECTOR_SETTER(setInt3v, Uniform3iv, GLint)
KELVO_VECTOR_SETTER(setInt4v, Uniform4iv, GLint)
KELVO_VECTOR_SETTER(setFloat1v, Uniform1fv, GLfloat)
KELVO_VECTOR_SETTER(setFloat2v, Uniform2fv, GLfloat)
KELVO_VECTOR_SETTER(setFloat3v, Uniform3fv, GLfloat)
KELVO_VECTOR_SETTER(setFloat4v, Uniform4fv, GLfloat)
#undef KELVO_VECTOR_SETTER

#define KELVO_MATRIX_SETTER(fn, glName)                                                                                \
    void fn(GLint location, GLsizei count, const void *bytes, bool) {                                                  \
        gl.glName(location, count, GL_FALSE, static_cast<const GLfloat *>(bytes));                                     \
    }
KELVO_MATRIX_SETTER(setMat2, UniformMatrix2fv)
KELVO_MATRIX_SETTER(setMat3, UniformMatrix3fv)
KELVO_MATRIX_SETTER(setMat4, UniformMatrix4fv)
#undef KELVO_MATRIX_SETTER

Program::Setter setterFor(GLenum type, bool array) {
    // The array flag matters only for scalars; vector and matrix setters take a count, so one
    // function serves single values and arrays alike. A type added here also needs a size in
    // uniformElementBytes, otherwise setUniform drops its values.
    switch (type) {
    case GL_INT:
    case GL_BOOL:
    case GL_SAMPLER_2D:
    case GL_SAMPLER_CUBE:
        return array ? setInt1v : setInt1;
    case GL_FLOAT:
        return array ? setFloat1v : setFloat1;
    case GL_FLOAT_VEC2:
        return setFloat2v;
    case GL_FLOAT_VEC3:
        return setFloat3v;
    case GL_FLOAT_VEC4:
        return setFloat4v;
    case GL_INT_VEC2:
    case GL_BOOL_VEC2:
        return setInt2v;
    case GL_INT_VEC3:
    case GL_BOOL_VEC3:
        return setInt3v;
    case GL_INT_VEC4:
    case GL_BOOL_VEC4:
        return setInt4v;
    case GL_FLOAT_MAT2:
        return setMat2;
    case GL_FLOAT_MAT3:
        return setMat3;
    case GL_FLOAT_MAT4:
        return setMat4;
    default:
        return nullptr;
    }
}

std::string readInfoLog(GLint length, void (*read)(GLuint, GLsizei, GLsizei *, GLchar *), GLuint object) {
    if (length <= 0) {
        return {};
    }
    std::string log(static_cast<std::size_t>(length), '\0');
    GLsizei written = 0;
    read(object, length, &written, log.data());
    // The length GL reports counts the terminating null and written does not, so 20 characters
    // arrive with length 21 and are cut back to 20. The clamp keeps the result within the bytes
    // that were requested.
    log.resize(static_cast<std::size_t>(std::clamp<GLsizei>(written, 0, length)));
    return log;
}

// The shader name, or 0 after logging the source and the compiler's log.
GLuint compileShader(GLenum kind, const std::string &source) {
    const GLuint shader = gl.CreateShader(kind);
    const GLchar *text = source.c_str();
    gl.ShaderSource(shader, 1, &text, nullptr);
    gl.CompileShader(shader);
    GLint status = GL_FALSE;
    gl.GetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == GL_TRUE) {
        return shader;
    }
    // The source is read back from the shader object, so the message shows what GL was given. Both
    // texts belong to the shader and must be fetched before it is deleted.
    GLint sourceLength = 0;
    gl.GetShaderiv(shader, GL_SHADER_SOURCE_LENGTH, &sourceLength);
    const std::string readBack = readInfoLog(sourceLength, gl.GetShaderSource, shader);
    rendererLog("E/renderer (86): ERROR: Failed to compile shader:\n%s\n", readBack.c_str());
    GLint logLength = 0;
    gl.GetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    const std::string log = readInfoLog(logLength, gl.GetShaderInfoLog, shader);
    rendererLog("E/renderer (89): %s\n", log.c_str());
    gl.DeleteShader(shader);
    return 0;
}

} // namespace

// Counts 32-bit components packed without padding, with bools and samplers taking four bytes as
// well: a mat3 is 9 × 4 = 36 bytes.
std::size_t Program::uniformElementBytes(GLenum type) {
    switch (type) {
    case GL_INT:
    case GL_BOOL:
    case GL_SAMPLER_2D:
    case GL_SAMPLER_CUBE:
    case GL_FLOAT:
        return 4;
    case GL_FLOAT_VEC2:
    case GL_INT_VEC2:
    case GL_BOOL_VEC2:
        return 8;
    case GL_FLOAT_VEC3:
    case GL_INT_VEC3:
    case GL_BOOL_VEC3:
        return 12;
    case GL_FLOAT_VEC4:
    case GL_INT_VEC4:
    case GL_BOOL_VEC4:
    case GL_FLOAT_MAT2:
        return 16;
    case GL_FLOAT_MAT3:
        return 36;
    case GL_FLOAT_MAT4:
        return 64;
    default:
        return 0;
    }
}

void Program::Uniform::setUniform(const void *bytes, std::size_t byteCount, bool isInt) const {
    const std::size_t elementBytes = uniformElementBytes(type);
    if (setter == nullptr || bytes == nullptr || elementBytes == 0) {
        return;
    }
    // A value shorter than the declared array uploads the elements it holds, so GL never reads
    // past the stored bytes.
    const std::size_t declared = size == -1 ? 1 : static_cast<std::size_t>(std::max(size, 0));
    // A vec4 array declared with 10 elements but given 80 bytes uploads min(10, 80 / 16) = 5 of
    // them. Division rounds down, so a trailing partial element is left out.
    const std::size_t count = std::min(declared, byteCount / elementBytes);
    if (count == 0) {
        return;
    }
    setter(location, static_cast<GLsizei>(count), bytes, isInt);
}

// link stores the GL name only after a successful link, so a program that never linked has nothing
// to delete.
Program::~Program() {
    if (_glID != 0) {
        gl.DeleteProgram(_glID);
    }
}

// Makes no GL calls, and null sources become empty strings. Compile errors therefore show up in
// link, not in this result.
bool Program::init(DeviceGraphics *, const char *vertexSource, const char *fragmentSource) {
    _vertexSource = vertexSource ? vertexSource : "";
    _fragmentSource = fragmentSource ? fragmentSource : "";
    _id = s_nextProgramID++;
    _linked = false;
    return true;
}

void Program::link() {
    // Only success sets the flag, so after a failure the next call compiles both shaders again and
    // repeats the log lines.
    if (_linked) {
        return;
    }
    const GLuint vertexShader = compileShader(GL_VERTEX_SHADER, _vertexSource);
    if (vertexShader == 0) {
        return;
    }
    const GLuint fragmentShader = compileShader(GL_FRAGMENT_SHADER, _fragmentSource);
    // The vertex shader already exists at this point and no program owns it yet, so it has to be
    // deleted by hand.
    if (fragmentShader == 0) {
        gl.DeleteShader(vertexShader);
        return;
    }

    const GLuint program = gl.CreateProgram();
    gl.AttachShader(program, vertexShader);
    gl.AttachShader(program, fragmentShader);
    gl.LinkProgram(program);
    GLint status = GL_FALSE;
    gl.GetProgramiv(program, GL_LINK_STATUS, &status);
    // Nothing has been stored in the object so far, so deleting the three GL names undoes the
    // whole attempt. The info log has to be read before the program goes.
    if (status != GL_TRUE) {
        rendererLog("E/renderer (291): ERROR: Failed to link program: %u\n", program);
        GLint logLength = 0;
        gl.GetProgramiv(program, GL_INFO_LOG_LENGTH, &logLength);
        const std::string log = readInfoLog(logLength, gl.GetProgramInfoLog, program);
        rendererLog("E/renderer (293): %s\n", log.c_str());
        gl.DeleteShader(vertexShader);
        gl.DeleteShader(fragmentShader);
        gl.DeleteProgram(program);
        return;
    }
    // The program keeps the shaders attached; deleting them now frees them with the program.
    gl.DeleteShader(vertexShader);
    gl.DeleteShader(fragmentShader);
    _glID = program;

    _attributes.clear();
    GLint attributeCount = 0;
    GLint attributeMaxLength = 0;
    gl.GetProgramiv(program, GL_ACTIVE_ATTRIBUTES, &attributeCount);
    gl.GetProgramiv(program, GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, &attributeMaxLength);
    if (attributeCount > 0 && attributeMaxLength > 0) {
        // One buffer, sized for the longest name, is reused for every attribute. It is emptied
        // before each query so that no earlier name can show through.
        std::vector<GLchar> name(static_cast<std::size_t>(attributeMaxLength) + 1);
        for (GLint i = 0; i < attributeCount; ++i) {
            Attribute attribute;
            GLsizei length = 0;
            name[0] = '\0';
            gl.GetActiveAttrib(program, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), &length,
                               &attribute.size, &attribute.type, name.data());
            attribute.name.assign(name.data(),
                                  static_cast<std::size_t>(std::clamp<GLsizei>(length, 0, attributeMaxLength)));
            attribute.location = gl.GetAttribLocation(program, attribute.name.c_str());
            _attributes.push_back(std::move(attribute));
        }
    }

    _uniforms.clear();
    GLint uniformCount = 0;
    GLint uniformMaxLength = 0;
    gl.GetProgramiv(program, GL_ACTIVE_UNIFORMS, &uniformCount);
    gl.GetProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &uniformMaxLength);
    if (uniformCount > 0 && uniformMaxLength > 0) {
        std::vector<GLchar> name(static_cast<std::size_t>(uniformMaxLength) + 1);
        for (GLint i = 0; i < uniformCount; ++i) {
            Uniform uniform;
            GLsizei length = 0;
            GLint size = 0;
            name[0] = '\0';
            gl.GetActiveUniform(program, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), &length, &size,
                                &uniform.type, name.data());
            uniform.name.assign(name.data(),
                                static_cast<std::size_t>(std::clamp<GLsizei>(length, 0, uniformMaxLength)));
            // GL reports an array by its first element, for example "u_bones[0]" with size 10.
            // Cutting at the bracket stores "u_bones", and asking for the location of that name
            // yields the location of element 0.
            const auto bracket = uniform.name.rfind('[');
            const bool isArray = bracket != std::string::npos;
            if (isArray) {
                uniform.name.resize(bracket);
            }
            // Must follow the cut, so that the hash of the plain name finds an array too.
            uniform.hash = std::hash<std::string>{}(uniform.name);
            uniform.location = gl.GetUniformLocation(program, uniform.name.c_str());
            const GLenum error = gl.GetError();
            // An error is only logged; the uniform is still added to the table.
            if (error != GL_NO_ERROR) {
                rendererLog("E/renderer (368): error: 0x%x  uniformName: %s\n", error, uniform.name.c_str());
            }
            // A one-element array keeps size 1 instead of -1. Both values upload at most one
            // element, but for scalars the array flag also picks the vector form of the setter.
            uniform.size = isArray ? size : -1;
            uniform.setter = setterFor(uniform.type, isArray);
            _uniforms.push_back(std::move(uniform));
        }
    }
    // Set last, once both tables are filled.
    _linked = true;
}

} // namespace kelvo::renderer
