/*
 * Drives AudioCache through its decode task and checks the result in its fields: one OpenAL buffer
 * for a short file, three queue buffers for a long one, or the FAILED state. The decode() helper
 * runs the task on the test's own thread, so the fields can be read as soon as it returns; other
 * tests run the task on a second thread or let a pool drop it. Input is a tone written to disk or
 * a fake decoder service whose state is one global. Load callbacks waiting during a decode come
 * back through the posted-function queue, while waiting play callbacks run from the task itself.
 */
#include "kelvo/audio/AudioCache.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "kelvo/audio/AudioDecodeThreadPool.h"
#include "kelvo/audio/AudioDecoder.h"
#include "kelvo/platform/linux/audio_file.h"
#include "tests/audio/AudioTestSupport.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;
using testing::Tone;
using testing::writeTone;
using State = AudioCache::State;

// The decode task needs a current OpenAL context for its buffer.
class AudioCacheTest : public testing::OpenALSuite {
protected:
    // Main-thread queue stand-in: what the cache posts waits here until the test drains it.
    void attachQueue(AudioCache &cache) {
        // Posted functions are stored and not run, which lets a test tell a result that was posted
        // from one that was delivered. The lock allows posting from a decode thread.
        cache._postToMainThread = [this](std::function<void()> f) {
            std::lock_guard<std::mutex> lock(queueMutex);
            queue.push_back(std::move(f));
        };
    }
    void drainQueue() {
        std::vector<std::function<void()>> functions;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            // Swapping under the lock and calling outside it lets a callback post again without
            // deadlocking on the mutex; what it posts waits for the next drain.
            functions.swap(queue);
        }
        for (auto &f : functions) {
            f();
        }
    }
    void decode(AudioCache &cache, const std::filesystem::path &path) {
        cache._fullPath = path.string();
        // The first call builds the task and the second runs it here, synchronously.
        cache.makeDecodeTask()();
    }

    testing::TempDir dir;
    std::mutex queueMutex;
    std::vector<std::function<void()>> queue;
};

TEST_F(AudioCacheTest, AFileUpTo1MiBOfPcmIsDecodedWholeAndLongerOnesAreStreamed) {
    struct Case {
        long frames;
        bool streamed;
    } cases[] = {{262144, false}, {262145, true}};
    // The limit is inclusive. 262144 stereo frames of 4 bytes are 1,048,576 bytes, exactly 1 MiB,
    // and stay whole; one more frame makes 1,048,580 and switches to streaming.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frames);
        Tone tone;
        tone.channels = 2;
        tone.frames = c.frames;
        ASSERT_TRUE(writeTone(dir / "t.wav", tone));
        AudioCache cache;
        decode(cache, dir / "t.wav");
        EXPECT_EQ(cache._state.load(), State::READY);
        EXPECT_TRUE(cache._loadingDone.load());
        EXPECT_EQ(cache._format, AL_FORMAT_STEREO16);
        EXPECT_EQ(cache._sampleRate, 44100);
        EXPECT_EQ(cache._totalFrames, static_cast<uint32_t>(c.frames));
        EXPECT_FLOAT_EQ(cache._duration, static_cast<float>(c.frames) / 44100.0f);
        // On both paths the cache holds no PCM copy of its own once decoding has ended.
        EXPECT_EQ(cache._pcmBuffer, nullptr);
        if (c.streamed) {
            // A queue buffer covers 0.1 s: 44100 / 10 = 4410 frames, or 17,640 bytes in 16-bit
            // stereo.
            EXPECT_EQ(cache._queBufferFrames, 4410u);
            EXPECT_EQ(cache._alBuffer, AudioCache::NO_AL_BUFFER);
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(cache._queueBufferBytes[i], 4410 * 4);
                EXPECT_NE(cache._queueBuffers[i], nullptr);
            }
        } else {
            EXPECT_EQ(cache._queBufferFrames, 0u);
            EXPECT_EQ(cache._framesRead, cache._totalFrames);
            ASSERT_TRUE(alIsBuffer(cache._alBuffer));
            ALint size = 0;
            alGetBufferi(cache._alBuffer, AL_SIZE, &size);
            EXPECT_EQ(size, 262144 * 4);
        }
    }
}

TEST_F(AudioCacheTest, StreamBuffersHoldTheFirstFramesOfTheFile) {
    // 8 kHz mono: 800-frame buffers; 600,000 frames is over 1 MiB.
    Tone tone;
    tone.sampleRate = 8000;
    tone.frames = 600000;
    ASSERT_TRUE(writeTone(dir / "long.wav", tone));
    AudioCache cache;
    decode(cache, dir / "long.wav");
    ASSERT_EQ(cache._state.load(), State::READY);
    ASSERT_EQ(cache._queBufferFrames, 800u);

    // A second decoder supplies the reference in one read, so a gap or a repeat between the three
    // buffers shows up as a mismatch.
    AudioDecoder decoder;
    ASSERT_TRUE(decoder.open((dir / "long.wav").c_str()));
    std::vector<char> expected(2400 * 2);
    ASSERT_EQ(decoder.readExactFrames(2400, expected.data()), 2400u);
    for (int i = 0; i < 3; ++i) {
        // 800 mono frames are 1600 bytes, so buffer 2 must equal bytes 3200 to 4799 of the
        // reference.
        EXPECT_EQ(0, std::memcmp(cache._queueBuffers[i], expected.data() + i * 1600, 1600)) << i;
    }
}

// A FLAC header may declare far more frames than the file holds. In 32 bits the PCM size of
// 0x80000001 stereo frames wraps to 4 bytes and the file would be decoded whole into a 4-byte buffer.
TEST_F(AudioCacheTest, ACraftedFrameCountIsSizedIn64BitsAndStreamed) {
    Tone tone;
    tone.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    tone.channels = 2;
    tone.frames = 20000;
    ASSERT_TRUE(writeTone(dir / "crafted.flac", tone));
    std::string bytes = testing::readFile(dir / "crafted.flac");
    auto *data = reinterpret_cast<unsigned char *>(bytes.data());
    const uint64_t declared = 0x80000001ull;
    // The count is stored big-endian: the low four bits of byte 21 become 0 and bytes 22 to 25
    // become 80 00 00 01. The high four bits of byte 21 belong to another header field and are
    // kept.
    data[21] = static_cast<unsigned char>((data[21] & 0xF0) | ((declared >> 32) & 0x0F));
    data[22] = static_cast<unsigned char>(declared >> 24);
    data[23] = static_cast<unsigned char>(declared >> 16);
    data[24] = static_cast<unsigned char>(declared >> 8);
    data[25] = static_cast<unsigned char>(declared);
    testing::writeFile(dir / "crafted.flac", bytes);

    AudioCache cache;
    decode(cache, dir / "crafted.flac");
    // The declared count is kept although the file holds 20,000 frames. The state can still be
    // READY because the three stream buffers need only 3 * 4410 = 13,230 frames.
    EXPECT_EQ(cache._totalFrames, 0x80000001u);
    EXPECT_EQ(cache._queBufferFrames, 4410u);
    EXPECT_EQ(cache._state.load(), State::READY);
}

// Decoder stand-in for what libsndfile never produces: data past the declared end, odd rates.
struct FakeFile {
    // The length the service reports. Reads and seeks go by realFrames instead, so a test can set
    // the two apart in either direction.
    std::int64_t declaredFrames = 0;
    std::int64_t realFrames = 0;
    double sampleRate = 44100;
    std::uint32_t channels = 1;
    std::int64_t position = 0;
} fake;

platform::audio_file::File *fakeOpen(const char *, long *status) {
    *status = 0;
    // Opening rewinds the one global file, so two decoders open at once would share a position.
    fake.position = 0;
    // The handle only has to be non-null; the other fake functions ignore it and use the global.
    return reinterpret_cast<platform::audio_file::File *>(&fake);
}
platform::audio_file::FileFormat fakeFormat(platform::audio_file::File *) {
    return {fake.sampleRate, fake.channels};
}
std::int64_t fakeLength(platform::audio_file::File *) {
    return fake.declaredFrames;
}
std::int64_t fakeRead(platform::audio_file::File *, std::int16_t *pcm, std::uint32_t frames) {
    // Reads are cut at the real end: with 1500 real frames and the position at 1000, a request for
    // 4410 gives 500, and the next one gives 0.
    const std::int64_t n = std::min<std::int64_t>(frames, fake.realFrames - fake.position);
    for (std::int64_t i = 0; i < n * fake.channels; ++i) {
        pcm[i] = 1000;
    }
    fake.position += n;
    return n;
}
bool fakeSeek(platform::audio_file::File *, std::int64_t frame) {
    // Seeking exactly to the real end is allowed, beyond it fails. With 500 real frames, a seek to
    // a declared end of 1000 returns false.
    if (frame > fake.realFrames) {
        return false;
    }
    fake.position = frame;
    return true;
}
void fakeDispose(platform::audio_file::File *) {}
const platform::audio_file::Service fakeService{&fakeOpen, &fakeFormat, &fakeLength,
                                                &fakeRead, &fakeSeek,   &fakeDispose};

// Installs the fake service for one block and removes it on exit. The service is process-wide, so
// without the removal later tests would decode the fake file too.
struct FakeServiceScope {
    explicit FakeServiceScope(FakeFile file) {
        fake = file;
        platform::audio_file::setServiceForTesting(&fakeService);
    }
    ~FakeServiceScope() { platform::audio_file::setServiceForTesting(nullptr); }
};

TEST_F(AudioCacheTest, DataPastTheDeclaredEndIsPlayedButTheDurationKeepsTheDeclaredLength) {
    // 1000 frames declared, 1500 present, 1000 Hz, mono. The scope is declared before the cache
    // and is therefore destroyed after it, which keeps the fake in place for the cache's whole
    // life.
    FakeServiceScope scope({1000, 1500, 1000, 1});
    AudioCache cache;
    decode(cache, dir / "fake.wav");
    ASSERT_EQ(cache._state.load(), State::READY);
    // The 500 extra frames count towards the total and the buffer (1500 * 2 = 3000 bytes), while
    // the duration stays 1000 / 1000 = 1 s.
    EXPECT_EQ(cache._totalFrames, 1500u);
    EXPECT_EQ(cache._framesRead, 1500u);
    EXPECT_FLOAT_EQ(cache._duration, 1.0f);
    ALint size = 0;
    alGetBufferi(cache._alBuffer, AL_SIZE, &size);
    EXPECT_EQ(size, 3000);
}

TEST_F(AudioCacheTest, FailuresEndFailedWithTheirLines) {
    Tone surround;
    surround.channels = 3;
    ASSERT_TRUE(writeTone(dir / "surround.wav", surround));
    {
        AudioCache cache;
        attachQueue(cache);
        // Starts as true, so a false at the end can only have come from the callback.
        bool result = true;
        int calls = 0;
        cache.queueLoadCallback([&](bool ok) {
            result = ok;
            ++calls;
        });
        ::testing::internal::CaptureStdout();
        decode(cache, dir / "surround.wav");
        EXPECT_NE(::testing::internal::GetCapturedStdout().find("channel count is greater than stereo"),
                  std::string::npos);
        EXPECT_EQ(cache._state.load(), State::FAILED);
        EXPECT_EQ(calls, 0) << "load results arrive through the main-thread queue";
        drainQueue();
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(result);
        ::testing::internal::CaptureStdout();
    }
    // The capture starts just before the block closes, so this text comes from the destruction of
    // the failed cache, whose state prints as 3.
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("buffer isn't ready, state=3"), std::string::npos);

    {
        // 5 Hz gives no frame per 0.1 s; over 1 MiB it would have to stream.
        FakeServiceScope scope({600000, 600000, 5, 1});
        AudioCache cache;
        ::testing::internal::CaptureStdout();
        decode(cache, dir / "fake.wav");
        EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                      "E/AudioCache (283): (_queBufferFrames == 0) failed, message: _queBufferFrames == 0\n"),
                  std::string::npos);
        EXPECT_EQ(cache._state.load(), State::FAILED);
    }
    {
        // A seek to the declared end that fails.
        FakeServiceScope scope({1000, 500, 1000, 1});
        AudioCache cache;
        ::testing::internal::CaptureStdout();
        decode(cache, dir / "fake.wav");
        EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                      "E/AudioCache (191): (!decoder.seek(totalFrames)) failed, message: AudioDecoder::seek(1000) "
                      "error\n"),
                  std::string::npos);
        EXPECT_EQ(cache._state.load(), State::FAILED);
    }
}

TEST_F(AudioCacheTest, CallbacksQueuedAfterTheResultIsKnownRunAtOnce) {
    ASSERT_TRUE(writeTone(dir / "t.wav", Tone{}));
    AudioCache ready;
    decode(ready, dir / "t.wav");
    AudioCache failed;
    decode(failed, dir / "missing.wav");
    ASSERT_EQ(failed._state.load(), State::FAILED);

    std::vector<std::string> calls;
    // The results are compared without any queue being drained, so these callbacks must run inside
    // the queueing calls themselves.
    ready.queueLoadCallback([&](bool ok) { calls.push_back(ok ? "ready:true" : "ready:false"); });
    failed.queueLoadCallback([&](bool ok) { calls.push_back(ok ? "failed:true" : "failed:false"); });
    std::thread::id playThread;
    ready.queuePlayCallback([&] {
        calls.push_back("play");
        playThread = std::this_thread::get_id();
    });
    EXPECT_EQ(calls, (std::vector<std::string>{"ready:true", "failed:false", "play"}));
    EXPECT_EQ(playThread, std::this_thread::get_id());
}

TEST_F(AudioCacheTest, PlayCallbacksRunOnTheDecodeThreadWhenDecodingEnds) {
    ASSERT_TRUE(writeTone(dir / "t.wav", Tone{}));
    AudioCache cache;
    cache._fullPath = (dir / "t.wav").string();
    std::atomic<bool> ran{false};
    std::thread::id where;
    cache.queuePlayCallback([&] {
        where = std::this_thread::get_id();
        // Records whether READY was already visible when the callback ran; a play callback may
        // rely on the final state.
        ran = cache._state.load() == State::READY;
    });
    std::thread decodeThread(cache.makeDecodeTask());
    const std::thread::id decodeId = decodeThread.get_id();
    // Joining first makes the plain write to the thread id visible here before it is compared.
    decodeThread.join();
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(where, decodeId);
}

TEST_F(AudioCacheTest, ACacheErasedWhileItsTaskWaitsIsNeverDecoded) {
    ASSERT_TRUE(writeTone(dir / "t.wav", Tone{}));
    std::function<void()> task;
    ::testing::internal::CaptureStdout();
    {
        auto cache = std::make_unique<AudioCache>();
        cache->_fullPath = (dir / "t.wav").string();
        task = cache->makeDecodeTask();
        // The task runs only once the erase has begun, however the two threads are scheduled.
        std::thread runLater([&task, destroyed = cache->_destroyed] {
            // The flag is reached through the lambda's own copy of the handle, so the loop touches
            // no cache member while the cache is being destroyed.
            while (!destroyed->load()) {
                std::this_thread::sleep_for(1ms);
            }
            task();
        });
        cache.reset();
        // The thread refers to the local task, so it has to end before that goes out of scope.
        runLater.join();
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The state is still 0 at destruction, so the late task neither decoded the file nor marked
    // the cache as failed.
    EXPECT_NE(out.find("buffer isn't ready, state=0\n"), std::string::npos) << out;
}

// Ending the engine deletes the decode pool with tasks still queued; their caches must not wait for
// them forever, and a preload waiting on them hears that the file did not load.
TEST_F(AudioCacheTest, ACacheWhoseTaskIsDroppedUnrunIsReleased) {
    ASSERT_TRUE(writeTone(dir / "t.wav", Tone{}));
    AudioCache cache;
    attachQueue(cache);
    cache._fullPath = (dir / "t.wav").string();
    int played = 0;
    // An optional tells a callback that never ran from one that ran with false.
    std::optional<bool> loaded;
    cache.queuePlayCallback([&] { ++played; });
    cache.queueLoadCallback([&](bool ok) { loaded = ok; });
    {
        // With no workers the task can never start, so leaving the block destroys it unrun.
        AudioDecodeThreadPool pool(0);
        pool.pushTask(cache.makeDecodeTask());
    }
    EXPECT_EQ(cache._state.load(), State::FAILED);
    EXPECT_TRUE(cache._loadingDone.load());
    // The play callback runs despite the failure, which releases whoever waits on it. The load
    // result still goes through the queue, as for an ordinary failure.
    EXPECT_EQ(played, 1);
    drainQueue();
    EXPECT_EQ(loaded, std::optional<bool>(false));
}

} // namespace
} // namespace kelvo
