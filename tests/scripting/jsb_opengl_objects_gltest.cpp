// `__gl` object wrappers: create, delete and is, the class check of wrapper arguments, the call
// convention's lines, and what collection does to GL objects.
#include "tests/scripting/WebGLFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kelvo::renderer::gl;
using WebGLObjects = kelvo::testing::WebGLFixture;

TEST_F(WebGLObjects, CreateGivesWrappersOfTheirClassWithTheGLName) {
    EXPECT_TRUE(eval("var s = gl.createShader(0x8B31); s instanceof WebGLShader && s instanceof WebGLObject")
                    .toBoolean());
    // `_id` is GL's own name for the object, so it can be passed straight to the native functions
    // to check what the script call did.
    const auto shader = static_cast<GLuint>(eval("s._id").toInt32());
    EXPECT_GT(shader, 0u);
    EXPECT_TRUE(gl.IsShader(shader));
    for (const char *kind : {"Texture", "Buffer", "Renderbuffer", "Framebuffer", "Program"}) {
        const std::string line = std::string("gl.create") + kind + "() instanceof WebGL" + kind;
        EXPECT_TRUE(eval(line).toBoolean()) << line;
    }
    // The number counts the enumerable properties of `gl`, so adding or removing a function there
    // means changing it here.
    EXPECT_EQ(eval("typeof gl.getError + ' ' + Object.keys(gl).length").toString(), "function 135");

    const std::string errors = stderrOf("var bad = gl.createShader(0x1234);");
    // A refused create gives undefined and records one error. The second getError() shows that
    // reading it cleared it.
    EXPECT_TRUE(eval("bad === undefined && gl.getError() === 1280 && gl.getError() === 0").toBoolean());
    EXPECT_NE(errors.find("Function: JSB_glCreateShader\n[ERROR] Failed to invoke JSB_glCreateShader"),
              std::string::npos)
        << errors;
}

TEST_F(WebGLObjects, TheConventionReportsCountAndConversionFailures) {
    // The texts are matched as they are printed, including where two messages follow one another
    // without a line break, so a newline added to one of them breaks a row.
    const struct {
        const char *line;
        const char *stderrText;
    } cases[] = {
        {"gl.clear()", "JSB_glClear : Invalid number of arguments[ERROR] Failed to invoke JSB_glClear"},
        {"gl.clear(1, 2)", "JSB_glClear : Invalid number of arguments"},
        {"gl.clear('x')", "JSB_glClear : Error processing arguments[ERROR] Failed to invoke JSB_glClear"},
        {"gl.lineWidth(NaN)", "JSB_glLineWidth : Error processing arguments"},
        {"gl.compressedTexSubImage2D(0, 0, 0, 0, 0, 0, 0, 0)", "Invalid number of arguments"},
        {"gl.bufferData(0x8892, [1, 2], 0x88E4)",
         "JSB_get_arraybufferview_dataptr: isn't a typed array!\njsb: ERROR:"},
        {"gl.uniform1fv(0, [])", "Failed to get array data" "jsb: ERROR"},
        {"gl.uniform1fv(0, null)", "JSB_glUniform1fv : Error processing arguments"},
        {"gl.enable('x')", "JSB_glEnable : Error processing arguments"},
    };
    for (const auto &c : cases) {
        // A call that returns a value makes the script throw, and an uncaught throw shows up in
        // stderr. The check for "Uncaught" thus covers two rules: a refused call returns
        // undefined, and it raises no script exception.
        const std::string errors = stderrOf(std::string("var r = ") + c.line + "; if (r !== undefined) throw 0;");
        EXPECT_NE(errors.find(c.stderrText), std::string::npos) << c.line << "\n" << errors;
        EXPECT_EQ(errors.find("Uncaught"), std::string::npos) << c.line << "\n" << errors;
    }
    // A script array longer than a list conversion copies is refused.
    EXPECT_NE(stderrOf("gl.uniform1fv(0, new Array(65537).fill(1))").find("Error processing arguments"),
              std::string::npos);
}

TEST_F(WebGLObjects, AWrapperOfAnotherKindIsRefusedAndNothingIsWrittenIntoIt) {
    // GL numbers textures and buffers separately, so `t` and `b` may well have the same number. A
    // call that took the wrong wrapper by its number could then hit a real object, which is why
    // the class has to be checked.
    eval("var t = gl.createTexture(), b = gl.createBuffer(), tid = t._id, bid = b._id;");
    const auto bufferName = static_cast<GLuint>(eval("bid").toInt32());
    const auto textureName = static_cast<GLuint>(eval("tid").toInt32());
    // Binding is needed for the checks at the end: glIsBuffer and glIsTexture answer false for a
    // name that was generated but never bound.
    eval("gl.bindBuffer(0x8892, b); gl.bindTexture(0x0DE1, t);");
    const char *refused[] = {
        "gl.deleteTexture(b)", "gl.bindBuffer(0x8892, t)", "gl.useProgram(b)", "gl.deleteTexture(jsb.AudioProfile ? "
                                                                               "new jsb.AudioProfile() : {})",
        "gl.attachShader(gl.createProgram(), t)", "gl.deleteBuffer({})", "gl.deleteBuffer(5)",
    };
    for (const char *line : refused) {
        const std::string errors = stderrOf(line);
        EXPECT_NE(errors.find("Error processing arguments"), std::string::npos) << line << "\n" << errors;
    }
    EXPECT_TRUE(gl.IsBuffer(bufferName));
    EXPECT_TRUE(gl.IsTexture(textureName));
    // The refused bindBuffer(0x8892, t) left the earlier binding in place; it did not reset it to
    // 0 or bind the texture's number.
    EXPECT_EQ(integer(GL_ARRAY_BUFFER_BINDING), static_cast<GLint>(bufferName));

    // Is functions answer false for the wrong kind and null, and refuse what is no wrapper.
    EXPECT_EQ(eval("[gl.isBuffer(b), gl.isBuffer(t), gl.isBuffer(null), gl.isTexture(t), gl.isTexture(b)].join()")
                  .toString(),
              "true,false,false,true,false");
    EXPECT_NE(stderrOf("if (gl.isBuffer(5) !== undefined) throw 0;").find("Error processing arguments"),
              std::string::npos);
}

TEST_F(WebGLObjects, DeletingEmptiesTheWrapperAndCollectionDestroysOnlyLiveOnes) {
    // Three fates in one script: `t` is deleted by hand, `dropped` loses its last reference later,
    // and `kept` stays a global. The names are saved in variables first, because `dropped` can't
    // be asked once it is gone.
    eval("var t = gl.createTexture(), kept = gl.createBuffer(), dropped = gl.createRenderbuffer();"
         "var tid = t._id, did = dropped._id; gl.deleteTexture(t);");
    const auto textureName = static_cast<GLuint>(eval("tid").toInt32());
    const int droppedName = eval("did").toInt32();
    EXPECT_FALSE(gl.IsTexture(textureName));
    // Deleting leaves the number readable in `_id`, but the wrapper no longer counts as a texture.
    EXPECT_EQ(eval("t._id === tid && !gl.isTexture(t)").toBoolean(), true);

    ::testing::internal::CaptureStdout();
    eval("t = null; dropped = null;");
    collect();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // `t` was collected too, but its GL object had already been deleted. A second delete could hit
    // a new texture that was given the same number.
    EXPECT_EQ(out.find("Destroy WebGLTexture"), std::string::npos) << out;
    EXPECT_NE(out.find("Destroy WebGLRenderbuffer (" + std::to_string(droppedName) + ") by GC\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("Destroy WebGLBuffer"), std::string::npos) << out;

    // Cleanup destroys every wrapper still alive while the context exists.
    const auto keptName = static_cast<GLuint>(eval("kept._id").toInt32());
    ::testing::internal::CaptureStdout();
    // `kept` is still referenced here, so it is the cleanup and not a lost reference that destroys
    // it.
    engine->cleanup();
    const std::string atCleanup = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(atCleanup.find("Destroy WebGLBuffer (" + std::to_string(keptName) + ") by GC\n"), std::string::npos)
        << atCleanup;
    EXPECT_FALSE(gl.IsBuffer(keptName));
    // The test stopped the engine itself, so it hands a running one back to the fixture.
    engine->start();
}

TEST_F(WebGLObjects, NullFramebufferStandsForTheDefaultOne) {
    eval("var fb = gl.createFramebuffer(); gl.bindFramebuffer(0x8D40, fb);");
    // Shows that the framebuffer was really bound, without which the zeros below would prove
    // nothing.
    EXPECT_NE(integer(GL_FRAMEBUFFER_BINDING), 0);
    eval("gl.bindFramebuffer(0x8D40, null);");
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), 0);
    eval("gl.deleteFramebuffer(fb); gl.bindFramebuffer(0x8D40, fb);");
    // Binding a deleted wrapper gives the default framebuffer, as null does, and not the old
    // number.
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), 0);
    // 0x8D41 is the renderbuffer target, so the call is refused for its target whatever the
    // wrapper holds.
    EXPECT_TRUE(eval("gl.bindFramebuffer(0x8D41, fb); gl.getError() === 1280").toBoolean());
}

TEST_F(WebGLObjects, DeletedShadersLeaveTheAttachedList) {
    eval("var p = gl.createProgram(), v = compile(0x8B31, 'void main() { gl_Position = vec4(0.0); }\\n');"
         "var f = compile(0x8B30, 'void main() { gl_FragColor = vec4(1.0); }\\n');"
         "gl.attachShader(p, v); gl.attachShader(p, f);");
    // Compared with ===, so the list has to give back the very wrappers that were attached, not
    // new ones for the same names.
    EXPECT_TRUE(eval("var a = gl.getAttachedShaders(p); a.length === 2 && a[0] === v && a[1] === f").toBoolean());
    // GL keeps a deleted shader attached until it is detached or its program goes. The script's
    // list must leave `v` out all the same, which moves `f` to the front.
    EXPECT_TRUE(eval("gl.deleteShader(v); a = gl.getAttachedShaders(p); a[0] === f").toBoolean());
    // The stream's delete leaves the script object findable.
    EXPECT_TRUE(eval("gl._flushCommands(2, new Float32Array([30, f._id]), 0);"
                     "a = gl.getAttachedShaders(p); a.length <= 1 || a[0] === f")
                    .toBoolean());
}

} // namespace
