// A toy class bound through the shared binding helpers: counts, conversions, pointer classes,
// accessors, statics, constructors with "_ctor", finalizers and the error lines.
#include "kelvo/base/Ref.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/BindingHelpers.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Class.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "tests/scripting/ScriptEval.h"

#include <gtest/gtest.h>
#include <v8.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

// Binds small native classes to scripts and checks the way from a script call to the native method
// and back. Macros and a few hand-written bodies make the callbacks, registerToyModule hangs them
// on classes under the global "toy", and the tests evaluate script text and compare results, error
// output and counts. Two global counters show whether natives are freed once and at the right
// moment. BindingHelpersTest starts the engine before a test and cleans it up afterwards, while
// the BindingRestart tests run that cycle themselves.
int gCountersAlive = 0;
// Counts destructor runs and is not reset between tests, so they note a starting value and compare
// the difference.
int gPlainDeleted = 0;

struct Counter : kelvo::Ref {
    // Both constructors count, to balance the destructor. A further constructor has to count as
    // well, or the number alive would sink below its start.
    Counter() { ++gCountersAlive; }
    explicit Counter(int start) : value(start) { ++gCountersAlive; }
    ~Counter() override { --gCountersAlive; }
    int add(int a, int b) { return a + b + value; }
    std::string describe(const std::string &prefix, bool loud) const {
        return prefix + (loud ? "!" : "") + std::to_string(value);
    }
    float scaled(float f, int times) { return f * static_cast<float>(times); }
    // Returns the receiver, so the script must get back the very wrapper it made the call on.
    Counter *self() { return this; }
    // A null pointer is a valid argument here; -1 shows that it arrived as null.
    int take(Counter *other) { return other != nullptr ? other->value : -1; }
    // The three overloads give results that tell them apart: pick(5) is 5, pick('abc') is 3 + 100
    // = 103 and pick(6, 7) is 42.
    int pick(int a) { return a; }
    int pick(const std::string &s) { return static_cast<int>(s.size()) + 100; }
    int pick(int a, int b) { return a * b; }
    // Replaces the former listener. An empty function switches it off, since fire checks before it
    // calls.
    void onChange(const std::function<void(int)> &cb) { listener = cb; }
    void fire(int v) {
        if (listener) {
            listener(v);
        }
    }
    static int twice(int x) { return 2 * x; }
    static double echo(double x) { return x; }
    // Reports how many V8 handles exist at the moment of the call, which lets a script watch for
    // handles that earlier calls left behind.
    int handles() const { return v8::HandleScope::NumberOfHandles(v8::Isolate::GetCurrent()); }
    // Throws from inside the bound method; js_test_Counter_explodeBody does the same from a
    // hand-written body.
    int explode(int) { throw std::runtime_error("native failure"); }
    int value = 0;
    float ratio = 0.5f;
    std::function<void(int)> listener;
};

struct SubCounter : Counter {
    int sub(int a) { return value - a; }
};

// Has an int member named value like Counter but no relation to it, so a mixed-up receiver must be
// noticed by its class and not by its fields.
struct Other : kelvo::Ref {
    int value = 7;
};

// Not reference counted: deleted by its finalizer only when a script constructor made it.
struct Plain {
    explicit Plain(int v) : v(v) {}
    ~Plain() { ++gPlainDeleted; }
    int get() const { return v; }
    int v;
};

// A runtime object native code owns: its wrapper is rooted and never deletes it.
struct Kit {
    virtual ~Kit() = default;
    int id = 11;
};
// Has static storage, so it outlives the engines that the tests start and stop.
Kit gKit;
struct KitOwner : kelvo::Ref {
    // Hands out the address of the global without passing on ownership.
    Kit *kit() { return &gKit; }
};

} // namespace

// Has to come before the binding of KitOwner::kit, whose use of the converter would otherwise
// instantiate the general template. A specialization can't be declared inside the unnamed
// namespace either, which is why that closes above and opens again below.
template <> struct se::Converter<Kit *> : se::RootedPointerConverter<Kit> {};

namespace {

// Filled by registerToyModule at each engine start and named by the constructor macros below.
// After a restart they hold the classes of the new engine.
se::Class *__jsb_Counter_class = nullptr;
se::Object *__jsb_Counter_proto = nullptr;
se::Class *__jsb_SubCounter_class = nullptr;
se::Class *__jsb_Other_class = nullptr;
se::Class *__jsb_Plain_class = nullptr;
se::Class *__jsb_Kit_class = nullptr;
se::Class *__jsb_KitOwner_class = nullptr;

// Comes before the constructor because the constructor's wrapper names the finalizer.
SE_FINALIZER(js_test_Counter_finalize, Counter)
static bool js_test_Counter_constructor(se::State &s) {
    SE_SITE(js_test_Counter_constructor);
    // Accepts either no argument or one int, matching the two native constructors.
    return se::constructOverloaded<Counter, se::Signature<>, se::Signature<int>>(s, _site);
}
SE_CONSTRUCTOR_WRAPPER(js_test_Counter_constructor, __jsb_Counter_class, SE_WRAPPER(js_test_Counter_finalize))
SE_METHOD(js_test_Counter_add, &Counter::add)
SE_METHOD(js_test_Counter_describe, &Counter::describe)
SE_METHOD(js_test_Counter_scaled, &Counter::scaled)
SE_METHOD(js_test_Counter_self, &Counter::self)
SE_METHOD(js_test_Counter_take, &Counter::take)
SE_METHOD(js_test_Counter_onChange, &Counter::onChange)
SE_METHOD(js_test_Counter_fire, &Counter::fire)
SE_STATIC(js_test_Counter_twice, &Counter::twice)
SE_STATIC(js_test_Counter_echo, &Counter::echo)
SE_METHOD(js_test_Counter_handles, &Counter::handles)
SE_METHOD(js_test_Counter_explode, &Counter::explode)
static bool js_test_Counter_explodeBody(se::State &) {
    // No binding helper stands between this throw and the function wrapper, so the wrapper itself
    // has to turn it into a failed call.
    throw std::runtime_error("native failure");
}
SE_FUNCTION_WRAPPER(js_test_Counter_explodeBody)
// A hand-written body that trusts its receiver's native pointer, as many do.
static bool js_test_Counter_hasNative(se::State &s) {
    // Reads the native pointer without checking the class. A plain object or a typed array must
    // give null here, not leftover memory taken for a pointer.
    s.rval().setBoolean(s.nativeThis() != nullptr);
    return true;
}
SE_FUNCTION_WRAPPER(js_test_Counter_hasNative)
SE_GETTER(js_test_Counter_get_value, &Counter::value)
SE_SETTER(js_test_Counter_set_value, &Counter::value)
SE_GETTER(js_test_Counter_get_ratio, &Counter::ratio)
SE_SETTER(js_test_Counter_set_ratio, &Counter::ratio)
static bool js_test_Counter_pick(se::State &s) {
    SE_SITE(js_test_Counter_pick);
    // The signatures are tried in this order and the first that fits wins. One argument skips the
    // pair, and a string fails the int version and reaches the last. The casts are needed to name
    // one overload of pick.
    return se::overloaded<static_cast<int (Counter::*)(int, int)>(&Counter::pick),
                          static_cast<int (Counter::*)(int)>(&Counter::pick),
                          static_cast<int (Counter::*)(const std::string &)>(&Counter::pick)>(s, _site);
}
SE_FUNCTION_WRAPPER(js_test_Counter_pick)
static bool js_test_Counter_describeShort(se::State &s) {
    SE_SITE(js_test_Counter_describeShort);
    // One trailing argument may be left out, and false then stands in for loud. Prefix stays
    // required: a call with no arguments fails and reports that 2 were expected.
    return se::methodWithDefaults<&Counter::describe, 1>(s, _site, false);
}
SE_FUNCTION_WRAPPER(js_test_Counter_describeShort)

SE_FINALIZER(js_test_SubCounter_finalize, SubCounter)
SE_CONSTRUCTOR(js_test_SubCounter_constructor, __jsb_SubCounter_class, js_test_SubCounter_finalize, SubCounter)
SE_METHOD(js_test_SubCounter_sub, &SubCounter::sub)

SE_FINALIZER(js_test_Other_finalize, Other)
SE_CONSTRUCTOR(js_test_Other_constructor, __jsb_Other_class, js_test_Other_finalize, Other)

SE_GETTER(js_test_Kit_get_id, &Kit::id)
SE_FINALIZER(js_test_KitOwner_finalize, KitOwner)
SE_CONSTRUCTOR(js_test_KitOwner_constructor, __jsb_KitOwner_class, js_test_KitOwner_finalize, KitOwner)
SE_METHOD(js_test_KitOwner_kit, &KitOwner::kit)

SE_FINALIZER(js_test_Plain_finalize, Plain)
SE_CONSTRUCTOR(js_test_Plain_constructor, __jsb_Plain_class, js_test_Plain_finalize, Plain, int)
SE_METHOD(js_test_Plain_get, &Plain::get)

bool registerToyModule(se::Object *global) {
    se::Value nsVal;
    EXPECT_TRUE(se::getOrCreateNamespace(global, "toy", &nsVal));
    // A raw pointer taken from nsVal, which therefore stays in scope for the whole registration.
    se::Object *ns = nsVal.toObject();

    se::Class *cls = se::Class::create("Counter", ns, nullptr, SE_WRAPPER(js_test_Counter_constructor));
    cls->addAccessor("value", SE_WRAPPER(js_test_Counter_get_value), SE_WRAPPER(js_test_Counter_set_value));
    cls->addAccessor("ratio", SE_WRAPPER(js_test_Counter_get_ratio), SE_WRAPPER(js_test_Counter_set_ratio));
    cls->addMethod("add", SE_WRAPPER(js_test_Counter_add));
    cls->addMethod("describe", SE_WRAPPER(js_test_Counter_describe));
    cls->addMethod("describeShort", SE_WRAPPER(js_test_Counter_describeShort));
    cls->addMethod("scaled", SE_WRAPPER(js_test_Counter_scaled));
    cls->addMethod("self", SE_WRAPPER(js_test_Counter_self));
    cls->addMethod("take", SE_WRAPPER(js_test_Counter_take));
    cls->addMethod("pick", SE_WRAPPER(js_test_Counter_pick));
    cls->addMethod("onChange", SE_WRAPPER(js_test_Counter_onChange));
    cls->addMethod("fire", SE_WRAPPER(js_test_Counter_fire));
    cls->addMethod("handles", SE_WRAPPER(js_test_Counter_handles));
    cls->addMethod("explode", SE_WRAPPER(js_test_Counter_explode));
    cls->addMethod("explodeBody", SE_WRAPPER(js_test_Counter_explodeBody));
    cls->addMethod("hasNative", SE_WRAPPER(js_test_Counter_hasNative));
    cls->addStaticMethod("twice", SE_WRAPPER(js_test_Counter_twice));
    cls->addStaticMethod("echo", SE_WRAPPER(js_test_Counter_echo));
    cls->setFinalizer(SE_WRAPPER(js_test_Counter_finalize));
    // Members and finalizer are added before publishing, and the prototype is taken after it.
    EXPECT_TRUE(cls->publish());
    // Ties the C++ type to its script class, so that a native pointer handed to scripts finds the
    // class to wrap it in.
    ClassTypeRegistry::addClass<Counter>(cls);
    __jsb_Counter_proto = cls->prototypeObject();
    __jsb_Counter_class = cls;

    // Passing Counter's prototype as parent gives SubCounter the inherited methods and accessors,
    // so Counter has to be registered first.
    cls = se::Class::create("SubCounter", ns, __jsb_Counter_proto, SE_WRAPPER(js_test_SubCounter_constructor));
    cls->addMethod("sub", SE_WRAPPER(js_test_SubCounter_sub));
    // Gives script-defined subclasses a method that creates the native part on an object they
    // already have, by calling this.ctor().
    cls->addMethod("ctor", SE_CTOR_WRAPPER(js_test_SubCounter_constructor));
    cls->setFinalizer(SE_WRAPPER(js_test_SubCounter_finalize));
    EXPECT_TRUE(cls->publish());
    ClassTypeRegistry::addClass<SubCounter>(cls);
    __jsb_SubCounter_class = cls;

    // The table form used by generated modules.
    se::registerClass<Other>(ns, nullptr,
                             {.name = "Other",
                              .constructor = SE_WRAPPER(js_test_Other_constructor),
                              .finalizer = SE_WRAPPER(js_test_Other_finalize)},
                             &__jsb_Other_class);
    se::registerClass<Plain>(ns, nullptr,
                             {.name = "Plain",
                              .constructor = SE_WRAPPER(js_test_Plain_constructor),
                              .methods = {{"get", SE_WRAPPER(js_test_Plain_get)}},
                              .finalizer = SE_WRAPPER(js_test_Plain_finalize)},
                             &__jsb_Plain_class);
    // Kit has no constructor and no finalizer: scripts receive it from native code, and collecting
    // a wrapper has no delete to run. The null setter leaves id without one.
    se::registerClass<Kit>(ns, nullptr,
                           {.name = "Kit", .properties = {{"id", SE_WRAPPER(js_test_Kit_get_id), nullptr}}},
                           &__jsb_Kit_class);
    se::registerClass<KitOwner>(ns, nullptr,
                                {.name = "KitOwner",
                                 .constructor = SE_WRAPPER(js_test_KitOwner_constructor),
                                 .methods = {{"kit", SE_WRAPPER(js_test_KitOwner_kit)}},
                                 .finalizer = SE_WRAPPER(js_test_KitOwner_finalize)},
                                &__jsb_KitOwner_class);
    se::ScriptEngine::getInstance()->clearPendingException();
    return true;
}

class BindingHelpersTest : public ::testing::Test {
protected:
    // A new engine for each test, so script globals don't carry over while the native counters do.
    // A fatal failure here makes the test framework skip the test body.
    void SetUp() override { ASSERT_TRUE(kelvo::testing::script::startEngine({registerToyModule})); }
    void TearDown() override { se::ScriptEngine::getInstance()->cleanup(); }

    se::Value eval(const std::string &code) { return kelvo::testing::script::eval(code); }
    // Evaluates and returns what the script wrote to the standard error.
    std::string evalStderr(const std::string &code, se::Value *result = nullptr) {
        return kelvo::testing::script::evalStderr(code, result);
    }
};

TEST_F(BindingHelpersTest, BoundCallsConvertArgumentsAndResults) {
    // The start value takes part in the sum: 1 + 2 + 10 = 13. The script variable c is global and
    // stays available to the later evaluations.
    EXPECT_EQ(eval("var c = new toy.Counter(10); c.add(1, 2)").toInt32(), 13);
    EXPECT_EQ(eval("c.describe('n=', true)").toString(), "n=!10");
    EXPECT_EQ(eval("c.describeShort('n=')").toString(), "n=10");
    // An argument that is given replaces the default, and the number 1 converts to true.
    EXPECT_EQ(eval("c.describeShort('n=', 1)").toString(), "n=!10");
    EXPECT_DOUBLE_EQ(eval("c.scaled(1.5, 3)").toNumber(), 4.5);
    EXPECT_EQ(eval("toy.Counter.twice(21)").toInt32(), 42);
    EXPECT_EQ(eval("c.value = 5; c.value").toInt32(), 5);
    // Float members keep single precision.
    EXPECT_DOUBLE_EQ(eval("c.ratio = 0.1; c.ratio").toNumber(), static_cast<double>(0.1f));
    EXPECT_TRUE(eval("c.self() === c").toBoolean());
    EXPECT_EQ(eval("new toy.Counter().value").toInt32(), 0);
}

TEST_F(BindingHelpersTest, NumberResultsKeepTheirExactValue) {
    // Integral results take a small-integer path; the others, and -0, must come back unchanged.
    for (const char *n : {"0", "-0", "7", "-7", "2147483647", "-2147483648", "2147483648", "-2147483649", "0.5",
                          "-1e-300", "1e300", "Infinity", "-Infinity", "4294967296"}) {
        // Object.is tells 0 from -0, which === does not. The list also steps one past both ends of
        // the 32-bit range, where an integer path would wrap around.
        const std::string code = std::string("Object.is(toy.Counter.echo(") + n + "), " + n + ")";
        EXPECT_TRUE(eval(code).toBoolean()) << code;
    }
}

TEST_F(BindingHelpersTest, HandlesOfABoundCallEndWithTheCall) {
    // Bound calls open no handle scope of their own: what they create must still be freed on return,
    // for the generated wrappers and the generic ones alike.
    eval("var c = new toy.Counter(); var lo = Infinity, hi = 0;"
         "for (var i = 0; i < 20000; ++i) { c.describe('n', true); c.describeShort('n'); c.pick('abc');"
         "  var h = c.handles(); lo = Math.min(lo, h); hi = Math.max(hi, h); }");
    // The difference between the lowest and highest count over 20000 rounds. A single handle left
    // by a call in each round would push it to about 20000, so 100 leaves room for normal
    // variation.
    EXPECT_LT(eval("hi - lo").toInt32(), 100);
}

TEST_F(BindingHelpersTest, OverloadsPickTheFirstMatchingSignature) {
    EXPECT_EQ(eval("var c = new toy.Counter(); c.pick(6, 7)").toInt32(), 42);
    EXPECT_EQ(eval("c.pick(5)").toInt32(), 5);
    // The int overload does not take a string; the string overload is tried next.
    EXPECT_EQ(eval("c.pick('abc')").toInt32(), 103);
}

TEST_F(BindingHelpersTest, ErrorLinesAreWordForWord) {
    eval("var c = new toy.Counter(1); var plain = {};");
    struct Case {
        const char *code;
        std::string expected;
    };
    // The printed location is that of the binding macro, which stands in this same source.
    const std::string src = __FILE__;
    // Each expectation is a part of the error output, not the whole of it. An assignment has the
    // assigned value as its result, so the case with 'x' ends in undefined to meet the common
    // check on the result.
    const Case cases[] = {
        {"c.add(1)", "): wrong number of arguments: 1, was expecting 2\n[ERROR] Failed to invoke js_test_Counter_add, "
                     "location: "},
        {"c.add(1, 'x')",
         "js_test_Counter_add : Error processing arguments[ERROR] Failed to invoke js_test_Counter_add"},
        {"toy.Counter.prototype.add(1, 2)",
         "js_test_Counter_add : Invalid Native Object[ERROR] Failed to invoke js_test_Counter_add"},
        {"c.add.call(new toy.Other(), 1, 2)",
         "js_test_Counter_add : Invalid Native Object[ERROR] Failed to invoke js_test_Counter_add"},
        {"Object.getOwnPropertyDescriptor(toy.Counter.prototype, 'value').get.call(new toy.Plain(1))",
         "js_test_Counter_get_value : Invalid Native Object"},
        {"c.pick.call(new toy.Other(), 1)", "js_test_Counter_pick : Invalid Native Object"},
        {"c.add.call(plain, 1, 2)",
         "js_test_Counter_add : Invalid Native Object[ERROR] Failed to invoke js_test_Counter_add"},
        {"c.add.call(new Float32Array(2), 1, 2)",
         "js_test_Counter_add : Invalid Native Object[ERROR] Failed to invoke js_test_Counter_add"},
        {"c.value = 'x'; undefined", "js_test_Counter_set_value : Error processing new value[ERROR] Failed to invoke "
                                     "js_test_Counter_set_value"},
        {"c.pick(1, 2, 3)", "): wrong number of arguments: 3\n[ERROR] Failed to invoke js_test_Counter_pick"},
        {"c.describeShort()", "): wrong number of arguments: 0, was expecting 2\n"},
        {"c.scaled(NaN, 1)", "js_test_Counter_scaled : Error processing arguments"},
        // A setter called without a value converts undefined.
        {"Object.getOwnPropertyDescriptor(toy.Counter.prototype, 'value').set.call(c)",
         "js_test_Counter_set_value : Error processing new value[ERROR] Failed to invoke js_test_Counter_set_value"},
        // A native exception fails the call; it never unwinds into the script engine.
        {"c.explode(1)", "[ERROR] Failed to invoke js_test_Counter_explode, location: "},
        {"c.explodeBody()", "[ERROR] Failed to invoke js_test_Counter_explodeBody, location: "},
    };
    for (const Case &tc : cases) {
        se::Value result;
        std::string err = evalStderr(tc.code, &result);
        EXPECT_NE(err.find(tc.expected), std::string::npos) << tc.code << "\n" << err;
        // A failed call gives the script undefined and does not throw, so a script that ignores
        // the printed line carries on.
        EXPECT_TRUE(result.isUndefined()) << tc.code;
    }
    // The check header names file, line and binding.
    std::string err = evalStderr("c.add(1, 'x')");
    // Searching backwards from position 0 can match at the very start only, so this checks a
    // prefix.
    EXPECT_EQ(err.rfind("jsb: ERROR: File " + src + ": Line: ", 0), 0u) << err;
    EXPECT_NE(err.find(", Function: js_test_Counter_add\njs_test_Counter_add : Error processing arguments[ERROR] "
                       "Failed to invoke js_test_Counter_add, location: " +
                       src + ":"),
              std::string::npos)
        << err;
    err = evalStderr("c.add(1)");
    // A wrong argument count has a different line opening from a failed conversion, as the check
    // above shows.
    EXPECT_EQ(err.rfind("[ERROR] (" + src + ", ", 0), 0u) << err;
}

TEST_F(BindingHelpersTest, AllConversionsRunBeforeTheCallFails) {
    // The second argument fails; the first (a listener) must still have been converted.
    std::string err = evalStderr("var c = new toy.Counter(); c.add('x', 'y')");
    EXPECT_NE(err.find("Error processing arguments"), std::string::npos);
    EXPECT_EQ(err.find("wrong number"), std::string::npos);
}

TEST_F(BindingHelpersTest, PointerArgumentsAreCheckedAgainstTheBoundClass) {
    // The values 3 and 9 tell the two counters apart in the results below.
    eval("var a = new toy.Counter(3); var sub = new toy.SubCounter(); sub.value = 9; var o = new toy.Other();");
    EXPECT_EQ(eval("a.take(a)").toInt32(), 3);
    EXPECT_EQ(eval("a.take(sub)").toInt32(), 9) << "a derived class is accepted";
    // Null and undefined both arrive as a null pointer and count as success, unlike the values in
    // the list below.
    EXPECT_EQ(eval("a.take(null)").toInt32(), -1);
    EXPECT_EQ(eval("a.take(undefined)").toInt32(), -1);
    // An instance of another bound class, a plain object, a number and a string. All must fail in
    // the conversion, before take could read a foreign pointer.
    for (const char *bad : {"a.take(o)", "a.take({})", "a.take(5)", "a.take('a')"}) {
        se::Value result;
        std::string err = evalStderr(bad, &result);
        EXPECT_NE(err.find("js_test_Counter_take : Error processing arguments"), std::string::npos) << bad << err;
        EXPECT_TRUE(result.isUndefined()) << bad;
    }
}

TEST_F(BindingHelpersTest, InheritanceAndCtorHooks) {
    // The inherited accessor and add work on the same native as sub: (10 - 3) + (1 + 1 + 10) = 19.
    EXPECT_EQ(eval("var s = new toy.SubCounter(); s.value = 10; s.sub(3) + s.add(1, 1)").toInt32(), 19);
    EXPECT_TRUE(eval("s instanceof toy.Counter").toBoolean());
    // "_ctor" runs after the native part exists, with the constructor's arguments, also when the
    // constructor body fails.
    eval("var seen = []; toy.Plain.prototype._ctor = function(v) { seen.push(this.get ? this.get() : 'none', v); };"
         "var p = new toy.Plain(4);");
    // The first 4 comes from this.get(), so the native was attached when the hook ran; the second
    // is the constructor's argument.
    EXPECT_EQ(eval("seen.join(',')").toString(), "4,4");
    std::string err = evalStderr("var q = new toy.Plain('bad'); seen.join(',')");
    EXPECT_NE(err.find("js_test_Plain_constructor : Error processing arguments"), std::string::npos) << err;
    // The failed construction called the hook as well, which added two more entries to the first
    // two.
    EXPECT_EQ(eval("seen.length").toInt32(), 4);
    // The script object exists even though its constructor failed, but it has no native, so calls
    // on it are refused.
    err = evalStderr("q.get()");
    EXPECT_NE(err.find("Invalid Native Object"), std::string::npos);
    // A script subclass binds its native part through "ctor".
    EXPECT_EQ(eval("function Ext() { this.ctor(); }"
                   "Ext.prototype = Object.create(toy.SubCounter.prototype);"
                   "var e = new Ext(); e.value = 8; e.sub(1)")
                  .toInt32(),
              7);
}

// Receivers are recognised by their shape; shapes die and move in collections and their memory is
// reused. Instances of many shapes, then plain objects made after those shapes died, must each be
// read as what they are.
TEST_F(BindingHelpersTest, ReceiversOfManyShapesAcrossCollections) {
    // Later rounds run after a forced collection, when the memory of earlier shapes may already
    // serve new ones.
    for (int round = 0; round < 4; ++round) {
        // A property name that differs with i, and an extra one when i is not a multiple of 3,
        // gives the instances many different shapes.
        EXPECT_TRUE(eval("(function() { var ok = true; for (var i = 0; i < 64; ++i) {"
                         "  var c = new toy.Counter(i); c['k' + i] = i; if (i % 3) c.extra = 1;"
                         "  ok = ok && c.hasNative() && c.add(0, 0) === i && c.value === i; }"
                         "  return ok; })()")
                        .toBoolean())
            << round;
        eval("forceGC()");
        // Borrows hasNative for 256 plain objects of changing shape and for typed arrays of length
        // 0 to 4. None of them may be taken for a bound instance.
        EXPECT_TRUE(eval("(function() { var probe = new toy.Counter(); var ok = true;"
                         "  for (var i = 0; i < 256; ++i) { var o = {}; o['p' + i] = i; o['q' + (i % 7)] = o;"
                         "    ok = ok && !probe.hasNative.call(o) && !probe.hasNative.call(new Float64Array(i % 5)); }"
                         "  return ok; })()")
                        .toBoolean())
            << round;
    }
}

TEST_F(BindingHelpersTest, FinalizersRunOnceOnCollection) {
    int alive = gCountersAlive;
    int deleted = gPlainDeleted;
    // Runs inside a function and stores nothing, so no variable keeps one of the 200 objects
    // reachable.
    eval("(function() { for (var i = 0; i < 100; ++i) { new toy.Counter(i); new toy.Plain(i); } })()");
    EXPECT_EQ(gCountersAlive, alive + 100);
    eval("forceGC()");
    EXPECT_EQ(gCountersAlive, alive);
    EXPECT_EQ(gPlainDeleted, deleted + 100);
    // A second collection finds these wrappers already gone. The count must stay at 100, as a
    // repeated finalizer would delete a native twice.
    eval("forceGC()");
    EXPECT_EQ(gPlainDeleted, deleted + 100);
}

TEST_F(BindingHelpersTest, OrdinaryCollectionsFinalizeThroughTheMessageLoop) {
    const int alive = gCountersAlive;
    // Enough garbage for V8 to collect on its own; finalizers of such collections run from the
    // platform's task queue, which the frame loop pumps.
    eval("for (var r = 0; r < 20; ++r) { for (var i = 0; i < 10000; ++i) new toy.Counter(i); }");
    const int beforePump = gCountersAlive;
    se::ScriptEngine::getInstance()->pumpMessageLoop();
    // 200000 were created, so a lower count proves that some were finalized without a forced
    // collection. How many depends on V8, hence no exact number.
    EXPECT_LT(gCountersAlive, alive + 200000);
    EXPECT_LE(gCountersAlive, beforePump);
}

// Frames in which V8 collects on its own while scripts keep creating: the second passes that free
// old wrappers and natives (whose addresses new natives then reuse) run between creations, and every
// kept wrapper is still the one its native maps to.
TEST_F(BindingHelpersTest, WrappersFreedBetweenCreationsKeepTheMapsTrue) {
    const int alive = gCountersAlive;
    // Keeps every hundredth counter, 200 in a frame and 1200 in all, scattered among the ones that
    // die.
    eval("var kept = [];");
    for (int frame = 0; frame < 6; ++frame) {
        eval("(function() { for (var i = 0; i < 20000; ++i) { var c = new toy.Counter(i); if (i % 100 === 0) "
             "kept.push(c); } })()");
        se::ScriptEngine::getInstance()->pumpMessageLoop();
        // Creates more natives right after the pump, when addresses just freed are likely to be
        // handed out again. A stale map entry would then lead to the wrong wrapper.
        eval("for (var i = 0; i < 5000; ++i) new toy.Counter(i);");
    }
    // Entry k was made as number (k % 200) * 100 of its frame, so entry 201 must hold 100. A
    // mismatch in value or identity would show a wrapper joined to the wrong native.
    EXPECT_TRUE(eval("kept.length === 1200 && kept.every(function(c, k) { return c.self() === c && c.value === (k % "
                     "200) * 100; })")
                    .toBoolean());
    eval("kept = null; forceGC()");
    EXPECT_EQ(gCountersAlive, alive);
}

// A million live wrappers, then none: the object pool and the native-pointer map grow with them and
// give their memory back once they are collected (the map once wrappers made and collected later
// have kept it nearly empty).
TEST_F(BindingHelpersTest, MapGrowsThroughAMillionWrappersAndShrinksAfterCollection) {
    // Registration has already created objects, so the checks below compare with these starting
    // sizes.
    const size_t mapped = se::NativeToScriptMap::size();
    const size_t live = se::Object::liveObjectCount();
    const int alive = gCountersAlive;
    eval("var many = []; for (var i = 0; i < 1000000; ++i) many.push(new toy.Counter());");
    EXPECT_EQ(se::NativeToScriptMap::size(), mapped + 1000000);
    EXPECT_EQ(se::Object::liveObjectCount(), live + 1000000);
    EXPECT_EQ(gCountersAlive, alive + 1000000);
    const size_t grown = se::NativeToScriptMap::instance().capacity();
    EXPECT_GE(grown, 1000000u);
    const size_t pooled = se::Object::poolCapacity();
    EXPECT_GE(pooled, 1000000u);
    eval("many = null; forceGC()");
    EXPECT_EQ(se::NativeToScriptMap::size(), mapped);
    EXPECT_EQ(se::Object::liveObjectCount(), live);
    EXPECT_EQ(gCountersAlive, alive);
    // At most one hundredth of the pool's capacity may remain after the wrappers are gone.
    EXPECT_LE(se::Object::poolCapacity() * 100, pooled);
    // Those between two collections still fill a table of their own size.
    eval("for (var i = 0; i < 300000; ++i) new toy.Counter(); forceGC(); var one = new toy.Counter(3);");
    // The map has not been checked for shrinking until now, because it gives memory back during
    // later insertions and removals. It must end at a sixteenth of its peak or less.
    EXPECT_LE(se::NativeToScriptMap::instance().capacity() * 16, grown);
    // Yields the value when the identity holds and false otherwise, which would read as 0, so one
    // number checks both after the map has been rebuilt.
    EXPECT_EQ(eval("one.self() === one && one.value").toInt32(), 3);
}

TEST_F(BindingHelpersTest, NativeObjectsHandedToScriptsAreWrappedOnce) {
    auto *native = new Counter(5);
    EXPECT_EQ(native->getReferenceCount(), 1u);
    se::Value v1;
    // Starts as true so that the false below must have been written by the call.
    bool cached = true;
    ASSERT_TRUE(native_pointer_to_seval(native, &v1, &cached));
    EXPECT_FALSE(cached);
    EXPECT_EQ(native->getReferenceCount(), 2u) << "the wrapper retains the native once";
    se::Value v2;
    ASSERT_TRUE(native_pointer_to_seval(native, &v2, &cached));
    EXPECT_TRUE(cached);
    // The second conversion finds the existing wrapper, so two values share one script object and
    // the native is not retained again.
    EXPECT_EQ(v1.toObject(), v2.toObject());
    se::ScriptEngine::getInstance()->globalObject()->setProperty("handed", v1);
    EXPECT_EQ(eval("handed.add(0, 0)").toInt32(), 5);
    EXPECT_EQ(eval("handed.self() === handed").toBoolean(), true);

    // An unregistered subclass converts as its static type.
    struct Unbound : Counter {};
    auto *unbound = new Unbound();
    se::Value v3;
    // The template argument gives the static type to fall back on, since Unbound itself is in no
    // registry.
    ASSERT_TRUE(native_pointer_to_seval<Counter>(unbound, &v3));
    EXPECT_EQ(v3.toObject()->getClass(), __jsb_Counter_class);
    // A type with no bound class reaches scripts as undefined, with failure.
    struct Nobody {
        int x = 0;
    } nobody;
    se::Value v4;
    EXPECT_FALSE(native_pointer_to_seval(&nobody, &v4));
    EXPECT_TRUE(v4.isUndefined());
    se::Value v5;
    // A null pointer is no failure: it becomes null in the script.
    EXPECT_TRUE(native_pointer_to_seval<Counter>(nullptr, &v5));
    EXPECT_TRUE(v5.isNull());

    // The dynamic type picks the class when it is registered.
    auto *sub = new SubCounter();
    se::Value v6;
    // The pointer is passed as a Counter, yet the wrapper must be a SubCounter, or scripts would
    // miss the method sub.
    ASSERT_TRUE(native_pointer_to_seval<Counter>(sub, &v6));
    EXPECT_EQ(v6.toObject()->getClass(), __jsb_SubCounter_class);
    // A native made by native code and handed out is never deleted by its wrapper.
    Plain plain(3);
    const int plainDeleted = gPlainDeleted;
    se::Value v7;
    ASSERT_TRUE(native_pointer_to_seval(&plain, &v7));
    se::ScriptEngine::getInstance()->globalObject()->setProperty("handedPlain", v7);
    EXPECT_EQ(eval("handedPlain.get()").toInt32(), 3);

    // These values keep their wrappers alive from native code, so they have to let go before the
    // collection. The fourth and fifth hold undefined and null and need nothing.
    v1.setUndefined();
    v2.setUndefined();
    v3.setUndefined();
    v6.setUndefined();
    v7.setUndefined();
    eval("handed = null; handedPlain = null; forceGC()");
    // The object lives on the stack, so a delete by its wrapper would be an error beyond a wrong
    // count.
    EXPECT_EQ(gPlainDeleted, plainDeleted);
    EXPECT_EQ(sub->getReferenceCount(), 1u);
    // Gives up the reference that came with new. With the wrapper's own reference returned, it is
    // the last one and deletes the object.
    sub->release();
    EXPECT_EQ(native->getReferenceCount(), 1u) << "collecting the wrapper gives the reference back";
    native->release();
    unbound->release();
}

TEST_F(BindingHelpersTest, RootedPointerResultsStayAliveWithoutScriptReferences) {
    // Puts a property on the wrapper and keeps no script variable for it. Were the wrapper
    // collected, the next kit() would return a new one without the marker.
    eval("var owner = new toy.KitOwner(); owner.kit().marker = 'kept';");
    eval("forceGC()");
    EXPECT_EQ(eval("owner.kit().marker + ':' + owner.kit().id").toString(), "kept:11");
    auto iter = se::NativeToScriptMap::find(&gKit);
    ASSERT_NE(iter, se::NativeToScriptMap::end());
    // kit() has been called three times by now, yet the wrapper is rooted once, so repeated
    // results don't pile up roots.
    EXPECT_EQ(iter->second->getRootCount(), 1u);
}

TEST_F(BindingHelpersTest, ListenersCallScriptsAndSurviveExceptions) {
    // The script supplies its own jsb.registerNativeRef, which keeps the second argument in a list
    // on the first, and does so before it installs the listener. The value is pushed ahead of the
    // throw, so 2 appears in the result too.
    eval("var c = new toy.Counter(); var got = []; jsb = { registerNativeRef: function(o, t) { (o.__refs = o.__refs || "
         "[]).push(t); } }; c.onChange(function(v) { got.push(v); if (v === 2) throw new Error('boom'); });");
    eval("c.fire(1)");
    ::testing::internal::CaptureStderr();
    eval("c.fire(2)");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("boom"), std::string::npos) << err;
    // The listener is still installed after its exception and takes the next value.
    eval("c.fire(3)");
    EXPECT_EQ(eval("got.join(',')").toString(), "1,2,3");
    // Passing null empties the native function, so fire(4) calls nothing and the length stays at
    // 3.
    eval("c.onChange(null); c.fire(4)");
    EXPECT_EQ(eval("got.length").toInt32(), 3);
}

TEST_F(BindingHelpersTest, BindingCallCountCountsEveryWrapperKind) {
    eval("var c = new toy.Counter();");
    int before = se::bindingCallCount;
    eval("c.add(1, 2); c.value; c.value = 3; toy.Counter.twice(1); new toy.Counter(); c.add()");
    // The six are a method, a getter, a setter, a static method, a constructor and the last add(),
    // which fails on its argument count but is counted all the same.
    EXPECT_EQ(se::bindingCallCount - before, 6);
}

} // namespace

namespace {

// Cleanup while V8 still owes second passes of collections it made on its own: each of those wrappers
// is finalized once, by cleanup, and nothing of them is left for the next start.
TEST(BindingRestart, CleanupFinalizesCollectedWrappersWhoseSecondPassIsPending) {
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    const int alive = gCountersAlive;
    for (int cycle = 0; cycle < 3; ++cycle) {
        // The hooks and the register callback are set again in each cycle, ahead of start. The
        // class registry is set up before the engine and destroyed after its cleanup.
        engine->onBeforeInit([] { ClassTypeRegistry::init(); });
        engine->onAfterCleanup([] { ClassTypeRegistry::destroy(); });
        engine->queueRegisterCallback(registerToyModule);
        ASSERT_TRUE(engine->start());
        // Objects without a native in the map, such as those made by registration. Wrappers that
        // V8 has collected leave the map first and keep their object until the second pass, so
        // this difference grows while passes are pending.
        const size_t unmapped = se::Object::liveObjectCount() - se::NativeToScriptMap::size();
        ASSERT_TRUE(engine->evalString("for (var i = 0; i < 200000; ++i) new toy.Counter(i);"));
        EXPECT_GT(se::Object::liveObjectCount() - se::NativeToScriptMap::size(), unmapped)
            << "collected wrappers wait for their second pass";
        ::testing::internal::CaptureStdout();
        // No message pump runs before this, so cleanup alone has to finish the pending wrappers.
        engine->cleanup();
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(gCountersAlive, alive) << "cycle " << cycle;
        EXPECT_EQ(se::Object::liveObjectCount(), 0u);
        EXPECT_EQ(se::Object::pooledObjectCount(), 0u) << "no wrapper outlives the cleanup";
    }
}

TEST(BindingRestart, FiftyCyclesFinalizeEveryWrapper) {
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    const int alive = gCountersAlive;
    for (int cycle = 0; cycle < 50; ++cycle) {
        engine->onBeforeInit([] { ClassTypeRegistry::init(); });
        engine->onAfterCleanup([] { ClassTypeRegistry::destroy(); });
        engine->queueRegisterCallback(registerToyModule);
        ASSERT_TRUE(engine->start());
        const int plainDeleted = gPlainDeleted;
        // The array keeps all 300 objects reachable, so cleanup must finalize live wrappers and
        // can't rely on a collection having found them.
        ASSERT_TRUE(engine->evalString("var keep = []; for (var i = 0; i < 100; ++i) { keep.push(new toy.Counter(i), "
                                       "new toy.Plain(i), new toy.SubCounter()); }"));
        // A native handed to scripts holds one extra reference until its wrapper is finalized.
        auto *handed = new Counter();
        se::Value v;
        ASSERT_TRUE(native_pointer_to_seval(handed, &v));
        // Drops the native hold on the wrapper but not the wrapper itself, which keeps its
        // reference to the counter; the count is therefore still 2.
        v.setUndefined();
        EXPECT_EQ(handed->getReferenceCount(), 2u);
        ::testing::internal::CaptureStdout();
        engine->cleanup();
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(handed->getReferenceCount(), 1u);
        // Has to come before the comparison below, because this counter was made by the test and
        // is still alive after cleanup.
        handed->release();
        EXPECT_EQ(gCountersAlive, alive) << "cycle " << cycle;
        // Wrappers of Plain have no reference count to give back, so cleanup must have deleted
        // exactly the 100 natives that scripts constructed.
        EXPECT_EQ(gPlainDeleted, plainDeleted + 100) << "cycle " << cycle;
        EXPECT_EQ(se::Object::liveObjectCount(), 0u);
        EXPECT_EQ(se::Object::pooledObjectCount(), 0u);
        // An entry left here would map an address of this cycle to a dead wrapper, and a native of
        // the next cycle could be given that address.
        EXPECT_EQ(se::NativeToScriptMap::size(), 0u);
    }
}

} // namespace
