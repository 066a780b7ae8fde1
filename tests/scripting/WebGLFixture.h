#pragma once
// A running script engine with every module registered over the hidden window's GL context, so
// scripts drive `__gl` and tests read GL state back from C++.
#include "kelvo/base/AutoreleasePool.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_module_register.h"
#include "tests/renderer/GLContextFixture.h"
#include "tests/scripting/ScriptEval.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo::testing {

class WebGLFixture : public GLContextFixture {
protected:
    void SetUp() override {
        renderer::gl_cache_reset();
        engine = se::ScriptEngine::getInstance();
        jsb_register_all_modules();
        ASSERT_TRUE(engine->start());
        // A small scene every test may use: a program drawing a textured quad.
        eval(R"(
            var gl = __gl;
            function compile(type, text) {
                var s = gl.createShader(type); gl.shaderSource(s, text); gl.compileShader(s); return s;
            }
            function texturedProgram() {
                var p = gl.createProgram();
                gl.attachShader(p, compile(0x8B31, 'precision mediump float;\n' +
                    'attribute vec2 a_pos; attribute vec2 a_uv; varying mediump vec2 v_uv;\n' +
                    'void main() { v_uv = a_uv; gl_Position = vec4(a_pos, 0.0, 1.0); }\n'));
                gl.attachShader(p, compile(0x8B30, 'precision mediump float;\n' +
                    'uniform sampler2D u_tex; varying mediump vec2 v_uv;\n' +
                    'void main() { gl_FragColor = texture2D(u_tex, v_uv); }\n'));
                gl.bindAttribLocation(p, 0, 'a_pos');
                gl.bindAttribLocation(p, 1, 'a_uv');
                gl.linkProgram(p);
                return p;
            }
            // Errors an earlier test left in the context's queue.
            while (gl.getError() !== 0) {}
        )");
    }

    void TearDown() override {
        engine->cleanup();
        GLContextFixture::TearDown();
    }

    se::Value eval(const std::string &code) { return script::eval(code); }

    // The standard error of one script run.
    std::string stderrOf(const std::string &code) { return script::stderrOf(code); }

    // A collection, then the frame's autorelease pool drained, as the frame loop would.
    void collect() {
        engine->garbageCollect();
        if (ReleasePoolStack *stack = ReleasePoolStack::getInstance()) {
            if (ReleasePool *pool = stack->currentPool()) {
                pool->clear();
            }
        }
    }

    GLint integer(GLenum pname) {
        GLint value = 0;
        renderer::gl.GetIntegerv(pname, &value);
        return value;
    }

    se::ScriptEngine *engine = nullptr;
};

} // namespace kelvo::testing
