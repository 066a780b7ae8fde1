#pragma once
// What one audio file decodes to: one shared OpenAL buffer for a short file, or the stream parameters and
// the first three 0.1 s buffers of a long one. Filled once by a decode task on a decode thread; created,
// queried and destroyed on the main thread.
#include <AL/al.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelvo {

class AudioCache {
public:
    enum class State : int { NOT_STARTED = 0, DECODING = 1, READY = 2, FAILED = 3 };

    static constexpr ALuint NO_AL_BUFFER = 0xFFFFFFFF;
    // A file whose PCM is larger than this many bytes is streamed; exactly this size stays whole.
    static constexpr std::uint64_t STREAMING_THRESHOLD_BYTES = 0x100000;
    static constexpr int QUEUE_BUFFER_COUNT = 3;

    AudioCache();
    // Main thread. Waits for the decode task to finish (or to be skipped or dropped) before freeing.
    ~AudioCache();
    AudioCache(const AudioCache &) = delete;
    AudioCache &operator=(const AudioCache &) = delete;

    // The decode task (a decode thread); id is the cache's own _id, for log lines.
    void readDataTask(std::uint32_t id);
    // Any thread: runs at once (on the calling thread) when the result is known, else when decoding ends.
    void queuePlayCallback(std::function<void()> callback);
    // Main thread: called at once when the result is known, else from the main-thread queue.
    void queueLoadCallback(std::function<void(bool)> callback);
    void runPlayCallbacks();
    void invokingLoadCallbacks();
    // The task to queue on the decode threads. It runs readDataTask unless the cache is being destroyed,
    // and when it is destroyed without running (its pool stopped, or there was none) the cache ends FAILED
    // as if the file could not be read, so neither players nor the destructor wait for it forever.
    std::function<void()> makeDecodeTask();
    // Main thread: forgets the preload callbacks still waiting (their owner is going away).
    void dropLoadCallbacks() { _loadCallbacks.clear(); }

    ALenum _format = -1;
    int _sampleRate = 0;
    // Set when decoding opens the file, read by the main thread at any time.
    std::atomic<float> _duration{0.0f};
    std::uint32_t _totalFrames = 0;
    std::uint32_t _framesRead = 0;
    ALuint _alBuffer = NO_AL_BUFFER;
    char *_pcmBuffer = nullptr;
    char *_queueBuffers[QUEUE_BUFFER_COUNT] = {nullptr, nullptr, nullptr};
    std::int32_t _queueBufferBytes[QUEUE_BUFFER_COUNT] = {0, 0, 0};
    std::uint32_t _queBufferFrames = 0;

    std::atomic<State> _state{State::NOT_STARTED};
    std::shared_ptr<std::atomic<bool>> _destroyed;
    std::string _fullPath;
    std::uint32_t _id;
    std::atomic<bool> _loadingDone{false};
    std::atomic<bool> _taskSkipped{false};

    // How load results reach the main thread (the engine hands in the scheduler's queue). Unset: lost.
    std::function<void(std::function<void()>)> _postToMainThread;

private:
    // Ends the task on every path: frees the PCM, settles the state, releases waiters.
    void finishTask();
    void deliverLoadResult(bool ready);
    void decodeTaskDropped();

    std::mutex _callbackMutex;
    std::vector<std::function<void()>> _playCallbacks;
    std::vector<std::function<void(bool)>> _loadCallbacks;
    std::mutex _decodeMutex;
};

} // namespace kelvo
