// Armatures drawn under a real GL context through the render flow into a frame buffer, pixels read
// back: upright at an identity node, debug bones over the art, mecha_2903d's walk against its
// reference image, and mecha_1406 from .dbbin drawn exactly as from JSON.
#include "tests/dragonbones/DragonBonesEngineSupport.h"
#include "tests/editor-support/MiddlewareGLFixture.h"

#include "kelvo/base/Image.h"
#include "kelvo/editor-support/dragonbones/Animation.h"
#include "kelvo/editor-support/dragonbones/Bone.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

#include <png.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace dragonBones;
using kelvo::RefPtr;

namespace {

// 400 x 400 pixels over the points x -200 to 200, y -80 to 320: pixel (x, y) shows (x - 200, y - 80).
constexpr int kDrawSize = 400;
constexpr int kOriginX = 200;
constexpr int kOriginY = 80;

// The tests share one order: loadAtlas after the data is parsed or before it, then show or the
// same steps by hand, an optional seek in an animation, and one call of frame whose pixels are
// measured. SetUp fetches effect and factory, which the helpers use without checking, so none of
// them may run earlier.
class DragonBonesDrawTest : public kelvo::testing::MiddlewareGLFixture {
protected:
    DragonBonesDrawTest()
        : MiddlewareGLFixture({{0, "armature", kTexturedVert, kTexturedFrag, {}}}, kDrawSize, kOriginX, kOriginY) {}

    void SetUp() override {
        MiddlewareGLFixture::SetUp();
        // Qualified because the field effect hides the base class's method of the same name; the
        // base SetUp has to come first.
        effect = MiddlewareGLFixture::effect("armature");
        factory = KLFactory::getFactory();
    }

    void TearDown() override {
        // The runtime goes while the base fixture still stands, and it must report nothing left
        // over.
        EXPECT_EQ(dbtest::tearDownRuntime(), 0u);
        MiddlewareGLFixture::TearDown();
    }

    // The atlas of the named fixture with its PNG as the render texture.
    void loadAtlas(const std::string &prefix) {
        using namespace kelvo::renderer;
        // The atlas is parsed without a texture, which is attached at the end. It is registered
        // under prefix, so a test that names its data otherwise has to pass the atlas name when
        // building.
        auto *atlas = static_cast<KLTextureAtlasData *>(
            factory->parseTextureAtlasData(dbtest::readFile(prefix + "_tex.json").c_str(), nullptr, prefix));
        ASSERT_NE(atlas, nullptr);
        kelvo::Image image;
        ASSERT_TRUE(image.initWithImageFile(dbtest::dataPath(prefix + "_tex.png")));
        Texture::Options options;
        options.width = static_cast<uint16_t>(image.getWidth());
        options.height = static_cast<uint16_t>(image.getHeight());
        // The entry points into image's own buffer, so image has to live until init has run.
        options.images.push_back({image.getData(), static_cast<std::size_t>(image.getDataLen())});
        options.mipmap = false;
        options.mipFilter = -1;
        // Clamping keeps samples at the border of the atlas from wrapping round to its opposite
        // edge.
        options.wrapS = options.wrapT = GL_CLAMP_TO_EDGE;
        auto native = RefPtr<Texture2D>::adopt(new Texture2D());
        ASSERT_TRUE(native->init(device, options));
        auto texture = RefPtr<kelvo::middleware::Texture2D>::adopt(new kelvo::middleware::Texture2D());
        texture->setPixelsWide(image.getWidth());
        texture->setPixelsHigh(image.getHeight());
        texture->setNativeTexture(native.get());
        atlas->setRenderTexture(texture.get());
        textures.push_back(texture);
    }

    // Adding the armature to the factory puts it among those ticked by a frame; binding the
    // display to nodes[1] gives it a place in the drawn scene. Both must happen before frame().
    KLArmatureDisplay *show(const std::string &armature, const std::string &data) {
        KLArmatureDisplay *display = factory->buildArmatureDisplay(armature, data);
        EXPECT_NE(display, nullptr);
        factory->add(display->getArmature());
        display->setEffect(effect);
        display->bindNodeProxy(nodes[1].get());
        return display;
    }

    // One frame of the render flow, which ticks the middleware manager around its walk.
    std::vector<uint8_t> frame() {
        // The step is zero seconds, so a pose chosen with gotoAndStopByTime is drawn at that very
        // time.
        MiddlewareGLFixture::frame(0.0f);
        return pixels();
    }

    // Four bytes per pixel, rows from the bottom: point (0, 0) is pixel (200, 80), at byte (80 *
    // 400 + 200) * 4 = 128800. Alpha is ignored. The channels must sum to more than 30, so (10,
    // 10, 10) counts as background and (10, 10, 11) as art.
    static bool lit(const std::vector<uint8_t> &pixels, int x, int y) {
        const uint8_t *p = &pixels[(static_cast<std::size_t>(y) * kDrawSize + x) * 4];
        return p[0] + p[1] + p[2] > 30;
    }

    struct Box {
        // With nothing lit these values stay, and maxY at -1 fails the tests' upright checks on a
        // blank frame.
        int minX = kDrawSize, minY = kDrawSize, maxX = -1, maxY = -1;
    };
    // The lit pixels' bounds, in points.
    static Box litBox(const std::vector<uint8_t> &pixels) {
        Box box;
        for (int y = 0; y < kDrawSize; ++y)
            for (int x = 0; x < kDrawSize; ++x)
                if (lit(pixels, x, y)) {
                    // Pixel column 35 gives point 35 - 200 = -165.
                    box.minX = std::min(box.minX, x - kOriginX);
                    box.maxX = std::max(box.maxX, x - kOriginX);
                    box.minY = std::min(box.minY, y - kOriginY);
                    box.maxY = std::max(box.maxY, y - kOriginY);
                }
        return box;
    }

    kelvo::renderer::Effect *effect = nullptr;
    std::vector<RefPtr<kelvo::middleware::Texture2D>> textures;
    KLFactory *factory = nullptr;
};

// Mean absolute channel difference of two frames.
double meanDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    // Needs b to be as long as a, and a not empty. Alpha counts too: a frame has 400 * 400 * 4 =
    // 640000 channels, so one pixel off by 255 in all four adds just 1020 / 640000, about 0.0016.
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
    return sum / static_cast<double>(a.size());
}

// The reference PNG as GL rows (bottom first); empty when missing.
std::vector<uint8_t> readReference(const std::string &path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    // Set after the header is read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // An image of another size also yields an empty result. The negative stride, 1600 bytes a row,
    // stores the file's top row last, matching the order of the pixels read back.
    if (image.width != kDrawSize || image.height != kDrawSize ||
        !png_image_finish_read(&image, nullptr, pixels.data(), -kDrawSize * 4, nullptr))
        return {};
    return pixels;
}

void writePng(const std::string &path, const std::vector<uint8_t> &pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = image.height = kDrawSize;
    image.format = PNG_FORMAT_RGBA;
    // The same negative stride as in readReference turns the bottom-first rows into an upright
    // picture.
    png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), -kDrawSize * 4, nullptr);
}

TEST_F(DragonBonesDrawTest, SetupPoseIsUprightWhereTheFileSaysAndDebugBonesLieOverIt) {
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    // Nothing is bound: the test runs no script and needs the engine for the typed array behind
    // getDebugData.
    engine->queueRegisterCallback([](se::Object *) { return true; });
    ASSERT_TRUE(engine->start());
    factory->parseDragonBonesData(dbtest::readFile("mecha_2903_ske.json").c_str(), "mecha_2903");
    loadAtlas("mecha_2903");
    KLArmatureDisplay *display = show("mecha_2903", "mecha_2903");
    display->setDebugBonesEnabled(true);
    const std::vector<uint8_t> pixels = frame();

    // The file's bounds (x -164.84, y -197.63, 343.98 x 212.29, y down) drawn with y up: from about
    // y -15 up to y 198, above the feet at the origin but for them (its default "idle" action
    // crouches it a little). Upside down it would reach y -198.
    const Box box = litBox(pixels);
    // From the file's numbers: right edge -164.84 + 343.98 = 179.14, top 197.63, bottom 197.63 -
    // 212.29 = -14.66.
    EXPECT_NEAR(box.minX, -165, 10);
    EXPECT_NEAR(box.maxX, 179, 10);
    EXPECT_NEAR(box.minY, -15, 20);
    EXPECT_NEAR(box.maxY, 198, 20);

    // Every bone's debug segment starts inside the drawn art's bounds.
    uint8_t *bytes = nullptr;
    std::size_t length = 0;
    ASSERT_TRUE(display->getDebugData()->getTypedArrayData(&bytes, &length));
    const auto *values = reinterpret_cast<const float *>(bytes);
    // The first float counts those that follow, four to a bone.
    const int count = static_cast<int>(values[0]);
    ASSERT_EQ(count, 4 * static_cast<int>(display->getArmature()->getBones().size()));
    // The start's x and y lead each group: for the second bone i is 4, read from values[5] and
    // values[6]. The node is at identity, so they compare directly with the box in points.
    for (int i = 0; i < count; i += 4) {
        EXPECT_GE(values[1 + i], box.minX - 10) << i / 4;
        EXPECT_LE(values[1 + i], box.maxX + 10) << i / 4;
        EXPECT_GE(values[2 + i], box.minY - 10) << i / 4;
        EXPECT_LE(values[2 + i], box.maxY + 10) << i / 4;
    }
    // Done here so that the runtime's objects go while the script engine still runs; TearDown then
    // repeats the call and again expects 0.
    EXPECT_EQ(dbtest::tearDownRuntime(), 0u);
    engine->cleanup();
}

TEST_F(DragonBonesDrawTest, WalkMatchesItsReferenceImage) {
    factory->parseDragonBonesData(dbtest::readFile("mecha_2903_ske.json").c_str(), "mecha_2903");
    loadAtlas("mecha_2903");
    KLArmatureDisplay *display = show("mecha_2903d", "mecha_2903");
    display->getAnimation()->gotoAndStopByTime("walk", 0.4f);
    const std::vector<uint8_t> pixels = frame();
    const std::string reference = dbtest::dataPath("mecha_2903d_walk_reference.png");
    // With the variable set, the frame is compared with itself, leaving just the upright checks
    // below to judge it.
    if (std::getenv("KELVO_WRITE_REFERENCE") != nullptr)
        writePng(reference, pixels);
    const std::vector<uint8_t> expected = readReference(reference);
    // Equal sizes are what meanDifference relies on; an image that is unreadable or not 400 x 400
    // ends the test here as well.
    ASSERT_EQ(expected.size(), pixels.size()) << "reference image missing";
    EXPECT_LT(meanDifference(pixels, expected), 1.0);
    const Box box = litBox(pixels);
    EXPECT_GT(box.maxY, 150) << "upright: the body stands above the feet";
    EXPECT_GT(box.minY, -40);
}

TEST_F(DragonBonesDrawTest, BinaryDataDrawsAsJson) {
    loadAtlas("mecha_1406");
    const std::string bytes = dbtest::readFile("mecha_1406_ske.dbbin");
    // The length is passed because binary data may contain zero bytes, where a C string would end.
    ASSERT_NE(factory->parseDragonBonesData(bytes.data(), bytes.size(), "binary", 1.0f), nullptr);
    ASSERT_NE(factory->parseDragonBonesData(dbtest::readFile("mecha_1406_ske.json").c_str(), "json"), nullptr);
    std::vector<uint8_t> frames[2];
    const char *names[2] = {"binary", "json"};
    for (int i = 0; i < 2; ++i) {
        // Both data sets draw from the one atlas, named in the last argument since it matches
        // neither "binary" nor "json".
        KLArmatureDisplay *display =
            static_cast<KLArmatureDisplay *>(factory->buildArmatureDisplay("mecha_1406", names[i], "", "mecha_1406"));
        ASSERT_NE(display, nullptr);
        factory->add(display->getArmature());
        display->setEffect(effect);
        display->bindNodeProxy(nodes[1].get());
        display->getAnimation()->gotoAndStopByTime("walk", 0.3f);
        frames[i] = frame();
        // Both displays use the same node, so the first is disposed before the second is drawn.
        display->dispose();
    }
    const Box box = litBox(frames[1]);
    // Guards against two blank frames passing as equal.
    EXPECT_GT(box.maxY, 150) << "something upright was drawn";
    // The limit allows a total below 0.05 * 640000 = 32000, about 31 pixels wholly wrong.
    EXPECT_LT(meanDifference(frames[0], frames[1]), 0.05);
}

} // namespace
