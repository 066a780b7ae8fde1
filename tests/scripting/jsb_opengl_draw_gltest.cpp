// Drawing through `__gl`: a textured triangle by direct calls and by one flush, the bounds tests
// of the draws, wrappers kept alive by what GL uses, and the state functions' checks.
#include "tests/scripting/WebGLFixture.h"

#include "kelvo/renderer/gfx/GLRecorder.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using kelvo::renderer::gl;
using WebGLDraw = kelvo::testing::WebGLFixture;

// A 2 x 2 texture (red, green / blue, white) stretched over the window by one large triangle.
constexpr const char *kScene = R"(
    var p = texturedProgram();
    var quad = gl.createBuffer();
    gl.bindBuffer(0x8892, quad);
    gl.bufferData(0x8892, new Float32Array([-1, -1, 0, 0,  3, -1, 2, 0,  -1, 3, 0, 2]), 0x88E4);
    var tex = gl.createTexture();
    gl.bindTexture(0x0DE1, tex);
    gl.texImage2D(0x0DE1, 0, 0x1908, 2, 2, 0, 0x1908, 0x1401,
                  new Uint8Array([255, 0, 0, 255,  0, 255, 0, 255,  0, 0, 255, 255,  255, 255, 255, 255]), 0);
    gl.texParameteri(0x0DE1, 0x2801, 0x2600); gl.texParameteri(0x0DE1, 0x2800, 0x2600);
    gl.texParameteri(0x0DE1, 0x2802, 0x812F); gl.texParameteri(0x0DE1, 0x2803, 0x812F);
    var loc = gl.getUniformLocation(p, 'u_tex');
    function readBack() {
        var px = new Uint8Array(64 * 64 * 4);
        gl.readPixels(0, 0, 64, 64, 0x1908, 0x1401, px);
        return px;
    }
)";

// Rows are 64 pixels of 4 bytes and, as glReadPixels delivers them, start at the bottom: (63, 0)
// begins at byte 252 and (0, 63) at byte 16128. The coordinates are not checked.
std::array<int, 4> pixel(const std::vector<uint8_t> &rgba, int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * 64 + x) * 4;
    return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

// Copies the bytes, so the result stays valid when the script array is collected. If the value is
// no object, the expectation fails and an empty vector comes back.
std::vector<uint8_t> bytesOf(const se::Value &array) {
    uint8_t *data = nullptr;
    std::size_t length = 0;
    EXPECT_TRUE(array.isObject() && array.toObject()->getTypedArrayData(&data, &length));
    return std::vector<uint8_t>(data, data + length);
}

TEST_F(WebGLDraw, ATexturedTriangleReadsBackTheSameByCallsAndByOneFlush) {
    eval(kScene);
    // A vertex is four floats, position then texture coordinate, hence the stride of 16 and the
    // offset of 8 for attribute 1. Both pointer calls take the buffer bound at that moment, which
    // is still `quad` from the scene script.
    const se::Value direct = eval(R"(
        gl.useProgram(p);
        gl.enableVertexAttribArray(0); gl.vertexAttribPointer(0, 2, 0x1406, false, 16, 0);
        gl.enableVertexAttribArray(1); gl.vertexAttribPointer(1, 2, 0x1406, false, 16, 8);
        gl.activeTexture(0x84C0); gl.bindTexture(0x0DE1, tex);
        gl.uniform1i(loc, 0);
        gl.viewport(0, 0, 64, 64); gl.clearColor(0, 0, 0, 1); gl.clear(0x4000);
        gl.drawArrays(4, 0, 3);
        if (gl.getError() !== 0) throw new Error('direct draw failed');
        readBack();
    )");
    const std::vector<uint8_t> byCalls = bytesOf(direct);
    // The triangle runs from -1 to 3 while its texture coordinate runs from 0 to 2, so the
    // coordinate reaches 1 just at the window's edge. The centre of pixel 0 gets 0.5 / 64 = 0.008
    // and that of pixel 63 gets 0.992, which nearest filtering maps to the first and second texel,
    // so the corners have exact colours.
    EXPECT_EQ(pixel(byCalls, 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(byCalls, 63, 0), (std::array<int, 4>{0, 255, 0, 255}));
    EXPECT_EQ(pixel(byCalls, 0, 63), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(pixel(byCalls, 63, 63), (std::array<int, 4>{255, 255, 255, 255}));
    // The fixture's own read of the window must agree with what the script's readPixels put into
    // its typed array.
    EXPECT_EQ(readPixels(0, 0, 64, 64), byCalls);

    // The same frame from a clean state, recorded as one stream.
    eval("gl.useProgram(null); gl.disableVertexAttribArray(0); gl.disableVertexAttribArray(1);"
         "gl.bindTexture(0x0DE1, null); gl.clearColor(1, 0, 1, 1); gl.clear(0x4000);");
    // A command number is followed by its arguments in the order of the direct calls: `41, 0`
    // enables attribute 0 and `96, 0, 2, 0x1406, 0, 16, 0` sets its pointer. Objects are given by
    // `_id`, and `loc` has to be usable as a number. Everything passes through a Float32Array,
    // which holds whole numbers exactly up to 2^24, so names and enums survive.
    const se::Value streamed = eval(R"(
        var s = [86, p._id,  3, 0x8892, quad._id,
                 41, 0, 96, 0, 2, 0x1406, 0, 16, 0,  41, 1, 96, 1, 2, 0x1406, 0, 16, 8,
                 0, 0x84C0, 6, 0x0DE1, tex._id,  69, loc, 0,
                 97, 0, 0, 64, 64,  15, 0, 0, 0, 1,  14, 0x4000,  38, 4, 0, 3];
        gl._flushCommands(s.length, new Float32Array(s), 0);
        if (gl.getError() !== 0) throw new Error('streamed draw failed');
        readBack();
    )");
    // All 16384 bytes are compared. The window was cleared to magenta in between, so a flush that
    // drew nothing could not pass.
    EXPECT_EQ(bytesOf(streamed), byCalls);
}

TEST_F(WebGLDraw, ABoundBufferWhoseWrapperWasDroppedStillDraws) {
    eval(kScene);
    // Binding `tex` again at the end leaves `target` attached to the framebuffer but bound
    // nowhere. After the names are set to null, no script variable of this test refers to the five
    // objects, and just their use by GL is left to keep them alive.
    eval(R"(
        gl.useProgram(p);
        gl.enableVertexAttribArray(0); gl.vertexAttribPointer(0, 2, 0x1406, false, 16, 0);
        gl.enableVertexAttribArray(1); gl.vertexAttribPointer(1, 2, 0x1406, false, 16, 8);
        gl.uniform1i(loc, 0);
        var fb = gl.createFramebuffer(); gl.bindFramebuffer(0x8D40, fb);
        var target = gl.createTexture(); gl.bindTexture(0x0DE1, target);
        gl.texImage2D(0x0DE1, 0, 0x1908, 64, 64, 0, 0x1908, 0x1401, null, 0);
        gl.framebufferTexture2D(0x8D40, 0x8CE0, 0x0DE1, target, 0);
        gl.bindTexture(0x0DE1, tex);
        quad = null; tex = null; p = null; fb = null; target = null;
    )");
    ::testing::internal::CaptureStdout();
    // A wrapper that is let go prints a "Destroy WebGL" line, so silence over two collections
    // means that none of the five was dropped.
    collect();
    collect();
    const std::string destroyed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(destroyed.find("Destroy WebGL"), std::string::npos) << destroyed;
    // The framebuffer is still bound, so this draws into the texture behind it. It needs the
    // program, the vertex buffer, the sampled texture and the attachment all at once.
    EXPECT_TRUE(eval("gl.viewport(0, 0, 64, 64); gl.drawArrays(4, 0, 3); gl.getError() === 0").toBoolean());
    // White is the texel at the upper right; a lost texture or wrong coordinates would give
    // another colour.
    EXPECT_EQ(pixelAt(63, 63), (std::array<uint8_t, 4>{255, 255, 255, 255}));

    // Unbound, they go at the next collection.
    ::testing::internal::CaptureStdout();
    eval("gl.bindFramebuffer(0x8D40, null); gl.bindBuffer(0x8892, null); gl.useProgram(null);"
         "gl.bindTexture(0x0DE1, null); gl.disableVertexAttribArray(0); gl.disableVertexAttribArray(1);"
         "gl.vertexAttribPointer(0, 2, 0x1406, false, 0, 0);");
    collect();
    const std::string later = ::testing::internal::GetCapturedStdout();
    // The buffer is not asked for here, since attributes 0 and 1 were pointed at it before it was
    // unbound. One line is enough for the two textures.
    for (const char *kind : {"WebGLFramebuffer", "WebGLProgram", "WebGLTexture"}) {
        EXPECT_NE(later.find(std::string("Destroy ") + kind), std::string::npos) << kind << "\n" << later;
    }
}

TEST_F(WebGLDraw, DrawsAreRefusedOutsideTheirBuffers) {
    // The sizes are chosen to fit three vertices exactly. `a_pos` takes 12 bytes a vertex, so 36
    // bytes hold three. `a_far` starts at byte 8 with a stride of 32 and reads 8 bytes, so its
    // third vertex ends at 8 + 2 * 32 + 8 = 80. The element buffer holds six 16-bit indices, 12
    // bytes.
    eval(R"(
        var p = gl.createProgram();
        gl.attachShader(p, compile(0x8B31, 'attribute vec3 a_pos; attribute vec2 a_far;\n' +
            'void main() { gl_Position = vec4(a_pos + vec3(a_far, 0.0), 1.0); }\n'));
        gl.attachShader(p, compile(0x8B30, 'void main() { gl_FragColor = vec4(1.0); }\n'));
        gl.bindAttribLocation(p, 0, 'a_pos'); gl.bindAttribLocation(p, 1, 'a_far');
        gl.linkProgram(p); gl.useProgram(p);
        var b = gl.createBuffer(); gl.bindBuffer(0x8892, b); gl.bufferData(0x8892, 36, 0x88E4);
        gl.enableVertexAttribArray(0); gl.vertexAttribPointer(0, 3, 0x1406, false, 0, 0);
        var far = gl.createBuffer(); gl.bindBuffer(0x8892, far); gl.bufferData(0x8892, 80, 0x88E4);
        gl.enableVertexAttribArray(1); gl.vertexAttribPointer(1, 2, 0x1406, false, 32, 8);
        var e = gl.createBuffer(); gl.bindBuffer(0x8893, e);
        gl.bufferData(0x8893, new Uint16Array([0, 1, 2, 1, 2, 3]), 0x88E4);
        function errorOf(f) { gl.getError(); f(); return gl.getError(); }
    )");
    // The rows run in order on one context, and the last five change bindings that later rows
    // build on, so new rows belong before them. The errors are GL's: 1280 invalid enum, 1281
    // invalid value, 1282 invalid operation. With elements, offset 2 reads indices 1, 2, 1 and
    // fits; offset 6 reads 1, 2, 3, and vertex 3 would end at byte 48 of 36; four indices from
    // offset 6 would end at byte 14 of 12.
    const struct {
        const char *line;
        int error;
    } cases[] = {
        {"gl.drawArrays(4, 0, 3)", 0},
        {"gl.drawArrays(4, 1, 3)", 1282}, // a_pos needs 48 bytes
        {"gl.drawArrays(4, -1, 3)", 1281},
        {"gl.drawArrays(4, 0, 0)", 0},
        {"gl.drawElements(4, 3, 0x1403, 0)", 0},
        {"gl.drawElements(4, 3, 0x1403, 2)", 0},
        {"gl.drawElements(4, 3, 0x1403, 6)", 1282}, // index 3 needs 48 bytes of a_pos
        {"gl.drawElements(4, 3, 0x1403, 1)", 1282}, // odd offset
        {"gl.drawElements(4, 4, 0x1403, 6)", 1282}, // past the element buffer
        {"gl.drawElements(4, 3, 0x1405, 0)", 1280},
        {"gl.drawElements(4, 3, 0x1403, -2)", 1281},
        {"gl.drawElements(4, 0, 0x1403, 'abc')", 0},
        {"gl.drawElements(4, 3, 0x1403, null)", 0},
        {"gl.vertexAttribPointer(0, 3, 0x1406, false, 12, 2)", 1282},
        {"gl.vertexAttribPointer(0, 3, 0x1406, false, 256, 0)", 1281},
        {"gl.vertexAttribPointer(0, 3, 0x1406, false, -4, 0)", 1281},
        {"gl.vertexAttribPointer(0, 3, 0x140B, false, 0, 0)", 1280},
        {"gl.vertexAttribPointer(16, 3, 0x1406, false, 0, 0)", 0},
        {"gl.bindBuffer(0x8892, null); gl.vertexAttribPointer(2, 3, 0x1406, false, 0, 0)", 1282},
        {"gl.bindBuffer(0x8893, null); gl.drawElements(4, 3, 0x1403, 0)", 1282},
        {"gl.bindBuffer(0x8893, e); gl.deleteBuffer(far); gl.drawArrays(4, 0, 3)", 1282},
        {"gl.disableVertexAttribArray(1); gl.drawArrays(4, 0, 3)", 0},
        {"gl.useProgram(null); gl.drawArrays(4, 0, 3)", 1282},
    };
    ::testing::internal::CaptureStderr();
    for (const auto &c : cases) {
        // errorOf() reads the error once before the call to drop a leftover, so a row answers for
        // itself alone.
        EXPECT_EQ(eval(std::string("errorOf(function () { ") + c.line + "; })").toInt32(), c.error) << c.line;
    }
    ::testing::internal::GetCapturedStderr();
}

// Shaders the text rewrite once broke: a qualified declaration after a "//" comment line, a
// "#version 100" after a comment, and qualifiers after punctuation (a parameter, a declaration at
// the start of a line), which desktop GLSL 1.20 refuses.
TEST_F(WebGLDraw, CommentedAndQualifiedShadersCompileAndDraw) {
    // The vertex shader and the buffer are made once and shared by both cases. The buffer stays
    // bound, which the pointer call inside the loop relies on.
    eval(R"(
        var v = compile(0x8B31, '// GLSL ES 1.00\n#version 100\nattribute vec2 a_pos;\n' +
            'void main() { gl_Position = vec4(a_pos, 0.0, 1.0); }\n');
        var b = gl.createBuffer(); gl.bindBuffer(0x8892, b);
        gl.bufferData(0x8892, new Float32Array([-1, -1, 3, -1, -1, 3]), 0x88E4);
    )");
    // The text is the compile status, a space and the info log, so "true " also demands an empty
    // log: a warning would fail the test.
    EXPECT_EQ(eval("gl.getShaderParameter(v, 0x8B81) + ' ' + gl.getShaderInfoLog(v)").toString(), "true ");
    // Each fragment shader gets its colour from the function with the qualifiers, green from the
    // first and white from the second, so the pixel shows that the function ran.
    const struct {
        const char *fragment;
        std::array<uint8_t, 4> drawn;
    } cases[] = {
        {R"('precision mediump float;\n// a comment line\n' +
            'mediump vec4 f() { return vec4(0.0, 1.0, 0.0, 1.0); }\nvoid main() { gl_FragColor = f(); }\n')",
         {0, 255, 0, 255}},
        {R"('precision highp float;\nlowp vec4 f(highp float v){return vec4(v);}\nvoid main(){gl_FragColor=f(1.0);}')",
         {255, 255, 255, 255}},
    };
    for (const auto &c : cases) {
        // bindAttribLocation() comes before linkProgram() because a location takes effect at the
        // next link; after it, `a_pos` could sit at another index than the 0 used for drawing.
        eval(std::string("var f = compile(0x8B30, ") + c.fragment + R"();
            var p = gl.createProgram();
            gl.attachShader(p, v); gl.attachShader(p, f); gl.bindAttribLocation(p, 0, 'a_pos'); gl.linkProgram(p);
        )");
        EXPECT_EQ(eval("gl.getShaderParameter(f, 0x8B81) + ' ' + gl.getShaderInfoLog(f)").toString(), "true ")
            << c.fragment;
        EXPECT_TRUE(eval("gl.getProgramParameter(p, 0x8B82)").toBoolean()) << c.fragment;
        // Clearing to red matters: neither case draws red, so a draw without effect is seen in the
        // pixel check even if it raised no error.
        EXPECT_EQ(eval(R"(
            gl.useProgram(p); gl.enableVertexAttribArray(0); gl.vertexAttribPointer(0, 2, 0x1406, false, 0, 0);
            gl.viewport(0, 0, 64, 64); gl.clearColor(1, 0, 0, 1); gl.clear(0x4000);
            gl.drawArrays(4, 0, 3);
            gl.getError();
        )")
                      .toInt32(),
                  0)
            << c.fragment;
        EXPECT_EQ(pixelAt(32, 32), c.drawn) << c.fragment;
    }
}

// A draw of no vertices reads no attribute: no error and no GL call, even with an enabled attribute
// that has no buffer; a draw that reads one is still refused.
TEST_F(WebGLDraw, EmptyDrawsReadNothingAndCallNoGL) {
    // Attribute 0 is enabled but never given a pointer, so it has no buffer. The element buffer is
    // filled, so a refused drawElements can be put down to the attribute and not to missing
    // indices.
    eval(R"(
        var p = gl.createProgram();
        gl.attachShader(p, compile(0x8B31, 'attribute vec4 a_pos; void main() { gl_Position = a_pos; }\n'));
        gl.attachShader(p, compile(0x8B30, 'void main() { gl_FragColor = vec4(1.0); }\n'));
        gl.bindAttribLocation(p, 0, 'a_pos'); gl.linkProgram(p); gl.useProgram(p);
        gl.enableVertexAttribArray(0);
        var e = gl.createBuffer(); gl.bindBuffer(0x8893, e);
        gl.bufferData(0x8893, new Uint16Array([0, 1, 2]), 0x88E4);
        function errorOf(f) { gl.getError(); f(); return gl.getError(); }
    )");
    // Made after the setup and cleared before each row, so the counts belong to the row being
    // tested.
    kelvo::renderer::GLRecorder recorder(kelvo::renderer::GLRecorder::Backend::Forward);
    // A first vertex of 5 with a count of 0 is fine, as no vertex is read. A negative first, an
    // unknown index type and a missing program are errors even at count 0. The row that drops the
    // program has to stay last, since it would make the others fail with 1282.
    const struct {
        const char *line;
        int error;
    } cases[] = {
        {"gl.drawArrays(4, 0, 0)", 0},
        {"gl.drawArrays(4, 5, 0)", 0},
        {"gl.drawElements(4, 0, 0x1403, 0)", 0},
        {"gl.drawArrays(4, 0, 3)", 1282},
        {"gl.drawElements(4, 3, 0x1403, 0)", 1282},
        // What comes before the count still decides.
        {"gl.drawArrays(4, -1, 0)", 1281},
        {"gl.drawElements(4, 0, 0x1405, 0)", 1280},
        {"gl.useProgram(null); gl.drawArrays(4, 0, 0)", 1282},
    };
    for (const auto &c : cases) {
        recorder.clear();
        EXPECT_EQ(eval(std::string("errorOf(function () { ") + c.line + "; })").toInt32(), c.error) << c.line;
        // Zero holds for the refused rows as well: the error is raised without handing the draw to
        // GL.
        EXPECT_EQ(recorder.count("DrawArrays") + recorder.count("DrawElements"), 0u) << c.line;
    }
}

TEST_F(WebGLDraw, StateFunctionsCheckTheirValues) {
    // A constant colour factor may not be paired with a constant alpha factor in blendFunc, in
    // either order, yet two colour factors may, and so may the mixed pair in the alpha half of
    // blendFuncSeparate. A depth range may be empty but not reversed. A 4 x 4 matrix needs 16
    // floats and no transpose, and vertexAttrib4fv needs four values. Enabling 0x0DE1 is an error
    // while disabling it is not.
    const struct {
        const char *line;
        int error;
    } cases[] = {
        {"gl.blendFunc(0x8001, 0x8003)", 1282},
        {"gl.blendFunc(0x8004, 0x8001)", 1282},
        {"gl.blendFunc(0x8001, 0x8002)", 0},
        {"gl.blendFuncSeparate(1, 1, 0x8001, 0x8003)", 0},
        {"gl.blendEquation(0x8007)", 1280},
        {"gl.blendEquationSeparate(0x8006, 0x8008)", 1280},
        {"gl.enable(0x0DE1)", 1280},
        {"gl.disable(0x0DE1)", 0},
        {"gl.enable(undefined)", 1280},
        {"gl.depthRange(1, 0)", 1282},
        {"gl.depthRange(0.5, 0.5)", 0},
        {"gl.uniformMatrix4fv(0, true, new Float32Array(16))", 1281},
        {"gl.uniformMatrix4fv(0, false, new Float32Array(15))", 1281},
        {"gl.vertexAttrib4fv(0, [1, 2, 3])", 1281},
        {"gl.vertexAttrib2fv(0, new Float32Array([1, 2]))", 0},
        {"gl.pixelStorei(0x9242, 1)", 1280},
        {"gl.pixelStorei(undefined, 1)", 1280},
        {"gl.pixelStorei(0x9243, 0)", 0},
        {"gl.bindTexture(0x806F, null)", 1280},
        {"gl.bindBuffer(0x8C8E, null)", 1280},
        {"gl.bufferData(0x8892, new Float32Array(4), 0x88E2)", 1280},
        {"gl.checkFramebufferStatus(0x8D41)", 1280},
        {"gl.texParameteri(0x0DE1, 0x84FE, 1)", 1280},
        {"gl.getTexParameter(0x0DE1, 0x84FE)", 1280},
        {"gl.framebufferTexture2D(0x8D40, 0x821A, 0x0DE1, null, 0)", 1280},
        {"gl.framebufferTexture2D(0x8D40, 0x8CE0, 0x0DE1, null, 1)", 1281},
        {"gl.getActiveUniform(gl.createProgram(), -1)", 1281},
    };
    ::testing::internal::CaptureStderr();
    for (const auto &c : cases) {
        // The first getError() throws away what an earlier row or the setup left, since GL keeps
        // an error until it is read.
        EXPECT_EQ(eval(std::string("gl.getError(); ") + c.line + "; gl.getError()").toInt32(), c.error) << c.line;
    }
    ::testing::internal::GetCapturedStderr();

    // colorMask takes the low byte of each flag: 256 is false.
    eval("gl.colorMask(true, 256, 1, 0);");
    GLboolean mask[4] = {};
    // Read from GL itself, so it is the mask that arrived there that is tested and not a value
    // kept by the script side.
    gl.GetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_EQ((std::array<int, 4>{mask[0], mask[1], mask[2], mask[3]}), (std::array<int, 4>{1, 0, 1, 0}));
    EXPECT_EQ(eval("gl.checkFramebufferStatus(0x8D41)").toInt32(), 0);
    // The mask is context state and would cut channels out of later clears and draws, so it is
    // opened again.
    eval("gl.colorMask(true, true, true, true);");
}

} // namespace
