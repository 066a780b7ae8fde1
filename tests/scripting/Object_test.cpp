// Script values and objects: conversions, display texts, rooting, native maps, plain-object private
// data, typed arrays and calls.
#include "kelvo/scripting/js-bindings/jswrapper/v8/Class.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/HandleScope.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/MappingUtils.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Utils.h"

#include <gtest/gtest.h>
#include <v8.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The engine's start reports false when no register callback is queued, so the fixture queues this
// one, which adds nothing and succeeds.
bool registerNothing(se::Object * /*global*/) {
    return true;
}

// SetUp sets both records back, so the counts in a test start from zero whatever earlier tests
// finalized, TearDown's cleanup included.
int gFinalized = 0;
void *gLastFinalized = nullptr;
// Receives the native pointer that was bound to the wrapper, not the wrapper itself, so a test can
// tell which binding ended.
void countFinalize(void *p) {
    ++gFinalized;
    gLastFinalized = p;
}

// Gives each test a freshly started engine and cleans it up afterwards. The register callback has
// to be queued before start, and again before each later start, as the test that restarts the
// engine itself does.
class ObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = se::ScriptEngine::getInstance();
        engine->queueRegisterCallback(registerNothing);
        ASSERT_TRUE(engine->start());
        gFinalized = 0;
        gLastFinalized = nullptr;
    }
    void TearDown() override { engine->cleanup(); }

    // Runs a script and hands back its completion value. A failure is recorded with the code but
    // does not stop the test, since gtest's ASSERT macros cannot be used in a function that
    // returns a value. A script that completes with undefined leaves v as constructed, which is
    // undefined too.
    se::Value eval(const std::string &code) {
        se::Value v;
        EXPECT_TRUE(engine->evalString(code.c_str(), -1, &v)) << code;
        return v;
    }

    se::ScriptEngine *engine = nullptr;
};

// A plain TEST without the fixture: no engine is started for these conversions.
TEST(ValueTest, NumericReadersAndDisplayTexts) {
    EXPECT_EQ(se::Value(300.0).toUint8(), 44);
    EXPECT_EQ(se::Value(200.0).toInt8(), -56);
    // The fraction is cut toward zero; rounding down would give -2.
    EXPECT_EQ(se::Value(-1.9).toInt32(), -1);
    EXPECT_EQ(se::Value(-1.0).toUint32(), 4294967295u);
    EXPECT_EQ(se::Value(true).toInt32(), 1);
    EXPECT_EQ(se::Value().toNumber(), 0.0);
    // Numbers are written with up to 17 significant digits, enough to tell any two doubles apart,
    // so 0.1 shows its binary error while 1.0 stays "1".
    EXPECT_EQ(se::Value(0.1).toDisplayString(), "0.10000000000000001");
    EXPECT_EQ(se::Value(1.0).toDisplayString(), "1");
    EXPECT_EQ(se::Value(1e21).toDisplayString(), "1e+21");
    EXPECT_EQ(se::Value(false).toDisplayString(), "false");
    EXPECT_EQ(se::Value().toDisplayString(), "undefined");
    // The casts pick the string and the object constructor; a null pointer given to either makes a
    // null value, not an undefined one.
    EXPECT_TRUE(se::Value(static_cast<const char *>(nullptr)).isNull());
    EXPECT_TRUE(se::Value(static_cast<se::Object *>(nullptr)).isNull());
    se::Value s("abc");
    se::Value moved(std::move(s));
    EXPECT_TRUE(s.isUndefined());
    EXPECT_EQ(moved.toString(), "abc");
}

TEST_F(ObjectTest, ScriptValuesConvertBothWays) {
    EXPECT_TRUE(eval("null").isNull());
    // One UTF-16 code unit in the script, U+00E9, becomes the two UTF-8 bytes C3 A9.
    EXPECT_EQ(eval("'h\\u00e9'").toString(), "h\xc3\xa9");
    EXPECT_TRUE(eval("true").toBoolean());
    EXPECT_EQ(eval("({})").toDisplayString(), "[object Object]");
    EXPECT_EQ(eval("new ArrayBuffer(2)").toDisplayString(), "[object ArrayBuffer]");
    // A string with a zero byte reaches scripts whole.
    engine->globalObject()->setProperty("whole", se::Value(std::string("ab\0cd", 5)));
    // The doubled backslash leaves the \0 escape to the script parser. A real zero byte would cut
    // the code short, because eval passes a C string without its length.
    EXPECT_TRUE(eval("whole === 'ab\\0cd'").toBoolean());
}

// Null stands for a call without arguments, so Undefined shows that an argument did arrive and was
// converted.
se::Value::Type gLastArgType = se::Value::Type::Null;
void recordArgType(const v8::FunctionCallbackInfo<v8::Value> &info) {
    se::ValueVector args;
    se::internal::toSeArgs(info, &args);
    gLastArgType = args.empty() ? se::Value::Type::Null : args[0].getType();
}

TEST_F(ObjectTest, SymbolsArriveAsUndefined) {
    engine->globalObject()->addMethod("record", recordArgType);
    eval("record(Symbol('s'))");
    EXPECT_EQ(gLastArgType, se::Value::Type::Undefined);
    eval("record(10n)");
    EXPECT_EQ(gLastArgType, se::Value::Type::Undefined);
}

// Two counts are followed here: references keep the native wrapper alive, roots keep its script
// object from being collected. A value holds a reference either way and adds a root only when its
// flag is true.
TEST_F(ObjectTest, RootingCountsFollowValuesAndHolders) {
    se::Object *obj = se::Object::newPlainObject();
    EXPECT_EQ(obj->getRootCount(), 0u);
    {
        se::Value v(obj, true);
        EXPECT_EQ(obj->getRootCount(), 1u);
        v.setObject(obj, true);
        EXPECT_EQ(obj->getRootCount(), 1u) << "same object, same flag: still one root";
        se::Value copy = v;
        EXPECT_EQ(obj->getRootCount(), 2u) << "an auto-rooted copy holds a root of its own";
        // Dropping the flag gives back v's root but keeps its reference. That leaves one root,
        // held by copy, and three references: the creation one, v's and copy's.
        v.setObject(obj, false);
        EXPECT_EQ(obj->getRootCount(), 1u);
        EXPECT_EQ(obj->getRefCount(), 3);
    }
    EXPECT_EQ(obj->getRootCount(), 0u);
    EXPECT_EQ(obj->getRefCount(), 1);
    EXPECT_EQ(obj->pin(), 1u);
    EXPECT_EQ(obj->pin(), 2u);
    EXPECT_EQ(obj->unpin(), 1u);
    EXPECT_EQ(obj->unpin(), 0u);
    // Unpinning at zero stays at zero; the unsigned count does not wrap around.
    EXPECT_EQ(obj->unpin(), 0u);
    obj->decRef();
}

TEST_F(ObjectTest, PlainObjectPrivateDataFinalizesOnce) {
    // Only the addresses of the markers matter; their contents are never read.
    static int marker1 = 0;
    static int marker2 = 0;
    {
        se::Object *obj = se::Object::newPlainObject();
        obj->setFinalizeCallback(countFinalize);
        obj->bindNativePointer(&marker1);
        EXPECT_EQ(obj->nativePointer(), &marker1);
        auto iter = se::NativeToScriptMap::find(&marker1);
        ASSERT_NE(iter, se::NativeToScriptMap::end());
        EXPECT_EQ(iter->second, obj);
        se::Object *found = se::Object::findByNative(&marker1);
        EXPECT_EQ(found, obj);
        // findByNative returns the wrapper with a reference added for the caller, which has to be
        // released. The map lookup through find adds none.
        found->decRef();
        // Crossing into script and back yields the mapped wrapper.
        engine->globalObject()->setProperty("bound", se::Value(obj));
        se::Value back;
        ASSERT_TRUE(engine->globalObject()->getProperty("bound", &back));
        EXPECT_EQ(back.toObject(), obj);
        // On a plain object the binding shows up as an own enumerable property, so scripts can see
        // that the object is no longer empty.
        EXPECT_FALSE(eval("Object.keys(bound).length === 0").toBoolean());
    }
    // The global has to be cleared first, since it keeps the object reachable. A forced collection
    // finalizes before it returns, so the counts can be checked at once, without pumping the
    // message loop.
    eval("bound = null; forceGC()");
    EXPECT_EQ(gFinalized, 1);
    EXPECT_EQ(gLastFinalized, &marker1);
    EXPECT_EQ(se::NativeToScriptMap::size(), 0u);

    // Unbinding first: the later collection finalizes nothing.
    se::Object *obj = se::Object::newPlainObject();
    obj->setFinalizeCallback(countFinalize);
    obj->bindNativePointer(&marker2);
    obj->unbindNativePointer();
    EXPECT_EQ(obj->nativePointer(), nullptr);
    // With the binding gone, the map no longer holds the creation reference, so it is released by
    // hand here. The bound object above needed no such call.
    obj->decRef();
    eval("forceGC()");
    EXPECT_EQ(gFinalized, 1);
}

// Native code that still holds wrappers unbinds them after V8 collected their script objects and
// before the finalizing second pass ran: the pass still finalizes each once, and a plain object's
// box and holder are given back by that pass alone.
TEST_F(ObjectTest, UnbindingBetweenTheCollectionPassesFinalizesOnce) {
    static int markers[2];
    se::Class *cls = se::Class::create("Held", engine->globalObject(), nullptr, nullptr);
    ASSERT_NE(cls, nullptr);
    ASSERT_TRUE(cls->publish());
    std::vector<se::Object *> held;
    for (int i = 0; i < 2; ++i) {
        // One wrapper of each kind, because a class instance and a plain object store their native
        // pointer differently.
        se::Object *w = i == 0 ? se::Object::newInstanceOf(cls) : se::Object::newPlainObject();
        w->setFinalizeCallback(countFinalize);
        w->bindNativePointer(&markers[i]);
        w->incRef(); // the native side's reference; the map entry keeps the creation one
        held.push_back(w);
    }
    // Garbage is made until V8 collects on its own and the map empties. forceGC would not do, as
    // it also runs the finalizers and leaves no gap between the passes. The limit of 200 rounds
    // keeps the test from hanging.
    for (int i = 0; i < 200 && se::NativeToScriptMap::size() > 0; ++i) {
        eval("var junk = []; for (var i = 0; i < 10000; ++i) junk.push({n: i}); junk = null;");
    }
    ASSERT_EQ(se::NativeToScriptMap::size(), 0u) << "no collection came";
    EXPECT_EQ(gFinalized, 0);
    for (se::Object *w : held) {
        w->unbindNativePointer();
        EXPECT_EQ(w->nativePointer(), nullptr);
    }
    // The finalizing pass waits as a task in the message loop, so this call is what runs it.
    engine->pumpMessageLoop();
    EXPECT_EQ(gFinalized, 2);
    // The test's own references are released only after the pass, so the wrappers were still alive
    // while it ran.
    for (se::Object *w : held) {
        w->decRef();
    }
    eval("forceGC()");
    EXPECT_EQ(gFinalized, 2);
}

// The native address of a collected wrapper bound again: before the old wrapper's finalizer ran
// (a collection V8 made on its own unmaps it at once and finalizes it from the message loop), and
// after a forced collection finalized it. Either way only the new wrapper is found.
TEST_F(ObjectTest, ReusedNativeAddressMapsToTheNewWrapperOnly) {
    static int marker = 0;
    se::Class *cls = se::Class::create("Thing", engine->globalObject(), nullptr, nullptr);
    ASSERT_NE(cls, nullptr);
    ASSERT_TRUE(cls->publish());
    // The map entry keeps the creation reference.
    auto bindNew = [cls](bool classInstance) {
        se::Object *w = classInstance ? se::Object::newInstanceOf(cls) : se::Object::newPlainObject();
        w->setFinalizeCallback(countFinalize);
        w->bindNativePointer(&marker);
        return w;
    };

    // The result is dropped on purpose: with no root and no script reference, the object can be
    // collected.
    bindNew(true);
    for (int i = 0; i < 200 && se::NativeToScriptMap::find(&marker) != se::NativeToScriptMap::end(); ++i) {
        eval("var junk = []; for (var i = 0; i < 10000; ++i) junk.push({n: i}); junk = null;");
    }
    ASSERT_EQ(se::NativeToScriptMap::find(&marker), se::NativeToScriptMap::end()) << "no collection came";
    EXPECT_EQ(gFinalized, 0) << "finalized from the message loop, not inside the collection";
    se::Object *fresh = bindNew(true);
    // Without the pin, a collection could take the new wrapper too, and the count of one below
    // would not be sure to belong to the old one.
    fresh->pin();
    engine->pumpMessageLoop();
    EXPECT_EQ(gFinalized, 1);
    se::Object *found = se::Object::findByNative(&marker);
    EXPECT_EQ(found, fresh) << "the old wrapper's finalization leaves the new entry alone";
    found->decRef();
    fresh->unpin();
    eval("forceGC()");
    EXPECT_EQ(gFinalized, 2);
    EXPECT_EQ(se::NativeToScriptMap::size(), 0u);

    for (bool classInstance : {true, false}) {
        SCOPED_TRACE(classInstance ? "class instance" : "plain object");
        // The count already stands at 2 here, so each round measures from its own start: 2 to 4
        // for the class instance, then 4 to 6 for the plain object.
        const int before = gFinalized;
        bindNew(classInstance);
        eval("forceGC()");
        EXPECT_EQ(gFinalized, before + 1);
        se::Object *second = bindNew(classInstance);
        EXPECT_EQ(se::NativeToScriptMap::find(&marker)->second, second);
        eval("forceGC()");
        EXPECT_EQ(gFinalized, before + 2);
        EXPECT_EQ(se::NativeToScriptMap::size(), 0u);
    }
}

TEST_F(ObjectTest, CleanupFinalizesEveryRemainingWrapper) {
    static int markers[3];
    std::vector<se::Object *> kept;
    for (int &m : markers) {
        se::Object *obj = se::Object::newPlainObject();
        obj->setFinalizeCallback(countFinalize);
        // The pin rules out an ordinary collection, so the three finalizations can come only from
        // cleanup. The extra reference below keeps the wrapper itself usable after the engine has
        // dropped its own.
        obj->pin();
        obj->bindNativePointer(&m);
        obj->incRef();
        kept.push_back(obj);
    }
    ::testing::internal::CaptureStdout();
    engine->cleanup();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(gFinalized, 3);
    // Native values may still hold wrappers after cleanup; releasing them touches no V8 state.
    for (se::Object *obj : kept) {
        obj->unpin();
        obj->decRef();
    }
    // TearDown cleans up once more, so the engine is started again to leave the fixture as SetUp
    // made it.
    engine->queueRegisterCallback(registerNothing);
    ASSERT_TRUE(engine->start());
}

TEST_F(ObjectTest, TypedArraysAndBuffers) {
    const int32_t ints[] = {1, -2, 3};
    // The length is in bytes, not elements: 12 bytes make three 32-bit integers.
    se::Object *arr = se::Object::createTypedArray(se::Object::TypedArrayType::INT32, ints, sizeof(ints));
    ASSERT_NE(arr, nullptr);
    EXPECT_TRUE(arr->isTypedArray());
    engine->globalObject()->setProperty("ints", se::Value(arr));
    EXPECT_EQ(eval("ints instanceof Int32Array && ints.length === 3 && ints[1]").toInt32(), -2);
    uint8_t *data = nullptr;
    size_t len = 0;
    ASSERT_TRUE(arr->getTypedArrayData(&data, &len));
    EXPECT_EQ(len, sizeof(ints));
    EXPECT_EQ(std::memcmp(data, ints, len), 0);
    arr->decRef();

    // Ten bytes hold two 4-byte floats, and the two bytes left over are dropped. Null data is
    // accepted and gives an array of that size.
    se::Object *floats = se::Object::createTypedArray(se::Object::TypedArrayType::FLOAT32, nullptr, 10);
    ASSERT_NE(floats, nullptr);
    uint32_t n = 0;
    ASSERT_TRUE(floats->getArrayLength(&n));
    EXPECT_EQ(n, 2u) << "whole elements only";
    floats->decRef();

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(se::Object::createTypedArray(se::Object::TypedArrayType::NONE, nullptr, 4), nullptr);
    EXPECT_EQ(se::Object::createTypedArray(se::Object::TypedArrayType::UINT8_CLAMPED, nullptr, 4), nullptr);
    // Neither message ends in a newline, so the two refusals run together in the captured text.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Don't pass se::Object::TypedArrayType::NONE to createTypedArray API!"
              "Doesn't support to create Uint8ClampedArray with Object::createTypedArray API!");

    // A small script-made view over an offset: bytes start at the view's first element.
    se::Value view = eval("var buf = new Uint8Array([9, 8, 7, 6]); new Uint8Array(buf.buffer, 1, 2)");
    ASSERT_TRUE(view.isObject());
    ASSERT_TRUE(view.toObject()->getTypedArrayData(&data, &len));
    EXPECT_EQ(len, 2u);
    // The view starts at offset 1 of 9, 8, 7, 6, so its first byte is 8 and its length is 2, not
    // the buffer's 4.
    EXPECT_EQ(data[0], 8);
    se::Value ab = eval("buf.buffer");
    ASSERT_TRUE(ab.toObject()->getArrayBufferData(&data, &len));
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(data[3], 6);
    // Not a typed array, or a detached buffer: the bytes cannot be read.
    EXPECT_FALSE(ab.toObject()->getTypedArrayData(&data, &len));
    {
        // getJsObject gives a local V8 handle, which needs an open handle scope on the native
        // side.
        v8::HandleScope scope(engine->getIsolate());
        ab.toObject()->getJsObject().As<v8::ArrayBuffer>()->Detach();
    }
    // The view shares the detached buffer, so it loses its bytes as well.
    EXPECT_FALSE(view.toObject()->getTypedArrayData(&data, &len));
    EXPECT_FALSE(ab.toObject()->getArrayBufferData(&data, &len));
    // After the failed reads the outputs are null and zero, so no stale pointer to the detached
    // bytes is left in them.
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(len, 0u);
}

TEST_F(ObjectTest, PropertiesKeysArraysJsonAndCalls) {
    se::Value obj = eval("({0: 'zero', a: 1, get g() { return 5; }})");
    std::vector<std::string> keys;
    ASSERT_TRUE(obj.toObject()->getAllKeys(&keys));
    EXPECT_EQ(keys, (std::vector<std::string>{"0", "a", "g"}));
    se::Value v;
    EXPECT_TRUE(obj.toObject()->getProperty("g", &v));
    EXPECT_EQ(v.toInt32(), 5);
    // A missing property is told apart from a present one by the return value, not by an undefined
    // result.
    EXPECT_FALSE(obj.toObject()->getProperty("missing", &v));
    EXPECT_TRUE(eval("({})").toObject()->getProperty("toString", &v)) << "inherited properties count";
    // A throwing getter is reported and fails the read; nothing is left pending for the caller.
    se::Value throwing = eval("({get bad() { throw new Error('getter'); }})");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(throwing.toObject()->getProperty("bad", &v));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Uncaught Error: getter"), std::string::npos);
    EXPECT_EQ(eval("'still running'").toString(), "still running");

    se::RootedObject arr(se::Object::newArray(0));
    // Writing past the end of the empty array grows it: index 2 gives length 3, with holes at 0
    // and 1.
    EXPECT_TRUE(arr->setArrayElement(2, se::Value("x")));
    uint32_t len = 0;
    ASSERT_TRUE(arr->getArrayLength(&len));
    EXPECT_EQ(len, 3u);
    EXPECT_TRUE(arr->isArray());

    se::Object *json = se::Object::parseJsonObject("{\"k\": [1, 2]}");
    ASSERT_NE(json, nullptr);
    EXPECT_TRUE(json->getProperty("k", &v));
    EXPECT_TRUE(v.toObject()->isArray());
    json->decRef();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(se::Object::parseJsonObject("{bad"), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a bad text is an answer, not a script error";

    se::Value fn = eval("(function(a, b) { return this.base + a + b; })");
    se::Value self = eval("({base: 100})");
    se::Value rv;
    // The second argument becomes this, so the sum is 100 + 1 + 2 = 103.
    ASSERT_TRUE(fn.toObject()->call(se::ValueVector{se::Value(1), se::Value(2)}, self.toObject(), &rv));
    EXPECT_EQ(rv.toInt32(), 103);
}

TEST_F(ObjectTest, CallRefusesReleasedArguments) {
    se::Value fn = eval("(function(a) { return 1; })");
    // The creation reference keeps only the native wrapper. Nothing roots the script object, so
    // the collection empties the handle while dead remains a valid pointer.
    se::Object *dead = se::Object::newPlainObject();
    eval("forceGC()");
    ASSERT_TRUE(dead->getJsObject().IsEmpty()) << "an unrooted, unreferenced object is collected";
    ::testing::internal::CaptureStdout();
    // The argument is checked before the function runs: the script body cannot fail, so the false
    // comes from the refusal.
    EXPECT_FALSE(fn.toObject()->call(se::ValueVector{se::Value(dead)}, nullptr));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "call argv[0] is released!\n");
    dead->decRef();
}

TEST_F(ObjectTest, RegisterNativeRefCallsTheScriptPair) {
    se::RootedObject owner(se::Object::newPlainObject());
    se::RootedObject target(se::Object::newPlainObject());
    EXPECT_FALSE(owner->registerNativeRef(target.get())) << "no jsb yet";
    eval("var refs = 0; jsb = { registerNativeRef: function(o, t) { refs++; }, unregisterNativeRef: function(o, t) { "
         "refs--; } };");
    // The same pair is registered twice on purpose. Each call reaches the script function with no
    // duplicate filtered out, so refs goes 1, 2 and back to 1 after the single unregister.
    EXPECT_TRUE(owner->registerNativeRef(target.get()));
    EXPECT_TRUE(owner->registerNativeRef(target.get()));
    EXPECT_TRUE(owner->unregisterNativeRef(target.get()));
    EXPECT_EQ(eval("refs").toInt32(), 1);
}

TEST_F(ObjectTest, AutoHandleScopeNeedsNoV8Header) {
    se::AutoHandleScope scope;
    se::Object *arr = se::Object::createTypedArray(se::Object::TypedArrayType::FLOAT32, nullptr, 16);
    ASSERT_NE(arr, nullptr);
    EXPECT_TRUE(arr->isTypedArray());
    arr->decRef();
}

} // namespace
