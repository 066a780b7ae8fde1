// The hand-written renderer bindings and the description conversions under them: effect assets,
// passes, material parameters, program templates and pass lists, stages, setProperty with and without
// binding a typed array, PassNative.init, TechniqueNative, and the node and output-object members.
#include "kelvo/scripting/js-bindings/manual/jsb_renderer_manual.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kelvo/renderer/scene/Config.h"
#include "kelvo/renderer/scene/CustomProperties.h"
#include "kelvo/renderer/scene/Effect.h"
#include "kelvo/renderer/scene/Pass.h"
#include "kelvo/renderer/scene/Technique.h"
#include "kelvo/scripting/js-bindings/auto/jsb_renderer_auto.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "kelvo/scripting/js-bindings/manual/jsb_conversions.h"
#include "kelvo/scripting/js-bindings/manual/jsb_renderer_conversions.h"
#include "tests/scripting/ScriptEval.h"

namespace {

using kelvo::renderer::Config;
using kelvo::renderer::CustomProperties;
using kelvo::renderer::Effect;
using kelvo::renderer::Pass;
using kelvo::renderer::Technique;
using Parameter = kelvo::renderer::Technique::Parameter;

// Each test runs against its own script engine, started in SetUp and cleaned up in TearDown.
// Globals a script declares with var stay alive between the evaluations of one test, so a later
// call can use an object that an earlier one created. The native pointers the tests hold depend on
// those globals keeping the wrappers reachable.
class RendererManualTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, so no test evaluates script
        // against an engine that did not start.
        ASSERT_TRUE(kelvo::testing::script::startEngine({register_all_renderer, register_renderer_manual_bindings}));
        // The stages go in through the native Config, not through script. SetUp repeats this for
        // each test in the process, which relies on a name added twice keeping its bit, as the
        // Stages test checks.
        Config::addStage("opaque");
        Config::addStage("transparent");
    }
    void TearDown() override { se::ScriptEngine::getInstance()->cleanup(); }

    // The expectation is not fatal: a script that fails marks the test as failed, prints its
    // source, and v is still returned to the caller. Use evalStderr for scripts that are meant to
    // fail.
    static se::Value value(const std::string &code) {
        se::Value v;
        EXPECT_TRUE(se::ScriptEngine::getInstance()->evalString(code.c_str(), -1, &v)) << code;
        return v;
    }
    // Strings come back as they are and other values as display text, so a boolean compares as
    // "true" and a number as "-1". Scripts run only for their side effects end in "; 0" to leave a
    // plain number as the result.
    static std::string eval(const std::string &code) {
        se::Value v = value(code);
        return v.isString() ? v.toString() : v.toDisplayString();
    }
    // The cast is unchecked, so T has to match the class the script expression evaluates to. The
    // pointer is borrowed from the wrapper: callers store the object in a script global first,
    // since a collected wrapper may take the native object with it. A result that is no object
    // gives null.
    template <class T> static T *native(const std::string &code) {
        se::Value v = value(code);
        return v.isObject() ? static_cast<T *>(v.toObject()->nativePointer()) : nullptr;
    }
    // Success is not checked, because most scripts passed here are expected to raise an error. An
    // empty return means nothing was reported, which some tests use as the sign of an accepted
    // call.
    static std::string evalStderr(const std::string &code) {
        ::testing::internal::CaptureStderr();
        se::ScriptEngine::getInstance()->evalString(code.c_str(), -1, nullptr);
        return ::testing::internal::GetCapturedStderr();
    }
    // Captures what a native conversion reports while the closure runs, and expectations inside
    // the closure still count. GoogleTest allows one stderr capture at a time, so neither this nor
    // evalStderr may be called from within run.
    static std::string stderrOf(const std::function<void()> &run) {
        ::testing::internal::CaptureStderr();
        run();
        return ::testing::internal::GetCapturedStderr();
    }
    // The techniques of an effect asset whose one technique holds the given pass description.
    static std::vector<Technique *> assetWithPass(const std::string &pass) {
        std::vector<Technique *> techniques;
        EXPECT_TRUE(seval_to_EffectAsset("{\"techniques\": [{\"passes\": [" + pass + "]}]}", &techniques)) << pass;
        // The caller receives one reference to each technique and has to give it back with
        // ref_vector_release.
        return techniques;
    }
};

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

TEST_F(RendererManualTest, PassDescriptionsTakeTheirDefaults) {
    // None of the descriptions below names a stage, so each technique has to fall back to the
    // opaque one.
    const uint32_t opaque = static_cast<uint32_t>(Config::getStageID("opaque"));
    // Each row lists the state expected after converting one description, with unnamed fields at
    // their defaults. A blendState object turns blending on even when empty, while the stencil
    // test follows its own flag. blendSrcAlpha is 16 bits wide, so 65537 arrives as 65537 - 65536
    // = 1.
    struct Case {
        const char *pass;
        uint16_t cull;
        bool blend;
        uint16_t blendSrc, blendDst, blendSrcAlpha;
        uint32_t blendColor;
        bool stencil;
        uint16_t depthFunc;
    } cases[] = {
        // No cull mode draws both faces, not the pass's own back-face default.
        {"{\"program\": \"p\"}", 0, false, 0x302, 0x303, 0x302, 0xFFFFFFFF, false, 0x201},
        {"{\"rasterizerState\": {\"cullMode\": 1029}}", 1029, false, 0x302, 0x303, 0x302, 0xFFFFFFFF, false, 0x201},
        {"{\"blendState\": {}}", 0, true, 0x302, 0x303, 0x302, 0xFFFFFFFF, false, 0x201},
        // Only the first target is read.
        {"{\"blendState\": {\"targets\": [{\"blendSrc\": 1}, {\"blendDst\": 7}]}}", 0, true, 1, 0x303, 0x302,
         0xFFFFFFFF, false, 0x201},
        {"{\"blendState\": {\"targets\": [{\"blendColor\": 255, \"blendSrcAlpha\": 65537}]}}", 0, true, 0x302, 0x303,
         1, 255, false, 0x201},
        {"{\"depthStencilState\": {\"stencilTest\": false, \"stencilFuncFront\": 512}}", 0, false, 0x302, 0x303, 0x302,
         0xFFFFFFFF, false, 0x201},
        {"{\"depthStencilState\": {\"stencilTest\": true, \"depthFunc\": 515}}", 0, false, 0x302, 0x303, 0x302,
         0xFFFFFFFF, true, 515},
    };
    for (const Case &c : cases) {
        std::vector<Technique *> techniques = assetWithPass(c.pass);
        // The size checks are fatal because the lines after them index element 0.
        ASSERT_EQ(techniques.size(), 1u) << c.pass;
        ASSERT_EQ(techniques[0]->getPasses().size(), 1u) << c.pass;
        EXPECT_EQ(static_cast<uint32_t>(techniques[0]->getStageIDs()), opaque) << c.pass;
        const Pass *pass = techniques[0]->getPasses()[0];
        EXPECT_EQ(pass->getCullMode(), c.cull) << c.pass;
        EXPECT_EQ(pass->getBlend(), c.blend) << c.pass;
        EXPECT_EQ(pass->getBlendEq(), 0x8006) << c.pass;
        EXPECT_EQ(pass->getBlendSrc(), c.blendSrc) << c.pass;
        EXPECT_EQ(pass->getBlendDst(), c.blendDst) << c.pass;
        EXPECT_EQ(pass->getBlendSrcAlpha(), c.blendSrcAlpha) << c.pass;
        EXPECT_EQ(pass->getBlendColor(), c.blendColor) << c.pass;
        EXPECT_EQ(pass->getStencilTest(), c.stencil) << c.pass;
        // The row that supplies stencilFuncFront 512 has stencilTest false, so its function is
        // ignored and the front face keeps 0x207 like the other rows.
        EXPECT_EQ(pass->getStencilFront().func, 0x207) << c.pass;
        // Giving a depthFunc does not switch depth testing on: the last row stores 515 and the
        // test still stays off.
        EXPECT_FALSE(pass->getDepthTest()) << c.pass;
        EXPECT_EQ(pass->getDepthFunc(), c.depthFunc) << c.pass;
        ref_vector_release(techniques);
    }
    std::vector<Technique *> named = assetWithPass("{\"program\": \"sprite\"}");
    EXPECT_EQ(named[0]->getPasses()[0]->getProgramName(), "sprite");
    ref_vector_release(named);
}

// Checks what a conversion hands to its caller in three situations: full success, refusal, and
// failure partway through the list.
TEST_F(RendererManualTest, EffectAssetsKeepTechniquesAndRefuseWrongKinds) {
    std::vector<Technique *> techniques;
    // The 5 in the techniques array is skipped without failing the asset, leaving one technique.
    // Its layer 3.7 is cut to 3, and two empty pass objects are enough to make two passes.
    ASSERT_TRUE(seval_to_EffectAsset(
        R"({"techniques": [5, {"layer": 3.7, "stages": ["transparent"], "passes": [{}, {}]}]})", &techniques));
    ASSERT_EQ(techniques.size(), 1u);
    EXPECT_EQ(techniques[0]->getLayer(), 3);
    EXPECT_EQ(techniques[0]->getStageIDs(), Config::getStageID("transparent"));
    EXPECT_EQ(techniques[0]->getPasses().size(), 2u);
    // The single reference belongs to the caller, and each pass is held by its technique alone. A
    // higher count would mean the conversion kept a reference that nobody gives back.
    EXPECT_EQ(techniques[0]->getReferenceCount(), 1u);
    EXPECT_EQ(techniques[0]->getPasses()[0]->getReferenceCount(), 1u);
    ref_vector_release(techniques);

    // The message tells how deep the failure was. A root that does not parse, is not an object or
    // has techniques of the wrong kind fails the asset; a wrong kind inside a technique fails that
    // technique. A bare 5 is refused as a pass, although the same 5 is skipped as a technique.
    struct Case {
        const char *asset;
        const char *message;
    } refused[] = {
        {"not json", "Convert Effect Asset Failed!"},
        {"[1, 2]", "Convert Effect Asset Failed!"},
        {R"({"techniques": {}})", "Convert Effect Asset Failed!"},
        {R"({"techniques": [{"stages": "opaque"}]})", "Effect Technique Create Failed!"},
        {R"({"techniques": [{"passes": {"program": "p"}}]})", "Effect Technique Create Failed!"},
        {R"({"techniques": [{"passes": [5]}]})", "Effect Technique Create Failed!"},
        {R"({"techniques": [{"passes": [{"rasterizerState": 5}]}]})", "Effect Technique Create Failed!"},
        {R"({"techniques": [{"passes": [{"blendState": []}]}]})", "Effect Technique Create Failed!"},
        {R"({"techniques": [{"passes": [{"blendState": {"targets": {}}}]}]})", "Effect Technique Create Failed!"},
        {R"({"techniques": [{"passes": [{"blendState": {"targets": [3]}}]}]})", "Effect Technique Create Failed!"},
        {R"({"techniques": [{"passes": [{"depthStencilState": "x"}]}]})", "Effect Technique Create Failed!"},
    };
    for (const Case &c : refused) {
        std::vector<Technique *> out;
        const std::string err = stderrOf([&] { EXPECT_FALSE(seval_to_EffectAsset(c.asset, &out)) << c.asset; });
        EXPECT_TRUE(contains(err, c.message)) << c.asset << ": " << err;
        // The only technique failed in these rows, so there is nothing to release.
        EXPECT_TRUE(out.empty()) << c.asset;
    }
    // Nesting that would run the native stack out fails the technique instead; so does a cycle.
    const std::string deep = R"({"techniques": [{"x": )" + std::string(200000, '[') + std::string(200000, ']') + "}]}";
    std::vector<Technique *> none;
    // The 200000 nested arrays sit under a key the technique does not need, which shows that depth
    // alone is enough to refuse it. The captured text is dropped, as only the result matters here.
    stderrOf([&] { EXPECT_FALSE(seval_to_EffectAsset(deep, &none)); });
    EXPECT_TRUE(none.empty());
    // The object holds an array that holds the object again, so a conversion that follows
    // references without a depth limit would not come to an end.
    kelvo::Value cyclic;
    EXPECT_TRUE(contains(stderrOf([&] { EXPECT_FALSE(seval_to_klvalue(value("var c = {}; c.c = [c]; c"), &cyclic)); }),
                         "nested too deep"));

    // Techniques converted before a failing one stay with the caller.
    std::vector<Technique *> partial;
    stderrOf([&] { EXPECT_FALSE(seval_to_EffectAsset(R"({"techniques": [{}, {"stages": 1}]})", &partial)); });
    // The empty description {} converts, then the second entry fails because stages is a number. A
    // false return can therefore still leave techniques in the output, and the caller has to
    // release them.
    EXPECT_EQ(partial.size(), 1u);
    ref_vector_release(partial);
}

TEST_F(RendererManualTest, ParameterDescriptions) {
    // For array data the count comes from the length: 8 floats of a 4-float type give 8 / 4 = 2,
    // whether passed as a typed array or as its buffer. 15 floats do not fill one 16-float matrix,
    // so count is 0 and there is no value. A single number needs an explicit size; without one it
    // is also left without a value. Integer types cut 2.9 to 2 and turn NaN into 0.
    struct Case {
        const char *desc;
        Parameter::Type type;
        uint8_t count;
        float first; // the first value as a float (integers converted)
        bool hasValue;
    } cases[] = {
        {"({name: 'a', type: 13, size: 1, value: 0.5})", Parameter::Type::FLOAT, 1, 0.5f, true},
        {"({type: 13, value: 0.5})", Parameter::Type::FLOAT, 0, 0, false},
        {"({type: 16, value: new Float32Array([9, 1, 2, 3, 4, 5, 6, 7])})", Parameter::Type::FLOAT4, 2, 9, true},
        {"({type: 16, value: new Float32Array([9, 1, 2, 3, 4, 5, 6, 7]).buffer})", Parameter::Type::FLOAT4, 2, 9,
         true},
        {"({type: 26, value: new Float32Array(15)})", Parameter::Type::MAT4, 0, 0, false},
        {"({type: 5, size: 1, value: 2.9})", Parameter::Type::INT, 1, 2, true},
        // One number for a wider type fills its first element.
        {"({type: 26, size: 1, value: 3})", Parameter::Type::MAT4, 1, 3, true},
        {"({type: 8, size: 1, value: 3})", Parameter::Type::INT4, 1, 3, true},
        {"({type: 5, size: 1, value: NaN})", Parameter::Type::INT, 1, 0, true},
        {"({type: 7, value: new Int32Array([4, 5, 6])})", Parameter::Type::INT3, 1, 4, true},
    };
    for (const Case &c : cases) {
        Parameter p;
        ASSERT_TRUE(seval_to_TechniqueParameter(value(c.desc), &p)) << c.desc;
        EXPECT_EQ(p.getType(), c.type) << c.desc;
        EXPECT_EQ(p.getCount(), c.count) << c.desc;
        // Fatal, so that getValue is read below only when a value is present.
        ASSERT_EQ(p.hasValue(), c.hasValue) << c.desc;
        if (c.hasValue) {
            float first = 0;
            // getValue returns untyped storage, so the parameter type decides whether the bytes
            // are read as int or as float.
            if (Parameter::isIntType(c.type)) {
                first = static_cast<float>(*static_cast<const int *>(p.getValue()));
            } else {
                std::memcpy(&first, p.getValue(), sizeof(float));
            }
            EXPECT_EQ(first, c.first) << c.desc;
        }
    }
    Parameter named;
    ASSERT_TRUE(seval_to_TechniqueParameter(value("({name: 'tint', type: 13, size: 1, value: 1})"), &named));
    EXPECT_EQ(named.getName(), "tint");

    // A script texture as the description itself.
    Parameter texture("keep", Parameter::Type::FLOAT);
    // An object with an updateSubImage function is taken as a texture even though it has no type
    // field. The output is replaced as a whole, which is why the earlier name "keep" becomes
    // empty.
    ASSERT_TRUE(seval_to_TechniqueParameter(value("({updateSubImage: function () {}})"), &texture));
    EXPECT_EQ(texture.getType(), Parameter::Type::TEXTURE_2D);
    EXPECT_EQ(texture.getName(), "");

    // An unknown type builds nothing and leaves the output.
    Parameter kept("keep", Parameter::Type::FLOAT);
    // The conversion reports success although it builds nothing, so the return value alone does
    // not tell a caller whether the output was written.
    ASSERT_TRUE(seval_to_TechniqueParameter(value("({type: 0, value: 1})"), &kept));
    EXPECT_EQ(kept.getName(), "keep");
    EXPECT_EQ(kept.getType(), Parameter::Type::FLOAT);

    // Refusals return false and name the part that failed. Vector values must come as typed arrays
    // or buffers: the plain array [1, 2] is refused for type 14.
    struct Refused {
        const char *desc;
        const char *message;
    } refused[] = {
        {"5", "Convert parameter to TechniqueParameter failed!"},
        {"({type: 14, value: [1, 2]})", "Convert Parameter val failed!"},
        {"({type: 'x'})", "Convert Parameter type failed!"},
        {"({type: 13, size: {}})", "Convert Parameter size failed!"},
    };
    for (const Refused &r : refused) {
        // The output starts with a recognisable name so that a partial write by a failed
        // conversion would show.
        Parameter out("keep", Parameter::Type::INT);
        const std::string err = stderrOf([&] { EXPECT_FALSE(seval_to_TechniqueParameter(value(r.desc), &out)); });
        EXPECT_TRUE(contains(err, r.message)) << r.desc << ": " << err;
        EXPECT_EQ(out.getName(), "keep");
    }
}

TEST_F(RendererManualTest, EffectPropertiesAndDefineTemplates) {
    kelvo::renderer::PropertyMap properties;
    // The map already holds first as an INT, while the script describes it as a FLOAT. The
    // conversion adds missing names and does not overwrite this one.
    properties.emplace("first", Parameter("first", Parameter::Type::INT));
    ASSERT_TRUE(seval_to_EffectProperty(
        value("({first: {type: 13, size: 1, value: 2}, second: {type: 13, size: 1, value: 3}, skipped: 5,"
              " bad: {type: 'x'}})"),
        &properties));
    EXPECT_EQ(properties.at("first").getType(), Parameter::Type::INT); // kept
    EXPECT_EQ(properties.at("second").getType(), Parameter::Type::FLOAT);
    // A value that is no object is left out of the map, whereas an object whose conversion fails,
    // such as bad, still gets an entry.
    EXPECT_EQ(properties.count("skipped"), 0u);
    EXPECT_EQ(properties.at("bad").getType(), Parameter::Type::UNKNOWN); // the default parameter
    // Null is accepted as an empty set of properties and clears what the map held, unlike the
    // number below, which is refused.
    ASSERT_TRUE(seval_to_EffectProperty(se::Value::kNull, &properties));
    EXPECT_TRUE(properties.empty());
    EXPECT_TRUE(contains(stderrOf([&] { EXPECT_FALSE(seval_to_EffectProperty(se::Value(1), &properties)); }),
                         "Convert parameter to EffectProperty failed!"));

    std::vector<kelvo::ValueMap> defines;
    // Elements that are not objects are dropped, so 3 and null disappear and one define remains.
    ASSERT_TRUE(seval_to_EffectDefineTemplate(value("[{name: 'USE_TEXTURE', value: true}, 3, null]"), &defines));
    ASSERT_EQ(defines.size(), 1u);
    EXPECT_EQ(defines[0].at("name").asString(), "USE_TEXTURE");
    EXPECT_TRUE(contains(stderrOf([&] { EXPECT_FALSE(seval_to_EffectDefineTemplate(value("({})"), &defines)); }),
                         "Convert parameter to EffectDefineTemplate failed!"));
}

TEST_F(RendererManualTest, PrecisionQualifiersAreStripped) {
    // Two rules show in these rows. A whole "precision ... float;" statement disappears; elsewhere
    // a qualifier with whitespace on both sides is removed and one space stays. With int or floaty
    // the statement does not match, so only its qualifier goes. A qualifier at the very start or
    // between parentheses lacks the whitespace and is kept.
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"precision highp float;\nuniform mediump vec2 u;", "\nuniform vec2 u;"},
        {"precision  lowp\tfloat  ;x", "x"},
        {"precision highp int;", "precision int;"},
        {"highp vec2 a; f(lowp)", "highp vec2 a; f(lowp)"},
        // Matches do not overlap: the second qualifier lost its leading space to the first match.
        {"a lowp mediump b", "a mediump b"},
        {"precision highp floaty;", "precision floaty;"},
        {"", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(strip_glsl_precision(c.in), c.out) << c.in;
    }
    // A megabyte on one line, and one of nothing but near-matches.
    std::string big(1 << 20, ' ');
    big.replace(0, 23, "precision highp float;");
    // The statement is 22 characters long, so exactly that much has to go while the spaces after
    // it stay. The size is compared with big after the replacement, which swapped 23 spaces for 22
    // characters.
    EXPECT_EQ(strip_glsl_precision(big).size(), big.size() - 22);
    std::string nearMisses;
    std::string expected;
    // Each 20-character piece starts like a precision statement but breaks off before the final t,
    // so the whole-statement rule fails about 52,000 times and only the qualifiers are stripped. A
    // matcher that rescans far ahead or recurses on each attempt would be slow or run out of stack
    // here.
    while (nearMisses.size() < (1u << 20)) {
        nearMisses += "precision highp floa";
        expected += "precision floa";
    }
    EXPECT_EQ(strip_glsl_precision(nearMisses), expected);
}

// A bad entry costs only itself: the conversion reports it, moves on to the next and still returns
// true. Of the five entries, the string id and the numeric defines are reported and dropped, the 5
// is skipped, and two templates remain.
TEST_F(RendererManualTest, ProgramTemplates) {
    std::vector<kelvo::renderer::ProgramLib::Template> templates;
    std::string err = stderrOf([&] {
        EXPECT_TRUE(seval_to_std_vector_ProgramLib_Template(
            value("[{id: 1, name: 'sprite', vert: 'precision highp float;\\nvoid main() {}', frag: 'f',"
                  " defines: [{name: 'A'}]}, {id: '7', name: 'bad'}, 5, {name: 'noVert'},"
                  " {name: 'badDefines', defines: 3}]"),
            &templates));
    });
    EXPECT_TRUE(contains(err, "Convert id failed!")) << err;
    EXPECT_TRUE(contains(err, "Convert defines failed!")) << err;
    ASSERT_EQ(templates.size(), 2u);
    EXPECT_EQ(templates[0].id, 1u);
    EXPECT_EQ(templates[0].name, "sprite");
    // The shader source is stored with its precision statement already stripped, so only the
    // newline that followed it is left in front of main.
    EXPECT_EQ(templates[0].vert, "\nvoid main() {}");
    EXPECT_EQ(templates[0].defines.size(), 1u);
    EXPECT_EQ(templates[1].name, "noVert");
    // Missing sources do not drop a template; they become empty strings.
    EXPECT_EQ(templates[1].vert, "");
    EXPECT_TRUE(contains(stderrOf([&] { EXPECT_FALSE(seval_to_std_vector_ProgramLib_Template(se::Value(1), &templates)); }),
                         "Convert parameter to vector of ProgramLib Template failed!"));
}

TEST_F(RendererManualTest, PassListsTakeOnlyBoundPasses) {
    Pass *pass = native<Pass>("var pass = new renderer.PassNative('p'); pass");
    ASSERT_NE(pass, nullptr);
    // The wrapper already holds references of its own, so the checks below compare with this count
    // and not with a fixed number.
    const unsigned before = pass->getReferenceCount();
    std::vector<Pass *> list;
    ASSERT_TRUE(seval_to_std_vector_Pass(value("[pass]"), &list));
    ASSERT_EQ(list.size(), 1u);
    // The list takes a reference to each pass it receives, which whoever owns the list has to
    // release.
    EXPECT_EQ(pass->getReferenceCount(), before + 1);
    // Each list begins with a valid pass, so a reference has already been taken when the second
    // element fails. The last case has the right prototype but no native object behind it, which
    // shows that the prototype chain alone is not enough.
    for (const char *bad : {"[pass, 1]", "[pass, new renderer.EffectNative()]", "[pass, {}]", "[pass, null]",
                            "[pass, Object.create(renderer.PassNative.prototype)]"}) {
        const std::string err = stderrOf([&] { EXPECT_FALSE(seval_to_std_vector_Pass(value(bad), &list)) << bad; });
        EXPECT_TRUE(contains(err, "Convert parameter to vector of Pass failed!")) << bad;
        EXPECT_TRUE(list.empty()) << bad;
        // The failed conversion has to release both what the list held on entry and what it had
        // taken so far, or the count would climb with each round.
        EXPECT_EQ(pass->getReferenceCount(), before) << bad;
    }
}

TEST_F(RendererManualTest, TechniqueNative) {
    auto *technique = native<Technique>("var t = new renderer.TechniqueNative(['opaque'], [new renderer.PassNative('a')]); t");
    ASSERT_NE(technique, nullptr);
    EXPECT_EQ(technique->getLayer(), 0);
    EXPECT_EQ(technique->getStageIDs(), Config::getStageID("opaque"));
    ASSERT_EQ(technique->getPasses().size(), 1u);
    EXPECT_EQ(technique->getPasses()[0]->getReferenceCount(), 2u); // the technique's and the wrapper's
    // Setting stages replaces the earlier set: the check below finds only the transparent bit.
    eval("t.setStages(['transparent']); 0");
    EXPECT_EQ(technique->getStageIDs(), Config::getStageID("transparent"));

    // The list holds a real bound object, but of another class, so it is the class check that
    // refuses it.
    std::string err = evalStderr("var bad = new renderer.TechniqueNative(['opaque'], [new renderer.EffectNative()]);");
    EXPECT_TRUE(contains(err, "js_renderer_Technique_constructor : Error processing arguments")) << err;
    // The failed constructor still leaves bad assigned to an object without a native technique.
    // Calling a method on it must report that and not dereference a null pointer.
    err = evalStderr("bad.setStages(['opaque'])");
    EXPECT_TRUE(contains(err, "js_renderer_Technique_setStages : Invalid Native Object")) << err;
    err = evalStderr("new renderer.TechniqueNative(['opaque'])");
    EXPECT_TRUE(contains(err, "wrong number of arguments: 1, was expecting 2")) << err;
    // addStage is a static function: it exists on Config itself and not on the prototype that
    // instances share.
    EXPECT_EQ(eval("typeof renderer.Config.addStage + typeof renderer.Config.prototype.addStage"), "functionundefined");
}

TEST_F(RendererManualTest, Stages) {
    EXPECT_EQ(eval("renderer.stageID('never-added')"), "-1");
    // Unknown names are left out of the combined mask. Merging in the -1 that stageID returns for
    // them would set all the bits.
    EXPECT_EQ(eval("renderer.stageIDs(['opaque', 'never-added']) === renderer.stageID('opaque')"), "true");
    // Adding a name again, even through the other entry point, keeps its bit, and the next new
    // name gets a different one. Both functions therefore work on the same registry.
    EXPECT_EQ(eval("renderer.addStage('twice'); var bit = renderer.stageID('twice'); renderer.Config.addStage('twice');"
                   "renderer.addStage('later'); [bit === renderer.stageID('twice'), bit !== renderer.stageID('later')]"
                   ".join()"),
              "true,true");
    EXPECT_TRUE(contains(evalStderr("renderer.stageIDs('opaque')"), "Convert arg0 failed!"));
    EXPECT_TRUE(contains(evalStderr("renderer.stageID()"), "wrong number of arguments: 0, was expecting 1"));
}

TEST_F(RendererManualTest, PassInitReadsTheStateWords) {
    // The state block is 25 words of 4 bytes, so 100 bytes is the smallest array accepted. It may
    // be any typed array of that size, here bytes and further down Uint32Array.
    auto *pass = native<Pass>("var p = new renderer.PassNative(); p.init('zeros', new Uint8Array(100)); p");
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(pass->getProgramName(), "zeros");
    // Compared with a pass constructed under the same name, so init must refresh the name hash
    // together with the name.
    EXPECT_EQ(pass->getProgramNameHash(), kelvo::renderer::Pass("zeros").getProgramNameHash());
    EXPECT_EQ(pass->getCullMode(), 0);
    // Blending is on although all the words are zero, and so is the stencil test below, while
    // depth test and depth write follow their words and stay off.
    EXPECT_TRUE(pass->getBlend());
    EXPECT_EQ(pass->getBlendSrc(), 0);
    EXPECT_EQ(pass->getBlendDst(), 0);
    EXPECT_EQ(pass->getBlendColor(), 0u);
    EXPECT_FALSE(pass->getDepthTest());
    EXPECT_FALSE(pass->getDepthWrite());
    EXPECT_EQ(pass->getDepthFunc(), 0);
    EXPECT_TRUE(pass->getStencilTest());
    EXPECT_EQ(pass->getStencilFront().func, 0);
    EXPECT_EQ(pass->getStencilBack().writeMask, 0);

    // Selected words get distinct values so that a shifted index would show, up to the last one,
    // w[24]. w[0] is wider than its 16-bit field, so 0x10404 is stored as 0x404, and w[13] is cut
    // to 8 bits, so 0x1FF becomes 0xFF. The colour in w[7] keeps its full 32 bits.
    eval("var w = new Uint32Array(25); w[0] = 0x10404; w[2] = 0x302; w[7] = 0xAABBCCDD; w[8] = 1; w[10] = 0x203;"
         "w[13] = 0x1FF; w[19] = 7; w[24] = 0x3F; p.init('words', w); 0");
    EXPECT_EQ(pass->getCullMode(), 0x404);
    EXPECT_EQ(pass->getBlendSrc(), 0x302);
    EXPECT_EQ(pass->getBlendColor(), 0xAABBCCDDu);
    EXPECT_TRUE(pass->getDepthTest());
    EXPECT_EQ(pass->getDepthFunc(), 0x203);
    EXPECT_EQ(pass->getStencilFront().mask, 0xFF);
    EXPECT_EQ(pass->getStencilBack().ref, 7);
    EXPECT_EQ(pass->getStencilBack().writeMask, 0x3F);

    // 99 bytes is one short of the block, and a plain array is refused because it has no raw
    // storage to read. The last two rows call init on a receiver that has no native Pass.
    struct Case {
        const char *call;
        const char *message;
    } refused[] = {
        {"p.init('short', new Uint8Array(99))", "js_renderer_Pass_init : Error processing arguments"},
        {"p.init('plain', [0, 0, 0])", "js_renderer_Pass_init : Error processing arguments"},
        {"p.init(5, new Uint8Array(100))", "js_renderer_Pass_init : Error processing arguments"},
        {"p.init('one')", "wrong number of arguments: 1, was expecting 2"},
        {"p.init.call(new renderer.EffectNative(), 'e', new Uint8Array(100))", "js_renderer_Pass_init : Invalid Native Object"},
        {"p.init.call({}, 'e', new Uint8Array(100))", "js_renderer_Pass_init : Invalid Native Object"},
    };
    for (const Case &c : refused) {
        const std::string err = evalStderr(c.call);
        EXPECT_TRUE(contains(err, c.message)) << c.call << ": " << err;
        // The pass keeps the name from the last accepted init, so a refused call does not rename
        // it.
        EXPECT_EQ(pass->getProgramName(), "words") << c.call;
    }
}

// The text includes its own single quotes, so pasting it into a script gives a complete JavaScript
// string literal holding the JSON.
constexpr const char *kEffectAsset =
    "'{\"techniques\": [{\"stages\": [\"opaque\"], \"passes\": [{\"program\": \"sprite\"}]}]}'";

TEST_F(RendererManualTest, EffectInitSetPropertyCopyAndSelf) {
    auto *effect = native<Effect>(std::string("var e = new renderer.EffectNative(); e.init(") + kEffectAsset +
                                  ", {tint: {type: 16, value: new Float32Array([1, 2, 3, 4])}, level: {type: 13, "
                                  "size: 1, value: 2}}, [{name: 'USE_TINT', value: true}]); e");
    ASSERT_NE(effect, nullptr);
    ASSERT_EQ(effect->getTechniques().size(), 1u);
    EXPECT_EQ(effect->getTechniques()[0]->getReferenceCount(), 1u); // the effect's only
    EXPECT_NE(effect->getTechnique("opaque"), nullptr);
    EXPECT_EQ(effect->getProperty("tint").getType(), Parameter::Type::FLOAT4);
    EXPECT_TRUE(effect->getDefine("USE_TINT").asBool());
    // self returns a plain number that stays the same between calls, not an object.
    EXPECT_EQ(eval("e.self() === e.self() && typeof e.self() === 'number'"), "true");

    // A name the effect lacks is refused and never added.
    std::string err = evalStderr("e.setProperty('missing', 1)");
    EXPECT_TRUE(contains(err, "js_renderer_Effect_setProperty : Type Error")) << err;
    EXPECT_EQ(effect->getProperties().count("missing"), 0u);
    // No type is passed here: the value is converted to the type the effect already has for that
    // name.
    eval("e.setProperty('level', 5); 0");
    float level = 0;
    std::memcpy(&level, effect->getProperty("level").getValue(), sizeof level);
    EXPECT_EQ(level, 5.0f);
    // Null sets the type's default value.
    eval("e.setProperty('level', null); 0");
    std::memcpy(&level, effect->getProperty("level").getValue(), sizeof level);
    EXPECT_EQ(level, 0.0f);
    // A single number is refused for a four-float property here, although a description with size
    // 1 may use one to fill the first element of a wider type.
    err = evalStderr("e.setProperty('tint', 3)");
    EXPECT_TRUE(contains(err, "Convert parameter to float array failed!")) << err;
    EXPECT_TRUE(contains(err, "js_renderer_Effect_setProperty : Error processing arguments")) << err;

    // Copying itself copies the techniques it had, once.
    eval("e.copy(e); 0");
    // Copying appends to the existing list, so 1 + 1 = 2. A loop over the live list would keep
    // meeting the techniques it had just added.
    EXPECT_EQ(effect->getTechniques().size(), 2u);

    // The rows fail at different arguments. Where the asset itself is valid but a later argument
    // is not, the empty technique list must not have been applied yet.
    struct Case {
        const char *call;
        const char *message;
    } refused[] = {
        {"e.init('no json', {}, [])", "js_renderer_Effect_init : Error processing arguments"},
        {"e.init('{\"techniques\": []}', 5, [])", "Convert parameter to EffectProperty failed!"},
        {"e.init('{\"techniques\": []}', {}, 5)", "Convert parameter to EffectDefineTemplate failed!"},
        {"e.init('{\"techniques\": []}', {})", "wrong number of arguments: 2, was expecting 3"},
        {"e.init.call(new renderer.PassNative(), '{\"techniques\": []}', {}, [])",
         "js_renderer_Effect_init : Invalid Native Object"},
    };
    for (const Case &c : refused) {
        err = evalStderr(c.call);
        EXPECT_TRUE(contains(err, c.message)) << c.call << ": " << err;
        // Still the two techniques from the copy, so a refused init leaves the effect's techniques
        // as they were.
        EXPECT_EQ(effect->getTechniques().size(), 2u) << c.call;
    }
}

TEST_F(RendererManualTest, EffectGetTechniqueHandsOutOneWrapperPerTechnique) {
    auto *effect =
        native<Effect>(std::string("var e = new renderer.EffectNative(); e.init(") + kEffectAsset + ", {}, []); e");
    ASSERT_NE(effect, nullptr);
    Technique *opaque = effect->getTechnique("opaque");
    ASSERT_NE(opaque, nullptr);
    // The lookup returns a wrapper around the effect's own technique and not around a clone, so
    // the native pointers are equal.
    EXPECT_EQ(native<Technique>("var t = e.getTechnique('opaque'); t"), opaque);
    EXPECT_EQ(eval("t instanceof renderer.TechniqueNative && e.getTechnique('opaque') === t"), "true");
    // Several script lookups have run by now and the count is still 2, because they share one
    // wrapper. A new wrapper per call would add a reference each time.
    EXPECT_EQ(opaque->getReferenceCount(), 2u); // the effect's and the wrapper's
    // A registered stage no technique has, and a stage never registered.
    EXPECT_EQ(eval("String(e.getTechnique('transparent')) + ' ' + String(e.getTechnique('never registered'))"),
              "null null");
    // An effect that was not initialised has no techniques, and the lookup answers null without an
    // error.
    EXPECT_EQ(eval("String(new renderer.EffectNative().getTechnique('opaque'))"), "null");
    const std::string err = evalStderr("e.getTechnique()");
    EXPECT_TRUE(contains(err, "wrong number of arguments: 0, was expecting 1")) << err;
}

TEST_F(RendererManualTest, CustomPropertiesBindTypedArraysDirectly) {
    // The fourth argument chooses between sharing and copying. With true the property reads the
    // typed array's own memory; when it is omitted or false the property takes a copy at the time
    // of the call.
    auto *props = native<CustomProperties>("var cp = new renderer.CustomProperties();"
                                           "var bound = new Float32Array([1, 2, 3, 4]);"
                                           "var copied = new Float32Array([1, 2, 3, 4]);"
                                           "cp.setProperty('bound', 16, bound, true);"
                                           "cp.setProperty('copied', 16, copied);"
                                           "cp.setProperty('flagOff', 16, copied, false); cp");
    ASSERT_NE(props, nullptr);
    auto first = [&](const char *name) {
        float v = 0;
        std::memcpy(&v, props->getProperties().at(name).getValue(), sizeof v);
        return v;
    };
    // The bound array lives on in the property after the script lets go of it and a collection runs.
    eval("bound[0] = 42; copied[0] = 42; bound = null; 0");
    // The script has dropped its last reference to the bound array, so after this collection only
    // the property can be keeping its memory alive.
    se::ScriptEngine::getInstance()->garbageCollect();
    // The write to bound[0] happened after setProperty, so seeing 42 here proves shared memory,
    // while the copied properties still read 1.
    EXPECT_EQ(first("bound"), 42.0f);
    EXPECT_EQ(first("copied"), 1.0f);
    EXPECT_EQ(first("flagOff"), 1.0f);
    EXPECT_EQ(props->getProperties().at("bound").getCount(), 1);

    // The integer type cuts 7.9 to 7. For the texture type the count follows the array length, so
    // one element gives 1 and two give 2.
    eval("cp.setProperty('i', 5, 7.9); cp.setProperty('tex', 29, [{}]); cp.setProperty('texs', 29, [{}, {}]); 0");
    EXPECT_EQ(*static_cast<const int *>(props->getProperties().at("i").getValue()), 7);
    EXPECT_EQ(props->getProperties().at("tex").getCount(), 1);
    EXPECT_EQ(props->getProperties().at("texs").getCount(), 2);

    // Type 16 needs 4 floats, so a bound array of 3 would let later reads run past its end and is
    // refused at once.
    struct Case {
        const char *call;
        const char *message;
    } refused[] = {
        // Bound directly, one whole value of the type must be there to read.
        {"cp.setProperty('short', 16, new Float32Array(3), true)", "Convert parameter to float array failed!"},
        {"cp.setProperty('plain', 16, [1, 2, 3, 4])", "js_renderer_CustomProperties_setProperty : Error processing arguments"},
        {"cp.setProperty('t', 'x', 1)", "js_renderer_CustomProperties_setProperty : Error processing arguments"},
        {"cp.setProperty('five', 13, 1, true, 1)", "wrong number of arguments: 5, was expecting 4"},
    };
    for (const Case &c : refused) {
        const std::string err = evalStderr(c.call);
        EXPECT_TRUE(contains(err, c.message)) << c.call << ": " << err;
    }
    // The counts are added so that one check covers the three names: a sum of 0 means none of the
    // refused calls left an entry behind.
    EXPECT_EQ(props->getProperties().count("short") + props->getProperties().count("plain") +
                  props->getProperties().count("five"),
              0u);
}

TEST_F(RendererManualTest, NodesAndOutputObjects) {
    // The assignment to light completes before setNode fails, so the global can be used in the
    // calls that follow. The same holds for camera below.
    EXPECT_TRUE(contains(evalStderr("var light = new renderer.Light(); light.setNode({})"),
                         "js_renderer_Light_setNode : Cannot find node proxy form Node"));
    // The binding takes the native node from the _proxy field and checks its class, so a wrapped
    // pass is refused.
    EXPECT_TRUE(contains(evalStderr("light.setNode({_proxy: new renderer.PassNative()})"),
                         "js_renderer_Light_setNode : Invalid Node Proxy"));
    // A null proxy is accepted without any report, unlike a missing one.
    EXPECT_EQ(evalStderr("light.setNode({_proxy: null})"), "");
    EXPECT_TRUE(contains(evalStderr("var camera = new renderer.Camera(); camera.setNode(5)"),
                         "js_renderer_Camera_setNode : Cannot find node proxy form Node"));
    // The refused setNode(5) attached nothing, so the camera still has no node.
    EXPECT_EQ(eval("camera.getNode()"), "null");

    // The result is written into the object the script passes in, and that same object is
    // returned. Only the kind of the coordinates is checked, not their values.
    EXPECT_EQ(eval("var out = {}; var r = camera.screenToWorld(out, {x: 10, y: 20, z: 0}, 960, 540);"
                   "r === out && ['x', 'y', 'z'].every(function (k) { return typeof out[k] === 'number'; })"),
              "true");
    EXPECT_EQ(eval("camera.worldToScreen(out, {x: 0, y: 0, z: 0}, 960, 540) === out"), "true");
    EXPECT_TRUE(contains(evalStderr("camera.screenToWorld(out, {x: 10, y: 20, z: 0}, 'wide', 540)"),
                         "Convert arg2 failed!"));
    // The argument count is what gets reported, even though the vector {x: 10} is incomplete as
    // well.
    EXPECT_TRUE(contains(evalStderr("camera.screenToWorld(out, {x: 10}, 960)"),
                         "wrong number of arguments: 3, was expecting 4"));

    // The && yields the type name only if the same object came back; otherwise the text would be
    // "false".
    EXPECT_EQ(eval("var view = new renderer.View(); var f = {}; view.getForward(f) === f && typeof f.z"), "number");
    EXPECT_EQ(eval("var pos = {}; view.getPosition(pos) === pos && typeof pos.x"), "number");
    EXPECT_TRUE(contains(evalStderr("view.getForward({}, {})"), "wrong number of arguments: 2, was expecting 1"));
    EXPECT_TRUE(contains(evalStderr("view.getForward(3)"), "js_renderer_View_getForward : Error processing arguments"));

    // Empty output means the call was accepted. The three calls after it change one argument each:
    // a null view, a bound object of another class, and a string where a list of stage names is
    // needed.
    EXPECT_EQ(evalStderr("light.extractView(view, ['opaque'])"), "");
    EXPECT_TRUE(contains(evalStderr("light.extractView(null, ['opaque'])"), "Convert arg0 failed!"));
    EXPECT_TRUE(contains(evalStderr("light.extractView(camera, ['opaque'])"), "Convert arg0 failed!"));
    EXPECT_TRUE(contains(evalStderr("light.extractView(view, 'opaque')"), "Convert arg1 failed!"));
}

} // namespace
