// The batched command stream of `__gl._flushCommands`: a Float32Array of operation codes and
// their operands, decoded in place and run in one call. Each command is checked whole before GL
// sees it; the first one that cannot run stops the flush.
#include "kelvo/scripting/js-bindings/manual/jsb_conversions.h"
#include "kelvo/scripting/js-bindings/manual/jsb_opengl_internal.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using kelvo::renderer::gl;

namespace jsb::opengl {

namespace {

// Operand conversions: every float, NaN and infinities included, has a defined result.
int64_t toInt64(float f) {
    // NaN compares false with both bounds below, so without this test it would reach the cast,
    // where converting it is undefined.
    if (std::isnan(f)) {
        return 0;
    }
    // The literal rounds to 2^63 as a float, the first value that no longer fits. The next float
    // below it is 2^63 - 2^39, which casts exactly.
    if (f >= 9223372036854775807.0f) {
        return INT64_MAX;
    }
    if (f <= -9223372036854775808.0f) {
        return INT64_MIN;
    }
    // The cast drops the fraction toward zero: 3.9 gives 3 and -3.9 gives -3.
    return static_cast<int64_t>(f);
}
// The detour through 64 bits keeps the full GLuint range and makes negative input wrap: -1 becomes
// 0xFFFFFFFF. Casting a negative float straight to an unsigned type would be undefined. Of larger
// values only the low 32 bits remain, so 2^32 gives 0.
GLuint u(float f) {
    return static_cast<GLuint>(static_cast<uint64_t>(toInt64(f)));
}
// Unlike u, this saturates at both ends instead of wrapping, so a huge count or size stays huge
// and keeps its sign.
GLint i(float f) {
    if (std::isnan(f)) {
        return 0;
    }
    // As a float the literal is 2^31, one more than INT32_MAX, so equality has to saturate too.
    // The largest float that reaches the cast is 2147483520.
    if (f >= 2147483647.0f) {
        return INT32_MAX;
    }
    if (f <= -2147483648.0f) {
        return INT32_MIN;
    }
    return static_cast<GLint>(f);
}
// Truncation comes first and then the low byte is kept: 0.5 and NaN give 0, 1 gives 1, -1 gives
// 255.
GLboolean b(float f) {
    return static_cast<GLboolean>(static_cast<uint32_t>(i(f)) & 0xFF);
}

// A command's operands (after its code) and, for the variable forms, their float count.
using Handler = GLenum (*)(const float *a, int32_t n);

// One row of the command table. runCommandStream uses it both to check that a command fits and to
// step to the next one, so the counts must match what the handler reads.
struct Op {
    uint8_t floats = 0;    // the code and its fixed operands; 0: unassigned
    // Counted from the first operand, not from the code: 1 when only a location or index comes
    // before n, 2 when a transpose flag comes between them.
    uint8_t countAt = 0;   // variable forms: index of n among the operands, else 0
    bool variable = false; // n floats follow the fixed operands
    Handler run = nullptr;
};

constexpr Op fixed(uint8_t floats, Handler run) {
    return Op{floats, 0, false, run};
}
// The n values start right after the fixed part, at operand index floats - 1: with floats = 3 a
// handler finds them at a + 2, with 4 at a + 3.
constexpr Op variable(uint8_t floats, uint8_t countAt, Handler run) {
    return Op{floats, countAt, true, run};
}

// Lets a table lambda finish a call that has no status of its own: the comma operator runs the
// call, drops its result and returns this value instead.
GLenum done() {
    return kDone;
}

// N is the number of components per element and call the GLFunctions member to use, both fixed at
// compile time. The element count rounds down: with N = 3 and n = 7 GL gets 2 vectors, and the
// seventh float is stepped over unread.
template <int N, auto call> GLenum uniformFloats(const float *a, int32_t n) {
    (gl.*call)(i(a[0]), n / N, a + 2);
    return kDone;
}

// GL wants integers here while the stream holds floats, so the values are converted into a
// temporary array. GL copies uniform values during the call, so the array can go on return.
template <int N, auto call> GLenum uniformInts(const float *a, int32_t n) {
    // n may be 0, and the array then still has one element. A negative n does not arrive here,
    // since runCommandStream refuses it.
    std::unique_ptr<GLint[]> ints(new GLint[static_cast<std::size_t>(n > 0 ? n : 1)]);
    for (int32_t k = 0; k < n; ++k) {
        ints[k] = i(a[2 + k]);
    }
    (gl.*call)(i(a[0]), n / N, ints.get());
    return kDone;
}

// The operands are location, transpose flag, n and then the values. n counts floats, not matrices:
// with N = 4, n = 32 makes 2 matrices.
template <int N, auto call> GLenum uniformMatrix(const float *a, int32_t n) {
    (gl.*call)(i(a[0]), n / (N * N), b(a[1]), a + 3);
    return kDone;
}

// The float count goes along with the component count N, and the status of opVertexAttribv is
// passed on, so a refusal there stops the flush.
template <int N> GLenum vertexAttribFloats(const float *a, int32_t n) {
    return opVertexAttribv(N, u(a[0]), a + 2, static_cast<std::size_t>(n));
}

// Deletes reach GL only for names the context made; others may belong to another part of the engine.
template <typename T> bool holdsName(GLNameMap<T> &map, GLuint name) {
    return map.find(name) != map.end();
}

using kelvo::renderer::GLFunctions;

// Built at compile time, with the operation code as the index. Codes 2, 12, 13, 19, 21, 22, 56, 63
// and 66 are not assigned, keep a null handler and are refused by runCommandStream. In a new row
// the float count must include the code itself: a handler that reads a[0] to a[2] needs 4, or it
// could read past the checked part.
constexpr std::array<Op, 98> kOps = [] {
    std::array<Op, 98> t{};
    t[0] = fixed(2, [](const float *a, int32_t) { return opActiveTexture(u(a[0])), done(); });
    t[1] = fixed(3, [](const float *a, int32_t) { return gl.AttachShader(u(a[0]), u(a[1])), done(); });
    // No done() here: the status of the op is returned as it is, so a bind it refuses ends the
    // flush. The other rows without done() work the same way.
    t[3] = fixed(3, [](const float *a, int32_t) { return opBindBuffer(u(a[0]), u(a[1])); });
    t[4] = fixed(3, [](const float *a, int32_t) {
        const GLuint name = u(a[1]);
        // Name 0 from a script means the window's own framebuffer, which need not be name 0 in GL,
        // so the saved name is put in its place.
        return opBindFramebuffer(u(a[0]), name == 0 ? s_defaultFramebuffer : name);
    });
    t[5] = fixed(3, [](const float *a, int32_t) { return opBindRenderbuffer(u(a[0]), u(a[1])), done(); });
    t[6] = fixed(3, [](const float *a, int32_t) {
        const GLenum target = u(a[0]);
        // Only these two targets go through opBindTexture, whose status can stop the flush. Any
        // other target goes to the cached bind and counts as done.
        if (target == GL_TEXTURE_2D || target == GL_TEXTURE_CUBE_MAP) {
            return opBindTexture(target, u(a[1]));
        }
        return kelvo::renderer::gl_cache_bind_texture(target, u(a[1])), done();
    });
    t[7] = fixed(5, [](const float *a, int32_t) { return gl.BlendColor(a[0], a[1], a[2], a[3]), done(); });
    t[8] = fixed(2, [](const float *a, int32_t) { return gl.BlendEquation(u(a[0])), done(); });
    t[9] = fixed(3, [](const float *a, int32_t) { return gl.BlendEquationSeparate(u(a[0]), u(a[1])), done(); });
    t[10] = fixed(3, [](const float *a, int32_t) { return gl.BlendFunc(u(a[0]), u(a[1])), done(); });
    t[11] = fixed(5, [](const float *a, int32_t) {
        return gl.BlendFuncSeparate(u(a[0]), u(a[1]), u(a[2]), u(a[3])), done();
    });
    t[14] = fixed(2, [](const float *a, int32_t) { return gl.Clear(u(a[0])), done(); });
    t[15] = fixed(5, [](const float *a, int32_t) { return gl.ClearColor(a[0], a[1], a[2], a[3]), done(); });
    t[16] = fixed(2, [](const float *a, int32_t) { return gl.ClearDepth(a[0]), done(); });
    t[17] = fixed(2, [](const float *a, int32_t) { return gl.ClearStencil(i(a[0])), done(); });
    t[18] = fixed(5, [](const float *a, int32_t) { return gl.ColorMask(b(a[0]), b(a[1]), b(a[2]), b(a[3])), done(); });
    t[20] = fixed(2, [](const float *a, int32_t) { return gl.CompileShader(u(a[0])), done(); });
    t[23] = fixed(9, [](const float *a, int32_t) {
        return gl.CopyTexImage2D(u(a[0]), i(a[1]), u(a[2]), i(a[3]), i(a[4]), i(a[5]), i(a[6]), i(a[7])), done();
    });
    t[24] = fixed(9, [](const float *a, int32_t) {
        return gl.CopyTexSubImage2D(u(a[0]), i(a[1]), i(a[2]), i(a[3]), i(a[4]), i(a[5]), i(a[6]), i(a[7])), done();
    });
    t[25] = fixed(2, [](const float *a, int32_t) { return gl.CullFace(u(a[0])), done(); });
    t[26] = fixed(2, [](const float *a, int32_t) {
        // A name missing from the map is no error: nothing is deleted, the command counts as done
        // and the flush goes on. The other delete commands follow the same rule.
        if (holdsName(bufferMap(), u(a[0]))) {
            opDeleteBuffer(u(a[0]));
        }
        return done();
    });
    t[27] = fixed(2, [](const float *a, int32_t) {
        if (holdsName(framebufferMap(), u(a[0]))) {
            opDeleteFramebuffer(u(a[0]));
        }
        return done();
    });
    t[28] = fixed(2, [](const float *a, int32_t) {
        if (holdsName(programMap(), u(a[0]))) {
            opDeleteProgram(u(a[0]));
        }
        return done();
    });
    t[29] = fixed(2, [](const float *a, int32_t) {
        if (holdsName(renderbufferMap(), u(a[0]))) {
            opDeleteRenderbuffer(u(a[0]));
        }
        return done();
    });
    // The shader's script object stays findable by getAttachedShaders.
    t[30] = fixed(2, [](const float *a, int32_t) {
        if (holdsName(shaderMap(), u(a[0]))) {
            opDeleteShader(u(a[0]), false);
        }
        return done();
    });
    t[31] = fixed(2, [](const float *a, int32_t) {
        if (holdsName(textureMap(), u(a[0]))) {
            opDeleteTexture(u(a[0]));
        }
        return done();
    });
    t[32] = fixed(2, [](const float *a, int32_t) { return gl.DepthFunc(u(a[0])), done(); });
    t[33] = fixed(2, [](const float *a, int32_t) { return gl.DepthMask(b(a[0])), done(); });
    t[34] = fixed(3, [](const float *a, int32_t) { return gl.DepthRange(a[0], a[1]), done(); });
    t[35] = fixed(3, [](const float *a, int32_t) { return gl.DetachShader(u(a[0]), u(a[1])), done(); });
    t[36] = fixed(2, [](const float *a, int32_t) { return gl.Disable(u(a[0])), done(); });
    t[37] = fixed(2, [](const float *a, int32_t) {
        // Enabling and disabling arrays, scissor and viewport go through the gl_cache_ functions.
        // Calling gl directly here would bypass that cache.
        return kelvo::renderer::gl_cache_disable_vertex_attrib_array(u(a[0])), done();
    });
    t[38] = fixed(4, [](const float *a, int32_t) { return opDrawArrays(u(a[0]), i(a[1]), i(a[2])); });
    // The last operand is a byte offset. It is converted to 64 bits with its sign, so a negative
    // offset reaches the op as negative and not as a large unsigned number.
    t[39] = fixed(5, [](const float *a, int32_t) { return opDrawElements(u(a[0]), i(a[1]), u(a[2]), toInt64(a[3])); });
    t[40] = fixed(2, [](const float *a, int32_t) { return gl.Enable(u(a[0])), done(); });
    t[41] = fixed(2, [](const float *a, int32_t) {
        return kelvo::renderer::gl_cache_enable_vertex_attrib_array(u(a[0])), done();
    });
    t[42] = fixed(1, [](const float *, int32_t) { return gl.Finish(), done(); });
    t[43] = fixed(1, [](const float *, int32_t) { return gl.Flush(), done(); });
    t[44] = fixed(5, [](const float *a, int32_t) {
        return opFramebufferRenderbuffer(u(a[0]), u(a[1]), u(a[2]), u(a[3])), done();
    });
    t[45] = fixed(6, [](const float *a, int32_t) {
        return opFramebufferTexture2D(u(a[0]), u(a[1]), u(a[2]), u(a[3]), i(a[4])), done();
    });
    t[46] = fixed(2, [](const float *a, int32_t) { return gl.FrontFace(u(a[0])), done(); });
    t[47] = fixed(2, [](const float *a, int32_t) { return gl.GenerateMipmap(u(a[0])), done(); });
    t[48] = fixed(3, [](const float *a, int32_t) { return gl.Hint(u(a[0]), u(a[1])), done(); });
    t[49] = fixed(2, [](const float *a, int32_t) { return gl.LineWidth(a[0]), done(); });
    t[50] = fixed(2, [](const float *a, int32_t) { return opLinkProgram(u(a[0])), done(); });
    t[51] = fixed(3, [](const float *a, int32_t) { return opPixelStorei(u(a[0]), i(a[1])); });
    t[52] = fixed(3, [](const float *a, int32_t) { return gl.PolygonOffset(a[0], a[1]), done(); });
    t[53] = fixed(5, [](const float *a, int32_t) {
        return opRenderbufferStorage(u(a[0]), u(a[1]), i(a[2]), i(a[3])), done();
    });
    t[54] = fixed(3, [](const float *a, int32_t) { return gl.SampleCoverage(a[0], b(a[1])), done(); });
    t[55] = fixed(5, [](const float *a, int32_t) {
        return kelvo::renderer::gl_cache_scissor(i(a[0]), i(a[1]), i(a[2]), i(a[3])), done();
    });
    t[57] = fixed(4, [](const float *a, int32_t) { return gl.StencilFunc(u(a[0]), i(a[1]), u(a[2])), done(); });
    t[58] = fixed(5, [](const float *a, int32_t) {
        return gl.StencilFuncSeparate(u(a[0]), u(a[1]), i(a[2]), u(a[3])), done();
    });
    t[59] = fixed(2, [](const float *a, int32_t) { return gl.StencilMask(u(a[0])), done(); });
    t[60] = fixed(3, [](const float *a, int32_t) { return gl.StencilMaskSeparate(u(a[0]), u(a[1])), done(); });
    t[61] = fixed(4, [](const float *a, int32_t) { return gl.StencilOp(u(a[0]), u(a[1]), u(a[2])), done(); });
    t[62] = fixed(5, [](const float *a, int32_t) {
        return gl.StencilOpSeparate(u(a[0]), u(a[1]), u(a[2]), u(a[3])), done();
    });
    // The float form hands the value on untouched, while the integer form in the next row
    // truncates it first.
    t[64] = fixed(4, [](const float *a, int32_t) { return gl.TexParameterf(u(a[0]), u(a[1]), a[2]), done(); });
    t[65] = fixed(4, [](const float *a, int32_t) { return gl.TexParameteri(u(a[0]), u(a[1]), i(a[2])), done(); });
    t[67] = fixed(3, [](const float *a, int32_t) { return gl.Uniform1f(i(a[0]), a[1]), done(); });
    // Three fixed floats: code, location and n. A two-component command 72, 5, 4, x0, y0, x1, y1
    // takes 3 + 4 = 7 floats and sets 2 vectors from location 5.
    t[68] = variable(3, 1, uniformFloats<1, &GLFunctions::Uniform1fv>);
    t[69] = fixed(3, [](const float *a, int32_t) { return gl.Uniform1i(i(a[0]), i(a[1])), done(); });
    t[70] = variable(3, 1, uniformInts<1, &GLFunctions::Uniform1iv>);
    t[71] = fixed(4, [](const float *a, int32_t) { return gl.Uniform2f(i(a[0]), a[1], a[2]), done(); });
    t[72] = variable(3, 1, uniformFloats<2, &GLFunctions::Uniform2fv>);
    t[73] = fixed(4, [](const float *a, int32_t) { return gl.Uniform2i(i(a[0]), i(a[1]), i(a[2])), done(); });
    t[74] = variable(3, 1, uniformInts<2, &GLFunctions::Uniform2iv>);
    t[75] = fixed(5, [](const float *a, int32_t) { return gl.Uniform3f(i(a[0]), a[1], a[2], a[3]), done(); });
    t[76] = variable(3, 1, uniformFloats<3, &GLFunctions::Uniform3fv>);
    t[77] = fixed(5, [](const float *a, int32_t) {
        return gl.Uniform3i(i(a[0]), i(a[1]), i(a[2]), i(a[3])), done();
    });
    t[78] = variable(3, 1, uniformInts<3, &GLFunctions::Uniform3iv>);
    t[79] = fixed(6, [](const float *a, int32_t) { return gl.Uniform4f(i(a[0]), a[1], a[2], a[3], a[4]), done(); });
    t[80] = variable(3, 1, uniformFloats<4, &GLFunctions::Uniform4fv>);
    t[81] = fixed(6, [](const float *a, int32_t) {
        return gl.Uniform4i(i(a[0]), i(a[1]), i(a[2]), i(a[3]), i(a[4])), done();
    });
    t[82] = variable(3, 1, uniformInts<4, &GLFunctions::Uniform4iv>);
    // Matrix forms have four fixed floats, code, location, transpose and n, so n sits at operand
    // index 2. One 4 by 4 matrix takes 4 + 16 = 20 floats.
    t[83] = variable(4, 2, uniformMatrix<2, &GLFunctions::UniformMatrix2fv>);
    t[84] = variable(4, 2, uniformMatrix<3, &GLFunctions::UniformMatrix3fv>);
    t[85] = variable(4, 2, uniformMatrix<4, &GLFunctions::UniformMatrix4fv>);
    t[86] = fixed(2, [](const float *a, int32_t) { return opUseProgram(u(a[0])), done(); });
    t[87] = fixed(2, [](const float *a, int32_t) { return gl.ValidateProgram(u(a[0])), done(); });
    t[88] = fixed(3, [](const float *a, int32_t) { return gl.VertexAttrib1f(u(a[0]), a[1]), done(); });
    t[89] = fixed(4, [](const float *a, int32_t) { return gl.VertexAttrib2f(u(a[0]), a[1], a[2]), done(); });
    t[90] = fixed(5, [](const float *a, int32_t) { return gl.VertexAttrib3f(u(a[0]), a[1], a[2], a[3]), done(); });
    t[91] = fixed(6, [](const float *a, int32_t) {
        return gl.VertexAttrib4f(u(a[0]), a[1], a[2], a[3], a[4]), done();
    });
    t[92] = variable(3, 1, vertexAttribFloats<1>);
    t[93] = variable(3, 1, vertexAttribFloats<2>);
    t[94] = variable(3, 1, vertexAttribFloats<3>);
    t[95] = variable(3, 1, vertexAttribFloats<4>);
    t[96] = fixed(7, [](const float *a, int32_t) {
        return opVertexAttribPointer(u(a[0]), i(a[1]), u(a[2]), b(a[3]), i(a[4]), toInt64(a[5]));
    });
    t[97] = fixed(5, [](const float *a, int32_t) {
        return kelvo::renderer::gl_cache_viewport(i(a[0]), i(a[1]), i(a[2]), i(a[3])), done();
    });
    return t;
}();

} // namespace

// Positions and both limits count floats, not commands or bytes. end is the length the caller
// claims and decides when the loop stops; available is what the memory holds and bounds each read.
// The last command may reach past end as long as it fits in available. Commands that ran before a
// refused one keep their effect.
GLenum runCommandStream(const float *stream, uint64_t end, uint64_t available) {
    uint64_t position = 0;
    while (position < end) {
        // end may be larger than available. The commands that fit have then already run, and the
        // flush fails here instead of reading past the data.
        if (position >= available) {
            return GL_INVALID_ENUM;
        }
        const float code = stream[position];
        // Codes are truncated toward zero; NaN and everything outside 0..97 miss the table.
        if (!(code > -1.0f && code < 98.0f)) {
            return GL_INVALID_ENUM;
        }
        // The range test has to come before this cast. 38.7 selects row 38, and -0.5 selects row
        // 0.
        const Op &op = kOps[static_cast<std::size_t>(code)];
        // The fixed part must fit before the count inside it is read. Assigned rows have at least
        // one float, so position grows with each command and the loop ends.
        if (op.run == nullptr || position + op.floats > available) {
            return GL_INVALID_ENUM;
        }
        const float *operands = stream + position + 1;
        int32_t n = 0;
        uint64_t length = op.floats;
        if (op.variable) {
            // The count is a float in the stream. NaN becomes 0, and a value too large becomes
            // INT32_MAX, which then has to pass the size check like any other count.
            n = i(operands[op.countAt]);
            // The sign is tested before the cast: -1 would turn into 2^64 - 1, wrap the sum to one
            // less than the fixed part and pass. With n at most 2^31 - 1 the 64-bit sum does not
            // overflow.
            if (n < 0 || position + op.floats + static_cast<uint64_t>(n) > available) {
                return GL_INVALID_ENUM;
            }
            length += static_cast<uint64_t>(n);
        }
        // A nonzero status stops the stream at this command and goes to the caller unchanged.
        if (GLenum status = op.run(operands, n)) {
            return status;
        }
        // The step comes from the table row and n, not from what the handler used, so values left
        // over by a rounded-down element count do not shift the next command.
        position += length;
    }
    return kDone;
}

namespace {

constexpr const char *kFlushName = "JSB_glFlushCommand";

// Reports the reason first and then the failed call. The wrapper uses it before any command has
// run, so a refused argument leaves the GL state as it was.
bool refuseArgument(const char *message) {
    se::reportCheckFailure(__FILE__, __LINE__, kFlushName, message);
    se::reportInvokeFailure(kFlushName, __FILE__, __LINE__);
    return false;
}

} // namespace

// Takes the float count, the typed array and a third number. All three are checked before the
// first command runs.
void JSB_glFlushCommand_wrapper(const v8::FunctionCallbackInfo<v8::Value> &info) {
    ++se::bindingCallCount;
    if (info.Length() != 3) {
        refuseArgument(" : Invalid number of arguments");
        return;
    }
    se::Value values[3];
    for (int k = 0; k < 3; ++k) {
        se::internal::toSeValueInline(info.GetIsolate(), info[k], &values[k]);
    }
    uint32_t count = 0;
    // This is the number of floats to decode and becomes end in runCommandStream. It is not
    // compared with the array here; the decoder does that command by command.
    if (!seval_to_uint32(values[0], &count)) {
        refuseArgument(" : arg0 isn't a number!");
        return;
    }
    std::size_t bytes = 0;
    void *data = nullptr;
    if (!arrayBufferViewData(values[1], &bytes, &data)) {
        refuseArgument(" : Convert arg1 as typed array failed!");
        return;
    }
    uint32_t third = 0;
    if (!seval_to_uint32(values[2], &third)) {
        refuseArgument(" : arg2 isn't a number!");
        return;
    }
    // Comes after the argument checks, so an empty flush with bad arguments is still reported.
    if (count == 0) {
        return;
    }
    // The division drops a partial float at the end: 10 bytes give 2 floats.
    const uint64_t available = bytes / sizeof(float);
    const float *stream = static_cast<const float *>(data);
    // Declared outside the branch because stream may point into it until the decoder returns.
    std::vector<float> aligned;
    // A view may start at any byte; its floats are read from an aligned copy then.
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(float) != 0) {
        aligned.resize(available);
        // memcpy may read from any byte address, while reading floats through a misaligned pointer
        // is undefined.
        std::memcpy(aligned.data(), data, available * sizeof(float));
        stream = aligned.data();
    }
    if (GLenum status = runCommandStream(stream, count, available)) {
        std::fprintf(stderr, "jsb: ERROR: File %s: Line: %d, Function: %s\n", __FILE__, __LINE__, kFlushName);
        std::fflush(stderr);
        // Kept beyond this call; a later flush that fails overwrites it.
        s_pendingGLError = status;
        se::reportInvokeFailure(kFlushName, __FILE__, __LINE__);
    }
}

} // namespace jsb::opengl
