// The graphics device against the recording GL table: what each draw commits, given what the
// previous draw committed.
#include "kelvo/base/RefPtr.h"
#include "kelvo/base/math/Mat4.h"
#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/GLRecorder.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/renderer/gfx/RenderBuffer.h"
#include "kelvo/renderer/gfx/Texture2D.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace kelvo;
using namespace kelvo::renderer;

namespace {

// The device keys uniforms by this hash rather than by name. The value of std::hash differs
// between standard libraries, so expected log texts compute it instead of spelling out a number.
std::size_t hashOf(const char *name) {
    return std::hash<std::string>{}(name);
}

// One commit: what the previous draw set, what the next one sets, and the calls it must issue.
struct CommitCase {
    const char *what;
    std::function<void(DeviceGraphics &)> previous;
    std::function<void(DeviceGraphics &)> next;
    // Compared as a whole and in order, after filtering by the prefixes of the test, so an extra,
    // missing or swapped call fails the case.
    std::vector<std::string> expected;
};

class DeviceGraphicsTest : public ::testing::Test {
protected:
    // The cache is reached through free functions and outlives a single test, so it is reset
    // before a device is built on it. The stub has to describe the attributes and uniforms before
    // makeProgram() runs, because the program takes its layout from them.
    void SetUp() override {
        gl_cache_reset();
        recorder.stub().attributes = {{"a_position", 1, GL_FLOAT_VEC3}, {"a_color", 1, GL_FLOAT_VEC4}};
        // Locations follow the order of this list: u_color is 0, u_texture 1, u_lights 2 and u_mvp
        // 3. The tests pass these numbers to lastUpload(), so reordering the list breaks them.
        recorder.stub().uniforms = {{"u_color", 1, GL_FLOAT_VEC4},
                                    {"u_texture", 1, GL_SAMPLER_2D},
                                    {"u_lights[0]", 4, GL_FLOAT_VEC4},
                                    {"u_mvp", 1, GL_FLOAT_MAT4}};
        device = RefPtr<DeviceGraphics>::adopt(new DeviceGraphics());
        program = makeProgram();
        // Three floats take 12 bytes and four unsigned bytes take 4, which gives the stride of 16
        // and the colour offset of 12 that the VertexAttribPointer expectations contain.
        format = RefPtr<VertexFormat>::adopt(
            new VertexFormat({{"a_position", 3, GL_FLOAT, false}, {"a_color", 4, GL_UNSIGNED_BYTE, true}}));
        vertices = RefPtr<VertexBuffer>::adopt(new VertexBuffer());
        EXPECT_TRUE(vertices->init(device.get(), format.get(), GL_STATIC_DRAW, nullptr, 0, 3));
        // Drops the calls made by the setup, so that a test sees only its own. Clearing also
        // empties the uniform uploads but keeps the attributes and uniforms described in the stub.
        recorder.clear();
    }

    // Needs the device, and the stub as it stands at the time of the call: a test that wants
    // another uniform layout must change the stub first.
    RefPtr<Program> makeProgram() {
        auto made = RefPtr<Program>::adopt(new Program());
        EXPECT_TRUE(made->init(device.get(), "vs", "fs"));
        made->link();
        return made;
    }

    RefPtr<Texture2D> makeTexture() {
        auto texture = RefPtr<Texture2D>::adopt(new Texture2D());
        EXPECT_TRUE(texture->init(device.get(), Texture::Options{}));
        return texture;
    }

    // The device starts each draw from default state, so the buffer and the program are set every
    // time. The optional callback runs after them and can therefore replace either one, as the
    // start offset test does with the vertex buffer.
    void drawWith(const std::function<void()> &states = {}) {
        device->setVertexBuffer(0, vertices.get());
        device->setProgram(program.get());
        if (states) {
            states();
        }
        device->draw(0, 3);
    }

    // The calls, as "Name(args)", that start with one of the prefixes.
    std::vector<std::string> callsStarting(std::initializer_list<std::string> prefixes) const {
        std::vector<std::string> out;
        for (const auto &call : recorder.calls()) {
            const std::string text = std::string(call.name) + "(" + call.args + ")";
            for (const auto &prefix : prefixes) {
                // Finds the prefix at position 0 only. Matching includes the bracket and
                // arguments, so "Enable(" leaves out EnableVertexAttribArray and "Enable(2960"
                // picks a single capability.
                if (text.rfind(prefix, 0) == 0) {
                    out.push_back(text);
                    // A call that fits several prefixes is still listed once.
                    break;
                }
            }
        }
        return out;
    }

    // All cases share one device. Each first draws with the previous state and then clears the
    // recorder, so the expectation covers just the transition. A case does not depend on the one
    // before it, because whatever a callback leaves unset goes back to its default in that draw.
    void runCommitCases(const std::vector<CommitCase> &cases, std::initializer_list<std::string> prefixes) {
        for (const auto &c : cases) {
            drawWith([&] { c.previous(*device); });
            recorder.clear();
            drawWith([&] { c.next(*device); });
            EXPECT_EQ(callsStarting(prefixes), c.expected) << c.what;
        }
    }

    // Searches from the newest upload backwards and returns null if the location got none since
    // the last clear. The pointer refers into the recorder's own list, so use it before the next
    // draw or clear.
    const GLStub::UniformUpload *lastUpload(GLint location) const {
        const auto &uploads = recorder.stub().uniformUploads;
        for (auto it = uploads.rbegin(); it != uploads.rend(); ++it) {
            if (it->location == location) {
                return &*it;
            }
        }
        return nullptr;
    }

    // Members are destroyed in reverse order, so the recorder goes last and is still there for GL
    // calls made while the others are released. The device likewise stands before the resources
    // created with it.
    GLRecorder recorder;
    RefPtr<DeviceGraphics> device;
    RefPtr<Program> program;
    RefPtr<VertexFormat> format;
    RefPtr<VertexBuffer> vertices;
};

// SetUp() has already built a device, whose output and calls are gone by now, so a second one is
// built with the capture running. The log line is compared character for character.
TEST_F(DeviceGraphicsTest, ConstructionReportsCapsAndSetsTheDefaultGLState) {
    GLRecorder::current()->clear();
    testing::internal::CaptureStdout();
    auto fresh = RefPtr<DeviceGraphics>::adopt(new DeviceGraphics());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "D/renderer (616): Device caps: maxVextexTextures: 16, maxFragUniforms: 1024, maxTextureUints: 16, "
              "maxVertexAttributes: 16, maxDrawBuffers: 8, maxColorAttatchments: 8\n");
    // The numbers are the GL values for blend, cull face, depth test, polygon offset fill, stencil
    // test and scissor test. Culling is the only one that starts enabled, which is why later tests
    // treat back-face culling as the default.
    EXPECT_EQ(callsStarting({"Enable", "Disable"}),
              (std::vector<std::string>{"Disable(3042)", "Enable(2884)", "Disable(2929)", "Disable(32823)",
                                        "Disable(2960)", "Disable(3089)"}));
}

TEST_F(DeviceGraphicsTest, ADrawWithoutPassStatesBindsStreamsAndProgramOnly) {
    drawWith();
    // A draw that sets no pass state asks for the defaults, and the constructor has already put
    // those into GL, so there is nothing to send.
    EXPECT_EQ(callsStarting({"Enable(", "Disable(", "Blend", "Depth", "Stencil", "Cull"}), std::vector<std::string>{});
    // Results keep the order of recording, not that of the prefixes: each attribute is enabled and
    // then pointed at its data, the program follows, and the draw comes last. 5126 is float, 5121
    // unsigned byte, and mode 4 is triangles.
    EXPECT_EQ(
        callsStarting({"UseProgram", "VertexAttribPointer", "EnableVertexAttribArray", "DrawArrays"}),
        (std::vector<std::string>{"EnableVertexAttribArray(0)", "VertexAttribPointer(0, 3, 5126, 0, 16, 0)",
                                  "EnableVertexAttribArray(1)", "VertexAttribPointer(1, 4, 5121, 1, 16, 12)",
                                  "UseProgram(" + std::to_string(program->getHandle()) + ")", "DrawArrays(4, 0, 3)"}));
    EXPECT_EQ(device->getDrawCalls(), 1u);
}

TEST_F(DeviceGraphicsTest, ASecondIdenticalDrawIssuesOnlyTheDraw) {
    auto texture = makeTexture();
    // Everything has to be requested again for the second draw, since leaving a state out would
    // mean its default and cause a commit of its own.
    const auto everything = [&] {
        device->enableBlend();
        device->setBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
        device->enableDepthTest();
        device->enableDepthWrite();
        device->setDepthFunc(GL_LEQUAL);
        device->enableStencilTest();
        device->setStencilFunc(GL_EQUAL, 1, 0xFF);
        device->setCullMode(0);
        device->setTexture(hashOf("u_texture"), texture.get(), 1);
        device->setUniformf(hashOf("u_color"), 1.0f);
    };
    drawWith(everything);
    recorder.clear();
    drawWith(everything);
    // Values set again are uploaded again (setTexture sets its slot value each time); nothing else.
    std::vector<std::string> names;
    for (const auto &call : recorder.calls()) {
        if (std::string(call.name).rfind("Uniform", 0) != 0) {
            names.push_back(call.name);
        }
    }
    EXPECT_EQ(names, std::vector<std::string>{"DrawArrays"}) << recorder.dump();
}

// Leaves the device at its defaults: blend, depth and stencil off, but back-face culling on. It
// serves as the earlier or the later draw of a case.
auto none = [](DeviceGraphics &) {};

TEST_F(DeviceGraphicsTest, BlendCommitIssuesOnlyWhatDiffers) {
    // Sets no equation, so the default add (32774) applies. 770 and 771 are source alpha and one
    // minus source alpha.
    const auto blendAdd = [](DeviceGraphics &d) {
        d.enableBlend();
        d.setBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    };
    // Switching blending on sends both function and equation, switching it off sends only the
    // Disable, and while it stays on only the differing part is sent.
    const std::vector<CommitCase> cases = {
        {"off to on", none, blendAdd, {"Enable(3042)", "BlendFunc(770, 771)", "BlendEquation(32774)"}},
        {"on to on, same", blendAdd, blendAdd, {}},
        {"on to off", blendAdd, none, {"Disable(3042)"}},
        {"both off", none, none, {}},
        {"destination factor changes",
         blendAdd,
         [](DeviceGraphics &d) {
             d.enableBlend();
             d.setBlendFunc(GL_SRC_ALPHA, GL_ONE);
         },
         {"BlendFunc(770, 1)"}},
        {"equation changes",
         blendAdd,
         [&](DeviceGraphics &d) {
             blendAdd(d);
             d.setBlendEquation(GL_FUNC_SUBTRACT);
         },
         {"BlendEquation(32778)"}},
        {"separate mode switches on",
         blendAdd,
         [](DeviceGraphics &d) {
             d.enableBlend();
             // Changing from joint to separate mode sends function and equation again, even though
             // both equations are still add, because the separate calls replace the joint ones.
             d.setBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO);
         },
         {"BlendFuncSeparate(770, 771, 1, 0)", "BlendEquationSeparate(32774, 32774)"}},
        {"constant colour factor sends the colour first",
         none,
         [](DeviceGraphics &d) {
             d.enableBlend();
             d.setBlendFunc(GL_CONSTANT_COLOR, GL_ZERO);
             // Bytes are scaled to the 0 to 1 range, so 51 becomes 51 / 255 = 0.2. The factor
             // 32769 refers to this colour, which is why it is sent before the function.
             d.setBlendColor(255, 0, 51, 255);
         },
         {"Enable(3042)", "BlendColor(1, 0, 0.2, 1)", "BlendFunc(32769, 0)", "BlendEquation(32774)"}},
        {"colour changes while on",
         blendAdd,
         [&](DeviceGraphics &d) {
             blendAdd(d);
             // The packed form keeps alpha in the lowest byte: 0x000000FF is black with alpha 1. A
             // changed colour is sent even though neither factor of this blend uses it.
             d.setBlendColor(0x000000FFu);
         },
         {"BlendColor(0, 0, 0, 1)"}},
    };
    runCommitCases(cases, {"Blend", "Enable(", "Disable("});
}

TEST_F(DeviceGraphicsTest, DepthCommitIssuesOnlyWhatDiffers) {
    // Leaves the function at its default, less (513), which is what the first case expects next to
    // the enabled mask.
    const auto depthOn = [](DeviceGraphics &d) {
        d.enableDepthTest();
        d.enableDepthWrite();
    };
    const auto writeOnly = [](DeviceGraphics &d) { d.enableDepthWrite(); };
    const std::vector<CommitCase> cases = {
        {"off to on", none, depthOn, {"Enable(2929)", "DepthFunc(513)", "DepthMask(1)"}},
        {"on to off", depthOn, none, {"Disable(2929)"}},
        {"function changes",
         depthOn,
         [&](DeviceGraphics &d) {
             depthOn(d);
             d.setDepthFunc(GL_GREATER);
         },
         {"DepthFunc(516)"}},
        {"write switches off", depthOn, [](DeviceGraphics &d) { d.enableDepthTest(); }, {"DepthMask(0)"}},
    };
    runCommitCases(cases, {"Depth", "Enable(", "Disable("});

    // Writes without the test, twice: the first draw turns the test off, the second makes it always pass.
    drawWith([&] { depthOn(*device); });
    // Collects the calls of two equal draws, because the result depends on whether the test was on
    // in the draw before.
    std::vector<std::vector<std::string>> seen;
    for (int i = 0; i < 2; ++i) {
        recorder.clear();
        drawWith([&] { writeOnly(*device); });
        seen.push_back(callsStarting({"Depth", "Enable(", "Disable("}));
    }
    // GL writes no depth while the test is disabled, so write-only needs the test on with the
    // function always (519). DepthMask is absent since the depthOn draw has already enabled
    // writing.
    EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"Disable(2929)"}, {"Enable(2929)", "DepthFunc(519)"}}));
}

TEST_F(DeviceGraphicsTest, StencilCommitIssuesOnlyWhatDiffers) {
    const auto stencil = [](DeviceGraphics &d) {
        d.enableStencilTest();
        d.setStencilFunc(GL_EQUAL, 1, 0xFF);
        d.setStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE, 0xFF);
    };
    // Sets no operations or write masks, so both faces use the defaults: keep (7680) three times
    // and a mask of 255.
    const auto separate = [](DeviceGraphics &d) {
        d.enableStencilTest();
        d.setStencilFuncFront(GL_EQUAL, 1, 0xFF);
        d.setStencilFuncBack(GL_NOTEQUAL, 2, 0x0F);
    };
    // Faces are 1028 for front and 1029 for back. Entering separate mode sends function, mask and
    // operation for both, front first, even where a value matches the joint state: the front
    // function is still 514, 1, 255.
    const std::vector<CommitCase> cases = {
        {"off to on",
         none,
         stencil,
         {"Enable(2960)", "StencilFunc(514, 1, 255)", "StencilMask(255)", "StencilOp(7680, 7680, 7681)"}},
        {"on to off", stencil, none, {"Disable(2960)"}},
        {"reference changes",
         stencil,
         [&](DeviceGraphics &d) {
             stencil(d);
             d.setStencilFunc(GL_EQUAL, 2, 0xFF);
         },
         {"StencilFunc(514, 2, 255)"}},
        {"separate mode switches on",
         stencil,
         separate,
         {"StencilFuncSeparate(1028, 514, 1, 255)", "StencilMaskSeparate(1028, 255)",
          "StencilOpSeparate(1028, 7680, 7680, 7680)", "StencilFuncSeparate(1029, 517, 2, 15)",
          "StencilMaskSeparate(1029, 255)", "StencilOpSeparate(1029, 7680, 7680, 7680)"}},
        {"back write mask changes",
         separate,
         [&](DeviceGraphics &d) {
             separate(d);
             // The last argument is the write mask. The three operations equal the defaults
             // already committed, so only the mask of the back face is sent.
             d.setStencilOpBack(GL_KEEP, GL_KEEP, GL_KEEP, 0x01);
         },
         {"StencilMaskSeparate(1029, 1)"}},
    };
    runCommitCases(cases, {"Stencil", "Enable(2960", "Disable(2960"});
}

TEST_F(DeviceGraphicsTest, CullModeCommit) {
    // Mode 0 means no culling and disables the capability without a CullFace call. The callback
    // named none does not do that: it leaves the default of culling back faces, so the first case
    // goes from back to no culling.
    const std::vector<CommitCase> cases = {
        {"back to none", none, [](DeviceGraphics &d) { d.setCullMode(0); }, {"Disable(2884)"}},
        {"none to front",
         [](DeviceGraphics &d) { d.setCullMode(0); },
         [](DeviceGraphics &d) { d.setCullMode(GL_FRONT); },
         {"Enable(2884)", "CullFace(1028)"}},
        {"back stays", none, none, {}},
    };
    runCommitCases(cases, {"Cull", "Enable(2884", "Disable(2884"});
}

TEST_F(DeviceGraphicsTest, TexturesBindPerUnitAndRefuseSlotsPastTheUnits) {
    auto first = makeTexture();
    auto second = makeTexture();
    recorder.clear();
    // Unit 3 is selected as 33984 + 3 = 33987, and the sampler at location 1 receives the plain
    // unit number 3.
    drawWith([&] { device->setTexture(hashOf("u_texture"), first.get(), 3); });
    EXPECT_EQ(callsStarting({"ActiveTexture", "BindTexture"}),
              (std::vector<std::string>{"ActiveTexture(33987)",
                                        "BindTexture(3553, " + std::to_string(first->getHandle()) + ")"}));
    ASSERT_NE(lastUpload(1), nullptr);
    EXPECT_EQ(lastUpload(1)->values, std::vector<double>{3});

    testing::internal::CaptureStdout();
    device->setTexture(hashOf("u_texture"), second.get(), 16);
    // The whole array is refused because of its length of 16, although every slot in it is 0.
    std::vector<Texture *> many(16, second.get());
    std::vector<int> slots(16, 0);
    device->setTextureArray(hashOf("u_texture"), many, slots);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "W/renderer (342): Can not set texture " + std::to_string(hashOf("u_texture")) +
                       " at stage 16, max texture exceed: 16\n"
                       "W/renderer (356): Can not set 16 textures for " +
                       std::to_string(hashOf("u_texture")) + ", max texture exceed: 16\n");
    // Shows two things: the refused calls stored nothing, and the earlier draw did not leave its
    // texture in unit 3 of the next state.
    for (const auto &unit : device->getNextState().textureUnits) {
        EXPECT_EQ(unit.get(), nullptr);
    }
}

TEST_F(DeviceGraphicsTest, UniformsUploadWhenDirtyOrWhenTheProgramChanges) {
    const float red[4] = {1, 0, 0, 1};
    // The count is in floats, not vectors. Unlike pass state, uniform values stay on the device
    // across draws, so they can be set before drawWith().
    device->setUniformfv(hashOf("u_color"), 4, red);
    drawWith();
    ASSERT_NE(lastUpload(0), nullptr);
    EXPECT_EQ(lastUpload(0)->values, (std::vector<double>{1, 0, 0, 1}));

    recorder.clear();
    drawWith();
    EXPECT_EQ(recorder.stub().uniformUploads.size(), 0u) << "clean values are not uploaded again";

    auto other = makeProgram();
    recorder.clear();
    // Written out because drawWith() would set the fixture's program. Only u_color was ever given
    // a value, so the new program gets one upload although four uniforms are declared.
    device->setVertexBuffer(0, vertices.get());
    device->setProgram(other.get());
    device->draw(0, 3);
    EXPECT_EQ(recorder.stub().uniformUploads.size(), 1u) << "a new program gets every known value";
}

TEST_F(DeviceGraphicsTest, UniformUploadsNeverReadPastTheStoredBytes) {
    // u_lights is a vec4[4]; only two elements are given.
    const float two[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Eight floats are 32 bytes, while the declared four elements would need 64. The count
    // therefore drops to 2. The name is given without the "[0]" under which GL reports the array.
    device->setUniformfv(hashOf("u_lights"), 8, two);
    // Less than one vec4 uploads nothing.
    device->setUniformf(hashOf("u_color"), 1.0f);
    // A single mat4 goes up with count 1.
    Mat4 mvp;
    device->setUniformMat4(hashOf("u_mvp"), mvp);
    drawWith();
    const auto *lights = lastUpload(2);
    ASSERT_NE(lights, nullptr);
    EXPECT_STREQ(lights->name, "Uniform4fv");
    EXPECT_EQ(lights->count, 2);
    EXPECT_EQ(lights->values, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}));
    // One float is 4 bytes and a vec4 needs 16, so not a single element is complete and the upload
    // is skipped.
    EXPECT_EQ(lastUpload(0), nullptr);
    ASSERT_NE(lastUpload(3), nullptr);
    EXPECT_STREQ(lastUpload(3)->name, "UniformMatrix4fv");
    EXPECT_EQ(lastUpload(3)->count, 1);
}

TEST_F(DeviceGraphicsTest, SamplerValuesFollowTheElementKindOfTheirFirstSetter) {
    // This is the first value given to u_texture, so it is stored as a float and converted for the
    // integer upload: 2.7 becomes 2.
    device->setUniformf(hashOf("u_texture"), 2.7f);
    drawWith();
    ASSERT_NE(lastUpload(1), nullptr);
    EXPECT_STREQ(lastUpload(1)->name, "Uniform1i");
    EXPECT_EQ(lastUpload(1)->values, std::vector<double>{2}) << "a float value is truncated";

    // u_color was first set as an int; a later float keeps that kind, so its bits go up as an int.
    device->setUniformi(hashOf("u_mvp"), 5);
    // The int set just before fixed the kind of u_mvp, so this call stores the bits of the float
    // unconverted.
    device->setUniformf(hashOf("u_mvp"), 2.7f);
    // Entry 3 is u_mvp. The type has to change before makeProgram(), so that the new program
    // treats the value as a single int.
    recorder.stub().uniforms[3].type = GL_INT;
    auto intProgram = makeProgram();
    device->setVertexBuffer(0, vertices.get());
    device->setProgram(intProgram.get());
    device->draw(0, 3);
    ASSERT_NE(lastUpload(3), nullptr);
    // The bits of 2.7f are 0x402CCCCD, so the upload carries 1076677837 and not 2.
    EXPECT_EQ(lastUpload(3)->values, std::vector<double>{static_cast<double>(std::bit_cast<int32_t>(2.7f))});
}

TEST_F(DeviceGraphicsTest, ProblemsOfADrawAreReportedAndTheDrawGoesOn) {
    auto unlinked = RefPtr<Program>::adopt(new Program());
    ASSERT_TRUE(unlinked->init(device.get(), "vs", "fs"));
    auto positionsOnly = RefPtr<VertexFormat>::adopt(new VertexFormat({{"a_position", 3, GL_FLOAT, false}}));
    auto partial = RefPtr<VertexBuffer>::adopt(new VertexBuffer());
    ASSERT_TRUE(partial->init(device.get(), positionsOnly.get(), GL_STATIC_DRAW, nullptr, 0, 3));

    testing::internal::CaptureStdout();
    // This draw has two problems, no vertex buffer and a program that was never linked, and
    // reports both. The next one has a buffer without a_color and adds the third message.
    device->setProgram(unlinked.get());
    device->draw(0, 3);
    device->setVertexBuffer(0, partial.get());
    device->setProgram(program.get());
    device->draw(0, 3);
    // The first two messages end without a line break, so all three arrive as one line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "W/renderer (1002): VertexBuffer not assigned, please call setVertexBuffer before every draw."
              "W/renderer (396): Failed to use program: has not linked yet."
              "W/renderer (1046): Can not find vertex attribute: a_color\n");
    // Both draws count in spite of their warnings.
    EXPECT_EQ(device->getDrawCalls(), 2u);
}

TEST_F(DeviceGraphicsTest, IndexedDrawsOffsetByTheIndexSize) {
    auto indices = RefPtr<IndexBuffer>::adopt(new IndexBuffer());
    ASSERT_TRUE(indices->init(device.get(), GL_UNSIGNED_SHORT, GL_STATIC_DRAW, nullptr, 0, 12));
    device->setVertexBuffer(0, vertices.get());
    device->setProgram(program.get());
    device->setIndexBuffer(indices.get());
    // The start is given in indices and GL wants bytes: 6 indices of 2 bytes each give the offset
    // 12. With an index buffer set, the draw goes through DrawElements.
    device->draw(6, 3);
    EXPECT_EQ(recorder.argsOf("DrawElements").back(), "4, 3, 5123, 12");
}

TEST_F(DeviceGraphicsTest, VertexStartOffsetsMoveEveryPointer) {
    // Room for the three vertices drawn from the start offset: a draw past the store is refused.
    ASSERT_TRUE(vertices->init(device.get(), format.get(), GL_STATIC_DRAW, nullptr, 0, 5));
    // Replaces the binding made by drawWith(). Two vertices of 16 bytes move the position to 32
    // and the colour to 32 + 12 = 44.
    drawWith([&] { device->setVertexBuffer(0, vertices.get(), 2); });
    EXPECT_EQ(recorder.argsOf("VertexAttribPointer"),
              (std::vector<std::string>{"0, 3, 5126, 0, 16, 32", "1, 4, 5121, 1, 16, 44"}));
    recorder.clear();
    drawWith();
    EXPECT_EQ(recorder.count("VertexAttribPointer"), 2u) << "a changed offset commits the streams again";
}

TEST_F(DeviceGraphicsTest, AttributesUnusedByTheNextDrawAreDisabled) {
    // Enables attributes 0 and 1, so that the later draw has one to turn off.
    drawWith();
    auto positionsOnly = RefPtr<VertexFormat>::adopt(new VertexFormat({{"a_position", 3, GL_FLOAT, false}}));
    auto partial = RefPtr<VertexBuffer>::adopt(new VertexBuffer());
    ASSERT_TRUE(partial->init(device.get(), positionsOnly.get(), GL_STATIC_DRAW, nullptr, 0, 3));
    recorder.clear();
    // Keeps the expected warning about the missing a_color out of the test output.
    testing::internal::CaptureStdout();
    device->setVertexBuffer(0, partial.get());
    device->setProgram(program.get());
    device->draw(0, 3);
    testing::internal::GetCapturedStdout();
    // If attribute 1 stayed enabled, GL would go on reading it through the pointer into the
    // earlier buffer.
    EXPECT_EQ(recorder.argsOf("DisableVertexAttribArray"), std::vector<std::string>{"1"});
}

TEST_F(DeviceGraphicsTest, AfterACacheResetTheNextDrawEnablesAndBindsAgain) {
    drawWith();
    gl_cache_reset();
    EXPECT_EQ(gl_cache_enabled_attrib_mask(), 0u);
    recorder.clear();
    // With the cache intact this repeated draw would issue nothing but DrawArrays. After the reset
    // the streams must be set up again, and mask 3 means that bits 0 and 1 are both on.
    drawWith();
    EXPECT_EQ(recorder.argsOf("EnableVertexAttribArray"), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(recorder.count("BindBuffer"), 2u) << recorder.dump();
    EXPECT_EQ(gl_cache_enabled_attrib_mask(), 3u);
}

TEST_F(DeviceGraphicsTest, FrameBuffersAttachTheirTargetsWhenBound) {
    auto colour0 = makeTexture();
    auto colour1 = makeTexture();
    auto withColour = RefPtr<FrameBuffer>::adopt(new FrameBuffer());
    ASSERT_TRUE(withColour->init(device.get(), 4, 4));
    withColour->setColorBuffers({colour0.get(), colour1.get()});
    recorder.clear();
    device->setFrameBuffer(withColour.get());
    const std::string fb = std::to_string(withColour->getHandle());
    std::vector<std::string> expected = {
        "BindFramebuffer(36160, " + fb + ")",
        "FramebufferTexture2D(36160, 36064, 3553, " + std::to_string(colour0->getHandle()) + ", 0)",
        "FramebufferTexture2D(36160, 36065, 3553, " + std::to_string(colour1->getHandle()) + ", 0)"};
    // The device allows 8 colour attachments. Those from 2 to 7 have no target here and are set to
    // texture 0, so nothing remains attached there.
    for (int i = 2; i < 8; ++i) {
        expected.push_back("FramebufferTexture2D(36160, " + std::to_string(36064 + i) + ", 3553, 0, 0)");
    }
    expected.push_back("CheckFramebufferStatus(36160)");
    EXPECT_EQ(callsStarting({"BindFramebuffer", "Framebuffer", "CheckFramebufferStatus", "DrawBuffer"}), expected);

    auto depthOnly = RefPtr<FrameBuffer>::adopt(new FrameBuffer());
    ASSERT_TRUE(depthOnly->init(device.get(), 4, 4));
    auto *depth = RenderBuffer::create(device.get(), GL_DEPTH_COMPONENT16, 4, 4);
    depthOnly->setDepthBuffer(depth);
    // Forces a failing status to show that the device logs it in hexadecimal and carries on with
    // the bind.
    recorder.stub().framebufferStatus = GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT;
    recorder.clear();
    testing::internal::CaptureStdout();
    device->setFrameBuffer(depthOnly.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "E/renderer (117): Framebuffer status error: 0x8cd7\n");
    // Without colour targets, the draw buffer and the read buffer are each set once. The frame
    // buffer with colour needed neither call.
    EXPECT_EQ(recorder.count("DrawBuffer"), 1u);
    EXPECT_EQ(recorder.count("ReadBuffer"), 1u);
    EXPECT_EQ(recorder.argsOf("FramebufferRenderbuffer"),
              (std::vector<std::string>{"36160, 36096, 36161, " + std::to_string(depth->getHandle())}));

    recorder.clear();
    device->setFrameBuffer(depthOnly.get());
    EXPECT_EQ(recorder.total(), 0u) << "the same frame buffer again does nothing";
    // Null selects the default frame buffer 0, which takes a bind alone, with no attachments and
    // no status check.
    device->setFrameBuffer(nullptr);
    EXPECT_EQ(recorder.dump(), "BindFramebuffer(36160, 0)\n");
}

TEST_F(DeviceGraphicsTest, ViewportIsAppliedWhenItChangesOrTheTargetChanges) {
    device->setViewport(0, 0, 32, 32);
    device->setViewport(0, 0, 32, 32);
    EXPECT_EQ(recorder.count("Viewport"), 1u);
    auto target = RefPtr<FrameBuffer>::adopt(new FrameBuffer());
    ASSERT_TRUE(target->init(device.get(), 4, 4));
    testing::internal::CaptureStdout();
    device->setFrameBuffer(target.get());
    testing::internal::GetCapturedStdout();
    device->setViewport(0, 0, 32, 32);
    // The recorder is not cleared in between, so this counts one call before the target change and
    // one after it, for the same rectangle.
    EXPECT_EQ(recorder.count("Viewport"), 2u);
    device->setScissor(1, 1, 2, 2);
    device->setScissor(1, 1, 2, 2);
    EXPECT_EQ(recorder.count("Scissor"), 1u);
    EXPECT_EQ(recorder.count("Enable"), 0u) << "the scissor test is never switched on by the device";
}

TEST_F(DeviceGraphicsTest, ClearingDepthPutsTheCommittedDepthStateBack) {
    const float black[4] = {0, 0, 0, 1};
    drawWith();
    recorder.clear();
    // Flag 1 is colour, 2 depth and 4 stencil. 16640 is the colour bit 16384 plus the depth bit
    // 256. Depth clears obey the write mask, so it is opened first. The committed test was off, so
    // disabling it follows the clear.
    device->clear(1 | 2, black, 1.0, 0);
    EXPECT_EQ(recorder.dump(), "ClearColor(0, 0, 0, 1)\nClearDepth(1)\nEnable(2929)\nDepthMask(1)\nDepthFunc(519)\n"
                               "Clear(16640)\nDisable(2929)\n");

    // Commits the test without writes, so after the next clear the mask returns to 0 and the
    // function to less or equal (515), while the test stays enabled.
    drawWith([&] {
        device->enableDepthTest();
        device->setDepthFunc(GL_LEQUAL);
    });
    recorder.clear();
    // The colour may be null because flag 1 is not set. 1280 is the stencil bit 1024 plus the
    // depth bit 256.
    device->clear(2 | 4, nullptr, 0.5, 3);
    EXPECT_EQ(recorder.dump(), "ClearDepth(0.5)\nEnable(2929)\nDepthMask(1)\nDepthFunc(519)\nClearStencil(3)\n"
                               "StencilMask(255)\nClear(1280)\nDepthMask(0)\nDepthFunc(515)\n");
}

TEST_F(DeviceGraphicsTest, StencilClearsWriteEveryBitAndPutTheCommittedWriteMaskBack) {
    drawWith([&] {
        device->enableStencilTest();
        // A narrow write mask would let a clear change only bit 1, so the device widens it to 255
        // for the clear and then returns to 2.
        device->setStencilOp(GL_KEEP, GL_KEEP, GL_KEEP, 0x02);
    });
    recorder.clear();
    device->clear(4, nullptr, 1.0, 0);
    EXPECT_EQ(recorder.dump(), "ClearStencil(0)\nStencilMask(255)\nClear(1024)\nStencilMask(2)\n");

    // Here the faces have different masks. One joint StencilMask opens both for the clear, but
    // putting them back takes a separate call for each face, 4 for front and 8 for back.
    drawWith([&] {
        device->enableStencilTest();
        device->setStencilOpFront(GL_KEEP, GL_KEEP, GL_KEEP, 0x04);
        device->setStencilOpBack(GL_KEEP, GL_KEEP, GL_KEEP, 0x08);
    });
    recorder.clear();
    device->clear(4, nullptr, 1.0, 0);
    EXPECT_EQ(recorder.dump(),
              "ClearStencil(0)\nStencilMask(255)\nClear(1024)\nStencilMaskSeparate(1028, 4)\nStencilMaskSeparate(1029, 8)\n");
}

} // namespace
