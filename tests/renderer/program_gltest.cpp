// Shader programs under a real GL context: GLSL 1.20 compiles and links, reflection as the driver
// reports it, and the exact failure messages.
#include "tests/renderer/GLContextFixture.h"

#include "kelvo/base/RefPtr.h"
#include "kelvo/renderer/gfx/Program.h"

#include <string>

using namespace kelvo;
using namespace kelvo::renderer;

namespace {

// Both attributes feed the output. A driver may drop an unused one, and reflection would then
// report fewer than two.
const char *kVS = R"(#version 120
attribute vec3 a_position;
attribute vec4 a_color;
uniform mat4 u_mvp;
varying vec4 v_color;
void main() { v_color = a_color; gl_Position = u_mvp * vec4(a_position, 1.0); }
)";
// Reading the last element, index 3, keeps the whole array active. A driver may report a shorter
// size when the highest elements are unused.
const char *kFS = R"(#version 120
uniform vec4 u_lights[4];
uniform sampler2D u_texture;
varying vec4 v_color;
void main() { gl_FragColor = v_color * u_lights[3] * texture2D(u_texture, vec2(0.5)); }
)";

class ProgramGLTest : public kelvo::testing::GLContextFixture {
protected:
    // Links a program and returns what it printed.
    std::string link(const char *vs, const char *fs, RefPtr<Program> &program) {
        // A new Program already carries one reference, which adopt takes over without adding
        // another.
        program = RefPtr<Program>::adopt(new Program());
        // The shaders are handed over before the capture starts, so the returned text comes from
        // link alone.
        EXPECT_TRUE(program->init(nullptr, vs, fs));
        ::testing::internal::CaptureStdout();
        program->link();
        return ::testing::internal::GetCapturedStdout();
    }

    // Returns null for a name the driver did not report. The pointer leads into the program's own
    // list, so it must not be used after the program is gone.
    static const Program::Uniform *uniform(const Program &program, const std::string &name) {
        for (const auto &u : program.getUniforms()) {
            if (u.name == name) {
                return &u;
            }
        }
        return nullptr;
    }
};

TEST_F(ProgramGLTest, GLSL120ProgramLinksAndReflectsItsInputs) {
    RefPtr<Program> program;
    // A successful link prints nothing, so even a stray warning fails this check.
    EXPECT_EQ(link(kVS, kFS, program), "");
    ASSERT_TRUE(program->isLinked());
    EXPECT_NE(program->getHandle(), 0u);

    ASSERT_EQ(program->getAttributes().size(), 2u);
    // Drivers choose the order and the locations of attributes, so the names are accepted in
    // either order and a location just has to be valid.
    for (const auto &attribute : program->getAttributes()) {
        EXPECT_TRUE(attribute.name == "a_position" || attribute.name == "a_color") << attribute.name;
        EXPECT_GE(attribute.location, 0) << attribute.name;
    }

    const auto *lights = uniform(*program, "u_lights");
    ASSERT_NE(lights, nullptr) << "array names are recorded without their brackets";
    EXPECT_EQ(lights->size, 4);
    EXPECT_EQ(lights->type, static_cast<GLenum>(GL_FLOAT_VEC4));
    EXPECT_GE(lights->location, 0);
    const auto *mvp = uniform(*program, "u_mvp");
    ASSERT_NE(mvp, nullptr);
    // A size of -1 marks a uniform that is not an array, while u_lights reports its four elements.
    EXPECT_EQ(mvp->size, -1);
    ASSERT_NE(uniform(*program, "u_texture"), nullptr);
    EXPECT_EQ(gl.GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ProgramGLTest, ASyntaxErrorPrintsTheWholeSourceThenTheCompilerLog) {
    // The bad line follows the closing brace of a valid shader, so the failure comes from the
    // compiler and the message has a long source to repeat.
    const std::string broken = std::string(kVS) + "this is not glsl\n";
    RefPtr<Program> program;
    const std::string out = link(broken.c_str(), kFS, program);
    // The source already ends in a newline and the message adds one more, which makes an empty
    // line before the log. Just this fixed part is compared, since the wording of the log depends
    // on the driver.
    const std::string head = "E/renderer (86): ERROR: Failed to compile shader:\n" + broken + "\nE/renderer (89): ";
    ASSERT_EQ(out.substr(0, head.size()), head) << out;
    // One character beyond the head could be the final newline alone, so at least two are needed
    // to prove there is some log text.
    EXPECT_GT(out.size(), head.size() + 1) << "the driver's log follows";
    EXPECT_EQ(out.back(), '\n');
    EXPECT_FALSE(program->isLinked());
    EXPECT_EQ(program->getHandle(), 0u);
}

TEST_F(ProgramGLTest, ALinkErrorPrintsTheProgramNameAndTheLinkerLog) {
    // The fragment shader reads a varying the vertex shader never writes.
    const char *fs = "#version 120\nvarying vec4 v_missing;\nvoid main() { gl_FragColor = v_missing; }\n";
    const char *vs = "#version 120\nvoid main() { gl_Position = vec4(0.0); }\n";
    RefPtr<Program> program;
    // Each shader compiles by itself, and the mismatch shows up when the two are joined. The
    // program name and the log vary by driver, so the checks look for the fixed text before them.
    const std::string out = link(vs, fs, program);
    EXPECT_EQ(out.rfind("E/renderer (291): ERROR: Failed to link program: ", 0), 0u) << out;
    EXPECT_NE(out.find("\nE/renderer (293): "), std::string::npos) << out;
    EXPECT_FALSE(program->isLinked());
}

} // namespace
