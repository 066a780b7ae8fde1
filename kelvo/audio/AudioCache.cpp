/*
 * Decodes one audio file into memory that OpenAL can play. A task from makeDecodeTask() runs
 * readDataTask(), which either uploads the whole file to one AL buffer or, above
 * STREAMING_THRESHOLD_BYTES, fills a few short queue buffers. Its exits all go through
 * finishTask(), which settles _state as READY or FAILED, runs waiting play callbacks on the spot
 * and posts the load result through _postToMainThread. _decodeMutex covers the decode and the
 * destructor's cleanup, _callbackMutex the play callbacks, and the shared _destroyed flag tells
 * tasks and posted functions that the cache is going away.
 */
#include "kelvo/audio/AudioCache.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "kelvo/audio/AudioDecoder.h"
#include "kelvo/audio/AudioLog.h"

namespace kelvo {
namespace {

std::atomic<std::uint32_t> nextCacheId{1};

// Data found past a file's declared end is kept, but a whole-file buffer never grows past this: the
// declared length is small for such files, so only a damaged or crafted file gets here.
constexpr std::uint64_t MAX_STATIC_PCM_BYTES = 64u * 1024u * 1024u;
// A stream buffer holds 0.1 s; at any sane rate that is far below this.
constexpr std::uint64_t MAX_QUEUE_BUFFER_BYTES = 16u * 1024u * 1024u;

} // namespace

// The flag lives in a shared_ptr because decode tasks and posted functions keep a copy and may
// read it after the cache is gone.
AudioCache::AudioCache() : _destroyed(std::make_shared<std::atomic<bool>>(false)), _id(nextCacheId++) {}

AudioCache::~AudioCache() {
    // Raised before the wait: a task that has not started then skips itself and sets _taskSkipped,
    // and a running one can stop between chunks.
    _destroyed->store(true);
    while (!_loadingDone.load() && !_taskSkipped.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // finishTask() sets _loadingDone while its caller still holds this mutex, so taking it here
    // waits until the task has really left the cache's members.
    std::lock_guard<std::mutex> lock(_decodeMutex);
    if (_state.load() == State::READY) {
        if (_alBuffer != NO_AL_BUFFER && alIsBuffer(_alBuffer)) {
            alDeleteBuffers(1, &_alBuffer);
            _alBuffer = NO_AL_BUFFER;
        }
    } else {
        audioLog("W/AudioCache (143): AudioCache (%p), id=%u, buffer isn't ready, state=%d\n",
                 static_cast<void *>(this), _id, static_cast<int>(_state.load()));
    }
    // A non-zero _queBufferFrames means queue buffers may exist, even if the load failed: when a
    // later malloc fails, the earlier buffers are released here. Entries that were not allocated
    // must be null.
    if (_queBufferFrames != 0) {
        for (char *&buffer : _queueBuffers) {
            std::free(buffer);
            buffer = nullptr;
        }
    }
}

// Holds _decodeMutex from start to end, and each exit calls finishTask() exactly once; an exit
// without it would leave the destructor waiting forever. Any exit before READY is turned into
// FAILED there.
void AudioCache::readDataTask(std::uint32_t /*id*/) {
    std::lock_guard<std::mutex> lock(_decodeMutex);
    _state = State::DECODING;

    AudioDecoder decoder;
    if (!decoder.open(_fullPath.c_str())) {
        decoder.close();
        finishTask();
        return;
    }
    const std::uint32_t totalFrames = decoder.getTotalFrames();
    const std::uint32_t bytesPerFrame = decoder.getBytesPerFrame();
    const std::uint32_t sampleRate = decoder.getSampleRate();
    const std::uint32_t channels = decoder.getChannelCount();

    _format = channels > 1 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
    _sampleRate = static_cast<int>(std::min<std::uint32_t>(sampleRate, 0x7FFFFFFF));
    _duration = static_cast<float>(totalFrames) / static_cast<float>(sampleRate);
    _totalFrames = totalFrames;
    // 64 bits: a 32-bit product of a crafted frame count wraps to a small size and the file would be
    // decoded whole into a buffer far too small for it.
    std::uint64_t dataSize = static_cast<std::uint64_t>(totalFrames) * bytesPerFrame;

    if (dataSize > STREAMING_THRESHOLD_BYTES) {
        // Frames in 0.1 s: 44100 Hz gives 4410, which at 4 bytes per frame is 17640 bytes per
        // buffer. A rate below 10 Hz truncates to 0 and is rejected.
        _queBufferFrames = static_cast<std::uint32_t>(static_cast<float>(sampleRate) * 0.1f);
        if (_queBufferFrames == 0) {
            audioLog("E/AudioCache (283): (_queBufferFrames == 0) failed, message: _queBufferFrames == 0\n");
            decoder.close();
            finishTask();
            return;
        }
        const std::uint64_t queueBufferBytes = static_cast<std::uint64_t>(_queBufferFrames) * bytesPerFrame;
        if (queueBufferBytes > MAX_QUEUE_BUFFER_BYTES) {
            audioLog("E/AudioCache: (queueBufferBytes > %llu) failed, message: sample rate %u is out of range\n",
                     static_cast<unsigned long long>(MAX_QUEUE_BUFFER_BYTES), sampleRate);
            // Back to zero, since nothing has been allocated and the destructor takes a non-zero
            // value as a sign of queue buffers.
            _queBufferFrames = 0;
            decoder.close();
            finishTask();
            return;
        }
        for (int i = 0; i < QUEUE_BUFFER_COUNT; ++i) {
            _queueBuffers[i] = static_cast<char *>(std::malloc(static_cast<std::size_t>(queueBufferBytes)));
            if (_queueBuffers[i] == nullptr) {
                decoder.close();
                finishTask();
                return;
            }
            _queueBufferBytes[i] = static_cast<std::int32_t>(queueBufferBytes);
            decoder.readExactFrames(_queBufferFrames, _queueBuffers[i]);
        }
        // Waiting players are started by finishTask() on this path, with the first buffers already
        // filled.
        _state = State::READY;
        decoder.close();
        finishTask();
        return;
    }

    // About 0.3 s per read, 13230 frames at 44100 Hz, but never more than the declared length.
    // Small chunks also keep the checks of _destroyed frequent.
    const std::uint32_t chunkFrames =
        std::min(totalFrames, static_cast<std::uint32_t>(static_cast<float>(sampleRate) * 0.1f * 3.0f));
    // Starts at the declared end, to find out whether the decoder still delivers frames from
    // there.
    if (!decoder.seek(totalFrames)) {
        audioLog("E/AudioCache (191): (!decoder.seek(totalFrames)) failed, message: AudioDecoder::seek(%u) error\n",
                 totalFrames);
        decoder.close();
        finishTask();
        return;
    }

    // Some files hold more frames than they declare; they are played in full.
    std::vector<char> pastEnd;
    std::uint64_t framesPastEnd = 0;
    {
        const std::size_t chunkBytes = static_cast<std::size_t>(chunkFrames) * bytesPerFrame;
        std::vector<char> scratch(chunkBytes);
        pastEnd.reserve(chunkBytes);
        while (true) {
            const std::uint32_t got = decoder.read(chunkFrames, scratch.data());
            if (got == 0) {
                break;
            }
            framesPastEnd += got;
            // Checked before the append, so pastEnd never takes in the chunk that breaks the
            // limit. The sum is 64 bits wide and cannot wrap, and the limit is also what lets the
            // count fit 32 bits afterwards.
            if ((totalFrames + framesPastEnd) * bytesPerFrame > MAX_STATIC_PCM_BYTES) {
                audioLog("E/AudioCache: (frames past the end > limit) failed, message: %s holds far more frames "
                         "than the %u it declares\n",
                         _fullPath.c_str(), totalFrames);
                decoder.close();
                finishTask();
                return;
            }
            pastEnd.insert(pastEnd.end(), scratch.data(),
                           scratch.data() + static_cast<std::size_t>(got) * bytesPerFrame);
        }
    }
    const auto extraFrames = static_cast<std::uint32_t>(framesPastEnd);
    std::uint32_t allFrames = totalFrames;
    if (extraFrames > 0) {
        allFrames = totalFrames + extraFrames;
        _totalFrames = allFrames;
        dataSize = static_cast<std::uint64_t>(allFrames) * bytesPerFrame;
    }

    if (!decoder.seek(0)) {
        audioLog("E/AudioCache (223): (!decoder.seek(0)) failed, message: AudioDecoder::seek(0) failed!\n");
        decoder.close();
        finishTask();
        return;
    }

    const auto pcmBytes = static_cast<std::size_t>(dataSize);
    // calloc may return null for a size of zero, which would look like a failed allocation, so an
    // empty file asks for one byte.
    _pcmBuffer = static_cast<char *>(std::calloc(pcmBytes > 0 ? pcmBytes : 1, 1));
    if (_pcmBuffer == nullptr) {
        decoder.close();
        finishTask();
        return;
    }
    if (extraFrames > 0) {
        // The extra frames go at the very end, behind the declared ones. With 1000 declared and 50
        // extra frames of 4 bytes, pcmBytes is 4200 and the 200 bytes land at offset 4000.
        std::memcpy(_pcmBuffer + pcmBytes - pastEnd.size(), pastEnd.data(), pastEnd.size());
    }
    pastEnd = {};

    if (_destroyed->load()) {
        decoder.close();
        finishTask();
        return;
    }
    const std::uint32_t first = decoder.readExactFrames(std::min(allFrames, chunkFrames), _pcmBuffer);
    _framesRead += first;
    if (_destroyed->load()) {
        decoder.close();
        finishTask();
        return;
    }

    std::uint32_t remaining = allFrames - first;
    // Decodes the declared frames only, as the extra ones are already in place. With 30000
    // declared, 50 extra and chunks of 13230, full reads reach 26460; remaining is then 3590, and
    // the cap cuts the last read to 3540. Without it the extra frames would be decoded and counted
    // twice.
    while (_framesRead < totalFrames) {
        std::uint32_t frames = std::min(remaining, chunkFrames);
        if (_framesRead + frames > totalFrames) {
            frames = totalFrames - _framesRead;
        }
        const std::uint32_t got =
            decoder.read(frames, _pcmBuffer + static_cast<std::size_t>(_framesRead) * bytesPerFrame);
        if (got == 0) {
            break;
        }
        _framesRead += got;
        remaining -= got;
        if (_destroyed->load()) {
            break;
        }
    }
    if (_framesRead < totalFrames) {
        std::memset(_pcmBuffer + static_cast<std::size_t>(_framesRead) * bytesPerFrame, 0,
                    static_cast<std::size_t>(allFrames - _framesRead) * bytesPerFrame);
    }
    _framesRead += extraFrames;

    alGenBuffers(1, &_alBuffer);
    const ALenum error = alGetError();
    if (error != AL_NO_ERROR) {
        audioLog("E/AudioCache (270): %s: attaching audio to buffer fail: %x\n",
                 "void kelvo::AudioCache::readDataTask(unsigned int)", error);
        // Cleared so that finishTask() does not try to delete a buffer that was never created.
        _alBuffer = NO_AL_BUFFER;
        decoder.close();
        finishTask();
        return;
    }
    // OpenAL copies the samples, which is why finishTask() can free _pcmBuffer right afterwards.
    alBufferData(_alBuffer, _format, _pcmBuffer, static_cast<ALsizei>(pcmBytes), _sampleRate);
    _state = State::READY;
    runPlayCallbacks();
    decoder.close();
    finishTask();
}

// Called with _decodeMutex held. The order matters: the state is settled before any callback runs,
// and _loadingDone comes last because it ends the destructor's wait.
void AudioCache::finishTask() {
    std::free(_pcmBuffer);
    _pcmBuffer = nullptr;
    {
        // Settled under the callback lock, so a player queued from now on runs at once and none is
        // appended after the list was run for the last time.
        std::lock_guard<std::mutex> lock(_callbackMutex);
        if (_state.load() != State::READY) {
            _state = State::FAILED;
        }
    }
    // Finds the list empty after a whole-file load, which has already run it; streamed and failed
    // loads depend on this call.
    runPlayCallbacks();
    invokingLoadCallbacks();
    if (_state.load() != State::READY && _alBuffer != NO_AL_BUFFER) {
        if (alIsBuffer(_alBuffer)) {
            alDeleteBuffers(1, &_alBuffer);
        }
        _alBuffer = NO_AL_BUFFER;
    }
    _loadingDone = true;
}

// A std::function can be copied, so the copies share one Guard. Its destructor runs when the last
// copy goes: if none was ever called, for instance because the queue was emptied, the cache is
// told. Once ran is set, the Guard no longer touches the cache, which may be gone by then.
std::function<void()> AudioCache::makeDecodeTask() {
    // Shared by every copy of the task; the last copy to go tells whether the task ever ran.
    struct Guard {
        AudioCache *cache;
        std::uint32_t id;
        std::shared_ptr<std::atomic<bool>> destroyed;
        bool ran = false;
        ~Guard() {
            if (!ran) {
                cache->decodeTaskDropped();
            }
        }
    };
    std::shared_ptr<Guard> guard(new Guard{this, _id, _destroyed});
    return [guard] {
        guard->ran = true;
        if (guard->destroyed->load()) {
            guard->cache->_taskSkipped = true;
        } else {
            guard->cache->readDataTask(guard->id);
        }
    };
}

// Settles a task that was discarded unrun: the load ends as FAILED and its callbacks are still
// answered, or, during destruction, the destructor's wait is released.
void AudioCache::decodeTaskDropped() {
    if (_destroyed->load()) {
        _taskSkipped = true;
        return;
    }
    std::lock_guard<std::mutex> lock(_decodeMutex);
    finishTask();
}

// The state is read under the lock that runPlayCallbacks() takes, so a callback is either run here
// or seen by that run. It also runs on failure and gets no result, so it must check the state
// itself. It runs with the lock held and must not queue another play callback on this cache, which
// would deadlock.
void AudioCache::queuePlayCallback(std::function<void()> callback) {
    std::lock_guard<std::mutex> lock(_callbackMutex);
    switch (_state.load()) {
    case State::READY:
    case State::FAILED:
        callback();
        break;
    case State::NOT_STARTED:
    case State::DECODING:
        _playCallbacks.push_back(std::move(callback));
        break;
    default:
        audioLog("E/AudioCache (343): Invalid state: %d\n", static_cast<int>(_state.load()));
        break;
    }
}

// _loadCallbacks has no lock, so this belongs on the thread that _postToMainThread delivers to.
// The result is posted after the state is settled, so a callback added while decoding is still
// picked up.
void AudioCache::queueLoadCallback(std::function<void(bool)> callback) {
    switch (_state.load()) {
    case State::NOT_STARTED:
    case State::DECODING:
        _loadCallbacks.push_back(std::move(callback));
        break;
    case State::READY:
        callback(true);
        break;
    case State::FAILED:
        callback(false);
        break;
    default:
        audioLog("E/AudioCache (377): Invalid state: %d\n", static_cast<int>(_state.load()));
        break;
    }
}

void AudioCache::runPlayCallbacks() {
    std::lock_guard<std::mutex> lock(_callbackMutex);
    for (auto &callback : _playCallbacks) {
        callback();
    }
    _playCallbacks.clear();
}

void AudioCache::invokingLoadCallbacks() {
    if (_destroyed->load() || !_postToMainThread) {
        return;
    }
    std::shared_ptr<std::atomic<bool>> destroyed = _destroyed;
    // The flag is captured by itself and read first, because `this` may already be dangling. That
    // holds only if the cache is destroyed on the thread that runs this function; elsewhere it
    // could go between the check and the call.
    _postToMainThread([destroyed, this] {
        if (destroyed->load()) {
            return;
        }
        deliverLoadResult(_state.load() == State::READY);
    });
}

void AudioCache::deliverLoadResult(bool ready) {
    // Taken out first: a callback may uncache this very file, which destroys the cache.
    std::vector<std::function<void(bool)>> callbacks;
    callbacks.swap(_loadCallbacks);
    for (auto &callback : callbacks) {
        callback(ready);
    }
}

} // namespace kelvo
