// The batched command stream: what each command makes of its floats, where a flush stops, and
// hostile streams (cut-off commands, wild counts, NaN, random floats) that must never make GL read
// or write past the script's array.
#include "kelvo/renderer/gfx/GLRecorder.h"
#include "tests/scripting/WebGLFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kelvo::renderer::GLRecorder;

class WebGLStream : public kelvo::testing::WebGLFixture {
protected:
    // Runs one flush of the floats (a script array literal) and answers "calls|error".
    std::string flush(const std::string &floats, const std::string &count = "") {
        recorder.clear();
        const std::string n = count.empty() ? "f.length" : count;
        eval("var f = new Float32Array(" + floats + "); gl._flushCommands(" + n + ", f, 0);");
        std::string calls;
        for (const auto &call : recorder.calls()) {
            if (std::string(call.name) != "GetIntegerv" && std::string(call.name) != "GetProgramiv") {
                calls += std::string(call.name) + "(" + call.args + ") ";
            }
        }
        return calls + "|" + std::to_string(eval("gl.getError()").toInt32());
    }

    GLRecorder recorder;
};

TEST_F(WebGLStream, CommandsBecomeTheirGLCalls) {
    recorder.setLogging(true);
    const struct {
        const char *floats;
        const char *result;
    } cases[] = {
        {"[3.9, 34962, 7]", "BindBuffer(34962, 7) |0"},
        {"[4, 36160, 0]", "BindFramebuffer(36160, 0) |0"},
        {"[4, 36161, 5, 43]", "|1280"},
        {"[44, 36160, 33306, 36161, 7]",
         "FramebufferRenderbuffer(36160, 36096, 36161, 7) FramebufferRenderbuffer(36160, 36128, 36161, 7) |0"},
        {"[53, 36161, 34041, 16, 16]", "RenderbufferStorage(36161, 35056, 16, 16) |0"},
        {"[70, 1, 2, 1.9, -2.9, 43]", "Uniform1iv(1, 2, ", /* the array address, then */},
        {"[18, 1, 256, -1, 0.5]", "ColorMask(1, 0, 255, 0) |0"},
        {"[0, NaN, 17, 1e30, 14, -1]", "ActiveTexture(0) ClearStencil(2147483647) Clear(4294967295) |0"},
        {"[2, 43]", "|1280"},
        {"[98]", "|1280"},
        {"[-1]", "|1280"},
        {"[NaN]", "|1280"},
        {"[43, 12, 43]", "Flush() |1280"},
        {"[68, 0, -3, 1, 2, 3]", "|1280"},
        {"[68, 0, 1e9, 1]", "|1280"},
        {"[68, 0, -1]", "|1280"},
        {"[68, 0, 5, 1, 2]", "|1280"},
        {"[83, 0, 0, 4, 1]", "|1280"},
        {"[3, 36161, 1]", "|1280"},
        {"[51, 3330, 1]", "|1280"},
        {"[51, 3317, 1]", "PixelStorei(3317, 1) |0"},
        {"[95, 0, 3, 1, 2, 3, 43]", "|1281"},
        {"[92, 0, 1, 5, 43]", "VertexAttrib1fv(0, ", /* then Flush */},
        {"[38, 4, 0, 3]", "|1282"},
        {"[39, 4, 3, 5123, 0]", "|1282"},
        {"[3, 34962, 0, 96, 0, 2, 5126, 0, 0, 0]", "BindBuffer(34962, 0) |1282"},
        {"[26, 999, 31, 999, 27, 999, 28, 999, 29, 999, 30, 999]", "|0"},
    };
    for (const auto &c : cases) {
        const std::string result = flush(c.floats);
        EXPECT_EQ(result.rfind(c.result, 0), 0u) << c.floats << " gave " << result;
    }

    // [72, loc, 5, a, b, c, d, e]: two vec2 elements, e skipped, the next command after e.
    recorder.stub().uniformUploads.clear();
    EXPECT_EQ(flush("[72, 3, 5, 1, 2, 3, 4, 5, 67, 3, 9]").rfind("Uniform2fv(3, 2, ", 0), 0u);
    ASSERT_EQ(recorder.stub().uniformUploads.size(), 2u);
    EXPECT_EQ(recorder.stub().uniformUploads[0].values, (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(recorder.stub().uniformUploads[1].values, (std::vector<double>{9}));

    // A count of 0 runs nothing, even without an array; a count past the array stops there.
    EXPECT_EQ(flush("[43]", "0"), "|0");
    eval("gl._flushCommands(0, undefined, 0);");
    EXPECT_EQ(flush("[43, 43]", "10"), "Flush() Flush() |1280");
    // A command that starts inside count but ends past it still runs whole.
    EXPECT_EQ(flush("[43, 10, 1, 2]", "2"), "Flush() BlendFunc(1, 2) |0");
}

TEST_F(WebGLStream, TheArgumentsAreReadInOrder) {
    const struct {
        const char *call;
        const char *message;
    } cases[] = {
        {"gl._flushCommands(1, new Float32Array([43]))", "JSB_glFlushCommand : Invalid number of arguments"},
        {"gl._flushCommands('1', new Float32Array([43]), 0)", "arg0 isn't a number!"},
        {"gl._flushCommands(1, [43], 0)", "isn't a typed array!\njsb: ERROR"},
        {"gl._flushCommands(1, new Float32Array([43]), 'x')", "arg2 isn't a number!"},
    };
    for (const auto &c : cases) {
        recorder.clear();
        const std::string errors = stderrOf(c.call);
        EXPECT_NE(errors.find(c.message), std::string::npos) << c.call << "\n" << errors;
        EXPECT_EQ(recorder.count("Flush"), 0u) << c.call;
    }
    // Any view works, even one that starts off a float boundary.
    recorder.clear();
    eval("var bytes = new Uint8Array(9); new Float32Array(bytes.buffer, 0, 2).set([43, 42]);"
         "var shifted = new Uint8Array(9); shifted.set(new Uint8Array(bytes.buffer, 0, 8), 1);"
         "gl._flushCommands(2, new Uint8Array(shifted.buffer, 1, 8), 0);");
    EXPECT_EQ(recorder.count("Flush"), 1u);
    EXPECT_EQ(recorder.count("Finish"), 1u);
}

TEST_F(WebGLStream, EveryCommandCutOffAtTheArraysEndStopsWithoutACall) {
    recorder.setLogging(true);
    ::testing::internal::CaptureStderr();
    for (int code = 0; code <= 97; ++code) {
        // The code alone: only finish and flush are whole; every other command is cut off.
        const std::string alone = flush("[" + std::to_string(code) + "]");
        if (code == 42 || code == 43) {
            EXPECT_EQ(alone, code == 42 ? "Finish() |0" : "Flush() |0");
        } else {
            EXPECT_EQ(alone, "|1280") << code;
        }
        // Growing tails of zeros: each length is either cut off or whole, never read past.
        std::string floats = std::to_string(code);
        for (int length = 2; length <= 8; ++length) {
            floats += ", 0";
            flush("[" + floats + "]");
        }
    }
    ::testing::internal::GetCapturedStderr();
}

TEST_F(WebGLStream, RandomStreamsNeverReachPastTheArray) {
    recorder.setLogging(false);
    ::testing::internal::CaptureStderr();
    // Codes near the table, wild operands, NaN and infinities; ASan and UBSan watch the decoder.
    eval(R"(
        var seed = 12345;
        function next() { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; }
        var specials = [NaN, Infinity, -Infinity, -1, 0, 1e9, -1e9, 3.5, 65536, 2147483648, 1e30];
        function operand() {
            var r = next();
            if (r < 0.2) return specials[Math.floor(next() * specials.length)];
            if (r < 0.6) return Math.floor(next() * 8);
            return (next() - 0.5) * 1e5;
        }
        for (var run = 0; run < 10000; ++run) {
            var f = new Float32Array(1 + Math.floor(next() * 24));
            for (var k = 0; k < f.length; ++k) f[k] = next() < 0.3 ? Math.floor(next() * 100) - 1 : operand();
            var count = next() < 0.1 ? 1e6 : Math.floor(next() * (f.length + 4));
            gl._flushCommands(count, f, 0);
        }
        gl.getError();
    )");
    ::testing::internal::GetCapturedStderr();
    EXPECT_GT(recorder.total(), 0u);
}

} // namespace
