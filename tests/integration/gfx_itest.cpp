// The gfx namespace in the real brannick: its classes, the one device object, a default texture,
// buffer round trips and the lines of wrong counts and failed conversions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/LaunchTesting.h"

using namespace kelvo::testing;

namespace {

// The three calls on the 'wrong' line fail in different ways: setViewport gets two arguments
// instead of four, draw gets a string it cannot convert, and setBlendColor gets a count it does
// not accept. Each must return undefined without throwing, or the script would never reach
// close().
constexpr const char *kMain = R"js(
var names = ['GraphicsHandle', 'RenderTarget', 'RenderBuffer', 'VertexBuffer', 'Device', 'Texture', 'Program',
    'Texture2D', 'IndexBuffer', 'FrameBuffer', 'VertexFormatNative'];
console.log('classes: ' + names.filter(function (n) { return typeof gfx[n] === 'function'; }).length);
var device = gfx.Device.getInstance();
console.log('device: ' + (device === gfx.Device.getInstance()) + ' ' + (device instanceof gfx.Device));
var texture = new gfx.Texture2D();
console.log('texture: ' + texture.init(device, {}) + ' ' + texture.getWidth() + 'x' + texture.getHeight());
var format = new gfx.VertexFormatNative([{name: 'a_position', type: 5126, num: 2}]);
var vb = new gfx.VertexBuffer();
vb.init(device, format, 35044, new Float32Array(8), 4);
vb._bytes = 24;
var ib = new gfx.IndexBuffer();
ib.init(device, 5123, 35044, null, 6);
ib.setFormat(5125);
console.log('buffers: ' + vb.getBytes() + ' ' + vb._numVertices + ' ' + ib.getBytes() + ' ' + ib._bytesPerIndex +
    ' ' + ib._format);
console.log('wrong: ' + device.setViewport(0, 0) + ' ' + device.draw('x', 3) + ' ' + device.setBlendColor(1, 2));
close();
)js";

} // namespace

TEST(GfxInTheBinary, ScriptsDriveTheDeviceAndBadCallsAreReported) {
    ScriptBundle bundle(mainScript(kMain));
    RunningGame game(bundle, {});
    std::string output;
    ASSERT_TRUE(exitsCleanly(game, output));

    // The names array has 11 entries, so one missing class lowers the count.
    EXPECT_EQ(linesStartingWith(output, "JS: classes: "), std::vector<std::string>{"11"}) << output;
    EXPECT_EQ(linesStartingWith(output, "JS: device: "), std::vector<std::string>{"true true"}) << output;
    // The options object is empty, so 4x4 is the size a texture takes when none is given.
    EXPECT_EQ(linesStartingWith(output, "JS: texture: "), std::vector<std::string>{"true 4x4"}) << output;
    // The vertex buffer starts with 8 floats, 32 bytes, and reads 24 only because the script
    // assigned _bytes; its 4 vertices stay. Six indices at 2 bytes each give 12. setFormat(5125)
    // changes _format alone: the bytes per index remain 2.
    EXPECT_EQ(linesStartingWith(output, "JS: buffers: "), std::vector<std::string>{"24 4 12 2 5125"}) << output;
    EXPECT_EQ(linesStartingWith(output, "JS: wrong: "), std::vector<std::string>{"undefined undefined undefined"})
        << output;
    // The newline right after "2" in the third entry keeps it from matching setViewport's line,
    // which goes on with ", was expecting 4". Each count of 1 therefore belongs to a single bad
    // call.
    game.expectCounts({
        {"): wrong number of arguments: 2, was expecting 4\n", 1},
        {"js_gfx_DeviceGraphics_draw : Error processing arguments", 1},
        {"): wrong number of arguments: 2\n", 1},
        {"[ERROR] Failed to invoke js_gfx_DeviceGraphics_setViewport, location: ", 1},
        {"[ERROR] Failed to invoke js_gfx_DeviceGraphics_draw, location: ", 1},
        {"[ERROR] Failed to invoke js_gfx_DeviceGraphics_setBlendColor, location: ", 1},
    });
}
