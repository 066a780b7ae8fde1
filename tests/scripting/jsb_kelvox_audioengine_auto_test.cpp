// jsb.AudioEngine and jsb.AudioProfile from scripts: argument forms, callbacks, profiles and the error lines.
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_audioengine_auto.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "kelvo/audio/AudioEngine.h"
#include "kelvo/audio/AudioEngineImpl.h"
#include "kelvo/base/Scheduler.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/scripting/ScriptEval.h"

namespace {

using namespace std::chrono_literals;

// The tests share two sound files, but each gets its own scheduler, script engine start and audio
// engine end. Ids must begin at 0 again in each test, as some expectations name them.
class AudioBindingsTest : public ::testing::Test {
protected:
    // The long tone has ten times the frames of the short one: beep.wav suits a wait for the end,
    // long.wav a sound that must still be playing at the next call.
    static void SetUpTestSuite() {
        dir = new kelvo::testing::TempDir;
        kelvo::testing::Tone tone;
        tone.frames = 4410;
        ASSERT_TRUE(kelvo::testing::writeTone(*dir / "beep.wav", tone));
        tone.frames = 44100;
        ASSERT_TRUE(kelvo::testing::writeTone(*dir / "long.wav", tone));
    }
    static void TearDownTestSuite() { delete dir; }

    void SetUp() override {
        scheduler = std::make_shared<kelvo::Scheduler>();
        // The scheduler goes in before a script can play a sound, so callbacks that wait for a
        // frame run only when pumpUntil calls update.
        kelvo::AudioEngineImpl::setSchedulerForTesting(scheduler);
        start();
        eval("var beep = '" + (*dir / "beep.wav").string() + "'; var longSound = '" + (*dir / "long.wav").string() +
             "';");
    }
    // Sounds are ended while the script engine their callbacks belong to is still up, and the test
    // scheduler is taken out last.
    void TearDown() override {
        kelvo::AudioEngine::end();
        se::ScriptEngine::getInstance()->cleanup();
        kelvo::AudioEngineImpl::setSchedulerForTesting(nullptr);
    }
    void start() { ASSERT_TRUE(kelvo::testing::script::startEngine({register_all_audioengine})); }

    se::Value eval(const std::string &code) { return kelvo::testing::script::eval(code); }
    std::string evalStderr(const std::string &code, se::Value *result = nullptr) {
        return kelvo::testing::script::evalStderr(code, result);
    }
    // Runs frames until the condition holds, and returns false after 20 seconds so that a lost
    // callback fails the test instead of hanging it. The condition is checked first, so it can
    // succeed without an update. The sleep leaves real time for playback and loading to go on.
    bool pumpUntil(const std::function<bool()> &condition) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            scheduler->update(0.01f);
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    static kelvo::testing::TempDir *dir;
    std::shared_ptr<kelvo::Scheduler> scheduler;
};
kelvo::testing::TempDir *AudioBindingsTest::dir = nullptr;

// Successful calls return ids counting up from 0, a failed one returns -1. The ids 0, 1 and 2 are
// the three sounds counted afterwards; the missing file takes no place.
TEST_F(AudioBindingsTest, Play2dTakesItsTrailingArgumentsAsDefaults) {
    EXPECT_EQ(eval("var a = jsb.AudioEngine.play2d(longSound); a").toInt32(), 0);
    EXPECT_FALSE(eval("jsb.AudioEngine.isLoop(a)").toBoolean());
    EXPECT_DOUBLE_EQ(eval("jsb.AudioEngine.getVolume(a)").toNumber(), 1.0);
    EXPECT_EQ(eval("var b = jsb.AudioEngine.play2d(longSound, true, 0.5); b").toInt32(), 1);
    EXPECT_TRUE(eval("jsb.AudioEngine.isLoop(b)").toBoolean());
    EXPECT_DOUBLE_EQ(eval("jsb.AudioEngine.getVolume(b)").toNumber(), 0.5);
    EXPECT_EQ(eval("jsb.AudioEngine.play2d(longSound, false, 1, null)").toInt32(), 2);
    EXPECT_EQ(eval("jsb.AudioEngine.play2d(longSound + '.missing')").toInt32(), -1);
    EXPECT_EQ(eval("jsb.AudioEngine.getPlayingAudioCount()").toInt32(), 3);

    se::Value result;
    std::string err = evalStderr("jsb.AudioEngine.play2d(longSound, false, 1, null, 5)", &result);
    EXPECT_NE(err.find("wrong number of arguments: 5, was expecting 4\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[ERROR] Failed to invoke js_audioengine_AudioEngine_play2d, location: "), std::string::npos);
    EXPECT_TRUE(result.isUndefined());
    err = evalStderr("jsb.AudioEngine.play2d(longSound, false, 'loud')");
    EXPECT_NE(err.find("js_audioengine_AudioEngine_play2d : Error processing arguments"), std::string::npos) << err;
    err = evalStderr("jsb.AudioEngine.play2d(longSound, false, 1, {})");
    EXPECT_NE(err.find("js_audioengine_AudioEngine_play2d : Error processing arguments"), std::string::npos) << err;
    // The count is still 3, so the calls with wrong arguments were turned down without starting a
    // sound.
    EXPECT_EQ(eval("jsb.AudioEngine.getPlayingAudioCount()").toInt32(), 3);
    err = evalStderr("jsb.AudioEngine.getState()");
    EXPECT_NE(err.find("wrong number of arguments: 0, was expecting 1\n"), std::string::npos) << err;
}

TEST_F(AudioBindingsTest, FinishCallbacksGetTheIdAndThePathOnALaterFrame) {
    eval("var finished = []; var id = jsb.AudioEngine.play2d(beep);"
         "jsb.AudioEngine.setFinishCallback(id, function (i, p) { finished.push(i + ':' + p); });"
         "var cleared = jsb.AudioEngine.play2d(beep);"
         "jsb.AudioEngine.setFinishCallback(cleared, function () { finished.push('cleared'); });"
         "jsb.AudioEngine.setFinishCallback(cleared, null);");
    // No frame has run since the sounds were started, so a callback seen here would have been
    // called straight from the binding.
    EXPECT_EQ(eval("finished.length").toInt32(), 0);
    ASSERT_TRUE(pumpUntil([] { return kelvo::AudioEngine::getPlayingAudioCount() == 0; }));
    // Only the first sound reports: the null passed for the second removes the function set just
    // before it. The 0 is the id of the first sound of this test.
    EXPECT_EQ(eval("finished.join(',')").toString(), "0:" + (*dir / "beep.wav").string());

    const std::string err = evalStderr("jsb.AudioEngine.setFinishCallback('x', function () {})");
    EXPECT_NE(err.find("js_audioengine_AudioEngine_setFinishCallback : Error processing arguments"), std::string::npos)
        << err;
}

TEST_F(AudioBindingsTest, PreloadCallsBackWithTheResult) {
    // 42 is not a function, yet the call goes through as if no callback was given; neither it nor
    // the call without a second argument adds to loaded.
    eval("var loaded = []; jsb.AudioEngine.preload(beep, function (ok) { loaded.push(ok); });"
         "jsb.AudioEngine.preload(beep + '.missing', function (ok) { loaded.push(ok); });"
         "jsb.AudioEngine.preload(longSound, 42); jsb.AudioEngine.preload(longSound);");
    ASSERT_TRUE(pumpUntil([&] { return eval("loaded.length").toInt32() == 2; }));
    // The order is that of the answers, not of the calls: the missing file fails before the sound
    // asked for first is loaded.
    EXPECT_EQ(eval("loaded.join(',')").toString(), "false,true");
    const std::string err = evalStderr("jsb.AudioEngine.preload()");
    EXPECT_NE(err.find("wrong number of arguments: 0\n"), std::string::npos) << err;
}

TEST_F(AudioBindingsTest, ProfilesFromScripts) {
    EXPECT_EQ(eval("var p = new jsb.AudioProfile(); p.name + '|' + p.maxInstances + '|' + p.minDelay").toString(),
              "|0|0");
    std::string err = evalStderr("p.maxInstances = 'many'");
    EXPECT_NE(err.find("js_audioengine_AudioProfile_set_maxInstances : Error processing new value"), std::string::npos)
        << err;
    EXPECT_EQ(eval("p.maxInstances").toInt32(), 0);
    // A number given as name is converted to text, so the profile is called '5' from here on; the
    // lookups below depend on it.
    EXPECT_EQ(eval("p.name = 5; typeof p.name + p.name").toString(), "string5");
    err = evalStderr("jsb.AudioProfile.prototype.maxInstances");
    EXPECT_NE(err.find("js_audioengine_AudioProfile_get_maxInstances : Invalid Native Object"), std::string::npos)
        << err;

    // Making a profile in a script does not register it: its name is unknown until play2d is
    // called with the profile.
    EXPECT_TRUE(eval("jsb.AudioEngine.getProfile('5') === null").toBoolean());
    eval("p.maxInstances = 1; var first = jsb.AudioEngine.play2d(longSound, false, 1, p);");
    EXPECT_EQ(eval("jsb.AudioEngine.play2d(longSound, false, 1, p)").toInt32(), -1);
    EXPECT_EQ(eval("var named = jsb.AudioEngine.getProfile('5'); named.maxInstances").toInt32(), 1);
    // Lookups by id and by name must give the same script object, not two wrappers with equal
    // values.
    EXPECT_TRUE(eval("jsb.AudioEngine.getProfile(first) === named").toBoolean());
    EXPECT_TRUE(eval("jsb.AudioEngine.getProfile(999) === null").toBoolean());

    EXPECT_TRUE(eval("jsb.AudioEngine.getDefaultProfile() === jsb.AudioEngine.getDefaultProfile()").toBoolean());
    eval("jsb.AudioEngine.getDefaultProfile().maxInstances = 1; jsb.AudioEngine.play2d(longSound);");
    EXPECT_EQ(eval("jsb.AudioEngine.play2d(longSound)").toInt32(), -1);

    EXPECT_FALSE(eval("jsb.AudioEngine.setMaxAudioInstance(30)").toBoolean());
    EXPECT_EQ(eval("jsb.AudioEngine.getMaxAudioInstance()").toInt32(), 24);
}

// A restart cleans up the script engine while a sound still plays: its callback goes with the engine,
// and the sound still ends and frees its source.
TEST_F(AudioBindingsTest, ARestartDropsTheOldCallbacks) {
    eval("var id = jsb.AudioEngine.play2d(beep); jsb.AudioEngine.setFinishCallback(id, function () { throw 1; });"
         "jsb.AudioEngine.preload(longSound, function () { throw 2; });");
    // Queued functions and scheduled updates are dropped before the script engine goes, so frames
    // run after the restart do not bring them back. The wait below then shows that the playing
    // sound can end without what was scheduled before.
    scheduler->clearMainThreadQueue();
    scheduler->unscheduleAll();
    se::ScriptEngine::getInstance()->cleanup();
    start();
    ASSERT_TRUE(pumpUntil([] { return kelvo::AudioEngine::getPlayingAudioCount() == 0; }));
    // The new engine has none of the old globals, so beep is set again. A fresh sound then shows
    // that callbacks work after the restart.
    eval("var beep = '" + (*dir / "beep.wav").string() +
         "'; var done = 0; var next = jsb.AudioEngine.play2d(beep);"
         "jsb.AudioEngine.setFinishCallback(next, function () { done++; });");
    ASSERT_TRUE(pumpUntil([&] { return eval("done").toInt32() == 1; }));
}

} // namespace
