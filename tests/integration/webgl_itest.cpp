// `__gl` in the real brannick: a textured triangle drawn by calls and by one flush into the game's
// window and read back by the script, a refused shader type, a stopped flush and their lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/LaunchTesting.h"

using namespace kelvo::testing;

namespace {

// Runs a script inside the game that draws the same textured triangle twice, first through single
// calls and then through one command array, and logs the four corner pixels after each. The host
// side starts the game, waits for the script's close() to end it, and compares the logged lines.
// Between the draws the script unbinds the program and clears to magenta, so pixels left from the
// first draw can't pass for the second. The two refused inputs come last, so their errors can't
// show in the draws' getError values.
constexpr const char *kMain = R"(
var gl = __gl;
function compile(type, text) { var s = gl.createShader(type); gl.shaderSource(s, text); gl.compileShader(s); return s; }
var p = gl.createProgram();
gl.attachShader(p, compile(0x8B31, 'precision mediump float;\nattribute vec2 a_pos; attribute vec2 a_uv;\n' +
    'varying mediump vec2 v_uv; void main() { v_uv = a_uv; gl_Position = vec4(a_pos, 0.0, 1.0); }\n'));
gl.attachShader(p, compile(0x8B30, 'precision mediump float;\nuniform sampler2D u_tex; varying mediump vec2 v_uv;\n' +
    'void main() { gl_FragColor = texture2D(u_tex, v_uv); }\n'));
gl.bindAttribLocation(p, 0, 'a_pos'); gl.bindAttribLocation(p, 1, 'a_uv'); gl.linkProgram(p);
console.log('linked ' + gl.getProgramParameter(p, 0x8B82));
var quad = gl.createBuffer(); gl.bindBuffer(0x8892, quad);
gl.bufferData(0x8892, new Float32Array([-1, -1, 0, 0,  3, -1, 2, 0,  -1, 3, 0, 2]), 0x88E4);
var tex = gl.createTexture(); gl.activeTexture(0x84C0); gl.bindTexture(0x0DE1, tex);
gl.texImage2D(0x0DE1, 0, 0x1908, 2, 2, 0, 0x1908, 0x1401,
              new Uint8Array([255, 0, 0, 255,  0, 255, 0, 255,  0, 0, 255, 255,  255, 255, 255, 255]), 0);
[0x2801, 0x2800].forEach(function (n) { gl.texParameteri(0x0DE1, n, 0x2600); });
[0x2802, 0x2803].forEach(function (n) { gl.texParameteri(0x0DE1, n, 0x812F); });
var loc = gl.getUniformLocation(p, 'u_tex');
var w = 960, h = 540;

function corners() {
    var px = new Uint8Array(w * h * 4);
    gl.readPixels(0, 0, w, h, 0x1908, 0x1401, px);
    return [[0, 0], [w - 1, 0], [0, h - 1], [w - 1, h - 1]].map(function (c) {
        var at = (c[1] * w + c[0]) * 4;
        return Array.prototype.slice.call(px, at, at + 4).join(',');
    }).join(' ');
}

gl.useProgram(p);
gl.enableVertexAttribArray(0); gl.vertexAttribPointer(0, 2, 0x1406, false, 16, 0);
gl.enableVertexAttribArray(1); gl.vertexAttribPointer(1, 2, 0x1406, false, 16, 8);
gl.uniform1i(loc, 0);
gl.viewport(0, 0, w, h); gl.clearColor(0, 0, 0, 1); gl.clear(0x4000);
gl.drawArrays(4, 0, 3);
console.log('direct ' + corners() + ' error ' + gl.getError());

gl.useProgram(null); gl.clearColor(1, 0, 1, 1); gl.clear(0x4000);
var s = [86, p._id, 3, 0x8892, quad._id, 96, 0, 2, 0x1406, 0, 16, 0, 96, 1, 2, 0x1406, 0, 16, 8,
         6, 0x0DE1, tex._id, 69, loc, 0, 97, 0, 0, w, h, 15, 0, 0, 0, 1, 14, 0x4000, 38, 4, 0, 3];
gl._flushCommands(s.length, new Float32Array(s), 0);
console.log('streamed ' + corners() + ' error ' + gl.getError());

var bad = gl.createShader(0x1234);
console.log('bad shader ' + bad + ' error ' + gl.getError() + ' then ' + gl.getError());
gl._flushCommands(6, new Float32Array([43, 4, 36161, 5, 43, 43]), 0);
console.log('stopped flush error ' + gl.getError());
close();
)";

} // namespace

// Nothing is checked until the game has exited, because exitsCleanly fills the output the later
// checks search. Comparing whole vectors also catches a line that is missing or logged twice.
TEST(WebGLInTheBinary, ATexturedTriangleReadsBackAndRefusalsReport) {
    ScriptBundle bundle({{"jsb-adapter/jsb-builtin.js", ""}, {"main.js", kMain}});
    RunningGame game(bundle);
    std::string output;
    ASSERT_TRUE(exitsCleanly(game, output));

    // Corners are listed bottom left, bottom right, top left, top right, since readPixels starts
    // at the bottom row. The triangle reaches to 3 with texture coordinates up to 2, so the window
    // sees exactly 0 to 1. With nearest filtering, the pixel at x = 959 samples u = 959.5 / 960
    // and gets the second texel, green; the four corners thus show the four texels in upload
    // order.
    const std::string corners = "255,0,0,255 0,255,0,255 0,0,255,255 255,255,255,255";
    EXPECT_EQ(linesStartingWith(output, "JS: linked "), std::vector<std::string>{"true"}) << output;
    EXPECT_EQ(linesStartingWith(output, "JS: direct "), std::vector<std::string>{corners + " error 0"}) << output;
    EXPECT_EQ(linesStartingWith(output, "JS: streamed "), std::vector<std::string>{corners + " error 0"}) << output;
    // 1280 is GL_INVALID_ENUM. The second getError returns 0 because reading the error clears it,
    // which also leaves a clean state for the flush that follows.
    EXPECT_EQ(linesStartingWith(output, "JS: bad shader "), std::vector<std::string>{"undefined error 1280 then 0"})
        << output;
    EXPECT_EQ(linesStartingWith(output, "JS: stopped flush error "), std::vector<std::string>{"1280"}) << output;
    EXPECT_EQ(game.count("Function: JSB_glCreateShader\n[ERROR] Failed to invoke JSB_glCreateShader, location: "), 1)
        << output;
    // Exactly one failure: the earlier flush that drew the triangle must log none, and the stopped
    // one must report once.
    EXPECT_EQ(game.count("Function: JSB_glFlushCommand\n[ERROR] Failed to invoke JSB_glFlushCommand, location: "), 1)
        << output;
}
