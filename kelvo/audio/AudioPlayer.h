#pragma once
// One playing instance of a sound on one OpenAL source lent by the engine. A long sound is fed from a
// stream thread of its own. Created, stopped and deleted on the main thread; started on the thread that
// finished decoding (or the main thread).
#include <AL/al.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kelvo {

class AudioCache;

class AudioPlayer {
public:
    static constexpr int STREAM_BUFFER_COUNT = 3;

    AudioPlayer();
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer &) = delete;
    AudioPlayer &operator=(const AudioPlayer &) = delete;

    void setCache(AudioCache *cache) { _cache = cache; }
    // Starts the source; false (and marked removed) when the cache is not ready or OpenAL refuses.
    [[nodiscard]] bool play2d();
    // Stops for good: waits for a decode or start in progress and for the stream thread.
    void shutdown();
    [[nodiscard]] bool setLoop(bool loop);
    // Streams only: the stream thread seeks before its next refill.
    [[nodiscard]] bool requestSeek(float seconds);
    // Any thread (OpenAL's notification thread).
    void wakeStreamThread();
    // Streams only: the refill thread has ended (end of file, stop, or a file that failed to open).
    [[nodiscard]] bool streamThreadDone() const { return _streamThreadDone; }

    AudioCache *_cache = nullptr;
    // Written on the main thread, applied by the start on a decode thread.
    std::atomic<float> _volume{0.0f};
    std::atomic<bool> _loop{false};
    std::function<void(int id, const std::string &filePath)> _finishCallback;
    std::atomic<bool> _destroyed{false};
    std::atomic<bool> _removed{false};
    std::atomic<bool> _started{false};
    ALuint _source = 0;
    std::atomic<float> _streamTime{0.0f};
    bool _streaming = false;
    ALuint _streamBuffers[STREAM_BUFFER_COUNT] = {0, 0, 0};
    std::uint32_t _id;

private:
    void streamRefillThread(std::uint32_t startFrame);

    std::thread *_streamThread = nullptr;
    std::condition_variable _wakeCondition;
    std::mutex _streamMutex;
    std::atomic<bool> _seekPending{false};
    std::atomic<bool> _streamThreadDone{false};
    std::atomic<bool> _wakeRequested{false};
    std::mutex _startMutex;
};

} // namespace kelvo
