// jsb.loadImage in the real brannick: bundled PNGs by path and as data URLs, grey and palette
// PNGs widened to RGBA, missing files, and a burst of 200 loads answered once each with their pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/integration/ImageFixtures.h"
#include "tests/integration/LaunchTesting.h"

using namespace kelvo::testing;

namespace {

// FNV-1a, the same the script computes over the pixels it gets.
std::string hashOf(const std::string &bytes) {
    uint32_t h = 0x811c9dc5u;
    // Reading through unsigned char keeps each byte in 0 to 255, as in the script's Uint8Array. A
    // plain char may be signed and would turn bytes from 128 up into negative values, giving
    // another hash.
    for (unsigned char c : bytes) {
        // The unsigned product wraps modulo 2^32, which is what Math.imul followed by >>> 0 gives
        // in the script, so both sides print the same decimal number.
        h = (h ^ c) * 0x01000193u;
    }
    return std::to_string(h);
}

// Eight singles are started and pending begins at 7, so the seventh callback starts the burst. A
// callback without arguments is described as 'none', and a second answer to a single gets ' again'
// appended, which no expected line has. The burst takes files[i % 4] and stores each description
// under its own i, so the answers may arrive in any order. The window is closed from settle(),
// once 200 answers are in and ten more ticks have passed.
constexpr const char *kMain = R"(
function hash(bytes) {
    var h = 0x811c9dc5;
    for (var i = 0; i < bytes.length; i++) { h = Math.imul(h ^ bytes[i], 0x01000193) >>> 0; }
    return h;
}
function describe(args) {
    if (args.length === 0) { return 'none'; }
    var img = args[0];
    return img.width + 'x' + img.height + ' ' + (img.data instanceof Uint8Array) + ' ' + img.data.length + ' ' +
        hash(img.data);
}

var singles = [['file', 'images/rgba.png'], ['file url', 'file://images/rgba.png'], ['data url', dataUrl],
    ['grey', 'images/grey.png'], ['palette', 'images/palette.png'], ['palette alpha', 'images/palette_trns.png'],
    ['missing absolute', missingAbsolute], ['missing bundled', 'images/missing.png']];
// Every load but the unresolvable bundled name is answered.
var pending = singles.length - 1;
singles.forEach(function (entry) {
    var answered = false;
    try {
        jsb.loadImage(entry[1], function () {
            console.log('single ' + entry[0] + ': ' + describe(arguments) + (answered ? ' again' : ''));
            answered = true;
            if (--pending === 0) { burst(); }
        });
    } catch (e) {
        console.log('threw ' + entry[0] + ': ' + e);
    }
});

var files = ['images/rgba.png', 'images/grey.png', 'images/palette.png', 'images/palette_trns.png'];
var calls = [];
var results = [];
function burst() {
    for (var i = 0; i < 200; i++) {
        (function (i) {
            jsb.loadImage(files[i % 4], function () {
                calls.push(i);
                results[i] = describe(arguments);
                if (calls.length === 200) { settle(); }
            });
        })(i);
    }
}
// A few more frames, so that a second answer to any load would show.
function settle() {
    var ticks = 0;
    window.gameTick = function () {
        if (++ticks < 10) { return; }
        window.gameTick = undefined;
        var seen = {};
        calls.forEach(function (i) { seen[i] = (seen[i] || 0) + 1; });
        var once = Object.keys(seen).filter(function (k) { return seen[k] === 1; }).length;
        console.log('burst: calls ' + calls.length + ' answered once ' + once);
        results.forEach(function (r, i) { console.log('burst ' + i + ': ' + r); });
        close();
    };
}
)";

} // namespace

TEST(LoadImageInTheBinary, FilesDataUrlsGreyAndPalettePngsMissingFilesAndABurstOfTwoHundred) {
    TempDir fixtures;
    // The script writes the PNGs and, beside each, a .raw file with its plain pixels. A result
    // other than 0 stops the test here, before missing fixtures show up as confusing failures
    // below.
    ASSERT_EQ(
        std::system(("python3 '" KELVO_SOURCE_DIR "/tests/base/data/make_images.py' '" + fixtures.path().string() + "'")
                        .c_str()),
        0);
    // Nothing creates this name in the fresh folder, so the path is absolute and has no file
    // behind it.
    const std::string missingAbsolute = (fixtures / "no-such-image.png").string();
    const std::string rgbaPng = readFile(fixtures / "rgba.png");
    // main.js reads dataUrl and missingAbsolute at its top level, so they are defined in the
    // adapter script, which has to run before it.
    ScriptBundle bundle({{"jsb-adapter/jsb-builtin.js", "var dataUrl = 'data:image/png;base64," + base64(rgbaPng) +
                                                            "';\nvar missingAbsolute = '" + missingAbsolute + "';\n"},
                         {"main.js", kMain}});

    // channels is the number of bytes per pixel in the .raw file: 1 for grey, 3 for the plain
    // palette, 4 where there is alpha.
    struct Fixture {
        const char *file;
        int channels;
    };
    const Fixture images[] = {{"rgba.png", 4}, {"grey.png", 1}, {"palette.png", 3}, {"palette_trns.png", 4}};
    std::map<std::string, std::string> expected;
    for (const Fixture &image : images) {
        // Creating a folder that already exists is no error, so this can stand inside the loop.
        std::filesystem::create_directories(bundle.resources() / "images");
        std::filesystem::copy_file(fixtures / image.file, bundle.resources() / "images" / image.file);
        // The expected pixels come from the .raw file and not from decoding the PNG, so they don't
        // depend on the loader under test.
        const std::string rgba = rgbaOf(readFile(fixtures / (std::string(image.file) + ".raw")), image.channels);
        // 37 * 23 pixels of 4 bytes are 3404 bytes, whatever the channel count of the source was.
        ASSERT_EQ(rgba.size(), 37u * 23u * 4u) << image.file;
        // This has to match the text describe() builds, character for character: "37x23 true 3404
        // " and then the hash.
        expected[image.file] = "37x23 true " + std::to_string(rgba.size()) + " " + hashOf(rgba);
    }

    RunningGame game(bundle);
    std::string output;
    // The script closes the window itself after the burst, so a load that is never answered
    // already fails here.
    ASSERT_TRUE(exitsCleanly(game, output));

    // A bundled name that does not resolve is refused at once; every other load is answered once,
    // a missing absolute path with no image.
    const struct {
        // Each name repeats the first element of an entry in the script's singles, since it is
        // part of the printed line.
        const char *name;
        std::string answer;
    } singles[] = {
        {"file", expected["rgba.png"]},       {"file url", expected["rgba.png"]},
        {"data url", expected["rgba.png"]},   {"grey", expected["grey.png"]},
        {"palette", expected["palette.png"]}, {"palette alpha", expected["palette_trns.png"]},
        {"missing absolute", "none"},
    };
    for (const auto &single : singles) {
        SCOPED_TRACE(single.name);
        // Comparing with a one-element list checks the number of answers too: a load answered
        // twice prints two lines and fails.
        EXPECT_EQ(linesStartingWith(output, std::string("JS: single ") + single.name + ": "),
                  std::vector<std::string>{single.answer});
    }
    EXPECT_EQ(game.count("JS: threw "), 0) << output;
    // No line at all means that the callback for the bundled name never ran; together with the
    // count above, the refusal is also no exception.
    EXPECT_EQ(linesStartingWith(output, "JS: single missing bundled: "), std::vector<std::string>{});
    EXPECT_EQ(game.count("): File (images/missing.png) doesn't exist!\n"), 1) << output;
    EXPECT_EQ(game.count("initWithImageFile: " + missingAbsolute + " failed!\n"), 1) << output;

    // Were one load answered twice, the line would read "calls 201 answered once 199".
    EXPECT_EQ(linesStartingWith(output, "JS: burst: "), std::vector<std::string>{"calls 200 answered once 200"})
        << output;
    // Same order as files in the script: load 6, for example, takes index 6 % 4 = 2, palette.png.
    const char *burstFiles[] = {"rgba.png", "grey.png", "palette.png", "palette_trns.png"};
    for (int i = 0; i < 200; ++i) {
        // The colon after the number keeps "burst 1" from also matching the lines of 10 to 19 and
        // 100 to 199.
        EXPECT_EQ(linesStartingWith(output, "JS: burst " + std::to_string(i) + ": "),
                  std::vector<std::string>{expected[burstFiles[i % 4]]})
            << i;
    }
}
