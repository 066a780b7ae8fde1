/*
 * Tests AudioPlayer together with AudioCache on a real OpenAL source, without the engine above
 * them. Each test sets the fields by hand, runs the cache's decode task on its own thread and so
 * controls whether play2d comes before or after the decode. The suite's base class keeps a device
 * and context current, which the source made for each test needs.
 */
#include "kelvo/audio/AudioPlayer.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kelvo/audio/AudioCache.h"
#include "tests/audio/AudioTestSupport.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;
using testing::Tone;

class AudioPlayerTest : public testing::OpenALSuite {
protected:
    void SetUp() override { alGenSources(1, &source); }
    void TearDown() override { alDeleteSources(1, &source); }

    std::string tone(const std::string &name, double seconds, int rate) {
        Tone t;
        t.sampleRate = rate;
        t.channels = 2;
        t.frames = static_cast<long>(seconds * rate);
        EXPECT_TRUE(testing::writeTone(dir / name, t));
        return (dir / name).string();
    }

    ALuint source = 0;
    testing::TempDir dir;
};

TEST_F(AudioPlayerTest, AStreamSeeksOnlyInsideItsDurationAndStopsForGood) {
    AudioCache cache;
    cache._fullPath = tone("long.wav", 2.0, 192000);
    cache.makeDecodeTask()();
    // 2 s of 192 kHz 16-bit stereo is 1536000 bytes, too much to be held whole, so the cache must
    // have set up queue buffers.
    ASSERT_NE(cache._queBufferFrames, 0u);

    AudioPlayer player;
    player._source = source;
    player._volume = 1.0f;
    player.setCache(&cache);
    ASSERT_TRUE(player.play2d());
    EXPECT_TRUE(player._started.load());
    EXPECT_TRUE(player._streaming);
    ALint state = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_PLAYING);

    EXPECT_FALSE(player.requestSeek(-1.0f));
    // The end itself is outside the range: 2.0 is refused for a sound of 2.0 s.
    EXPECT_FALSE(player.requestSeek(2.0f));
    EXPECT_FALSE(player.requestSeek(5.0f));
    EXPECT_TRUE(player.requestSeek(1.5f));
    EXPECT_EQ(player._streamTime.load(), 1.5f);
    EXPECT_TRUE(player.setLoop(true));

    player.shutdown();
    EXPECT_TRUE(player._removed.load());
    EXPECT_FALSE(player._started.load());
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_STOPPED);
    // After shutdown the player refuses the same kinds of call it accepted above.
    EXPECT_FALSE(player.setLoop(false));
    EXPECT_FALSE(player.requestSeek(0.5f));
}

TEST_F(AudioPlayerTest, APlayerShutDownBeforeItsFileDecodedNeverStarts) {
    AudioCache cache;
    cache._fullPath = tone("t.wav", 0.5, 44100);
    AudioPlayer player;
    player._source = source;
    player.setCache(&cache);
    // Queued before the decode, so the start is attempted from within the decode task run below.
    cache.queuePlayCallback([&] { static_cast<void>(player.play2d()); });
    // Still NOT_STARTED: shutdown does not wait, and the later start finds the player destroyed.
    player.shutdown();
    cache.makeDecodeTask()();
    EXPECT_FALSE(player._started.load());
    EXPECT_TRUE(player._removed.load());
}

TEST_F(AudioPlayerTest, AStartWithoutReadyDataFails) {
    AudioCache cache;
    cache._fullPath = (dir / "missing.wav").string();
    ::testing::internal::CaptureStdout();
    // The task runs to its end although the file is missing, leaving a cache without usable data.
    cache.makeDecodeTask()();
    AudioPlayer player;
    player._source = source;
    player.setCache(&cache);
    EXPECT_FALSE(player.play2d());
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("E/AudioPlayer (157): alBuffer isn't ready for play!\n"),
              std::string::npos);
    EXPECT_TRUE(player._removed.load());
}

} // namespace
} // namespace kelvo
