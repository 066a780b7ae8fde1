/*
 * Drives the static AudioEngine against OpenAL Soft's wave backend, so a test can check both the
 * states the engine reports and the samples it really put out. The fixture hands the engine a
 * scheduler of its own, and a test lets queued work and the update pass run by calling update on
 * it, directly or through pump and pumpUntil. Tones are generated into a temporary directory. For
 * checks on the output, record plays, pumps until nothing is left, ends the engine to complete the
 * wave file and reads it back. The engine's settings and the capture file outlive a single test,
 * so TearDown restores the former and each newly opened device overwrites the latter.
 */
#include "kelvo/audio/AudioEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/audio/AudioEngineImpl.h"
#include "kelvo/base/Scheduler.h"
#include "tests/audio/AudioTestSupport.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;
using testing::Tone;
using testing::writeTone;
using State = AudioEngine::AudioInstanceState;

// The tests compare and print getState results as plain ints, so the enum values are converted
// once here.
constexpr int STARTING = static_cast<int>(State::STARTING);
constexpr int PLAYING = static_cast<int>(State::PLAYING);
constexpr int PAUSED = static_cast<int>(State::PAUSED);
constexpr int NO_SUCH_AUDIO = static_cast<int>(State::NO_SUCH_AUDIO);

// Set up before any device opens: OpenAL Soft reads its configuration once per process.
testing::WaveCapture &capture() {
    // Built on the first call, which lets SetUp choose the moment, and kept until the process
    // exits, because OpenAL Soft goes on writing to the same output path in later tests.
    static testing::WaveCapture instance;
    return instance;
}

class AudioEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Called for its side effect: the first call sets ALSOFT_CONF. A device opened before that
        // would fix the process on another configuration, and there would be no file to read back.
        capture();
        // The fixture keeps its own reference, since the tests drive the very scheduler they give
        // to the engine.
        scheduler = std::make_shared<Scheduler>();
        AudioEngineImpl::setSchedulerForTesting(scheduler);
    }
    void TearDown() override {
        // The engine ends while its scheduler is still installed; only then is the scheduler taken
        // away.
        AudioEngine::end();
        AudioEngineImpl::setSchedulerForTesting(nullptr);
        // PreloadReportsWhetherTheFileDecoded finishes with audio disabled and
        // TheGlobalLimitRefusesPlaysBeyondIt with a limit of 1. Restoring both keeps the tests
        // independent of their order.
        AudioEngine::setEnabled(true);
        static_cast<void>(AudioEngine::setMaxAudioInstance(24));
    }

    // The frame loop's part: the scheduler runs the engine's update pass and the main-thread queue.
    void pump(std::chrono::milliseconds duration) {
        const auto until = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < until) {
            // The step of 0.01 is fixed and not measured. The real pace comes from the sleep of at
            // least 5 ms, so pump(100ms) makes about 20 passes at most.
            scheduler->update(0.01f);
            std::this_thread::sleep_for(5ms);
        }
    }
    // Tests the condition before each pass, so one that already holds returns true without running
    // any. The long default limit costs time only when a test is about to fail.
    bool pumpUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit = 20000ms) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            scheduler->update(0.01f);
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // Waits, running no pass, until the wave device has written this many more seconds of output: by then
    // every source started before the call has been mixed for at least that long, however busy the machine.
    bool waitUntilMixed(double seconds) {
        // A file that does not exist yet counts as empty, so the loops below simply keep waiting.
        const auto size = [] {
            std::error_code error;
            const auto bytes = std::filesystem::file_size(capture().output(), error);
            return error ? std::uintmax_t{0} : bytes;
        };
        const auto until = std::chrono::steady_clock::now() + 20s;
        // Bytes 28 to 31 of a canonical WAV header hold the byte rate, for example 48000 Hz * 2
        // channels * 2 bytes = 192000. A header that is missing or too short fails the read and
        // gives 0.
        const auto byteRate = [] {
            std::uint32_t rate = 0;
            std::ifstream header(capture().output(), std::ios::binary);
            header.seekg(28);
            header.read(reinterpret_cast<char *>(&rate), sizeof rate);
            return header ? rate : 0u;
        };
        std::uintmax_t start = size();
        std::uint32_t rate = byteRate();
        // The size is taken again after every new look at the header, so the wait counts from
        // output that exists once the rate is known, not from an earlier, emptier file.
        for (; rate == 0; rate = byteRate(), start = size()) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        // At 192000 bytes per second, 0.5 s puts the target 96000 bytes beyond the starting size.
        const std::uintmax_t target = start + static_cast<std::uintmax_t>(seconds * rate);
        while (size() < target) {
            // The deadline is shared with the header loop above: both waits together get 20 s.
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    std::string tone(const std::string &name, double seconds, double amplitude = 0.5, int rate = 44100,
                     int channels = 1) {
        Tone t;
        t.sampleRate = rate;
        t.channels = channels;
        // Frames are counted per channel: 1.5 s at 192000 Hz is 288000 frames, whether mono or
        // stereo.
        t.frames = static_cast<long>(seconds * rate);
        t.amplitude = amplitude;
        const auto path = dir / name;
        // A fatal gtest assertion needs a function returning void, so a failed write is recorded
        // here and the path is returned all the same.
        EXPECT_TRUE(writeTone(path, t));
        return path.string();
    }
    // Plays and waits until the sound is known to be playing.
    int playStarted(const std::string &path, bool loop = false, float volume = 1.0f,
                    const AudioProfile *profile = nullptr) {
        const int id = AudioEngine::play2d(path, loop, volume, profile);
        EXPECT_NE(id, AudioEngine::NO_AUDIO_ID);
        // A new sound is STARTING until the main-thread queue has run, and pause or setCurrentTime
        // have no effect before then. Waiting here lets callers use them straight away.
        EXPECT_TRUE(pumpUntil([id] { return AudioEngine::getState(id) == PLAYING; }));
        return id;
    }
    // Plays to the end, closes the device so the wave file is complete, and reads it back.
    testing::Recording record(const std::function<void()> &play) {
        // The callback must leave nothing that plays for ever: a looping sound has to be stopped
        // inside it, or the wait for a count of 0 runs into its limit.
        play();
        EXPECT_TRUE(pumpUntil([] { return AudioEngine::getPlayingAudioCount() == 0; }));
        AudioEngine::end();
        // The samples are copied into memory, so a recording stays valid when the next device
        // overwrites the file. That is what lets one test compare several recordings.
        return testing::readRecording(capture().output());
    }

    std::shared_ptr<Scheduler> scheduler;
    testing::TempDir dir;
};

TEST_F(AudioEngineTest, PlaysAToneForItsDurationAndGainScalesItsPeak) {
    const std::string path = tone("tone.wav", 0.4);
    const testing::Recording full = record([&] { playStarted(path); });
    // An unreadable file gives a recording with no frames. The test stops here in that case,
    // because the later checks divide by this peak.
    ASSERT_GT(full.frames(), 0);
    EXPECT_NEAR(full.soundingSeconds(), 0.4, 0.03);
    EXPECT_GT(full.peak(), 0.2f);

    const testing::Recording half = record([&] { playStarted(path, false, 0.5f); });
    EXPECT_NEAR(half.soundingSeconds(), 0.4, 0.03);
    // Compares two recordings instead of expecting 0.25 outright, since mixing a mono tone to the
    // output channels may scale both by the same factor.
    EXPECT_NEAR(half.peak() / full.peak(), 0.5, 0.03);

    // Volume changed while playing: the rest of the sound is quieter.
    const std::string longer = tone("longer.wav", 1.0);
    const testing::Recording changed = record([&] {
        const int id = playStarted(longer);
        AudioEngine::setVolume(id, 0.25f);
    });
    // The window from 0.7 to 0.9 s lies after the volume change near the start and before the
    // tone's end at 1.0 s. The first recording serves as reference because both tones have the
    // same amplitude.
    EXPECT_NEAR(changed.peakBetween(0.7, 0.9) / full.peak(), 0.25, 0.03);
}

TEST_F(AudioEngineTest, PauseHoldsTheSoundAndResumeContinuesIt) {
    const std::string path = tone("tone.wav", 0.4);
    // soundingSeconds spans from the first to the last loud sample and includes silence between
    // them, so the pause shows as extra length: about 0.4 + 0.5 = 0.9 s.
    const testing::Recording recording = record([&] {
        const int id = playStarted(path);
        pump(100ms);
        AudioEngine::pause(id);
        EXPECT_EQ(AudioEngine::getState(id), PAUSED);
        // Longer than the whole 0.4 s tone, so a pass that mistook a paused sound for a finished
        // one would have removed it by now.
        pump(500ms);
        EXPECT_EQ(AudioEngine::getState(id), PAUSED) << "a paused sound does not end";
        AudioEngine::resume(id);
        EXPECT_EQ(AudioEngine::getState(id), PLAYING);
    });
    // 0.4 s of sound around a pause of about half a second (less on a loaded machine, whose mixer
    // thread catches up late); without the pause it would be 0.4 s.
    EXPECT_GT(recording.soundingSeconds(), 0.65);
    EXPECT_LT(recording.soundingSeconds(), 1.4);
}

TEST_F(AudioEngineTest, ASoundOverTheThresholdStreamsToItsEnd) {
    // 192 kHz stereo: 1.5 s is about 1.1 MiB of PCM, just over the whole-file limit.
    const std::string path = tone("long.wav", 1.5, 0.5, 192000, 2);
    std::vector<float> positions;
    const testing::Recording recording = record([&] {
        const int id = playStarted(path);
        EXPECT_NEAR(AudioEngine::getDuration(id), 1.5f, 0.001f);
        // Eight rounds of 100 ms take the samples over roughly the first 0.8 s, well inside the
        // 1.5 s tone.
        for (int i = 0; i < 8; ++i) {
            pump(100ms);
            positions.push_back(AudioEngine::getCurrentTime(id));
        }
    });
    // To its end: a stream cut at the threshold would stop short; a starved buffer on a loaded
    // machine only adds a gap.
    EXPECT_GT(recording.soundingSeconds(), 1.45);
    EXPECT_LT(recording.soundingSeconds(), 1.8);
    // A stream's position moves in whole buffers of 0.1 s.
    ASSERT_FALSE(positions.empty());
    EXPECT_GT(positions.back(), 0.3f);
    for (float p : positions) {
        // Scaled by ten, a multiple of 0.1 s is a whole number: 0.3 gives 3.0 and passes, while
        // 0.35 would give 3.5 and miss the nearest whole number by 0.5.
        EXPECT_NEAR(p * 10.0f, std::round(p * 10.0f), 0.01f) << p;
    }
}

TEST_F(AudioEngineTest, ALoopingSoundPlaysUntilStopped) {
    const std::string path = tone("tone.wav", 0.1);
    bool finished = false;
    const testing::Recording recording = record([&] {
        const int id = playStarted(path, true);
        EXPECT_TRUE(AudioEngine::isLoop(id));
        AudioEngine::setFinishCallback(id, [&](int, const std::string &) { finished = true; });
        // Four times the length of the 0.1 s tone, so it has to wrap around. The bound of 0.35 s
        // at the end cannot be reached by playing it once.
        pump(400ms);
        EXPECT_EQ(AudioEngine::getState(id), PLAYING);
        // The entry goes at once, without a pass, and this also brings the count to 0 that record
        // waits for.
        AudioEngine::stop(id);
        EXPECT_EQ(AudioEngine::getState(id), NO_SUCH_AUDIO);
    });
    EXPECT_FALSE(finished) << "stop fires no finish callback";
    EXPECT_GT(recording.soundingSeconds(), 0.35);
}

TEST_F(AudioEngineTest, FinishCallbacksComeAfterTheEntryIsGoneInTheOrderSoundsEnd) {
    const std::string shortPath = tone("short.wav", 0.1);
    const std::string longPath = tone("long.wav", 0.3);
    std::vector<std::string> calls;
    auto callback = [&](int id, const std::string &path) {
        // Notes the state as seen from inside the callback. The expected -1 is NO_SUCH_AUDIO,
        // which shows that the entry was removed before the call.
        calls.push_back(std::to_string(id) + ":" + path + ":" + std::to_string(AudioEngine::getState(id)));
    };
    // The longer sound is started first, so the order of starting and the order of ending differ
    // and the check can tell which one the callbacks follow.
    const int longId = AudioEngine::play2d(longPath);
    const int shortId = AudioEngine::play2d(shortPath);
    const int clearedId = AudioEngine::play2d(shortPath);
    AudioEngine::setFinishCallback(longId, callback);
    AudioEngine::setFinishCallback(shortId, callback);
    AudioEngine::setFinishCallback(clearedId, callback);
    // Setting an empty callback takes back the one set just before, so three sounds end but only
    // two calls are expected.
    AudioEngine::setFinishCallback(clearedId, nullptr);
    ASSERT_TRUE(pumpUntil([] { return AudioEngine::getPlayingAudioCount() == 0; }));
    // A fresh engine counts ids from 0, so longId is 0 and shortId is 1. The list should read
    // "1:<short path>:-1", then "0:<long path>:-1".
    EXPECT_EQ(calls, (std::vector<std::string>{std::to_string(shortId) + ":" + shortPath + ":-1",
                                               std::to_string(longId) + ":" + longPath + ":-1"}));
}

TEST_F(AudioEngineTest, AFinishCallbackMayPlayAgain) {
    const std::string path = tone("short.wav", 0.05);
    int rounds = 0;
    // The type is spelled out because the lambda names itself: with auto it could not refer to the
    // variable it initialises.
    std::function<void(int, const std::string &)> again = [&](int, const std::string &p) {
        // The callbacks of the first two sounds each start another and the third does not, which
        // makes three plays in all.
        if (++rounds < 3) {
            AudioEngine::setFinishCallback(AudioEngine::play2d(p), again);
        }
    };
    AudioEngine::setFinishCallback(AudioEngine::play2d(path), again);
    ASSERT_TRUE(pumpUntil([&] { return rounds == 3 && AudioEngine::getPlayingAudioCount() == 0; }));
}

TEST_F(AudioEngineTest, AFinishCallbackMayUncacheOrEndEverything) {
    const std::string path = tone("short.wav", 0.3);
    std::vector<std::string> calls;
    const int first = AudioEngine::play2d(path);
    const int second = AudioEngine::play2d(path);
    const int third = AudioEngine::play2d(path);
    AudioEngine::setFinishCallback(first, [&](int, const std::string &) {
        calls.push_back("first");
        // Runs while the other two ended sounds still await their callbacks, so the pass must not
        // depend on caches it may find gone.
        AudioEngine::uncacheAll();
    });
    AudioEngine::setFinishCallback(second, [&](int, const std::string &) {
        calls.push_back("second");
        // Ends the engine from within its own update pass. The third callback is still expected,
        // so the pass has to finish its work without the engine it started from.
        AudioEngine::end();
    });
    AudioEngine::setFinishCallback(third, [&](int, const std::string &) { calls.push_back("third"); });
    // All three end in one pass: the first clears the caches, the second ends the engine under the pass.
    ASSERT_TRUE(pumpUntil([&] {
        return AudioEngine::getState(first) == PLAYING && AudioEngine::getState(second) == PLAYING &&
               AudioEngine::getState(third) == PLAYING;
    }));
    // No pass runs until the device has mixed well past the sounds' end, so one pass sees all three stopped.
    ASSERT_TRUE(waitUntilMixed(0.5));
    // Returns after the first pass that made any call. A callback put off to a later pass would
    // therefore be missing from the list below.
    ASSERT_TRUE(pumpUntil([&] { return !calls.empty(); }));
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(AudioEngine::getPlayingAudioCount(), 0);
    // The ids used above were 0, 1 and 2. Getting 0 again shows that the counter belongs to the
    // engine that ended.
    EXPECT_EQ(AudioEngine::play2d(path), 0) << "a new engine";
}

TEST_F(AudioEngineTest, StatesVolumesAndTimesOfAnId) {
    const std::string path = tone("tone.wav", 0.5);
    bool decoded = false;
    AudioEngine::preload(path, [&](bool ok) { decoded = ok; });
    ASSERT_TRUE(pumpUntil([&] { return decoded; }));

    const int id = AudioEngine::play2d(path);
    // Already decoded: the source started inside play2d, the state follows through the main-thread queue.
    EXPECT_EQ(AudioEngine::getState(id), STARTING);
    EXPECT_EQ(AudioEngine::getDuration(id), AudioEngine::TIME_UNAVAILABLE);
    EXPECT_EQ(AudioEngine::getCurrentTime(id), 0.0f);
    EXPECT_FALSE(AudioEngine::setCurrentTime(id, 0.1f));
    AudioEngine::pause(id);
    EXPECT_EQ(AudioEngine::getState(id), STARTING) << "pause does nothing before the start is known";
    // A single pass with a step of zero is enough, because the queued change to PLAYING does not
    // depend on time passing.
    scheduler->update(0.0f);
    EXPECT_EQ(AudioEngine::getState(id), PLAYING);
    EXPECT_NEAR(AudioEngine::getDuration(id), 0.5f, 1e-4f);
    EXPECT_TRUE(AudioEngine::setCurrentTime(id, 0.3f));
    // Playback goes on between the two calls, so only a lower bound is checked, with 0.01 s of
    // tolerance below the requested 0.3 s.
    EXPECT_GE(AudioEngine::getCurrentTime(id), 0.29f);

    // Volumes are clamped to the range 0 to 1 and not rejected: 3.0 is stored as 1.0, and -1.0
    // below as 0.0.
    AudioEngine::setVolume(id, 3.0f);
    EXPECT_EQ(AudioEngine::getVolume(id), 1.0f);
    AudioEngine::setVolume(id, -1.0f);
    EXPECT_EQ(AudioEngine::getVolume(id), 0.0f);
    EXPECT_FALSE(AudioEngine::isLoop(id));
    AudioEngine::setLoop(id, true);
    EXPECT_TRUE(AudioEngine::isLoop(id));

    ::testing::internal::CaptureStdout();
    // Only one sound was played here, so 999 names no entry. The two calls inside the capture must
    // each print one line, in this order; the output of the calls after it is not checked.
    EXPECT_FALSE(AudioEngine::isLoop(999));
    EXPECT_EQ(AudioEngine::getVolume(999), 0.0f);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "AudioEngine::isLoop-->The audio instance 999 is non-existent\n"
              "AudioEngine::getVolume-->The audio instance 999 is non-existent\n");
    EXPECT_EQ(AudioEngine::getState(999), NO_SUCH_AUDIO);
    EXPECT_EQ(AudioEngine::getDuration(999), AudioEngine::TIME_UNAVAILABLE);
    EXPECT_FALSE(AudioEngine::setCurrentTime(999, 0.0f));
}

TEST_F(AudioEngineTest, TheGlobalLimitRefusesPlaysBeyondIt) {
    const std::string path = tone("tone.wav", 1.0);
    // The accepted limits run from 1 to 24. A refused value leaves the current limit as it was.
    EXPECT_FALSE(AudioEngine::setMaxAudioInstance(0));
    EXPECT_FALSE(AudioEngine::setMaxAudioInstance(25));
    EXPECT_EQ(AudioEngine::getMaxAudioInstance(), 24);

    std::vector<int> ids;
    // No pass runs during this loop, so no sound is removed however slow the machine is, and the
    // count reaches exactly 24.
    for (int i = 0; i < 24; ++i) {
        ids.push_back(AudioEngine::play2d(path));
        ASSERT_NE(ids.back(), AudioEngine::NO_AUDIO_ID);
    }
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(AudioEngine::play2d(path), AudioEngine::NO_AUDIO_ID);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Fail to play " + path + " cause by limited max instance of AudioEngine\n");
    // Stopping frees the place at once: the next play succeeds without a pass in between.
    AudioEngine::stop(ids.front());
    EXPECT_NE(AudioEngine::play2d(path), AudioEngine::NO_AUDIO_ID);
    AudioEngine::stopAll();
    EXPECT_EQ(AudioEngine::getPlayingAudioCount(), 0);

    EXPECT_TRUE(AudioEngine::setMaxAudioInstance(1));
    EXPECT_NE(AudioEngine::play2d(path), AudioEngine::NO_AUDIO_ID);
    EXPECT_EQ(AudioEngine::play2d(path), AudioEngine::NO_AUDIO_ID);
}

TEST_F(AudioEngineTest, ProfilesLimitInstancesAndDelay) {
    const std::string path = tone("tone.wav", 1.0);
    AudioProfile two;
    two.name = "two";
    two.maxInstances = 2;
    EXPECT_NE(AudioEngine::play2d(path, false, 1.0f, &two), AudioEngine::NO_AUDIO_ID);
    const int second = AudioEngine::play2d(path, false, 1.0f, &two);
    EXPECT_NE(second, AudioEngine::NO_AUDIO_ID);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(AudioEngine::play2d(path, false, 1.0f, &two), AudioEngine::NO_AUDIO_ID);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Fail to play " + path + " cause by limited max instance of AudioProfile\n");
    // Compares pointers: looking up by id and by name must lead to the same stored profile.
    EXPECT_EQ(AudioEngine::getProfile(second), AudioEngine::getProfile("two"));
    EXPECT_EQ(AudioEngine::getProfile("two")->maxInstances, 2u);

    // Another profile object under the same name shares the entry and its limits win.
    AudioProfile three = two;
    // Two sounds already count under this name, so the play below fits only if the new limit of 3
    // replaces the old 2.
    three.maxInstances = 3;
    EXPECT_NE(AudioEngine::play2d(path, false, 1.0f, &three), AudioEngine::NO_AUDIO_ID);
    EXPECT_EQ(AudioEngine::getProfile("two")->maxInstances, 3u);

    AudioProfile spaced;
    spaced.name = "spaced";
    // A window wide enough that a descheduled test thread still tries again inside it.
    spaced.minDelay = 2.0;
    // Taken before the play, so the engine's own window can only begin later. The 100 ms beyond
    // the 2 s window allow for that difference.
    const auto spacedStart = std::chrono::steady_clock::now();
    EXPECT_NE(AudioEngine::play2d(path, false, 1.0f, &spaced), AudioEngine::NO_AUDIO_ID);
    std::this_thread::sleep_for(200ms);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(AudioEngine::play2d(path, false, 1.0f, &spaced), AudioEngine::NO_AUDIO_ID);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Fail to play " + path + " cause by limited minimum delay\n");
    // Also shows that a refused play does not restart the window: counted from the refusal at
    // about 0.2 s it would last until 2.2 s, and the attempt at 2.1 s would fail.
    std::this_thread::sleep_until(spacedStart + 2100ms);
    EXPECT_NE(AudioEngine::play2d(path, false, 1.0f, &spaced), AudioEngine::NO_AUDIO_ID);

    AudioProfile tiny;
    tiny.name = "tiny";
    tiny.minDelay = 0.0001;
    EXPECT_NE(AudioEngine::play2d(path, false, 1.0f, &tiny), AudioEngine::NO_AUDIO_ID);
    EXPECT_NE(AudioEngine::play2d(path, false, 1.0f, &tiny), AudioEngine::NO_AUDIO_ID);
    EXPECT_EQ(AudioEngine::getProfile("never used"), nullptr);
}

TEST_F(AudioEngineTest, TheDefaultProfileCountsSoundsPlayedWithoutOne) {
    const std::string path = tone("tone.wav", 1.0);
    const int before = AudioEngine::play2d(path);
    // Nobody has asked for the default profile yet, so this sound belongs to none. It is not
    // counted later either, as the next play is accepted under a limit of 1.
    EXPECT_EQ(AudioEngine::getProfile(before), nullptr);

    AudioProfile *profile = AudioEngine::getDefaultProfile();
    EXPECT_EQ(profile, AudioEngine::getDefaultProfile());
    EXPECT_TRUE(profile->name.empty());
    // The pointer leads to the engine's own profile, so writing through it changes the limit for
    // the plays that follow.
    profile->maxInstances = 1;
    const int counted = AudioEngine::play2d(path);
    EXPECT_EQ(AudioEngine::getProfile(counted), profile);
    EXPECT_EQ(AudioEngine::play2d(path), AudioEngine::NO_AUDIO_ID);
    EXPECT_EQ(AudioEngine::play2d(path, false, 1.0f, profile), AudioEngine::NO_AUDIO_ID);

    // After end a profile held from before stays readable, and the next default is a fresh one.
    AudioEngine::end();
    EXPECT_EQ(profile->maxInstances, 1u);
    EXPECT_EQ(AudioEngine::getDefaultProfile()->maxInstances, 0u);
}

TEST_F(AudioEngineTest, PlaysThatCannotStartAreRefusedOrReaped) {
    testing::writeFile(dir / "garbage.wav", "RIFF\x10\0\0\0WAVEjunkjunkjunk");
    Tone headerOnly;
    // A well-formed header without a single frame: it can be opened, yet gives nothing to play.
    headerOnly.frames = 0;
    ASSERT_TRUE(writeTone(dir / "header-only.wav", headerOnly));
    const std::string good = tone("tone.wav", 0.5);
    // A WAV cut short inside its data still plays what is there.
    std::string bytes = testing::readFile(good);
    testing::writeFile(dir / "cut.wav", bytes.substr(0, bytes.size() / 2));

    EXPECT_EQ(AudioEngine::play2d((dir / "missing.wav").string()), AudioEngine::NO_AUDIO_ID);
    EXPECT_EQ(AudioEngine::getPlayingAudioCount(), 0);

    for (const char *name : {"garbage.wav", "header-only.wav"}) {
        SCOPED_TRACE(name);
        bool finished = false;
        ::testing::internal::CaptureStdout();
        const int id = AudioEngine::play2d((dir / name).string());
        // Unlike the missing file, these two exist, so play2d hands out an id first. The failure
        // shows only after the decode, when the entry disappears without a finish callback.
        ASSERT_NE(id, AudioEngine::NO_AUDIO_ID);
        AudioEngine::setFinishCallback(id, [&](int, const std::string &) { finished = true; });
        EXPECT_TRUE(pumpUntil([id] { return AudioEngine::getState(id) == NO_SUCH_AUDIO; }));
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("D/AudioEngine-inl (462): AudioEngineImpl::_play2d, cache was destroyed or not ready!"),
                  std::string::npos)
            << out;
        EXPECT_FALSE(finished);
    }

    bool finished = false;
    const int cut = AudioEngine::play2d((dir / "cut.wav").string());
    AudioEngine::setFinishCallback(cut, [&](int, const std::string &) { finished = true; });
    // Here the callback must come, which tells a shortened sound that played out from one that was
    // dropped like the two above.
    EXPECT_TRUE(pumpUntil([&] { return finished; }));
}

TEST_F(AudioEngineTest, PreloadReportsWhetherTheFileDecoded) {
    const std::string path = tone("tone.wav", 0.2);
    std::vector<std::string> calls;
    AudioEngine::preload((dir / "missing.wav").string(),
                         [&](bool ok) { calls.push_back(ok ? "missing:true" : "missing:false"); });
    EXPECT_EQ(calls, (std::vector<std::string>{"missing:false"})) << "a missing file answers at once";
    AudioEngine::preload(path, [&](bool ok) { calls.push_back(ok ? "first:true" : "first:false"); });
    ASSERT_TRUE(pumpUntil([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls[1], "first:true");
    AudioEngine::preload(path, [&](bool ok) { calls.push_back(ok ? "again:true" : "again:false"); });
    EXPECT_EQ(calls.back(), "again:true") << "a decoded file answers at once";

    testing::writeFile(dir / "garbage.wav", "not a sound");
    // An optional keeps "no answer yet" apart from "answered false", which a plain bool starting
    // at false could not.
    std::optional<bool> garbage;
    AudioEngine::preload((dir / "garbage.wav").string(), [&](bool ok) { garbage = ok; });
    ASSERT_TRUE(pumpUntil([&] { return garbage.has_value(); }));
    EXPECT_FALSE(*garbage);

    AudioEngine::setEnabled(false);
    std::optional<bool> disabled;
    AudioEngine::preload(path, [&](bool ok) { disabled = ok; });
    // The file is already decoded, but with audio disabled the answer is still false, and it comes
    // without a pass.
    EXPECT_EQ(disabled, std::optional<bool>(false));
}

TEST_F(AudioEngineTest, DurationFromFileIsKnownOnceDecoded) {
    const std::string path = tone("tone.wav", 0.25);
    // Nothing has played or preloaded this file, so this first query itself has to set off the
    // decode the next line waits for.
    EXPECT_EQ(AudioEngine::getDurationFromFile(path), AudioEngine::TIME_UNAVAILABLE);
    EXPECT_TRUE(pumpUntil([&] { return AudioEngine::getDurationFromFile(path) > 0.0f; }));
    EXPECT_NEAR(AudioEngine::getDurationFromFile(path), 0.25f, 1e-4f);
}

TEST_F(AudioEngineTest, UncacheStopsTheFileAndDisablingStopsEverything) {
    const std::string a = tone("a.wav", 1.0);
    const std::string b = tone("b.wav", 1.0);
    const int a1 = AudioEngine::play2d(a);
    const int a2 = AudioEngine::play2d(a);
    const int b1 = AudioEngine::play2d(b);
    AudioEngine::uncache(a);
    EXPECT_EQ(AudioEngine::getState(a1), NO_SUCH_AUDIO);
    EXPECT_EQ(AudioEngine::getState(a2), NO_SUCH_AUDIO);
    // Only asks that the other file's sound still exists: with no pass run so far, it need not
    // have reached PLAYING.
    EXPECT_NE(AudioEngine::getState(b1), NO_SUCH_AUDIO);
    EXPECT_EQ(AudioEngine::getPlayingAudioCount(), 1);
    const int again = AudioEngine::play2d(a);
    EXPECT_TRUE(pumpUntil([again] { return AudioEngine::getState(again) == PLAYING; })) << "decoded anew";

    AudioEngine::setEnabled(false);
    EXPECT_EQ(AudioEngine::getPlayingAudioCount(), 0);
    EXPECT_EQ(AudioEngine::play2d(a), AudioEngine::NO_AUDIO_ID);
    AudioEngine::setEnabled(true);
    EXPECT_NE(AudioEngine::play2d(a), AudioEngine::NO_AUDIO_ID);

    AudioEngine::end();
    EXPECT_EQ(AudioEngine::getPlayingAudioCount(), 0);
    EXPECT_EQ(AudioEngine::play2d(a), 0) << "a new engine counts ids from 0 again";
}

TEST_F(AudioEngineTest, BackgroundPausesWhatPlaysAndForegroundResumesOnlyThat) {
    const std::string path = tone("tone.wav", 1.0);
    AudioEngine::onEnterBackground(); // nothing was ever played
    AudioEngine::onEnterForeground();
    const int playing = playStarted(path);
    const int pausedByScript = playStarted(path);
    AudioEngine::pause(pausedByScript);
    AudioEngine::onEnterBackground();
    // Both sounds now report PAUSED, so the state alone cannot tell them apart: the engine must
    // remember which ones it paused itself.
    EXPECT_EQ(AudioEngine::getState(playing), PAUSED);
    EXPECT_EQ(AudioEngine::getState(pausedByScript), PAUSED);
    AudioEngine::onEnterForeground();
    EXPECT_EQ(AudioEngine::getState(playing), PLAYING);
    EXPECT_EQ(AudioEngine::getState(pausedByScript), PAUSED);
}

TEST_F(AudioEngineTest, EndingWithDecodesQueuedReturnsAndReleasesTheirCaches) {
    std::vector<std::string> paths;
    // As many files as the instance limit allows, each about 0.5 MiB of PCM, so that decodes are
    // still outstanding when the engine ends.
    for (int i = 0; i < 24; ++i) {
        paths.push_back(tone("t" + std::to_string(i) + ".wav", 2.9, 0.5, 44100, 2));
    }
    int callbacks = 0;
    for (const std::string &path : paths) {
        AudioEngine::preload(path, [&](bool) { ++callbacks; });
        static_cast<void>(AudioEngine::play2d(path));
    }
    // No pass has run since the first preload, so no result has been delivered yet.
    AudioEngine::end();
    EXPECT_EQ(AudioEngine::getPlayingAudioCount(), 0);
    // Gives work left on the main-thread queue a chance to run, so that a late callback would be
    // counted.
    pump(50ms);
    EXPECT_EQ(callbacks, 0) << "callbacks of an engine that ended are not delivered";
}

// A script restart cancels every timer and then cleans up the script engine, which releases the callbacks
// that point into it. The engine's update pass must carry on for the sounds that still play.
TEST_F(AudioEngineTest, ReleasedCallbacksAreNotCalledAndTheUpdateCarriesOn) {
    const std::string path = tone("tone.wav", 0.2);
    bool oldFinished = false;
    bool oldLoaded = false;
    const int id = AudioEngine::play2d(path);
    AudioEngine::setFinishCallback(id, [&](int, const std::string &) { oldFinished = true; });
    const std::string other = tone("other.wav", 0.2);
    AudioEngine::preload(other, [&](bool) { oldLoaded = true; });

    scheduler->clearMainThreadQueue();
    // This also removes the engine's update pass from the scheduler. The wait for a count of 0
    // below succeeds only if that pass runs again.
    scheduler->unscheduleAll();
    AudioEngine::releaseCallbacks();

    EXPECT_TRUE(pumpUntil([] { return AudioEngine::getPlayingAudioCount() == 0; }));
    pump(100ms);
    EXPECT_FALSE(oldFinished);
    EXPECT_FALSE(oldLoaded);

    // Releasing applies to the callbacks held at that moment: one set afterwards must be called as
    // usual.
    bool newFinished = false;
    const int next = AudioEngine::play2d(path);
    AudioEngine::setFinishCallback(next, [&](int, const std::string &) { newFinished = true; });
    EXPECT_TRUE(pumpUntil([&] { return newFinished; }));
}

} // namespace
} // namespace kelvo
