// The gfx namespace on a real GL context: the generated classes against their manifest, argument
// forms and messages, clear and uniforms, buffers, frame buffers and vertex formats, a quad drawn
// into a frame buffer and read back, and the refusals of malformed input.
#include "kelvo/scripting/js-bindings/auto/jsb_gfx_auto.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kelvo/base/AutoreleasePool.h"
#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/GLRecorder.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "kelvo/scripting/js-bindings/manual/jsb_gfx_manual.h"
#include "tests/renderer/GLContextFixture.h"
#include "tests/scripting/ScriptEval.h"

namespace {

using kelvo::renderer::DeviceGraphics;
using kelvo::renderer::GLRecorder;

// Runs scripts against the generated and manual gfx bindings on a GL context and checks three
// things: the value a script yields, the lines it writes to the standard error, and the native
// state or GL calls it leaves behind. SetUp registers the bindings and gives scripts a global
// named device; run evaluates one piece of script, and runCases feeds it a table. Script globals
// last for a whole test, so later snippets and cases build on earlier ones. Tests that need the
// native side take the pointer out of a script value, read the device's next state, or record GL
// calls.
class GfxBindingsTest : public kelvo::testing::GLContextFixture {
protected:
    // The engine has to start with both register callbacks first, since the script line at the end
    // already uses the gfx namespace. A fatal failure here makes GoogleTest skip the test body, so
    // tests can use device without a null check.
    void SetUp() override {
        ASSERT_TRUE(kelvo::testing::script::startEngine({register_all_gfx, register_all_gfx_manual}));
        device = DeviceGraphics::getInstance();
        ASSERT_NE(device, nullptr);
        run("var device = gfx.Device.getInstance();");
    }
    // The order matters: the engine drops its script objects and the references they hold, then
    // the pool drops the pooled ones, and the fixture's own teardown comes last, after both have
    // let go of their gfx objects.
    void TearDown() override {
        se::ScriptEngine::getInstance()->cleanup();
        kelvo::ReleasePoolStack::getInstance()->currentPool()->clear();
        GLContextFixture::TearDown();
    }

    // The script's value as text; what it wrote to the standard error goes to *err when asked for.
    std::string run(const std::string &code, std::string *err = nullptr) {
        ::testing::internal::CaptureStderr();
        // GoogleTest allows one standard error capture at a time, so run must not be called while
        // a test holds its own. Capturing the standard output around it is fine.
        se::Value v;
        const bool ok = se::ScriptEngine::getInstance()->evalString(code.c_str(), -1, &v);
        const std::string written = ::testing::internal::GetCapturedStderr();
        // A refused native call does not fail the script: it writes its message and yields
        // undefined, and evaluation goes on. Failure here therefore means that the script itself
        // did not compile or threw.
        EXPECT_TRUE(ok) << code;
        if (err != nullptr) {
            *err = written;
        }
        return v.isUndefined() ? "undefined" : v.toDisplayString();
    }

    // One row of a table: the script, its value as text, and a piece of what it must write.
    struct Case {
        const char *script;
        const char *result;
        const char *line; // expected on the standard error; empty for none
    };
    // Cases run in order in one global scope, so a row may rely on variables and buffer state set
    // by the rows before it; reordering rows can change their results.
    void runCases(std::initializer_list<Case> cases) {
        for (const Case &c : cases) {
            std::string err;
            EXPECT_EQ(run(c.script, &err), c.result) << c.script;
            if (*c.line != '\0') {
                EXPECT_NE(err.find(c.line), std::string::npos) << c.script << "\n" << err;
            } else {
                // With no line expected the standard error must be entirely empty, so a stray
                // message fails a row whose value is right.
                EXPECT_EQ(err, "") << c.script;
            }
        }
    }

    // Borrowed from getInstance in SetUp; the tests never release it.
    DeviceGraphics *device = nullptr;
};

// The classes in the namespace are the manifest's, in its order, with its parents and members.
TEST_F(GfxBindingsTest, ClassesFollowTheManifest) {
    // GFX_MANIFEST is a path fixed at build time. If the file cannot be opened the text stays
    // empty, and the assertion below stops the test before the script is put together.
    std::ifstream in(GFX_MANIFEST);
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_FALSE(text.str().empty());
    // JSON is also a valid script expression, so the manifest text is pasted in as a literal.
    // Object.keys lists names in the order they were added, which makes the joined names a check
    // of registration order too. VertexFormatNative is filtered out because it is not one of the
    // manifest's classes. Each mismatch pushes a name, so the expected result is an empty string,
    // and a failure shows which class or binding differs.
    EXPECT_EQ(run("var manifest = " + text.str() + "; var problems = [];"
                  "var classes = manifest.modules[0].classes;"
                  "var names = Object.keys(gfx).filter(function (n) { return n !== 'VertexFormatNative'; });"
                  "if (names.join() !== classes.map(function (c) { return c.name; }).join())"
                  "  problems.push('order ' + names);"
                  "classes.forEach(function (c) {"
                  "  var cls = gfx[c.name], parent = Object.getPrototypeOf(cls.prototype);"
                  "  if (parent !== (c.parent ? gfx[c.parent].prototype : Object.prototype)) problems.push(c.name);"
                  "  c.methods.forEach(function (m) {"
                  "    if (typeof cls.prototype[m.name] !== 'function') problems.push(m.binding); });"
                  "  c.statics.forEach(function (m) { if (typeof cls[m.name] !== 'function') problems.push(m.binding); });"
                  "  if (c.has_constructor && !(new cls() instanceof cls)) problems.push('new ' + c.name);"
                  "});"
                  "problems.join()"),
              "");
}

TEST_F(GfxBindingsTest, ArgumentFormsAndMessages) {
    // These two stay without an init call at first: the device setters take them as plain native
    // objects, and ib gets its storage in a later row.
    run("var vb = new gfx.VertexBuffer(); var ib = new gfx.IndexBuffer();");
    // The rows pin down what each form accepts. setVertexBuffer takes two or three arguments
    // though its message names three, and setCullMode takes a boolean where draw refuses one. In
    // the ib rows six indices of 2 bytes make 12, and changing the format afterwards alters
    // neither the byte count nor the bytes per index, which are settled in init. Assigning 'x' to
    // _numIndices reports an error and keeps the count at 6.
    runCases({
        {"gfx.Device.getInstance() === gfx.Device.getInstance()", "true", ""},
        {"gfx.Device.getInstance(1)", "undefined", "wrong number of arguments: 1, was expecting 0\n"},
        {"device.setVertexBuffer(0, vb)", "undefined", ""},
        {"device.setVertexBuffer(1, vb, 16)", "undefined", ""},
        {"device.setVertexBuffer(0)", "undefined", "wrong number of arguments: 1, was expecting 3\n"},
        {"device.setVertexBuffer(0, vb, 1, 2)", "undefined", "wrong number of arguments: 4, was expecting 3\n"},
        {"device.setBlendColor(1, 2)", "undefined", "wrong number of arguments: 2\n"},
        {"device.setBlendColor(1, 2, 3)", "undefined", "wrong number of arguments: 3\n"},
        {"device.draw(true, 3)", "undefined", "js_gfx_DeviceGraphics_draw : Error processing arguments"},
        {"device.setCullMode(true)", "undefined", ""},
        {"device.setIndexBuffer(null); device.setFrameBuffer(null)", "undefined", ""},
        {"device.setIndexBuffer({})", "undefined", "js_gfx_DeviceGraphics_setIndexBuffer : Error processing arguments"},
        {"device.setIndexBuffer(vb)", "undefined", "js_gfx_DeviceGraphics_setIndexBuffer : Error processing arguments"},
        {"device.setBlendFuncSep(1, 0, 1, 0)", "undefined", ""},
        {"device.setBlendFuncSep(1)", "undefined",
         "[ERROR] Failed to invoke js_gfx_DeviceGraphics_setBlendFuncSeparate"},
        {"device.getCapacity()", "undefined", ""},
        {"device.getCapacity(1)", "undefined", "wrong number of arguments: 1, was expecting 0\n"},
        {"device.setViewport.call(vb, 0, 0, 1, 1)", "undefined",
         "js_gfx_DeviceGraphics_setViewport : Invalid Native Object"},
        {"gfx.VertexBuffer.prototype.getBytes()", "undefined", "js_gfx_VertexBuffer_getBytes : Invalid Native Object"},
        {"device.resetDrawCalls(); device.getDrawCalls()", "0", ""},
        {"ib.init(device, 5123, 35044, null, 6); ib.setFormat(5125); ib.getBytes() + ',' + ib._bytesPerIndex",
         "12,2", ""},
        {"ib._format = 5121; ib._format + ',' + ib._bytesPerIndex", "5121,2", ""},
        {"ib._numIndices = 'x'; ib.getCount()", "6", "Convert arg0 offset failed!"},
        {"var rb1 = gfx.RenderBuffer.create(device, 33189, 8, 8), rb2 = gfx.RenderBuffer.create(device, 33189, 8, 8);"
         "(rb1 !== rb2) + ',' + (rb1.getHandle() !== rb2.getHandle()) + ',' + (rb1 instanceof gfx.RenderTarget)",
         "true,true,true", ""},
    });
    // The refused calls in the table must have left no trace: slot 0 has the offset 0 of the
    // two-argument form, although a four-argument call came later, and slot 1 has the 16 passed
    // explicitly.
    const auto &next = device->getNextState();
    EXPECT_EQ(next.vertexBufferOffsets[0], 0);
    EXPECT_EQ(next.vertexBufferOffsets[1], 16);
    // The boolean true given to setCullMode arrives as 1.
    EXPECT_EQ(next.cullMode, 1);
    EXPECT_EQ(next.indexBuffer, nullptr);
    // Four components are packed one byte each, so the two 255s end up in the outer bytes of
    // 0xFF0000FF.
    run("device.setBlendColor(255, 0, 0, 255);");
    EXPECT_EQ(device->getNextState().blendColor, 0xFF0000FFu);
    // A single argument is taken as the colour already packed.
    run("device.setBlendColor(0x00FF00FF);");
    EXPECT_EQ(device->getNextState().blendColor, 0x00FF00FFu);

    // The render buffers live on once the pool drains: each script object holds its own reference.
    kelvo::ReleasePoolStack::getInstance()->currentPool()->clear();
    EXPECT_EQ(run("rb1.getHandle() > 0 && rb2.getHandle() > 0"), "true");
}

TEST_F(GfxBindingsTest, TexturesStartFromTheTextureDefaults) {
    // Created before init, so the recorder sees the texture parameters that init sets.
    GLRecorder recorder(GLRecorder::Backend::Forward);
    // An empty options object still gives a usable texture of 4 x 4.
    EXPECT_EQ(run("var t = new gfx.Texture2D(); t.init(device, {}) + ',' + t.getWidth() + 'x' + t.getHeight() + ',' +"
                  "t.getTarget()"),
              "true,4x4,3553");
    // The whole list is compared, so an extra parameter call or a different order fails as well.
    EXPECT_EQ(recorder.argsOf("TexParameteri"),
              (std::vector<std::string>{"3553, 10241, 9729", "3553, 10240, 9729", "3553, 10242, 33071",
                                        "3553, 10243, 33071"}));
    // Forgets the calls made by init, so the count below covers the update alone.
    recorder.clear();
    // Starting format RGB: 48 bytes fill a 4 x 4 level.
    run("t.updateNative({images: [new Uint8Array(48)]});");
    // Fatal, because the next line indexes the first entry.
    ASSERT_EQ(recorder.argsOf("TexImage2D").size(), 1u) << recorder.dump();
    // The data is described as RGB (6407) while the internal format is 6408. A substring is
    // searched for because the recorded call may go on after the type.
    EXPECT_NE(recorder.argsOf("TexImage2D")[0].find("3553, 0, 6408, 4, 4, 0, 6407, 5121"), std::string::npos);
    // 40000 is above 32767, so a width squeezed into a signed 16-bit integer on its way through
    // would not come back unchanged.
    EXPECT_EQ(run("var wide = new gfx.Texture2D(); wide.init(device, {width: 40000, height: 1}); wide.getWidth()"),
              "40000");

    std::string err;
    // Each bad call reports and lets the script continue, so one run collects all three messages.
    // In the last one null is an accepted image and the 5 is what gets reported.
    run("t.updateImage(5); t.init(device, 'x'); t.updateNative({images: [null, 5]})", &err);
    EXPECT_NE(err.find("Convert parameter to TextureImageOption failed!"), std::string::npos) << err;
    EXPECT_NE(err.find("Convert parameter to TextureOption failed!"), std::string::npos) << err;
    EXPECT_NE(err.find("Texture image isn't a typed array object or null!"), std::string::npos) << err;
}

// Sub-image arrays: a header, then pixels whose stated length must fit in what follows it.
TEST_F(GfxBindingsTest, SubImageArraysMustHoldWhatTheyState) {
    // The header is eight 32-bit words, 32 bytes: word 2 is the width, word 3 the height and word
    // 7 the stated pixel length. With 32 + 16 bytes the array has 12 words, and words 8 to 11 are
    // the pixels, exactly a 2 x 2 RGBA rectangle. The texture itself is 4 x 4, hence its 64 bytes.
    run("var t = new gfx.Texture2D(); t.init(device, {glFormat: 6408, images: [new Uint8Array(64)]});"
        "function sub(bytes, stated, w, h) { var a = new Uint32Array(bytes / 4); a[2] = w; a[3] = h; a[7] = stated;"
        "  t.updateSubImageNative(a); }");
    GLRecorder recorder(GLRecorder::Backend::Forward);
    // 0xFFFFFFFF probes the length check for wrap-around: added to the 32-byte header in 32 bits
    // it gives 31, which would seem to fit in 48 bytes. The 16-byte array is shorter than the
    // header itself. In the last row 4 x 4 RGBA needs 64 bytes and has 16.
    const struct {
        const char *call;
        bool uploads;
        const char *line;
    } cases[] = {
        {"sub(32 + 16, 16, 2, 2)", true, ""},
        {"t.updateSubImageNative(new Uint8Array(16))", false, "Convert parameter to TextureSubImageOption failed!"},
        {"sub(32 + 16, 1000, 2, 2)", false, "Convert parameter to TextureSubImageOption failed!"},
        {"sub(32 + 16, 0xFFFFFFFF, 2, 2)", false, "Convert parameter to TextureSubImageOption failed!"},
        {"t.updateSubImageNative([1, 2])", false, "Convert parameter to TextureSubImageOption failed!"},
        {"t.updateSubImageNative(7)", false, "Convert parameter to TextureSubImageOption failed!"},
        // The stated length fits the array but not the rectangle: the device refuses the upload.
        {"sub(32 + 16, 16, 4, 4)", false, ""},
    };
    for (const auto &c : cases) {
        recorder.clear();
        std::string err;
        run(c.call, &err);
        EXPECT_EQ(recorder.count("TexSubImage2D"), c.uploads ? 1u : 0u) << c.call;
        // Unlike runCases, an empty line here means the output is not checked; what counts for
        // such rows is whether an upload took place.
        if (*c.line != '\0') {
            EXPECT_NE(err.find(c.line), std::string::npos) << c.call << "\n" << err;
        }
    }
}

TEST_F(GfxBindingsTest, ClearTakesItsOptions) {
    GLRecorder recorder(GLRecorder::Backend::Forward);
    // Each option present adds its bit to the mask: 256 for depth, 1024 for stencil, 16384 for
    // colour. A malformed colour still clears colour: a three-element array silently falls back to
    // 0, 0, 0, 1, a string does the same with a message, and a single bad component comes out as 0
    // while the others are kept.
    const struct {
        const char *options;
        const char *clear; // the mask GL gets
        const char *color; // ClearColor's arguments, empty when not set
        const char *line;
    } cases[] = {
        {"{}", "0", "", ""},
        {"{depth: 0.5}", "256", "", ""},
        {"{stencil: true}", "1024", "", ""},
        {"{color: [1, 0, 0, 1]}", "16384", "1, 0, 0, 1", ""},
        {"{color: [1, 0, 0]}", "16384", "0, 0, 0, 1", ""},
        {"{color: 'red'}", "16384", "0, 0, 0, 1", "Invalid clear color flag!\n"},
        {"{color: [1, 'x', 0, 1]}", "16384", "1, 0, 0, 1", ""},
    };
    for (const auto &c : cases) {
        recorder.clear();
        std::string err;
        run(std::string("device.clear(") + c.options + ")", &err);
        // Exactly one Clear is expected per call, even for empty options, where the mask is 0.
        EXPECT_EQ(recorder.argsOf("Clear"), std::vector<std::string>{c.clear}) << c.options;
        const auto colors = recorder.argsOf("ClearColor");
        EXPECT_EQ(colors.empty() ? "" : colors[0], c.color) << c.options;
        // Compared in full, so the fallbacks listed without a line must be silent.
        EXPECT_EQ(err, c.line) << c.options;
    }
    recorder.clear();
    // The stencil value loses its fraction, 3.9 becoming 3, while the depth keeps its own.
    run("device.clear({depth: 0.5, stencil: 3.9})");
    EXPECT_EQ(recorder.argsOf("ClearDepth"), std::vector<std::string>{"0.5"});
    EXPECT_EQ(recorder.argsOf("ClearStencil"), std::vector<std::string>{"3"});
    std::string err;
    run("device.clear(); device.clear(5)", &err);
    EXPECT_NE(err.find("wrong number of arguments: 0, was expecting 1\n"), std::string::npos) << err;
    EXPECT_NE(err.find("js_gfx_DeviceGraphics_clear : Error processing arguments"), std::string::npos) << err;
}

TEST_F(GfxBindingsTest, BuffersFormatsAndFrameBuffers) {
    // One element of two 4-byte floats makes a vertex of 8 bytes, so the 4 vertices asked for in
    // the first row take 32.
    run("var fmt = new gfx.VertexFormatNative([{name: 'a_position', type: 5126, num: 2}]);"
        "var vb = new gfx.VertexBuffer(); var ib = new gfx.IndexBuffer(); var fb = new gfx.FrameBuffer();"
        "var tex = new gfx.Texture2D(); tex.init(device, {});");
    // An assignment evaluates to its right-hand side even if the setter refuses it, which is why
    // the bad _format row expects an object as its value. In the frame buffer row the 5 and vb are
    // no render targets, yet init succeeds. A failing VertexFormatNative constructor still runs
    // _ctor and leaves a script object with no native one behind it, so using bad as a format is
    // refused later.
    runCases({
        {"vb.init(device, fmt, 35044, null, 4); vb.getBytes() + ',' + vb._numVertices + ',' + vb.getCount()", "32,4,4",
         ""},
        {"vb.update(0, [1, 2])", "undefined", "arg1 isn't a typed array!"},
        {"vb.update(0, 5)", "undefined", "arg1 isn't an object!"},
        {"vb.update(0)", "undefined", "wrong number of arguments: 1, was expecting 2\n"},
        {"vb.update('x', new Float32Array(2))", "undefined", "Convert arg0 offset failed!"},
        {"vb.update(8, new Float32Array(2)); vb.getBytes()", "32", ""},
        {"vb.self() === vb.self() && vb.self() !== new gfx.VertexBuffer().self() && typeof vb.self()", "number", ""},
        {"ib.self() !== vb.self()", "true", ""},
        {"vb._usage = 35048; vb.getUsage()", "35048", ""},
        {"vb._format = {_nativeObj: fmt}; vb.getBytes()", "32", ""},
        {"vb._format = {_nativeObj: ib}", "[object Object]",
         "js_gfx_VertexBuffer_prop_setFormat : Error processing new value"},
        // The device must be the Device object, the format a VertexFormatNative, data a typed array or none.
        {"vb.init({}, fmt, 35044, null, 4)", "undefined", "js_gfx_VertexBuffer_init : Error processing arguments"},
        {"vb.init(device, {}, 35044, null, 4)", "undefined", "js_gfx_VertexBuffer_init : Error processing arguments"},
        {"vb.init(device, ib, 35044, null, 4)", "undefined", "js_gfx_VertexBuffer_init : Error processing arguments"},
        {"vb.init(device, fmt, 35044, {}, 4)", "undefined", "js_gfx_VertexBuffer_init : Error processing arguments"},
        {"vb.init(device, fmt, 35044, null)", "undefined", "wrong number of arguments: 4, was expecting 5\n"},
        {"ib.init(device, 'x', 35044, null, 3)", "undefined", "js_gfx_IndexBuffer_init : Error processing arguments"},
        {"ib.init(vb, 5123, 35044, null, 3)", "undefined", "js_gfx_IndexBuffer_init : Error processing arguments"},
        {"ib.init(device, 5123, 35044, new Uint16Array([0, 1, 2]), 3); ib.getBytes()", "6", ""},
        {"fb.init(device, 16, 16, 1)", "undefined", "options argument isn't an object!"},
        {"fb.init('x', 16, 16, {})", "undefined", "js_gfx_FrameBuffer_init : Error processing arguments"},
        {"fb.init(device, 16, 16, {colors: [tex, 5, vb]}) + ',' + fb.getWidth()", "true,16", ""},
        // VertexFormatNative: normalize carries over to later elements; a missing name binds nothing.
        {"new gfx.VertexFormatNative()", "[object Object]", "wrong number of arguments: 0\n"},
        {"var ctorRan = 0; gfx.VertexFormatNative.prototype._ctor = function () { ctorRan++; };"
         "var bad = new gfx.VertexFormatNative([{type: 5126, num: 2}]); ctorRan", "1",
         "js_gfx_VertexFormat_constructor : Error processing arguments"},
        {"vb.init(device, bad, 35044, null, 4)", "undefined", "js_gfx_VertexBuffer_init : Error processing arguments"},
    });
    auto *fb = static_cast<kelvo::renderer::FrameBuffer *>(nullptr);
    se::Value v;
    ASSERT_TRUE(se::ScriptEngine::getInstance()->evalString("fb", -1, &v));
    // The pointer is borrowed from the script object, so it holds good only while the script's fb
    // variable keeps that object alive.
    ASSERT_TRUE(seval_to_native_pointer(v, &fb));
    ASSERT_EQ(fb->getColorBuffers().size(), 3u);
    EXPECT_NE(fb->getColorBuffers()[0], nullptr);
    // Entries that are no render target become null but keep their place, so later attachments do
    // not shift down.
    EXPECT_EQ(fb->getColorBuffers()[1], nullptr);
    EXPECT_EQ(fb->getColorBuffers()[2], nullptr);
    // An empty list does not remove the colours set earlier: all three entries remain.
    run("fb.init(device, 16, 16, {colors: []})");
    EXPECT_EQ(fb->getColorBuffers().size(), 3u);

    // The same two elements in opposite order: normalize is given for a_color alone, so any
    // difference in a_position comes from what precedes it.
    run("var p = new gfx.VertexFormatNative([{name: 'a_position', type: 5126, num: 2},"
        "  {name: 'a_color', type: 5121, num: 4, normalize: true}]);"
        "var q = new gfx.VertexFormatNative([{name: 'a_color', type: 5121, num: 4, normalize: true},"
        "  {name: 'a_position', type: 5126, num: 2}]);");
    kelvo::renderer::VertexFormat *p = nullptr, *q = nullptr;
    ASSERT_TRUE(se::ScriptEngine::getInstance()->evalString("p", -1, &v) && seval_to_native_pointer(v, &p));
    ASSERT_TRUE(se::ScriptEngine::getInstance()->evalString("q", -1, &v) && seval_to_native_pointer(v, &q));
    EXPECT_FALSE(p->getElement("a_position")->normalize);
    EXPECT_TRUE(p->getElement("a_color")->normalize);
    // In q, a_color comes first and its normalize: true carries over; in p, a_position comes
    // before it and stays false.
    EXPECT_TRUE(q->getElement("a_position")->normalize);
    // Two floats and four bytes: 2 * 4 + 4 * 1 = 12.
    EXPECT_EQ(p->getBytes(), 12u);

    // The data-fetch callback reads the buffer's "_data" while its script object lives.
    auto *vb = static_cast<kelvo::renderer::VertexBuffer *>(nullptr);
    run("vb._data = new Float32Array(6);");
    ASSERT_TRUE(se::ScriptEngine::getInstance()->evalString("vb", -1, &v) && seval_to_native_pointer(v, &vb));
    // Keeps the native buffer alive once its script object has been collected; without it the
    // callback calls below would go through a dangling pointer.
    vb->retain();
    std::size_t bytes = 0;
    EXPECT_NE(vb->getFetchDataCallback()(&bytes), nullptr);
    // Six floats of 4 bytes.
    EXPECT_EQ(bytes, 24u);
    // This value also refers to the script object, so both it and the script's variable have to be
    // cleared before the collection can take the object.
    v.setUndefined();
    run("vb = null; fb = null;");
    se::ScriptEngine::getInstance()->garbageCollect();
    // Reset because it still holds 24 from the first call; the callback must not report a size
    // along with its null result.
    bytes = 0;
    EXPECT_EQ(vb->getFetchDataCallback()(&bytes), nullptr);
    EXPECT_EQ(bytes, 0u);
    // Balances the retain above.
    vb->release();
}

// A frame buffer with a texture colour and a depth render buffer, cleared red, then a green quad over
// its left half from a program, a vertex format, vertex and index buffers and a uniform colour.
TEST_F(GfxBindingsTest, DrawsAQuadIntoAFrameBuffer) {
    std::string err;
    // The frame buffer is bound before the viewport and the clear so that both apply to it. The
    // quad's x runs from -1 to 0, which covers columns 0 to 7 of 16, and its four corners are
    // shared by the triangles 0, 1, 2 and 0, 2, 3. The null image gives the colour texture storage
    // without pixels. The draw count is reset just before drawing, so the script's value is 1 for
    // a draw that went through.
    EXPECT_EQ(run(R"(
        var size = 16;
        var color = new gfx.Texture2D();
        color.init(device, {width: size, height: size, glFormat: 6408, images: [null]});
        var depth = new gfx.RenderBuffer();
        depth.init(device, 33189, size, size);
        var fb = new gfx.FrameBuffer();
        fb.init(device, size, size, {colors: [color], depth: depth});
        device.setFrameBuffer(fb);
        device.setViewport(0, 0, size, size);
        device.clear({color: [1, 0, 0, 1], depth: 1});
        var program = new gfx.Program();
        program.init(device,
            'attribute vec2 a_position; void main() { gl_Position = vec4(a_position, 0.0, 1.0); }',
            'uniform vec4 u_color; void main() { gl_FragColor = u_color; }');
        program.link();
        var format = new gfx.VertexFormatNative([{name: 'a_position', type: 5126, num: 2}]);
        var vb = new gfx.VertexBuffer();
        vb.init(device, format, 35044, new Float32Array([-1, -1, 0, -1, 0, 1, -1, 1]), 4);
        var ib = new gfx.IndexBuffer();
        ib.init(device, 5123, 35044, new Uint16Array([0, 1, 2, 0, 2, 3]), 6);
        device.setUniform('u_color', new Float32Array([0, 1, 0, 1]));
        device.setProgram(program);
        device.setVertexBuffer(0, vb);
        device.setIndexBuffer(ib);
        device.setPrimitiveType(4);
        device.resetDrawCalls();
        device.draw(0, 6);
        device.getDrawCalls())",
                  &err),
              "1")
        << err;
    // The inherited frame size has to match the 16 x 16 target for the pixel reads that follow.
    frameWidth = frameHeight = 16;
    const std::array<uint8_t, 4> green{0, 255, 0, 255}, red{255, 0, 0, 255};
    // Column 2 lies inside the quad; column 13 lies beyond it and still shows the clear colour.
    EXPECT_EQ(pixelAt(2, 8), green);
    EXPECT_EQ(pixelAt(13, 8), red);

    // Draws past the stores the buffers got at upload are refused, whatever the fields now claim.
    ::testing::internal::CaptureStdout();
    // The setters inflate the claimed sizes, but the stores still hold 6 indices and 4 vertices of
    // 8 bytes. So 600 indices are refused, as are 6 starting at 2, which would end at 8, and a
    // negative start or count. Without an index buffer, 5 vertices need 40 bytes of the 32. The
    // offsets of 2 and -1 are refused too. The last draw uses exactly the 4 vertices there are and
    // must pass.
    run("ib.setCount(1000); ib.setBytes(1e6); ib._bytesPerIndex = 4; device.setProgram(program);"
        "device.setVertexBuffer(0, vb); device.setIndexBuffer(ib); device.draw(0, 600);"
        "device.setVertexBuffer(0, vb); device.setIndexBuffer(ib); device.draw(2, 6);"
        "device.setVertexBuffer(0, vb); device.setIndexBuffer(ib); device.draw(-1, 3);"
        "device.setVertexBuffer(0, vb); device.setIndexBuffer(ib); device.draw(0, -3);"
        "vb.setBytes(1e6); vb.setCount(1e5); device.setIndexBuffer(null);"
        "device.setVertexBuffer(0, vb); device.draw(0, 5);"
        "device.setVertexBuffer(0, vb, 2); device.draw(0, 3);"
        "device.setVertexBuffer(0, vb, -1); device.draw(0, 1);"
        "device.setVertexBuffer(0, vb); device.draw(0, 4);");
    // The refusals are looked for on the standard output, not the standard error that run captures
    // for itself, so the two captures do not collide.
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The quad's draw and the final one of four vertices; refused draws are not counted.
    EXPECT_EQ(run("device.getDrawCalls()"), "2") << out;
    size_t refusals = 0;
    // Each search starts one past the previous hit, so every occurrence is counted once: seven of
    // the eight draws above.
    for (size_t at = out.find("draw refused"); at != std::string::npos; at = out.find("draw refused", at + 1)) {
        ++refusals;
    }
    EXPECT_EQ(refusals, 7u) << out;
    // Unbinds the script's frame buffer so that the device does not carry it into teardown.
    device->setFrameBuffer(nullptr);
}

} // namespace
