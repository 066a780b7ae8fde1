// Cost of `__gl` against the same GL calls made without it, measured in one run.
// (1) 100,000 uniform1f over a stub GL table: through `__gl.uniform1f`, through one `_flushCommands`
//     (the script's array writes included) and through a raw V8 callback making the same table call.
// (2) Under a display: a frame of 10,000 uniform4f + drawArrays pairs, direct and streamed, against
//     the same calls from C++; CPU time of the main thread per frame, the ratios the medians of
//     the repetitions.
#include "bench/Repetitions.h"
#include "kelvo/renderer/gfx/GLFunctions.h"
#include "kelvo/renderer/gfx/GLRecorder.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "kelvo/scripting/js-bindings/manual/jsb_global.h"
#include "kelvo/scripting/js-bindings/manual/jsb_opengl_manual.h"

#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <v8.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

namespace {

using kelvo::renderer::gl;

void rawUniform1f(const v8::FunctionCallbackInfo<v8::Value> &info) {
    v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
    const int32_t location = info[0]->Int32Value(context).FromMaybe(0);
    const double x = info[1]->NumberValue(context).FromMaybe(0);
    gl.Uniform1f(location, static_cast<float>(x));
}

bool registerRaw(se::Object *global) {
    global->addMethod("rawUniform1f", rawUniform1f);
    return true;
}

// The engine with the global objects, `__gl` and the raw callback; started once, over whatever GL
// table is in force at the time.
se::ScriptEngine *engine() {
    static se::ScriptEngine *e = [] {
        se::ScriptEngine *engine = se::ScriptEngine::getInstance();
        engine->onBeforeInit([] { ClassTypeRegistry::init(); });
        engine->queueRegisterCallback(jsb_register_global_variables);
        engine->queueRegisterCallback(JSB_register_opengl);
        engine->queueRegisterCallback(registerRaw);
        engine->start();
        engine->evalString(R"(
            var gl = __gl;
            function loopBound(n) { for (var i = 0; i < n; ++i) gl.uniform1f(3, i); }
            function loopRaw(n) { for (var i = 0; i < n; ++i) rawUniform1f(3, i); }
            var commands = new Float32Array(300000);
            function loopStream(n) {
                var at = 0;
                for (var i = 0; i < n; ++i) { commands[at++] = 67; commands[at++] = 3; commands[at++] = i; }
                gl._flushCommands(at, commands, 0);
            }
        )");
        return engine;
    }();
    return e;
}

double secondsOf(const char *code) {
    const auto start = std::chrono::steady_clock::now();
    engine()->evalString(code);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_Uniform1fBoundStreamRaw(benchmark::State &state) {
    kelvo::renderer::GLRecorder recorder;
    recorder.setLogging(false);
    engine();
    double raw = 0;
    double bound = 0;
    double stream = 0;
    std::vector<double> boundRatios, streamRatios;
    for (auto _ : state) {
        const double rawPart = secondsOf("loopRaw(100000)");
        const double boundPart = secondsOf("loopBound(100000)");
        const double streamPart = secondsOf("loopStream(100000)");
        raw += rawPart;
        bound += boundPart;
        stream += streamPart;
        boundRatios.push_back(boundPart / rawPart);
        streamRatios.push_back(streamPart / boundPart);
    }
    const double calls = static_cast<double>(state.iterations()) * 100000;
    state.counters["raw_ns"] = raw / calls * 1e9;
    state.counters["bound_ns"] = bound / calls * 1e9;
    state.counters["stream_ns"] = stream / calls * 1e9;
    kelvo::bench::reportRatio(state, "bound_vs_raw", boundRatios);
    kelvo::bench::reportRatio(state, "stream_vs_bound", streamRatios);
}
BENCHMARK(BM_Uniform1fBoundStreamRaw)->Unit(benchmark::kMillisecond)->Iterations(45);

// A hidden window with a current context; null without a display.
GLFWwindow *window() {
    static GLFWwindow *w = [] () -> GLFWwindow * {
        if (!glfwInit()) {
            return nullptr;
        }
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        GLFWwindow *created = glfwCreateWindow(64, 64, "bench", nullptr, nullptr);
        if (created == nullptr) {
            return nullptr;
        }
        glfwMakeContextCurrent(created);
        (void)kelvo::renderer::loadGLFunctions(
            gl, [](const char *name) { return reinterpret_cast<void *>(glfwGetProcAddress(name)); });
        return created;
    }();
    return w;
}

constexpr const char *kFrameScene = R"(
    function compile(type, text) { var s = gl.createShader(type); gl.shaderSource(s, text); gl.compileShader(s); return s; }
    var p = gl.createProgram();
    gl.attachShader(p, compile(0x8B31, 'attribute vec2 a; void main() { gl_Position = vec4(a * 0.01, 0.0, 1.0); }\n'));
    gl.attachShader(p, compile(0x8B30, 'uniform vec4 c; void main() { gl_FragColor = c; }\n'));
    gl.bindAttribLocation(p, 0, 'a'); gl.linkProgram(p); gl.useProgram(p);
    var b = gl.createBuffer(); gl.bindBuffer(0x8892, b);
    gl.bufferData(0x8892, new Float32Array([0, 0, 1, 0, 0, 1]), 0x88E4);
    gl.enableVertexAttribArray(0); gl.vertexAttribPointer(0, 2, 0x1406, false, 0, 0);
    var c = gl.getUniformLocation(p, 'c');
    function frameDirect() {
        for (var i = 0; i < 10000; ++i) { gl.uniform4f(c, i & 1, 0.5, 0.25, 1); gl.drawArrays(4, 0, 3); }
        gl.finish();
    }
    var frame = new Float32Array(10000 * 10 + 1);
    function frameStream() {
        var at = 0;
        for (var i = 0; i < 10000; ++i) {
            frame[at++] = 79; frame[at++] = c; frame[at++] = i & 1; frame[at++] = 0.5; frame[at++] = 0.25;
            frame[at++] = 1; frame[at++] = 38; frame[at++] = 4; frame[at++] = 0; frame[at++] = 3;
        }
        frame[at++] = 42;
        gl._flushCommands(at, frame, 0);
    }
)";

void BM_FrameOfTenThousandDraws(benchmark::State &state) {
    if (window() == nullptr) {
        state.SkipWithError("no display: run under tools/with-display");
        return;
    }
    static bool sceneReady = false;
    if (!sceneReady) {
        engine()->evalString(kFrameScene);
        sceneReady = true;
    }
    se::Value location;
    engine()->evalString("c", -1, &location);
    const GLint c = location.toInt32();
    // The three sides of one frame; each ends with glFinish, so none leaves work for the next.
    const auto nativeFrame = [c] {
        for (int i = 0; i < 10000; ++i) {
            gl.Uniform4f(c, static_cast<float>(i & 1), 0.5f, 0.25f, 1.0f);
            gl.DrawArrays(GL_TRIANGLES, 0, 3);
        }
        gl.Finish();
    };
    const auto directFrame = [] { engine()->evalString("frameDirect()"); };
    const auto streamFrame = [] { engine()->evalString("frameStream()"); };
    const auto cpuSeconds = [](const auto &frame) {
        const double start = threadSeconds();
        frame();
        return threadSeconds() - start;
    };
    // Untimed: the script's functions get optimised and the driver's first-use work is done.
    for (int f = 0; f < 3; ++f) {
        nativeFrame();
        directFrame();
        streamFrame();
    }
    double native = 0;
    double direct = 0;
    double streamed = 0;
    std::vector<double> directRatios, streamRatios;
    int repetition = 0;
    for (auto _ : state) {
        // The order turns each repetition, so every side runs first, second and third alike; the
        // driver now and then spends a few hundred milliseconds of the calling thread inside one
        // frame, which the sums of the fixed order used to charge to whichever side it hit.
        double seconds[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            const int side = (repetition + k) % 3;
            seconds[side] = side == 0   ? cpuSeconds(nativeFrame)
                            : side == 1 ? cpuSeconds(directFrame)
                                        : cpuSeconds(streamFrame);
        }
        ++repetition;
        native += seconds[0];
        direct += seconds[1];
        streamed += seconds[2];
        directRatios.push_back(seconds[1] / seconds[0]);
        streamRatios.push_back(seconds[2] / seconds[0]);
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["native_ms"] = native / frames * 1e3;
    state.counters["direct_ms"] = direct / frames * 1e3;
    state.counters["stream_ms"] = streamed / frames * 1e3;
    kelvo::bench::reportRatio(state, "direct_vs_native", directRatios);
    kelvo::bench::reportRatio(state, "stream_vs_native", streamRatios);
}
BENCHMARK(BM_FrameOfTenThousandDraws)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace
