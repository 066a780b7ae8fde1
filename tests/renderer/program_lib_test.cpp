// Shader library without a GL context: template storage, the define prefix, numeric replacement,
// loop unrolling and the program cache, over the recording GL stand-in.
#include "kelvo/renderer/gfx/GLRecorder.h"
#include "kelvo/renderer/scene/KeyHash.h"
#include "kelvo/renderer/scene/ProgramLib.h"

#include <gtest/gtest.h>

#include <string>

using namespace kelvo;
using namespace kelvo::renderer;

namespace {

TEST(KeyHashTest, StringHashIsTheDevicesUniformHashAndCombineMixesAsSpecified) {
    // Library and programs must hash a name alike, or a uniform looked up by its hash would not be
    // found.
    EXPECT_EQ(stringHash("kl_matWorld"), std::hash<std::string>{}("kl_matWorld"));
    std::size_t seed = 0;
    hash_combine(seed, 1);
    // With a seed of 0 both shifted terms are 0 and the exclusive or changes nothing, so the
    // result is just the value plus the constant.
    EXPECT_EQ(seed, 1u + 0x9E3779B9u);
    std::size_t seed2 = seed;
    hash_combine(seed2, 7);
    // The shifts use the seed from before the mix, so the order in which values are combined
    // affects the result.
    EXPECT_EQ(seed2, seed ^ (7u + 0x9E3779B9u + (seed << 6) + (seed >> 2)));
}

// One replacement case. The two maps are passed in this order, and for a name in both the second
// one counts.
struct SourceCase {
    const char *what;
    ValueMap first;
    ValueMap second;
    const char *source;
    const char *expected;
};

TEST(ProgramLibTest, NumericDefinesAreReplacedAsLiteralText) {
    // Replacement works on plain text and not on whole words, so MAX turns MAXIMUM into 4IMUM.
    // Longer names must go first: with N = 1 replaced before NN = 2, the text "NN N" would become
    // "11 1" instead of "2 1". Names are not patterns either: as a regular expression N+1 would
    // match NN1, which has to stay. Booleans and floats are left in the text.
    const SourceCase cases[] = {
        {"integer replaced everywhere",
         {{"KL_NUM_DIR_LIGHTS", Value(2)}},
         {},
         "a[KL_NUM_DIR_LIGHTS] KL_NUM_DIR_LIGHTS",
         "a[2] 2"},
        {"later map wins", {{"N", Value(1)}}, {{"N", Value(3)}}, "N", "3"},
        {"booleans and floats are not numeric", {{"B", Value(true)}, {"F", Value(1.5f)}}, {}, "B F", "B F"},
        {"inside longer identifiers", {{"MAX", Value(4)}}, {}, "MAXIMUM", "4IMUM"},
        {"longer names first", {{"N", Value(1)}, {"NN", Value(2)}}, {}, "NN N", "2 1"},
        {"regex characters are text", {{"A(", Value(5)}, {"N+1", Value(6u)}}, {}, "A( A N+1 NN1", "5 A 6 NN1"},
        {"negative integers", {{"K", Value(-3)}}, {}, "K", "-3"},
    };
    for (const auto &c : cases) {
        // The list holds pointers to the maps, so the maps have to outlive it.
        const DefineList list = {&c.first, &c.second};
        EXPECT_EQ(ProgramLib::replaceNumericDefines(c.source, list), c.expected) << c.what;
    }
}

TEST(ProgramLibTest, LoopsUnrollLikeTheirPattern) {
    // The upper bound is exclusive, so range(1,3) gives 1 and 2, and a range that is empty or
    // reversed leaves nothing. The body runs to the nearest end mark and needs at least one
    // character. In the first case it includes the line breaks on both sides, hence the blank line
    // between copies. A header that does not parse stays as text and the search goes on behind it,
    // so a later loop is still unrolled.
    const struct {
        const char *what;
        const char *source;
        const char *expected;
    } cases[] = {
        {"range(0,3)", "a\n#pragma for i in range(0, 3)\nt += texture2D(tex{i}, uv);\n#pragma endFor\nb",
         "a\n\nt += texture2D(tex0, uv);\n\nt += texture2D(tex1, uv);\n\nt += texture2D(tex2, uv);\n\nb"},
        {"empty range", "x#pragma for i in range(2,2)body#pragma endFory", "xy"},
        {"reversed range", "x#pragma for i in range( 3 , 1 )body#pragma endFory", "xy"},
        {"non-greedy body", "#pragma for i in range(0,1){i}#pragma endFor-#pragma endFor", "0-#pragma endFor"},
        {"two loops", "#pragma for a in range(0,2){a}#pragma endFor|#pragma for b in range(1,3){b}#pragma endFor",
         "01|12"},
        {"other variables stay", "#pragma for i in range(0,2){j}{i}#pragma endFor", "{j}0{j}1"},
        {"bad header left alone", "#pragma for i in range(a,2)x#pragma endFor",
         "#pragma for i in range(a,2)x#pragma endFor"},
        {"bad header, then a loop", "#pragma for i in range(a)#pragma for k in range(0,1)[{k}]#pragma endFor",
         "#pragma for i in range(a)[0]"},
        {"no end", "#pragma for i in range(0,2)body", "#pragma for i in range(0,2)body"},
        {"empty body does not match", "#pragma for i in range(0,2)#pragma endFor",
         "#pragma for i in range(0,2)#pragma endFor"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ProgramLib::unrollLoops(c.source), c.expected) << c.what;
    }
}

TEST(ProgramLibTest, AHundredKilobyteLoopBodyUnrolls) {
    // A matcher that recurses for each character could run out of stack on a body of this length.
    const std::string body(100 * 1024, 'x');
    const std::string out = ProgramLib::unrollLoops("#pragma for i in range(0, 2)" + body + "{i}#pragma endFor");
    // Each of the two copies is the body plus one digit, and the last digit is 1.
    ASSERT_EQ(out.size(), 2 * (body.size() + 1));
    EXPECT_EQ(out.back(), '1');
}

TEST(ProgramLibTest, OutOfRangeBoundsAreReportedAndExpandToNothing) {
    ::testing::internal::CaptureStdout();
    // The bound does not fit in a 32-bit integer. The loop is dropped and reported, but the text
    // around it, "a" and "b", remains.
    EXPECT_EQ(ProgramLib::unrollLoops("a#pragma for i in range(0, 99999999999)x#pragma endForb"), "ab");
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("E/renderer (139): Unroll For Loops Error"),
              std::string::npos);
    // Bounds that fit but would make gigabytes of source.
    ::testing::internal::CaptureStdout();
    // Two billion copies of at least two characters each would come to over four billion. The size
    // has to be worked out before any text is built, or the test would run out of memory.
    EXPECT_EQ(ProgramLib::unrollLoops("a#pragma for i in range(0, 2000000000)x{i}#pragma endForb"), "ab");
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("would make a shader over"), std::string::npos);
    // A high count by itself is allowed: 100000 copies of one character stay under the size limit.
    EXPECT_EQ(ProgramLib::unrollLoops("#pragma for i in range(0, 100000)x#pragma endFor").size(), 100000u);
}

TEST(ProgramLibTest, ValueFromDefineListSearchesFromTheLastMap) {
    const ValueMap a = {{"X", Value(1)}, {"Y", Value(true)}};
    const ValueMap b = {{"X", Value(2)}};
    const DefineList list = {&a, &b};
    ASSERT_NE(ProgramLib::getValueFromDefineList("X", list), nullptr);
    // X is in both maps and the later one wins. Y is found by going on to the earlier map, and a
    // name in neither gives null, so callers must check before they read the value.
    EXPECT_EQ(ProgramLib::getValueFromDefineList("X", list)->asInt(), 2);
    EXPECT_TRUE(ProgramLib::getValueFromDefineList("Y", list)->asBool());
    EXPECT_EQ(ProgramLib::getValueFromDefineList("Z", list), nullptr);
    EXPECT_EQ(ProgramLib::getValueFromDefineList("X", {}), nullptr);
}

class ProgramLibStubTest : public ::testing::Test {
protected:
    // As a member of the fixture, the recorder exists before any library made in a test and
    // outlives it, so it is still there when the programs are released.
    GLRecorder recorder{GLRecorder::Backend::Stub};
};

TEST_F(ProgramLibStubTest, TemplatesLoseUnsupportedPrecisionAndKeepTheFirstDefinition) {
    // Each define is a map of its own. The library adds an _offset entry to it, here 1 for the
    // first and 2 for the second.
    ValueVector defines = {Value(ValueMap{{"name", Value("A")}}), Value(ValueMap{{"name", Value("B")}})};
    ProgramLib lib(nullptr, {{1, "t", "precision highp float;\nprecision highp float;\nmediump vec2 a; lowp float b;",
                              "precision highp float;void main(){}", defines}});
    const ProgramLib::Template *tmpl = lib.getTemplate(stringHash("t"));
    ASSERT_NE(tmpl, nullptr);
    // Just the first precision statement is removed, and its line break stays behind. The words
    // mediump and lowp are cut wherever they occur in this source, which leaves the double space
    // before float.
    EXPECT_EQ(tmpl->vert, "\nprecision highp float;\n vec2 a;  float b;");
    EXPECT_EQ(tmpl->frag, "void main(){}");
    ASSERT_EQ(tmpl->defines.size(), 2u);
    EXPECT_EQ(tmpl->defines[0].asValueMap().at("_offset").asInt(), 1);
    EXPECT_EQ(tmpl->defines[1].asValueMap().at("_offset").asInt(), 2);

    ::testing::internal::CaptureStdout();
    // A second definition under a known name gives a warning and is dropped, so sources and
    // programs already handed out stay in step.
    lib.define("t", "other", "other", {});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "W/renderer (185): Failed to define shader t: already exists.\n");
    EXPECT_EQ(lib.getTemplate(stringHash("t"))->frag, "void main(){}");
}

TEST_F(ProgramLibStubTest, ProgramsStartWithOneDefineLinePerNameAndAreCachedByKey) {
    ProgramLib lib(nullptr, {{0, "t", "v KL_NUM_DIR_LIGHTS", "f", {}}});
    // Booleans become 1 or 0 in the prefix. The light count appears in both maps with different
    // values, to show which one reaches the shader.
    const ValueMap effect = {{"USE_TEXTURE", Value(true)}, {"KL_NUM_DIR_LIGHTS", Value(1)}, {"OFF", Value(false)}};
    const ValueMap renderer = {{"KL_NUM_DIR_LIGHTS", Value(2)}};
    const DefineList list = {&effect, &renderer};
    Program *program = lib.getProgram(stringHash("t"), 42, list);
    ASSERT_NE(program, nullptr);
    const std::string &vert = program->getVertexSource();
    EXPECT_NE(vert.find("#define USE_TEXTURE 1\n"), std::string::npos) << vert;
    EXPECT_NE(vert.find("#define OFF 0\n"), std::string::npos) << vert;
    EXPECT_NE(vert.find("#define KL_NUM_DIR_LIGHTS 2\n"), std::string::npos) << vert;
    // The overridden value must be missing from the prefix altogether, since defining a macro
    // twice with different values is an error in GLSL.
    EXPECT_EQ(vert.find("KL_NUM_DIR_LIGHTS 1"), std::string::npos) << vert;
    // A blank line separates the prefix from the template, whose body already carries the number
    // in place of the name.
    EXPECT_TRUE(vert.ends_with("\n\nv 2")) << vert;
    // The maps hold four entries but three distinct names, so there are three define lines.
    EXPECT_EQ(std::count(vert.begin(), vert.end(), '#'), 3);

    EXPECT_EQ(lib.getProgram(stringHash("t"), 42, list), program);
    // The defines are the same as before and just the key differs, yet a new program results. The
    // cache does not compare defines, so callers must use different keys for different define
    // lists.
    Program *other = lib.getProgram(stringHash("t"), 43, list);
    EXPECT_NE(other, program);
    // Back to the first key: found in the cache, not rebuilt.
    EXPECT_EQ(lib.getProgram(stringHash("t"), 42, {}), program);
    EXPECT_EQ(lib.getProgram(stringHash("missing"), 42, list), nullptr);
    // Two programs were built from two shaders each. The repeated lookups and the unknown template
    // compiled nothing.
    EXPECT_EQ(recorder.count("CompileShader"), 4u);
}

TEST_F(ProgramLibStubTest, AFailedProgramIsCachedSoItFailsOnce) {
    // This has to be set before getProgram, which compiles and links on the first request for a
    // key.
    recorder.stub().compileSucceeds = false;
    ProgramLib lib(nullptr, {{0, "broken", "v", "f", {}}});
    ::testing::internal::CaptureStdout();
    // A failed program comes back as a valid pointer, so callers must ask isLinked and not just
    // test for null.
    Program *program = lib.getProgram(stringHash("broken"), 1, {});
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(lib.getProgram(stringHash("broken"), 1, {}), program);
    }
    ::testing::internal::GetCapturedStdout();
    ASSERT_NE(program, nullptr);
    EXPECT_FALSE(program->isLinked());
    // The vertex shader fails and the fragment shader is not tried, which makes one compile. The
    // five later requests add none, so a broken shader does not print its error on each use.
    EXPECT_EQ(recorder.count("CompileShader"), 1u);
}

TEST_F(ProgramLibStubTest, ProgramsLiveAsLongAsTheLibrary) {
    RefPtr<Program> held;
    {
        ProgramLib lib(nullptr, {{0, "t", "v", "f", {}}});
        // getProgram returns a plain pointer. Storing it in a RefPtr adds a reference next to the
        // one held by the cache, which makes two.
        held = lib.getProgram(stringHash("t"), 0, {});
        ASSERT_TRUE(held);
        EXPECT_EQ(held->getReferenceCount(), 2u);
    }
    // The library has given up its reference, and the program lives on through the test's own.
    EXPECT_EQ(held->getReferenceCount(), 1u);
}

} // namespace
