// The generator's test table, generated and compiled: each form's results and error lines from a
// script, and the registered classes against the manifest the generator wrote.
#include "kelvo/scripting/js-bindings/auto/bindgen_forms.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "tests/scripting/BindgenForms.h"
#include "tests/scripting/ScriptEval.h"

namespace {

// Runs scripts against the generated `forms` bindings and compares the text of each result, and
// what reached the standard error, with what is expected. Every test starts the engine in SetUp
// with the generated registrar and cleans it up in TearDown, while the scripts inside one test
// share that engine's global scope. The tests send their scripts through run(), which hands back
// value and error text together. Besides results and error lines, the tests count native objects
// across collections and compare the registered classes with the generator's manifest.
class BindgenFormsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(kelvo::testing::script::startEngine({register_all_forms})); }
    void TearDown() override { se::ScriptEngine::getInstance()->cleanup(); }

    // The script's value as text, and what the call wrote to the standard error.
    std::string run(const std::string &code, std::string *err) {
        ::testing::internal::CaptureStderr();
        // The capture opened above must be closed before anything else captures, since gtest
        // allows one standard error capture at a time. It is therefore ended on failure too, and
        // `ok` is checked only afterwards.
        se::Value v;
        const bool ok = se::ScriptEngine::getInstance()->evalString(code.c_str(), -1, &v);
        *err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ok) << code;
        // An undefined result is spelled out here, so a table row can expect "undefined" for a
        // call that failed and gave no value.
        return v.isUndefined() ? "undefined" : v.toDisplayString();
    }
};

// The rows run in order in one engine, and later rows use the variables `sh`, `sq`, `p`, `seen`
// and `tokens` that earlier ones made. Moving, removing or adding a row can change what the
// following rows must expect.
TEST_F(BindgenFormsTest, EachFormGivesItsResultAndItsLines) {
    struct Case {
        const char *script;
        const char *result;
        const char *line; // expected in the standard error; empty for none
    };
    // Follow `p` through the rows: it starts at (3, 4), and the failed assignment to x leaves 3 in
    // place. moveBy(1) then moveBy(1, 2) gives x = 3+1+1 = 5 and y = 4+0+2 = 6. scale(2) gives
    // (10, 12), and scale(1, 0.5) then gives (10, 6). `seen` grows the same way: "7:true", "late"
    // and two times "five5" make the length 4, which stays 4 once the listeners have been replaced
    // by null.
    const Case cases[] = {
        // Ref class: constructor, methods, class-checked pointers, a native-owned object, a code entry.
        {"var sh = new forms.Shape(); sh.setSides(3); sh.getSides()", "3", ""},
        {"sh.sameAs(sh) + ',' + sh.sameAs(null)", "true,false", ""},
        {"forms.Shape.shared() === forms.Shape.shared()", "true", ""},
        {"sh.answer()", "42", ""},
        {"sh.answer(1)", "undefined", "wrong number of arguments: 1, was expecting 0\n"},
        {"sh.setSides()", "undefined", "wrong number of arguments: 0, was expecting 1\n"},
        {"sh.setSides('x')", "undefined", "js_forms_Shape_setSides : Error processing arguments"},
        {"forms.Shape.prototype.getSides()", "undefined", "js_forms_Shape_getSides : Invalid Native Object"},
        {"new forms.Point().dot.call(sh, null)", "undefined", "js_forms_Point_dot : Invalid Native Object"},
        // Derived and extendable: parent methods, the parent class accepted for a child, "ctor", extend.
        {"var sq = new forms.Square(); sq.getSides() + ',' + sq.area(1.5) + ',' + (sq instanceof forms.Shape)",
         "4,2.25,true", ""},
        {"sh.sameAs(sq)", "false", ""},
        {"new forms.Point().dot(sq)", "undefined", "js_forms_Point_dot : Error processing arguments"},
        {"typeof forms.Square.prototype.ctor + ',' + typeof forms.Shape.prototype.ctor", "function,undefined", ""},
        {"var o = {}; forms.Square.prototype.ctor.call(o); 'x'", "x", ""},
        // Plain class: overloaded constructor, accessors, an optional tail, overloads, records.
        {"var p = new forms.Point(3, 4); p.x + ',' + p.y", "3,4", ""},
        {"new forms.Point(1)", "[object Object]", "wrong number of arguments: 1\n"},
        {"p.x = 'left'; p.x", "3", "js_forms_Point_set_x : Error processing new value"},
        {"p.limit = -1; p.limit", "4294967295", ""}, // stored as 2^64 - 1, read as its low 32 bits
        {"p.dot(new forms.Point(1, 1))", "7", ""},
        {"p.moveBy(1); p.moveBy(1, 2); p.x + ',' + p.y", "5,6", ""},
        {"p.moveBy()", "undefined", "wrong number of arguments: 0, was expecting 2\n"},
        {"p.moveBy(1, 2, 3)", "undefined", "wrong number of arguments: 3, was expecting 2\n"},
        {"p.scale(2); p.scale(1, 0.5); p.x + ',' + p.y", "10,6", ""},
        {"p.scale(1, 'x')", "undefined", "wrong number of arguments: 2\n"},
        {"p.label('a', ['b', 'c'])", "a/b/c", ""},
        {"p.label('a', 'b')", "undefined", "js_forms_Point_label : Error processing arguments"},
        {"forms.Point.kind(5) + ';' + forms.Point.kind('5') + ';' + forms.Point.kind(true)",
         "number 5;text 5;text true", ""},
        {"forms.Point.styled({}) + ';' + forms.Point.styled({width: 3})", "red:1;red:3", ""},
        {"forms.Point.styled(5)", "undefined", "js_forms_Point_styled : Error processing arguments"},
        {"forms.Point.bytesOf(new Float32Array(4)) + ',' + forms.Point.bytesOf(null)", "16,0", ""},
        {"forms.Point.bytesOf([1])", "undefined", "js_forms_Point_bytesOf : Error processing arguments"},
        // Callbacks: one held by the receiver and called on it, one pinned and called without one.
        {"var seen = []; p.onChange(function (v) { seen.push(v + ':' + (this === p)); }); p.fire(7); seen.join()",
         "7:true", ""},
        {"forms.Point.later(function (t) { seen.push(t); }); forms.Point.runLater('late'); seen.join()",
         "7:true,late", ""},
        {"forms.Point.later(null); forms.Point.runLater('gone'); seen.join()", "7:true,late", ""},
        // A listener after leading arguments; a native-owned argument arrives as its one pinned wrapper.
        {"var tokens = []; p.onTagged(5, 'five', function (n, t) { tokens.push(t); seen.push(n + t.getId()); });"
         " p.fireTagged(); p.fireTagged(); (tokens[0] === tokens[1]) + ',' + (tokens[0] instanceof forms.Token) + ','"
         " + seen.slice(2).join()",
         "true,true,five5,five5", ""},
        {"tokens = null; p.onTagged(6, 'six', null); p.fireTagged(); seen.length", "4", ""},
        {"p.onTagged('x', 'six', function () {})", "undefined", "js_forms_Point_onTagged : Error processing arguments"},
        // A counted constructor: every argument must be there.
        {"new forms.Label('a', true).text() + ',' + new forms.Label('b', 0, 'extra').text()", "a!,b", ""},
        {"new forms.Label('a').text()", "undefined", "wrong number of arguments: 1, was expecting 2\n"},
    };
    for (const Case &c : cases) {
        std::string err;
        EXPECT_EQ(run(c.script, &err), c.result) << c.script;
        // An empty `line` demands a wholly empty standard error, so an unexpected report fails the
        // row even when its value is right. Otherwise the text need only occur somewhere in the
        // output.
        if (*c.line != '\0') {
            EXPECT_NE(err.find(c.line), std::string::npos) << c.script << "\n" << err;
            // Besides its own text, each failing row must show the general line that names the
            // binding, here matched by its common prefix.
            EXPECT_NE(err.find("[ERROR] Failed to invoke js_forms_"), std::string::npos) << c.script << "\n" << err;
        } else {
            EXPECT_EQ(err, "") << c.script;
        }
    }
}

// A `_ctor` function on the prototype receives the script's own arguments after the native
// constructor has run. For Point(1, 2) it already reads this.x as 1. For Point('a', 'b') no native
// point could be made, yet `_ctor` still runs and this.x is undefined.
TEST_F(BindgenFormsTest, ConstructorsCallCtorAndOwnTheirNatives) {
    std::string err;
    EXPECT_EQ(run("var args = [];"
                  "forms.Point.prototype._ctor = function (a, b) { args.push(a + '|' + b + '|' + this.x); };"
                  "new forms.Point(1, 2); new forms.Point('a', 'b'); args.join()",
                  &err),
              "1|2|1,a|b|undefined");
    // Two arguments is an accepted count, but neither is a number, so no overload fits and the
    // failure is reported with the count 2.
    EXPECT_NE(err.find("wrong number of arguments: 2\n"), std::string::npos) << err;

    // Collect first, so that objects left by the scripts above are gone before the counters are
    // read and cannot add to the differences below.
    se::ScriptEngine::getInstance()->garbageCollect();
    const int deletedBefore = forms::deletedPoints;
    const int shapesBefore = forms::liveShapes;
    // The loop sits in a function so that nothing global refers to the new objects once it
    // returns. The `_ctor` hook is still installed, but it stores strings only and so keeps no
    // point alive. The script ends in a number, so the value held by run() keeps no object either.
    run("(function () { for (var i = 0; i < 5; ++i) { new forms.Point(); new forms.Shape(); } })();"
        "forms.Shape.shared().getSides()",
        &err);
    se::ScriptEngine::getInstance()->garbageCollect();
    // deletedPoints is a running total and must rise by the five points made. liveShapes is a
    // level, so five shapes made and five released bring it back to where it was.
    EXPECT_EQ(forms::deletedPoints - deletedBefore, 5);
    EXPECT_EQ(forms::liveShapes - shapesBefore, 0);
}

// The classes in the namespace are those of the manifest, in its order, with its parents and members.
TEST_F(BindgenFormsTest, RegistrationMatchesTheManifest) {
    std::ifstream in(BINDGEN_FORMS_MANIFEST);
    std::stringstream text;
    text << in.rdbuf();
    // A manifest that could not be opened also ends here, because reading from an unopened file
    // adds nothing to `text`.
    ASSERT_FALSE(text.str().empty());
    std::string err;
    // The manifest is pasted in as a script expression. Object.keys gives string names in the
    // order they were added, so comparing the joined names checks registration order as well as
    // presence. A class without a parent must sit directly on Object.prototype. Properties must be
    // accessors on the class's own prototype with both a getter and a setter. Each mismatch adds
    // its name to `problems`, so an empty string means full agreement and a failure shows what
    // differs.
    const std::string problems = run("var manifest = " + text.str() + ";"
                                     "var problems = [];"
                                     "var mod = manifest.modules[0];"
                                     "var names = Object.keys(forms).join();"
                                     "var order = mod.classes.map(function (c) { return c.name; }).join();"
                                     "if (names !== order) problems.push('order ' + names);"
                                     "mod.classes.forEach(function (c) {"
                                     "  var cls = forms[c.name];"
                                     "  var parent = Object.getPrototypeOf(cls.prototype);"
                                     "  if (c.parent ? parent !== forms[c.parent].prototype"
                                     "               : parent !== Object.prototype) problems.push(c.name + ' parent');"
                                     "  c.methods.forEach(function (m) {"
                                     "    if (typeof cls.prototype[m.name] !== 'function') problems.push(m.binding); });"
                                     "  c.statics.forEach(function (m) {"
                                     "    if (typeof cls[m.name] !== 'function') problems.push(m.binding); });"
                                     "  c.properties.forEach(function (p) {"
                                     "    var d = Object.getOwnPropertyDescriptor(cls.prototype, p.name);"
                                     "    if (!d || !d.get || !d.set) problems.push(p.getter); });"
                                     "});"
                                     "problems.join()",
                                     &err);
    EXPECT_EQ(problems, "");
    EXPECT_EQ(err, "");
}

} // namespace
