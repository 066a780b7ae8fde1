// Shader programs against the recording GL table: reflection, setter choice, ids and the failure
// messages. The real compiler is exercised by program_gltest.
#include "kelvo/base/RefPtr.h"
#include "kelvo/renderer/gfx/GLRecorder.h"
#include "kelvo/renderer/gfx/Program.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kelvo;
using namespace kelvo::renderer;

namespace {

class ProgramTest : public ::testing::Test {
protected:
    // Returns the program whether or not linking worked, so tests check isLinked themselves. The
    // stub's attributes and uniforms must be set before this call, because they are read while
    // linking.
    RefPtr<Program> linked() {
        auto program = RefPtr<Program>::adopt(new Program());
        EXPECT_TRUE(program->init(nullptr, "void main() {}", "void main() {}"));
        program->link();
        return program;
    }
    // The recorder is a fixture member, so it is destroyed after the programs local to each test
    // body.
    GLRecorder recorder;
};

TEST_F(ProgramTest, ReflectionCutsArrayNamesAndPicksSetters) {
    recorder.stub().attributes = {{"a_position", 1, GL_FLOAT_VEC3}};
    recorder.stub().uniforms = {{"u_lights[0]", 4, GL_FLOAT_VEC4},
                                {"u_mvp", 1, GL_FLOAT_MAT4},
                                {"u_flags[0]", 2, GL_INT},
                                {"u_volume", 1, GL_SAMPLER_3D}};
    auto program = linked();
    ASSERT_TRUE(program->isLinked());
    ASSERT_EQ(program->getAttributes().size(), 1u);
    EXPECT_EQ(program->getAttributes()[0].name, "a_position");
    EXPECT_EQ(program->getAttributes()[0].location, 0);

    const auto &uniforms = program->getUniforms();
    ASSERT_EQ(uniforms.size(), 4u);
    EXPECT_EQ(uniforms[0].name, "u_lights");
    // The hash is taken from the name after the brackets are cut, so lookups use u_lights and not
    // u_lights[0].
    EXPECT_EQ(uniforms[0].hash, std::hash<std::string>{}("u_lights"));
    EXPECT_EQ(uniforms[0].size, 4);
    EXPECT_EQ(uniforms[1].name, "u_mvp");
    // A single value is stored with size -1 although the driver reports 1, which keeps it apart
    // from an array of one element.
    EXPECT_EQ(uniforms[1].size, -1);
    EXPECT_EQ(uniforms[3].setter, nullptr) << "types outside the tables get no setter";

    const float values[16 * 4] = {};
    const int32_t flags[2] = {3, 4};
    // The second argument counts bytes: 64 bytes are sixteen floats, which make four vec4 values
    // for the first uniform and one 4 × 4 matrix for the second. The last argument tells whether
    // the data are integers.
    uniforms[0].setUniform(values, 64, false);
    uniforms[1].setUniform(values, 64, false);
    uniforms[2].setUniform(flags, sizeof flags, true);
    uniforms[3].setUniform(values, 64, false);
    const auto &uploads = recorder.stub().uniformUploads;
    // Four calls lead to three uploads, because setting a uniform that has no setter does nothing.
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_STREQ(uploads[0].name, "Uniform4fv");
    EXPECT_EQ(uploads[0].count, 4);
    EXPECT_STREQ(uploads[1].name, "UniformMatrix4fv");
    EXPECT_EQ(uploads[1].count, 1);
    EXPECT_STREQ(uploads[2].name, "Uniform1iv");
    EXPECT_EQ(uploads[2].values, (std::vector<double>{3, 4}));
}

TEST_F(ProgramTest, SingleIntSettersTakeIntegersOrTruncatedFloats) {
    recorder.stub().uniforms = {{"u_texture", 1, GL_SAMPLER_2D}, {"u_alpha", 1, GL_FLOAT}};
    auto program = linked();
    const float asFloat = 2.7f;
    const int32_t asInt = 5;
    // A sampler takes an integer, so the float 2.7 is converted and cut to 2. Copying its bits
    // instead would give a huge texture unit number. The next call passes an integer, and 5 goes
    // through unchanged.
    program->getUniforms()[0].setUniform(&asFloat, 4, false);
    program->getUniforms()[0].setUniform(&asInt, 4, true);
    program->getUniforms()[1].setUniform(&asFloat, 4, false);
    const auto &uploads = recorder.stub().uniformUploads;
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_EQ(uploads[0].values, std::vector<double>{2});
    EXPECT_EQ(uploads[1].values, std::vector<double>{5});
    EXPECT_STREQ(uploads[2].name, "Uniform1f");
    // The recorder keeps values as doubles. 2.7f widened to double differs slightly from 2.7, so
    // it is turned back into a float before comparing.
    EXPECT_FLOAT_EQ(static_cast<float>(uploads[2].values[0]), 2.7f);
}

TEST_F(ProgramTest, LinksOnceAndNumbersProgramsInOrder) {
    auto first = linked();
    auto second = linked();
    // Other tests in the same process may have made programs already, so the difference between
    // the ids is checked and not their values.
    EXPECT_EQ(second->getID(), first->getID() + 1);
    const auto programs = recorder.count("CreateProgram");
    // Linking a linked program again must return early. A second GL program would replace the
    // first and leak it.
    first->link();
    EXPECT_EQ(recorder.count("CreateProgram"), programs);
}

TEST_F(ProgramTest, CompileFailurePrintsTheSourceAndTheLogAndLeavesTheProgramUnlinked) {
    recorder.stub().compileSucceeds = false;
    recorder.stub().infoLog = "0:1(1): error: syntax error";
    auto program = RefPtr<Program>::adopt(new Program());
    ASSERT_TRUE(program->init(nullptr, "vertex source", "fragment source"));
    testing::internal::CaptureStdout();
    program->link();
    // The vertex shader is compiled first and its failure ends the attempt, so the fragment source
    // does not appear in the output.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "E/renderer (86): ERROR: Failed to compile shader:\n"
                                                      "vertex source\n"
                                                      "E/renderer (89): 0:1(1): error: syntax error\n");
    EXPECT_FALSE(program->isLinked());
    EXPECT_EQ(program->getHandle(), 0u);
    // The GL program is created after both shaders compile, so there is none to delete on this
    // path.
    EXPECT_EQ(recorder.count("CreateProgram"), 0u);
}

TEST_F(ProgramTest, LinkFailurePrintsTheProgramNameAndTheLog) {
    recorder.stub().linkSucceeds = false;
    auto program = RefPtr<Program>::adopt(new Program());
    ASSERT_TRUE(program->init(nullptr, "vs", "fs"));
    testing::internal::CaptureStdout();
    program->link();
    // The two shaders take names 1 and 2, the program 3.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "E/renderer (291): ERROR: Failed to link program: 3\n"
                                                      "E/renderer (293): \n");
    // Both shaders and the program must be deleted after a failed link too, or each new attempt
    // would leak three GL objects.
    EXPECT_EQ(recorder.argsOf("DeleteShader"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(recorder.argsOf("DeleteProgram"), std::vector<std::string>{"3"});
    EXPECT_FALSE(program->isLinked());

    recorder.stub().linkSucceeds = true;
    // The shaders of the first attempt are gone, so this call has to compile them again from the
    // sources kept since init.
    program->link();
    EXPECT_TRUE(program->isLinked()) << "a failed link may be tried again";
}

} // namespace
