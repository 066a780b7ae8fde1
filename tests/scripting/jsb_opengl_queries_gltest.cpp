// Shader text rewriting, program and shader queries, getParameter, getUniform and getError.
#include "kelvo/scripting/js-bindings/manual/jsb_opengl_manual.h"
#include "tests/scripting/WebGLFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using WebGLQueries = kelvo::testing::WebGLFixture;

// Each row is compared as exact text, so the table fixes the rules by example. A "#version 120"
// line goes in front only when the source has a line break and does not open with a version
// directive of its own. That is why "void main() {}" passes through unchanged, while the same text
// after an empty first line gains the directive. A dropped precision statement leaves its line
// break behind, so the script's lines keep their count and order.
TEST(WebGLShaderSource, TheRewriteDropsPrecisionKeepsEveryLineAndAsksFor120) {
    const struct {
        // The text as a script would hand it over, before any change.
        const char *source;
        // The full text expected back, including the blanks a removed word leaves behind. For "
        // lowp lowp x" the blank before, between and after the two words all survive, which gives
        // three blanks before x.
        const char *sent;
    } cases[] = {
        {"attribute vec2 a;\nvoid main() {}\n", "#version 120\nattribute vec2 a;\nvoid main() {}\n"},
        {"#version 110\nprecision mediump float;\nvoid main() {}\n", "#version 110\n\nvoid main() {}\n"},
        {"void main() {}", "void main() {}"},
        {"\nvoid main() {}", "#version 120\n\nvoid main() {}"},
        // The statement ends at the first ";" of its line; one without it on its line stays.
        {"precision highp float; precision lowp int;\nx", "#version 120\n \nx"},
        {"precision highp\nfloat;\n", "#version 120\nprecision \nfloat;\n"},
        {"precision  \t mediump sampler2D ;\n", "#version 120\n\n"},
        {"precisionmediump float;\n", "#version 120\nprecisionmediump float;\n"},
        // A qualifier standing as a word before the white space that separates it from its type
        // loses only its word, wherever it stands outside comments: lines stay lines.
        {"varying lowp vec4 c;\n", "#version 120\nvarying  vec4 c;\n"},
        {"uniform highp vec2 a; (highp) \tmediump\tb\n", "#version 120\nuniform  vec2 a; (highp) \t\tb\n"},
        {" lowp lowp x\n", "#version 120\n   x\n"},
        {"// a comment line\nmediump vec4 f();\n", "#version 120\n// a comment line\n vec4 f();\n"},
        {"vec4 f(highp float v);\n", "#version 120\nvec4 f( float v);\n"},
        {"void f(float a,lowp float b);\n", "#version 120\nvoid f(float a, float b);\n"},
        {"void main(){mediump float x;}\n", "#version 120\nvoid main(){ float x;}\n"},
        {"float a;lowp float b;\n", "#version 120\nfloat a; float b;\n"},
        {"highp/* c */vec4 c;", "/* c */vec4 c;"},
        {"lowp float x;", " float x;"},
        {"// lowp here\n/* a mediump\nhighp b */ x\n", "#version 120\n// lowp here\n/* a mediump\nhighp b */ x\n"},
        {"float highpass; float my_lowp ;\nhighp", "#version 120\nfloat highpass; float my_lowp ;\nhighp"},
        // "#version 100" as the first directive becomes 1.20 in place, also after comments.
        {"#version 100\nprecision mediump float;\nvoid main() {}\n", "#version 120\n\nvoid main() {}\n"},
        {"// GLSL ES\n/* 1.00 */ #  version\t100 // here\nvoid main() {}\n",
         "// GLSL ES\n/* 1.00 */ #  version\t120 // here\nvoid main() {}\n"},
        {"// GLSL ES\n#version 110\n", "#version 120\n// GLSL ES\n#version 110\n"},
        {"// c\n#version 1000\nx\n", "#version 120\n// c\n#version 1000\nx\n"},
        {"x;\n#version 100\n", "#version 120\nx;\n#version 100\n"},
        {"#version 100", "#version 120"},
        {"", ""},
    };
    for (const auto &c : cases) {
        // The source doubles as the failure message, since the rows have no names.
        EXPECT_EQ(jsb_webgl_shader_source(c.source), c.sent) << c.source;
    }
    // One long line is rewritten in one pass (a backtracking matcher overflows its stack here).
    std::string line(1 << 20, ' ');
    // The statement shares its line with 1,048,576 blanks, so the search has to cross all of them
    // before it finds the word.
    line += "precision mediump float;\n";
    // Only the statement goes. The blanks and the line break must come back untouched, behind the
    // added version line.
    EXPECT_EQ(jsb_webgl_shader_source(line), "#version 120\n" + std::string(1 << 20, ' ') + "\n");
}

// One linked program serves the whole test. The script's globals (p, v, f, at, i, sp) outlive each
// eval call, so the later expressions can use what the setup made.
TEST_F(WebGLQueries, ProgramAndShaderQueries) {
    // The shaders use every uniform in their output, because a GL compiler may drop an unused one
    // and its location would then be null. useProgram must come before the uniform calls, which
    // act on the current program. The values are picked to be told apart on reading: u_v3 gets
    // seven floats for two vec3 elements, so one is left over, and u_b3 gets 0, 1, 2 to show that
    // any nonzero number reads back as true.
    eval(R"(
        var p = gl.createProgram();
        var v = compile(0x8B31, 'attribute vec4 a_pos; uniform vec3 u_v3[2]; uniform mat2 u_m2;\n' +
            'uniform ivec2 u_i2; uniform bvec3 u_b3; uniform bool u_b; uniform float u_f;\n' +
            'void main() { gl_Position = a_pos + vec4(u_v3[1], u_m2[0][0]) + float(u_i2.x) +\n' +
            '  (u_b3.y ? 1.0 : 0.0) + (u_b ? u_f : 0.0); }\n');
        var f = compile(0x8B30, 'uniform sampler2D u_s; void main() { gl_FragColor = texture2D(u_s, vec2(0.0)); }\n');
        gl.attachShader(p, v); gl.attachShader(p, f); gl.linkProgram(p); gl.useProgram(p);
        function at(name) { return gl.getUniformLocation(p, name); }
        gl.uniform3fv(at('u_v3'), [1, 2, 3, 4, 5, 6, 7]);
        gl.uniformMatrix2fv(at('u_m2'), false, [1, 2, 3, 4]);
        gl.uniform2i(at('u_i2'), 7, -8); gl.uniform1i(at('u_s'), 3);
        gl.uniform3iv(at('u_b3'), new Int32Array([0, 1, 2])); gl.uniform1f(at('u_f'), 0.5); gl.uniform1i(at('u_b'), 1);
        var setupError = gl.getError(), i, sp;
    )");
    // The error was taken in the script right after the last uniform call, so a failure here
    // points at the setup and not at the queries below.
    EXPECT_EQ(eval("setupError").toInt32(), 0);
    // The order of the rows matters. The COMPILE_STATUS query on a program leaves an error that
    // the later getShaderSource row reads first and expects as 1280, so moving or removing either
    // row changes the other's result.
    const struct {
        const char *expression;
        // The result after String(), so null is "null" and true is "true". Joined values run
        // together: "a_pos135666" is the name a_pos, the size 1 and the type 35666, which is
        // FLOAT_VEC4.
        const char *result;
    } cases[] = {
        {"gl.getProgramParameter(p, 0x8B82)", "true"},  // LINK_STATUS
        {"gl.getProgramParameter(p, 0x8B81)", "null"},  // COMPILE_STATUS is no program parameter
        {"gl.getProgramParameter(p, 0x8B85)", "2"},     // ATTACHED_SHADERS
        {"gl.getShaderParameter(v, 0x8B81)", "true"},
        {"gl.getShaderParameter(v, 0x8B4F)", "35633"},  // SHADER_TYPE
        {"gl.getProgramInfoLog(p)", ""},
        // COMPILE_STATUS above left GL's INVALID_ENUM queued, which the source query would take.
        {"gl.getError() + ',' + gl.getShaderSource(f).indexOf('#version 120\\nuniform')", "1280,0"},
        {"gl.getAttribLocation(p, 'a_pos') + ',' + gl.getAttribLocation(p, 'nope')", "0,-1"},
        {"gl.getUniformLocation(p, 'nope')", "null"},
        {"(i = gl.getActiveAttrib(p, 0)) instanceof WebGLActiveInfo && i.name + i.size + i.type", "a_pos135666"},
        {"gl.getActiveUniform(p, 99)", "null"},
        {"Array.from(gl.getUniform(p, at('u_v3'))).join()", "1,2,3"},
        {"gl.getUniform(p, at('u_v3')) instanceof Float32Array", "true"},
        {"Array.from(gl.getUniform(p, at('u_m2'))).join()", "1,2,3,4"},
        {"gl.getUniform(p, at('u_i2')) instanceof Int32Array && gl.getUniform(p, at('u_i2')).join()", "7,-8"},
        {"gl.getUniform(p, at('u_b3')).join()", "false,true,true"},
        {"gl.getUniform(p, at('u_s'))", "3"},
        {"gl.getUniform(p, at('u_f'))", "0.5"},
        {"gl.getUniform(p, at('u_b'))", "true"},
        {"gl.getUniform(p, at('u_v3[1]'))", "null"},
        {"gl.getParameter(0x8B8D) === p", "true"},
        {"gl.getParameter(0x8DFC)", "8"},
        {"gl.getParameter(0x9243)", "false"},
        {"gl.getParameter(0x86A3).length", "0"},
        {"gl.getParameter(0x0BA2) instanceof Int32Array && gl.getParameter(0x0BA2).length", "4"},
        {"gl.getParameter(0x0C23).join()", "true,true,true,true"},
        {"typeof gl.getParameter(0x1F02)", "string"},
        {"gl.getParameter(0x0B71)", "false"},
        {"gl.getParameter(0x8894)", "null"},
        {"(sp = gl.getShaderPrecisionFormat(35633, 0), [sp.rangeMin, sp.rangeMax, sp.precision].join())", "0,0,0"},
        {"gl.getVertexAttrib(0, 0x8626).length", "4"},
        {"gl.getVertexAttrib(0, 0x8622)", "false"},
        {"gl.isEnabled(0x0B71)", "false"},
    };
    ::testing::internal::CaptureStderr();
    for (const auto &c : cases) {
        // Wrapping the expression in String() lets one text comparison cover numbers, booleans,
        // null and strings.
        EXPECT_EQ(eval(std::string("String(") + c.expression + ")").toString(), c.result) << c.expression;
    }
    ::testing::internal::GetCapturedStderr();

    ::testing::internal::CaptureStdout();
    // An unknown parameter gives null, and its message goes to standard output, unlike the reports
    // below. It therefore needs a capture of its own.
    EXPECT_TRUE(eval("gl.getParameter(0x1234) === null").toBoolean());
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("glGetIntegerv: pname: 0x1234\n"), std::string::npos);
    // Calls with missing, null or unsupported arguments, each with the message it must leave on
    // standard error.
    const struct {
        const char *line;
        // Searched for as a part of the output, so text around it may change without breaking the
        // row.
        const char *stderrText;
    } reports[] = {
        {"gl.getParameter()", "Wrong argument count passed to gl.getParameter, expected: 1, get: 0\n"},
        {"gl.getShaderPrecisionFormat(1, 2)", "Unsupported shadertype: 1\n"},
        {"gl.getShaderPrecisionFormat(35633)", "[ERROR] Failed to invoke JSB_glGetShaderPrecisionFormat"},
        {"gl.getUniform(p, at('u_v3[1]'))", "glGetUniformfv: Uniform Type (-1) not supported\n"},
        {"gl.getUniform(null, 0)", "JSB_glGetUniformfv : Error processing arguments"},
        {"gl.getShaderParameter(null, 0x8B81)", "JSB_glGetShaderParameter : Error processing arguments"},
    };
    for (const auto &r : reports) {
        const std::string errors = stderrOf(r.line);
        // The whole captured output is printed on failure, to show what was reported instead.
        EXPECT_NE(errors.find(r.stderrText), std::string::npos) << r.line << "\n" << errors;
    }
}

// Two errors can wait at once: one held by GL and one noted by the binding when it refuses a call.
// Each getError takes one of them, and the final 0 shows that both are used up.
TEST_F(WebGLQueries, ThePendingErrorComesBeforeGLsOwn) {
    // GL's own error (INVALID_ENUM from a bad capability), then a refusal on top.
    EXPECT_EQ(eval("gl.disable(0x1234); gl.enable(0x1234); [gl.getError(), gl.getError(), gl.getError()].join()")
                  .toString(),
              "1280,1280,0");
    // Here the two codes differ, which makes the order visible. depthRange(1, 0) is refused with
    // 1282 because near lies beyond far, and it comes out before the older 1280 from disable. In
    // the case above both codes are 1280, so that one proves only the count.
    EXPECT_EQ(eval("gl.disable(0x1234); gl.depthRange(1, 0); [gl.getError(), gl.getError(), gl.getError()].join()")
                  .toString(),
              "1282,1280,0");
    // The extension names come as WebGL knows them.
    EXPECT_TRUE(eval("var x = gl.getSupportedExtensions(); x.length > 0 && x.every(function (n) {"
                     " return typeof n === 'string' && n.length > 0 && n.indexOf(' ') < 0; })")
                    .toBoolean());
}

} // namespace
