/*
 * Checks how graphics capabilities are derived from what a GL context reports, without needing a
 * real context. Three fake query functions answer from file-level variables. Each test sets those
 * variables and then calls a helper that builds a fresh Configuration on the fakes, copies its
 * flags and releases it. The last test leaves the fakes aside and uses the shared instance.
 */
#include "kelvo/platform/Configuration.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <vector>

using kelvo::Configuration;

namespace {

// The fakes are plain function pointers and cannot capture, so their answers live here. Values
// stay set from one test to the next, so a test must set the ones it depends on.
const char *fakeExtensions = nullptr;
std::vector<int> fakeFormats;
bool fakeContext = true;

bool fakeHasContext() {
    return fakeContext;
}
const char *fakeGetString(unsigned int name) {
    // May hand back null, which one of the tests uses on purpose.
    return name == GL_EXTENSIONS ? fakeExtensions : "fake";
}
void fakeGetIntegerv(unsigned int name, int *values) {
    if (name == 0x86A2) {
        *values = static_cast<int>(fakeFormats.size());
    } else if (name == 0x86A3) {
        // Writes as many values as the 0x86A2 query reported, so the caller's buffer must hold at
        // least that many.
        for (std::size_t i = 0; i < fakeFormats.size(); ++i) {
            values[i] = fakeFormats[i];
        }
    } else {
        *values = 0;
    }
}

constexpr Configuration::GLQueries fakeQueries{&fakeHasContext, &fakeGetString, &fakeGetIntegerv};

struct Flags {
    bool pvrtc, etc, etc2, bgra, vao, floatTexture;
};

Flags read() {
    // A new object for each read, so that changed fakes take effect. The flags are copied out
    // before release() because the object may be gone afterwards.
    Configuration *configuration = Configuration::createForTesting(fakeQueries);
    Flags flags{configuration->supportsPVRTC(),        configuration->supportsETC(),
                configuration->supportsETC2(),         configuration->supportsBGRA8888(),
                configuration->supportsShareableVAO(), configuration->supportsFloatTexture()};
    // Checked on each read, so it also holds with no context and with a null extension string.
    EXPECT_TRUE(configuration->supportsNPOT());
    configuration->release();
    return flags;
}

} // namespace

TEST(Configuration, ETC2NeedsTwoETC2FormatEntries) {
    fakeContext = true;
    fakeExtensions = "";
    struct Case {
        std::vector<int> formats;
        bool etc2;
    };
    // Entries are counted, not distinct formats: 0x9274 listed twice is enough, while 0x9278
    // beside 0x83F0 counts as one and fails. Position in the list does not matter.
    const Case cases[] = {
        {{0x9274, 0x9278}, true}, {{0x83F0, 0x9278, 0x83F1, 0x9274}, true},
        {{0x9274}, false},        {{0x9278, 0x83F0}, false},
        {{0x9274, 0x9274}, true}, {{}, false},
    };
    for (const auto &c : cases) {
        fakeFormats = c.formats;
        EXPECT_EQ(read().etc2, c.etc2) << c.formats.size() << " formats";
    }
}

TEST(Configuration, ExtensionFlagsAreSubstringsOfTheExtensionString) {
    fakeContext = true;
    fakeFormats = {};
    fakeExtensions = "GL_OES_compressed_ETC1_RGB8_texture GL_IMG_texture_compression_pvrtc "
                     "GL_IMG_texture_format_BGRA888 GL_OES_vertex_array_object GL_ARB_texture_float";
    Flags flags = read();
    EXPECT_TRUE(flags.pvrtc);
    EXPECT_FALSE(flags.etc) << "ETC1 stays off whatever the context offers";
    EXPECT_TRUE(flags.bgra);
    EXPECT_TRUE(flags.vao);
    EXPECT_TRUE(flags.floatTexture);

    fakeExtensions = "GL_ARB_texture_non_power_of_two";
    flags = read();
    EXPECT_FALSE(flags.pvrtc || flags.bgra || flags.vao || flags.floatTexture);

    // A null extension string must read as having no extensions instead of being searched.
    fakeExtensions = nullptr;
    flags = read();
    EXPECT_FALSE(flags.pvrtc || flags.bgra || flags.vao || flags.floatTexture);
}

TEST(Configuration, NoContextMeansNoCapabilitiesAndNoGLCalls) {
    fakeContext = false;
    fakeExtensions = "GL_ARB_texture_float";
    // With a context, these two formats and the extension above would turn on ETC2 and float
    // textures, so the false answers come from the missing context alone.
    fakeFormats = {0x9274, 0x9278};
    const Flags flags = read();
    EXPECT_FALSE(flags.pvrtc || flags.etc2 || flags.bgra || flags.vao || flags.floatTexture);
}

TEST(Configuration, SingletonWithoutAnyContextAnswersFalse) {
    // A unit test has no window, so no GL context is current.
    Configuration *configuration = Configuration::getInstance();
    ASSERT_NE(configuration, nullptr);
    EXPECT_EQ(Configuration::getInstance(), configuration);
    EXPECT_TRUE(configuration->supportsNPOT());
    EXPECT_FALSE(configuration->supportsFloatTexture());
    EXPECT_FALSE(configuration->supportsShareableVAO());
    EXPECT_FALSE(configuration->supportsETC2());
}
