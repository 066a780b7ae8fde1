// Stage registry, material parameters, passes, techniques, effects and custom properties; typed-array
// parameters against the engine's V8.
#include "kelvo/base/RefPtr.h"
#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/GLRecorder.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/renderer/gfx/Texture2D.h"
#include "kelvo/renderer/scene/Config.h"
#include "kelvo/renderer/scene/CustomProperties.h"
#include "kelvo/renderer/scene/Effect.h"
#include "kelvo/renderer/scene/KeyHash.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace kelvo;
using namespace kelvo::renderer;
using Param = Technique::Parameter;
using Type = Param::Type;

namespace {

// Runs the body while gtest captures stdout and returns the text printed meanwhile. Captures do
// not nest, so the body must not capture stdout itself, and gtest's own report of an expectation
// that fails inside the body lands in the returned text too.
std::string captured(const std::function<void()> &body) {
    ::testing::internal::CaptureStdout();
    body();
    return ::testing::internal::GetCapturedStdout();
}

// Textures over the recording stand-in, so no context is needed.
class TextureFixture : public ::testing::Test {
protected:
    // The state cache is reset through a free function, not through the device, so it is emptied
    // before each test's new device. The recorder is a member and is therefore already in place
    // when this runs.
    void SetUp() override {
        gl_cache_reset();
        device = RefPtr<DeviceGraphics>::adopt(new DeviceGraphics());
    }
    // The adopted reference is the one the new texture starts with, so its count is 1 on return.
    // The reference counts expected further down all build on that.
    RefPtr<Texture2D> makeTexture() {
        auto texture = RefPtr<Texture2D>::adopt(new Texture2D());
        EXPECT_TRUE(texture->init(device.get(), Texture::Options{}));
        return texture;
    }
    // Declared before the device, so it is destroyed after it and still stands in for GL while the
    // device is torn down.
    GLRecorder recorder{GLRecorder::Backend::Stub};
    RefPtr<DeviceGraphics> device;
};

// Runs first in this process, so the registry starts empty.
TEST(ConfigTest, StagesGetOneBitEachAndTheThirtyThirdWraps) {
    Config::addStage("opaque");
    Config::addStage("shadowcast");
    Config::addStage("transparent");
    // A repeated name must not use up a bit: after this second "opaque" the ids are still 1, 2 and
    // 4.
    Config::addStage("opaque");
    EXPECT_EQ(Config::getStageID("opaque"), 1);
    EXPECT_EQ(Config::getStageID("shadowcast"), 2);
    EXPECT_EQ(Config::getStageID("transparent"), 4);
    EXPECT_EQ(Config::getStageID("unknown"), -1);
    // Unknown names add nothing to a mask. Or-ing in the -1 that getStageID returns for them would
    // set all 32 bits.
    EXPECT_EQ(Config::getStageIDs({"opaque", "unknown"}), 1);
    EXPECT_EQ(Config::getStageIDs({"shadowcast", "transparent"}), 6);
    EXPECT_EQ(Config::getStageIDs({}), 0);
    // Three names are registered already, so i runs over the free bits 3 to 31 and "stage" + i
    // lands on bit i.
    for (int i = 3; i < 32; ++i) {
        Config::addStage("stage" + std::to_string(i));
    }
    // The 32nd stage owns the sign bit, so its id is negative. A test for "less than zero" would
    // take it for an unknown name; only -1 means unknown.
    EXPECT_EQ(Config::getStageID("stage31"), static_cast<int32_t>(0x80000000u));
    // With the 32 bits used up, the next name starts over at bit 0 and shares id 1 with "opaque".
    Config::addStage("stage32");
    EXPECT_EQ(Config::getStageID("stage32"), 1);
}

TEST(ParameterTest, DefaultValuesHaveTheSizeOfTheirType) {
    // Sizes are components × 4 bytes without padding, so MAT3 is 9 × 4 = 36 and not three padded
    // rows. Texture types and UNKNOWN carry no bytes by default and report no value.
    const struct {
        Type type;
        uint16_t bytes;
        bool hasValue;
    } cases[] = {
        {Type::UNKNOWN, 0, false},    {Type::INT, 4, true},           {Type::INT3, 12, true},
        {Type::FLOAT2, 8, true},      {Type::MAT2, 16, true},         {Type::MAT3, 36, true},
        {Type::MAT4, 64, true},       {Type::COLOR3, 12, true},       {Type::COLOR4, 16, true},
        {Type::TEXTURE_2D, 0, false}, {Type::TEXTURE_CUBE, 0, false},
    };
    // The type is streamed as a number so that a failure tells which row of the table broke.
    for (const auto &c : cases) {
        Param p("p", c.type);
        EXPECT_EQ(p.getBytes(), c.bytes) << int(c.type);
        EXPECT_EQ(p.hasValue(), c.hasValue) << int(c.type);
        EXPECT_EQ(p.getCount(), 1) << int(c.type);
        EXPECT_EQ(p.getHashName(), stringHash("p"));
    }
    // The default colour is opaque black: alpha starts at 1 while the other components start at 0.
    Param color("c", Type::COLOR4);
    const float *rgba = static_cast<const float *>(color.getValue());
    EXPECT_EQ(rgba[0], 0.0f);
    EXPECT_EQ(rgba[2], 0.0f);
    EXPECT_EQ(rgba[3], 1.0f);
    // A default-constructed parameter has count 0, unlike one built with a name and a type, whose
    // count is 1 even for UNKNOWN.
    Param empty;
    EXPECT_EQ(empty.getType(), Type::UNKNOWN);
    EXPECT_EQ(empty.getCount(), 0);
}

TEST(ParameterTest, ValueConstructorsCopyTheirValuesAndRefuseOtherTypes) {
    const int ints[6] = {1, 2, 3, 4, 5, 6};
    // The count is in elements of the type, not in ints: 3 × INT2 reads 6 ints, which is 24 bytes.
    Param pairs("i", Type::INT2, ints, 3);
    EXPECT_EQ(pairs.getBytes(), 24);
    EXPECT_EQ(pairs.getCount(), 3);
    // A different address with the same content shows that the constructor copied, so the caller's
    // array may go away afterwards.
    EXPECT_NE(pairs.getValue(), static_cast<const void *>(ints));
    EXPECT_EQ(std::memcmp(pairs.getValue(), ints, 24), 0);

    // A MAT4 reads 16 floats, so the source needs all 16 even though only the first is spelled
    // out; the rest are zero.
    const float floats[16] = {0.5f};
    Param mat("m", Type::MAT4, floats, 1);
    EXPECT_EQ(mat.getBytes(), 64);
    // A null source gives a parameter without a value, not one filled with defaults, whatever
    // count is passed. The cast picks the float overload.
    Param noValues("f", Type::FLOAT3, static_cast<const float *>(nullptr), 2);
    EXPECT_FALSE(noValues.hasValue());
    EXPECT_EQ(noValues.getBytes(), 0);

    // The float constructor refuses INT: it logs and leaves the parameter without a value. The
    // whole log line is compared, number in brackets included, so any change to that text has to
    // be made here too.
    std::string out = captured([&] {
        Param wrong("w", Type::INT, floats, 1);
        EXPECT_FALSE(wrong.hasValue());
    });
    EXPECT_EQ(out, "W/renderer (191): This constructor only supports "
                   "FLAOT/FLOAT2/FLOAT3/FLOAT4/MAT2/MAT3/MAT4/COLOR3/COLOR4.");
    // The mirror case: the int constructor refuses FLOAT with its own message.
    out = captured([&] {
        Param wrong("w", Type::FLOAT, ints, 1);
        EXPECT_FALSE(wrong.hasValue());
    });
    EXPECT_EQ(out, "W/renderer (139): This constructor only supports INT/INT2/INT3/INT4.");
}

TEST(ParameterTest, EqualityIsByStorageNotContent) {
    const float one[1] = {1.0f};
    // Both parameters have the same name, type and number but copy it into separate blocks, so
    // they compare unequal.
    Param a("a", Type::FLOAT, one, 1);
    Param b("a", Type::FLOAT, one, 1);
    EXPECT_TRUE(a == a);
    EXPECT_FALSE(a == b);
    Param copy = a;
    EXPECT_FALSE(copy == a) << "a copy owns its own bytes";
    EXPECT_EQ(std::memcmp(copy.getValue(), a.getValue(), 4), 0);

    CustomProperties custom;
    // The stored parameter is a copy with its own block, so writing 9 through it leaves the
    // parameter a at 1.
    custom.setProperty("a", a);
    auto *stored = static_cast<float *>(custom.getProperties().at("a").getValue());
    *stored = 9.0f; // marks the stored block, so a replacement shows
    custom.setProperty("a", custom.getProperties().at("a"));
    EXPECT_EQ(*static_cast<float *>(custom.getProperties().at("a").getValue()), 9.0f)
        << "an equal parameter changes nothing";
    // The parameter b lives in another block, so it counts as different and replaces the stored 9
    // with its own 1.
    custom.setProperty("a", b);
    EXPECT_EQ(*static_cast<float *>(custom.getProperties().at("a").getValue()), 1.0f)
        << "equal numbers in another block are stored";
}

TEST_F(TextureFixture, TextureParametersHoldTheirTexturesAndCopiesShareThem) {
    auto t1 = makeTexture();
    auto t2 = makeTexture();
    {
        Param single("s", Type::TEXTURE_2D, t1.get());
        EXPECT_EQ(t1->getReferenceCount(), 2u);
        // A null entry keeps its place: the list reports three textures and hands back the same
        // sequence, null included.
        Param list("l", Type::TEXTURE_2D, std::vector<Texture *>{t1.get(), nullptr, t2.get()});
        EXPECT_EQ(list.getCount(), 3);
        EXPECT_EQ(list.getTextureArray(), (std::vector<Texture *>{t1.get(), nullptr, t2.get()}));
        Param listCopy = list;
        // The first texture is held by its creator, the single parameter, the list and the list's
        // copy, which makes 4. The second is in no single parameter yet, so it stands at 3.
        EXPECT_EQ(t1->getReferenceCount(), 4u);
        EXPECT_EQ(t2->getReferenceCount(), 3u);
        // A list of one texture must still come back as a list of one, and its copy takes a
        // reference as well: 3 + 2 = 5 for the second texture.
        Param one("o", Type::TEXTURE_2D, std::vector<Texture *>{t2.get()});
        EXPECT_EQ(one.getCount(), 1);
        EXPECT_EQ(one.getTextureArray(), std::vector<Texture *>{t2.get()});
        Param oneCopy = one;
        EXPECT_EQ(t2->getReferenceCount(), 5u);

        Param number("n", Type::FLOAT);
        // Setting a texture also changes the type, so a FLOAT parameter turns into TEXTURE_2D and
        // its number is no longer its value.
        number.setTexture(t2.get());
        EXPECT_EQ(number.getType(), Type::TEXTURE_2D);
        EXPECT_EQ(number.getTexture(), t2.get());
    }
    // The block has ended, so each reference taken by a parameter or a copy has been given back
    // and only the creators' own remain.
    EXPECT_EQ(t1->getReferenceCount(), 1u);
    EXPECT_EQ(t2->getReferenceCount(), 1u);
}

TEST_F(TextureFixture, ATextureListLongerThanTheCountCanSayIsRefused) {
    auto texture = makeTexture();
    // One more than the largest count of 255. Squeezed into eight bits, 256 would read as 0.
    std::vector<Texture *> many(256, texture.get());
    const std::string out = captured([&] {
        Param list("l", Type::TEXTURE_2D, many);
        EXPECT_FALSE(list.hasValue());
        EXPECT_EQ(list.getCount(), 0);
    });
    EXPECT_NE(out.find("W/renderer"), std::string::npos);
    // A refused list must take no references, or the texture would never be freed.
    EXPECT_EQ(texture->getReferenceCount(), 1u);
    // Dropping one entry leaves 255, the longest list that is accepted.
    many.pop_back();
    Param list("l", Type::TEXTURE_2D, many);
    EXPECT_EQ(list.getCount(), 255);
}

TEST(PassTest, DefaultsSettersAndProgramName) {
    auto pass = RefPtr<Pass>::adopt(new Pass());
    // A pass built without a name has hash 0, the value that stands for "no program chosen".
    EXPECT_EQ(pass->getProgramNameHash(), 0u);
    EXPECT_EQ(pass->getCullMode(), GL_BACK);
    EXPECT_EQ(pass->getBlendSrc(), GL_SRC_ALPHA);
    EXPECT_EQ(pass->getBlendDst(), GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(pass->getBlendColor(), 0xFFFFFFFFu);
    EXPECT_EQ(pass->getDepthFunc(), GL_LESS);
    EXPECT_EQ(pass->getStencilFront().func, GL_ALWAYS);
    EXPECT_EQ(pass->getStencilBack().writeMask, 0xFF);
    // The functions above have usable defaults, but the blend, depth and stencil tests themselves
    // start switched off.
    EXPECT_FALSE(pass->getBlend() || pass->getDepthTest() || pass->getStencilTest());

    // Giving blend values also switches blending on. The colour and alpha equations are separate
    // arguments, hence the differing GL_FUNC_SUBTRACT for alpha.
    pass->setBlend(GL_FUNC_ADD, GL_ONE, GL_ZERO, GL_FUNC_SUBTRACT, GL_ONE, GL_ONE, 0x11223344);
    EXPECT_TRUE(pass->getBlend());
    EXPECT_EQ(pass->getBlendAlphaEq(), GL_FUNC_SUBTRACT);
    // Setting the back face alone enables the stencil test for the pass but leaves the front face
    // at its default GL_ALWAYS.
    pass->setStencilBack(GL_EQUAL, 3, 0x0F, GL_ZERO, GL_KEEP, GL_REPLACE, 0xF0);
    EXPECT_TRUE(pass->getStencilTest());
    EXPECT_EQ(pass->getStencilBack().ref, 3);
    EXPECT_EQ(pass->getStencilFront().func, GL_ALWAYS);
    pass->disableStencilTest();
    EXPECT_FALSE(pass->getStencilTest());

    Pass named("first");
    EXPECT_EQ(named.getProgramNameHash(), stringHash("first"));
    // Name and hash must change together: a stale hash would still stand for the program of the
    // old name.
    named.setProgramName("second");
    EXPECT_EQ(named.getProgramName(), "second");
    EXPECT_EQ(named.getProgramNameHash(), stringHash("second"));
}

struct EffectFixture : ::testing::Test {
    // Adding names that are already registered changes nothing, so this can run before each test.
    // It also lets a test run by itself, without the registry test before it.
    void SetUp() override {
        Config::addStage("opaque");
        Config::addStage("shadowcast");
        Config::addStage("transparent");
    }
    // Builds a technique with passes named p0, p1 and so on. The vector of references keeps the
    // passes alive until the technique has taken its own; the raw list only carries them into the
    // constructor.
    static RefPtr<Technique> technique(const std::vector<std::string> &stages, int passes, int layer = 0) {
        std::vector<RefPtr<Pass>> held;
        std::vector<Pass *> list;
        for (int i = 0; i < passes; ++i) {
            held.push_back(RefPtr<Pass>::adopt(new Pass("p" + std::to_string(i))));
            list.push_back(held.back().get());
        }
        return RefPtr<Technique>::adopt(new Technique(stages, list, layer));
    }
};

TEST_F(EffectFixture, TechniqueLookupIsByStageBitInListOrder) {
    auto first = technique({"opaque", "transparent"}, 1);
    auto second = technique({"transparent"}, 1);
    auto effect = RefPtr<Effect>::adopt(new Effect());
    effect->init({first.get(), second.get()}, {}, {});
    // Both techniques carry the "transparent" bit, and the earlier one in the list wins.
    EXPECT_EQ(effect->getTechnique("transparent"), first.get());
    EXPECT_EQ(effect->getTechnique("opaque"), first.get());
    EXPECT_EQ(effect->getTechnique("shadowcast"), nullptr);
    // An unregistered name has id -1, whose bits are all set, so a bare mask test would match the
    // first technique. The answer must be null instead.
    EXPECT_EQ(effect->getTechnique("never registered"), nullptr);
    // One reference is the local one and one belongs to the effect; clear() gives the effect's
    // back.
    EXPECT_EQ(first->getReferenceCount(), 2u);
    effect->clear();
    EXPECT_EQ(first->getReferenceCount(), 1u);
    EXPECT_EQ(effect->getTechnique("opaque"), nullptr);
}

TEST_F(EffectFixture, DefinesKeepTheirFirstValueAcrossInitsAndBuildTheKey) {
    auto effect = RefPtr<Effect>::adopt(new Effect());
    // The second template repeats a name and loses to the first, and the third has no value. That
    // leaves a single define, and the key is its name followed by 1 for true.
    effect->init({}, {},
                 {ValueMap{{"name", Value("USE_TEXTURE")}, {"value", Value(true)}},
                  ValueMap{{"name", Value("USE_TEXTURE")}, {"value", Value(false)}}, ValueMap{{"name", Value("X")}}});
    EXPECT_TRUE(effect->getDefine("USE_TEXTURE").asBool());
    EXPECT_EQ(effect->getDefinesKey(), "USE_TEXTURE1");
    EXPECT_TRUE(effect->getDefine("X").isNull()) << "a template without a value is skipped";
    // Init without a clear() before it does not overwrite: the define keeps true although the new
    // template says false.
    effect->init({}, {}, {ValueMap{{"name", Value("USE_TEXTURE")}, {"value", Value(false)}}});
    EXPECT_TRUE(effect->getDefine("USE_TEXTURE").asBool());
    EXPECT_TRUE(effect->getDefine("missing").isNull());

    // Unlike init, define() replaces an existing value, and the key follows.
    effect->define("USE_TEXTURE", Value(false));
    EXPECT_EQ(effect->getDefinesKey(), "USE_TEXTURE0");
    effect->define("N", Value(3));
    // Only the presence of "N3" is checked, so the order of the defines within the key stays open.
    EXPECT_NE(effect->getDefinesKey().find("N3"), std::string::npos);

    CustomProperties custom;
    EXPECT_FALSE(custom.isDefinesDirty());
    custom.define("USE_TEXTURE", Value(true));
    EXPECT_TRUE(custom.isDefinesDirty());
    // Custom properties write a boolean as "true" where an effect writes "1", so key texts from
    // the two classes are not interchangeable.
    EXPECT_EQ(custom.getDefinesKey(), "USE_TEXTUREtrue");
    // The flag stays set until someone lowers it; after that only a define that really changes a
    // value may raise it again.
    custom.setDefinesDirty(false);
    custom.define("USE_TEXTURE", Value(true));
    EXPECT_FALSE(custom.isDefinesDirty()) << "an equal value changes nothing";
}

TEST_F(EffectFixture, AMissingPropertyIsAnEmptyParameterNobodyCanChange) {
    auto effect = RefPtr<Effect>::adopt(new Effect());
    // This reference is held across the setProperty below and must stay valid and empty while a
    // property is added.
    const Param &missing = effect->getProperty("nothing");
    EXPECT_EQ(missing.getType(), Type::UNKNOWN);
    EXPECT_TRUE(missing.getName().empty());
    // The only way to change a property is to store one.
    effect->setProperty("color", Param("color", Type::COLOR4));
    EXPECT_EQ(effect->getProperty("color").getType(), Type::COLOR4);
    EXPECT_EQ(effect->getProperty("nothing").getType(), Type::UNKNOWN);
    // The same address for two missing names shows that one shared empty parameter answers for
    // both, which is why it is handed out as const.
    EXPECT_EQ(&effect->getProperty("other"), &missing);
}

TEST_F(EffectFixture, FirstTechniqueSettersTouchOnlyItsPassesAndNeedATechnique) {
    auto effect = RefPtr<Effect>::adopt(new Effect());
    // With no techniques there is no first one to change, so these four calls must do nothing.
    effect->setCullMode(0);
    effect->setBlend(GL_FUNC_ADD, GL_ONE, GL_ONE, GL_FUNC_ADD, GL_ONE, GL_ONE, 0);
    effect->setStencilTest(true);
    effect->setStencil(GL_EQUAL, 1, 0xFF, GL_KEEP, GL_KEEP, GL_KEEP, 0xFF);
    EXPECT_TRUE(effect->getTechniques().empty());

    auto first = technique({"opaque"}, 2);
    // This technique has the same stage as the first, so only its place in the list keeps it
    // untouched.
    auto second = technique({"opaque"}, 1);
    effect->init({first.get(), second.get()}, {}, {});
    effect->setCullMode(0);
    // Sets both faces at once and enables the test, which is why the loop reads one field from the
    // front and another from the back.
    effect->setStencil(GL_EQUAL, 1, 0x0F, GL_KEEP, GL_KEEP, GL_REPLACE, 0xF0);
    for (Pass *pass : first->getPasses()) {
        EXPECT_EQ(pass->getCullMode(), 0);
        EXPECT_TRUE(pass->getStencilTest());
        EXPECT_EQ(pass->getStencilFront().zPassOp, GL_REPLACE);
        EXPECT_EQ(pass->getStencilBack().mask, 0x0F);
    }
    EXPECT_EQ(second->getPasses()[0]->getCullMode(), GL_BACK);
    EXPECT_FALSE(second->getPasses()[0]->getStencilTest());
    effect->setStencilTest(false);
    EXPECT_FALSE(first->getPasses()[1]->getStencilTest());
}

TEST_F(EffectFixture, CopyMakesNewTechniquesAndPassesWithTheSameStates) {
    auto source = RefPtr<Effect>::adopt(new Effect());
    auto tech = technique({"transparent"}, 2, 7);
    // Only the second pass gets depth states, so a copy that mixed up its passes would show.
    tech->getPasses()[1]->setDepth(true, true, GL_LEQUAL);
    source->init({tech.get()}, {{"c", Param("c", Type::FLOAT)}}, {ValueMap{{"name", Value("D")}, {"value", Value(2)}}});
    source->updateHash(12.5);

    auto copy = RefPtr<Effect>::adopt(new Effect());
    // Copying from null leaves the effect as it was.
    copy->copy(nullptr);
    EXPECT_TRUE(copy->getTechniques().empty());
    copy->copy(source.get());
    ASSERT_EQ(copy->getTechniques().size(), 1u);
    Technique *copied = copy->getTechniques()[0];
    EXPECT_NE(copied, tech.get());
    EXPECT_EQ(copied->getLayer(), 7);
    EXPECT_EQ(copied->getStageIDs(), tech->getStageIDs());
    ASSERT_EQ(copied->getPasses().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NE(copied->getPasses()[i], tech->getPasses()[i]);
        EXPECT_EQ(copied->getPasses()[i]->getProgramName(), tech->getPasses()[i]->getProgramName());
        EXPECT_EQ(copied->getPasses()[i]->getProgramNameHash(), tech->getPasses()[i]->getProgramNameHash());
    }
    EXPECT_TRUE(copied->getPasses()[1]->getDepthWrite());
    EXPECT_EQ(copied->getPasses()[1]->getDepthFunc(), GL_LEQUAL);
    EXPECT_EQ(copy->getHash(), 12.5);
    EXPECT_EQ(copy->getDefinesKey(), source->getDefinesKey());
    EXPECT_EQ(copy->getDefine("D").asInt(), 2);
    EXPECT_EQ(copy->getProperty("c").getType(), Type::FLOAT);
    // Property bytes are duplicated as well, so the two effects share no value block.
    EXPECT_NE(copy->getProperty("c").getValue(), source->getProperty("c").getValue());

    // Changing the copy leaves the source alone; a self-copy appends copies and ends.
    copy->setCullMode(0);
    EXPECT_EQ(tech->getPasses()[0]->getCullMode(), GL_BACK);
    // Source and target are the same list here, so a loop running to the list's live size would
    // never end. One technique has to become exactly two.
    copy->copy(copy.get());
    EXPECT_EQ(copy->getTechniques().size(), 2u);
}

// Succeeds without adding any bindings, so the engine starts with a bare global object.
bool registerNothing(se::Object *) {
    return true;
}

class TypedArrayParameterTest : public ::testing::Test {
protected:
    // The engine is a single shared instance, so each test starts it here and cleans it up in
    // TearDown. If the start fails, the fatal assertion keeps the test body from running.
    void SetUp() override {
        engine = se::ScriptEngine::getInstance();
        engine->queueRegisterCallback(registerNothing);
        ASSERT_TRUE(engine->start());
    }
    void TearDown() override { engine->cleanup(); }
    // Returns the value of the script's last expression. A script that fails marks the test as
    // failed but does not stop it.
    se::Value eval(const std::string &code) {
        se::Value v;
        EXPECT_TRUE(engine->evalString(code.c_str(), -1, &v)) << code;
        return v;
    }
    se::ScriptEngine *engine = nullptr;
};

TEST_F(TypedArrayParameterTest, ABoundFloat4SeesScriptWritesAfterCollection) {
    se::Value array = eval("globalThis.color = new Float32Array([0.1, 0.2, 0.3, 0.4]); color");
    ASSERT_TRUE(array.isObject());
    auto *object = array.toObject();
    object->incRef(); // read after the parameters let go
    {
        Param bound("u_color", Type::FLOAT4, object);
        // Drops the script's name for the array and then the native value, so during the
        // collection only the bound parameter keeps the array alive.
        eval("color = null");
        array.setUndefined();
        eval("forceGC()");
        Param copy = bound;
        EXPECT_EQ(copy.getBoundArray(), object);
        EXPECT_EQ(copy.getBytes(), 16);
        // Written through the native's own handle, now that the script dropped its name.
        se::Value again(object);
        engine->globalObject()->setProperty("again", again);
        // Writes one element, drops the name again and collects before anything is read, so the
        // value read next comes from an array that script no longer names.
        eval("again[2] = 0.75; again = null; forceGC()");
        const auto *values = static_cast<const float *>(copy.getValue());
        EXPECT_FLOAT_EQ(values[2], 0.75f);
        EXPECT_EQ(copy.getValue(), bound.getValue()) << "a copy reads the same memory";
        EXPECT_TRUE(copy == bound);
        // The original and its copy each root the array. The native value above may add a root of
        // its own, hence "at least".
        EXPECT_GE(object->getRootCount(), 2u);
    }
    // Once the block ends no parameter may leave a root behind, or the array could never be
    // collected.
    EXPECT_EQ(object->getRootCount(), 0u);
    // Balances the incRef above, which kept the native object readable up to this point.
    object->decRef();
}

} // namespace
