// jsb.AudioEngine in the real brannick: a bundled sound plays to OpenAL Soft's wave backend, its
// finish callback and preload results reach the script, and wrong argument counts print their lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/audio/AudioTestSupport.h"
#include "tests/integration/LaunchTesting.h"

using namespace kelvo::testing;

namespace {

constexpr double kToneSeconds = 0.5;

// A 440 Hz tone at half scale written by python3's wave module, independent of the engine's decoder.
bool writeToneWithPython(const std::filesystem::path &path) {
    const std::string command =
        "python3 -c \"import math, struct, sys, wave\n"
        "w = wave.open(sys.argv[1], 'wb'); w.setnchannels(1); w.setsampwidth(2); w.setframerate(44100)\n"
        "n = int(44100 * " +
        std::to_string(kToneSeconds) +
        ")\n"
        "w.writeframes(b''.join(struct.pack('<h', int(16383 * math.sin(2 * math.pi * 440 * i / 44100))) "
        "for i in range(n))); w.close()\" '" +
        path.string() + "'";
    return std::system(command.c_str()) == 0;
}

constexpr const char *kMain = R"js(
var A = jsb.AudioEngine;
var frame = 0;
var mainDone = false;
window.gameTick = function () { frame++; };

var id = A.play2d('sounds/tone.wav');
var playFrame = frame;
A.setFinishCallback(id, function (i, p) {
    console.log('finished: ' + i + ' ' + p + ' args ' + arguments.length + ' after main ' + mainDone +
        ' later frame ' + (frame > playFrame) + ' playing ' + A.getPlayingAudioCount());
    // One preload at a time, so each answer is known by its order.
    A.preload('sounds/missing.wav', function (ok) {
        console.log('preload missing: ' + ok);
        A.preload('sounds/tone.wav', function (ok) {
            console.log('preload tone: ' + ok);
            close();
        });
    });
});
console.log('play2d: ' + typeof id + ' ' + id);

var wrong = ['A.play2d()', "A.play2d('sounds/tone.wav', false, 1, null, 5)", 'A.preload()',
    "A.preload('sounds/tone.wav', null, 3)", 'A.setFinishCallback(id)'];
wrong.forEach(function (code) {
    var result;
    try { result = eval(code); } catch (e) { result = 'threw ' + e; }
    console.log('wrong: ' + code + ' -> ' + result);
});
console.log('playing after wrong calls: ' + A.getPlayingAudioCount());
mainDone = true;
)js";

} // namespace

TEST(AudioInTheBinary, ABundledSoundPlaysFinishesOnALaterFrameAndWrongCallsAreReported) {
    ScriptBundle bundle(mainScript(kMain));
    std::filesystem::create_directories(bundle.resources() / "sounds");
    ASSERT_TRUE(writeToneWithPython(bundle.resources() / "sounds/tone.wav"));
    TempDir audio;
    const std::filesystem::path wave = audio / "out.wav";
    writeFile(audio / "alsoft.conf", "[general]\ndrivers = wave\n\n[wave]\nfile = " + wave.string() + "\n");

    RunningGame game(bundle, {"ALSOFT_CONF=" + (audio / "alsoft.conf").string()});
    std::string output;
    ASSERT_TRUE(exitsCleanly(game, output));

    EXPECT_EQ(linesStartingWith(output, "JS: play2d: "), std::vector<std::string>{"number 0"}) << output;
    // The path is the one the script gave; the callback runs from the frame loop, after main.js.
    EXPECT_EQ(linesStartingWith(output, "JS: finished: "),
              std::vector<std::string>{"0 sounds/tone.wav args 2 after main true later frame true playing 0"})
        << output;
    EXPECT_EQ(linesStartingWith(output, "JS: preload missing: "), std::vector<std::string>{"false"}) << output;
    EXPECT_EQ(linesStartingWith(output, "JS: preload tone: "), std::vector<std::string>{"true"}) << output;

    // A call with a wrong count returns nothing, plays nothing and does not stop the script.
    const std::vector<std::string> wrong = linesStartingWith(output, "JS: wrong: ");
    ASSERT_EQ(wrong.size(), 5u) << output;
    for (const std::string &line : wrong) {
        EXPECT_EQ(line.substr(line.find(" -> ")), " -> undefined") << line;
    }
    EXPECT_EQ(linesStartingWith(output, "JS: playing after wrong calls: "), std::vector<std::string>{"1"});
    game.expectCounts({
        {"): wrong number of arguments: 0, was expecting 4\n", 1},
        {"): wrong number of arguments: 5, was expecting 4\n", 1},
        {"): wrong number of arguments: 0\n", 1},
        {"): wrong number of arguments: 3\n", 1},
        {"): wrong number of arguments: 1, was expecting 2\n", 1},
        {"[ERROR] Failed to invoke js_audioengine_AudioEngine_play2d, location: ", 2},
        {"[ERROR] Failed to invoke js_audioengine_AudioEngine_preload, location: ", 2},
        {"[ERROR] Failed to invoke js_audioengine_AudioEngine_setFinishCallback, location: ", 1},
    });

    // What the device played: the tone once, at about its own length and level.
    const Recording recording = readRecording(wave);
    ASSERT_GT(recording.sampleRate, 0) << "no readable wave file at " << wave;
    EXPECT_NEAR(recording.soundingSeconds(), kToneSeconds, 0.05);
    EXPECT_GT(recording.peak(), 0.2f);
    EXPECT_LT(recording.peak(), 0.9f);
}
