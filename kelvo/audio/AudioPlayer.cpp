/*
 * Plays one sound either from the cache's single buffer or, when the cache holds queue buffers,
 * from three buffers that a refill thread keeps filling from the file. play2d picks the way and
 * starts the source; shutdown waits for the decode, the start and the thread, in that order, and
 * then clears the source. Atomics carry requests between threads: _destroyed asks the refill
 * thread to end, _streamThreadDone answers, and _seekPending hands over a new time. The cache and
 * source must be set before play2d.
 */
#include "kelvo/audio/AudioPlayer.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <system_error>
#include <vector>

#include "kelvo/audio/AudioCache.h"
#include "kelvo/audio/AudioDecoder.h"
#include "kelvo/audio/AudioLog.h"

namespace kelvo {
namespace {

std::atomic<std::uint32_t> nextPlayerId{1};

// The stream thread checks its buffers at least this often, well inside the 0.3 s it has queued.
constexpr auto STREAM_WAIT = std::chrono::milliseconds(75);
constexpr auto SHUTDOWN_POLL = std::chrono::milliseconds(5);

} // namespace

AudioPlayer::AudioPlayer() : _id(nextPlayerId++) {}

AudioPlayer::~AudioPlayer() {
    // Comes first because it detaches the stream buffers, which OpenAL won't delete while they are
    // queued. A single static buffer belongs to the cache and is left alone.
    shutdown();
    if (_streaming) {
        alDeleteBuffers(STREAM_BUFFER_COUNT, _streamBuffers);
    }
}

bool AudioPlayer::play2d() {
    // Held for the whole start so that shutdown can wait for it to finish.
    std::lock_guard<std::mutex> startLock(_startMutex);
    auto fail = [this] {
        _removed = true;
        return false;
    };
    if (_cache == nullptr || _cache->_state.load() != AudioCache::State::READY) {
        audioLog("E/AudioPlayer (157): alBuffer isn't ready for play!\n");
        return fail();
    }

    // The source may have served another sound, so its old buffer, pitch, gain and looping are all
    // overwritten.
    alSourcei(_source, AL_BUFFER, 0);
    alSourcef(_source, AL_PITCH, 1.0f);
    alSourcef(_source, AL_GAIN, _volume.load());
    alSourcei(_source, AL_LOOPING, AL_FALSE);

    // A nonzero frame count marks a stream. Its first three buffers come from the cache, so sound
    // can begin before the file is opened again.
    if (_cache->_queBufferFrames != 0) {
        alGenBuffers(STREAM_BUFFER_COUNT, _streamBuffers);
        const ALenum error = alGetError();
        if (error != AL_NO_ERROR) {
            audioLog("E/AudioPlayer (188): %s:alGenBuffers error code:%x\n", "bool kelvo::AudioPlayer::play2d()",
                     error);
            return fail();
        }
        for (int i = 0; i < STREAM_BUFFER_COUNT; ++i) {
            alBufferData(_streamBuffers[i], _cache->_format, _cache->_queueBuffers[i], _cache->_queueBufferBytes[i],
                         _cache->_sampleRate);
        }
        _streaming = true;
    } else if (_loop) {
        alSourcei(_source, AL_LOOPING, AL_TRUE);
    }

    {
        std::lock_guard<std::mutex> streamLock(_streamMutex);
        // shutdown sets _destroyed before it waits for _startMutex. A stop during the start is
        // therefore either seen here, or finds the thread created below and joins it.
        if (_destroyed) {
            return fail();
        }
        if (_streaming) {
            alSourceQueueBuffers(_source, STREAM_BUFFER_COUNT, _streamBuffers);
            try {
                // The thread begins reading after what is already queued: with 4410 frames per
                // buffer, at frame 13230.
                _streamThread = new std::thread(&AudioPlayer::streamRefillThread, this,
                                                STREAM_BUFFER_COUNT * _cache->_queBufferFrames);
            } catch (const std::system_error &) {
                // Without its thread the stream plays its first buffers and ends.
                _streamThread = nullptr;
            } catch (const std::bad_alloc &) {
                _streamThread = nullptr;
            }
        } else {
            alSourcei(_source, AL_BUFFER, static_cast<ALint>(_cache->_alBuffer));
        }
        alSourcePlay(_source);
    }

    const ALenum error = alGetError();
    if (error != AL_NO_ERROR) {
        audioLog("E/AudioPlayer (217): %s:alSourcePlay error code:%x\n", "bool kelvo::AudioPlayer::play2d()", error);
        // A refill thread that is already running is ended by the shutdown that follows when the
        // engine reaps this player.
        return fail();
    }
    // Set last, because the engine takes a stopped source for an ended sound once this is true.
    _started = true;
    return true;
}

void AudioPlayer::streamRefillThread(std::uint32_t startFrame) {
    AudioDecoder decoder;
    if (decoder.open(_cache->_fullPath.c_str())) {
        const std::uint32_t queueFrames = _cache->_queBufferFrames;
        const std::uint32_t bytesPerFrame = decoder.getBytesPerFrame();
        const float duration = _cache->_duration;
        std::vector<char> scratch(static_cast<std::size_t>(queueFrames) * bytesPerFrame, 0);
        if (startFrame != 0) {
            // A failed seek reads on from where the decoder is; the sound still ends when the file does.
            static_cast<void>(decoder.seek(startFrame));
        }
        bool ending = false;
        while (!_destroyed) {
            ALint state = AL_STOPPED;
            alGetSourcei(_source, AL_SOURCE_STATE, &state);
            // A stopped source here means the queue ran dry while this thread was held up (a loaded
            // machine): refill it and play on, or the sound would end early.
            if (state == AL_PLAYING || state == AL_STOPPED) {
                ALint processed = 0;
                alGetSourcei(_source, AL_BUFFERS_PROCESSED, &processed);
                const ALint available = processed;
                ALint refilled = 0;
                // Each played buffer is refilled and queued again; a paused source never gets
                // here.
                while (processed-- > 0) {
                    // A pending seek has already put its target in _streamTime, so the time isn't
                    // advanced: 2.5 s at 44100 Hz seeks to frame 110250. Buffers still queued are
                    // heard first.
                    if (_seekPending) {
                        _seekPending = false;
                        const float target = _streamTime.load() * static_cast<float>(decoder.getSampleRate());
                        // The target was checked against the duration; a refused seek reads on from here.
                        static_cast<void>(decoder.seek(static_cast<std::uint32_t>(target)));
                    } else {
                        // Each buffer counts as 0.1 s. With a duration of 10 s, 9.95 becomes 10.05
                        // and turns into 0 when looping, or 10 when not.
                        float time = _streamTime.load() + 0.1f;
                        if (time > duration) {
                            time = _loop ? 0.0f : duration;
                        }
                        _streamTime = time;
                    }
                    std::uint32_t frames = decoder.readExactFrames(queueFrames, scratch.data());
                    if (frames == 0) {
                        if (_loop) {
                            if (decoder.seek(0)) {
                                frames = decoder.readExactFrames(queueFrames, scratch.data());
                            }
                        } else {
                            // The thread ends here, while buffers already queued play out; the
                            // engine sees the end once the source stops too.
                            ending = true;
                            break;
                        }
                    }
                    ALuint buffer = 0;
                    // A queued buffer can't be given new data, so it leaves the queue first.
                    // alBufferData copies the samples, which lets one scratch block serve all
                    // refills.
                    alSourceUnqueueBuffers(_source, 1, &buffer);
                    alBufferData(buffer, _cache->_format, scratch.data(),
                                 static_cast<ALsizei>(static_cast<std::size_t>(frames) * bytesPerFrame),
                                 static_cast<ALsizei>(decoder.getSampleRate()));
                    alSourceQueueBuffers(_source, 1, &buffer);
                    ++refilled;
                }
                if (state == AL_STOPPED && !_destroyed) {
                    // Buffers already heard stay at the head of a stopped queue; playing them again
                    // would repeat the sound.
                    for (ALint stale = available - refilled; stale > 0; --stale) {
                        ALuint buffer = 0;
                        alSourceUnqueueBuffers(_source, 1, &buffer);
                    }
                    ALint queued = 0;
                    alGetSourcei(_source, AL_BUFFERS_QUEUED, &queued);
                    if (queued > 0) {
                        alSourcePlay(_source);
                    }
                }
            }
            std::unique_lock<std::mutex> lock(_streamMutex);
            if (_destroyed || ending) {
                break;
            }
            // A wake that arrived during the refill left this flag set, so the wait is skipped. A
            // notification lost just before the wait costs at most one STREAM_WAIT.
            if (!_wakeRequested) {
                _wakeCondition.wait_for(lock, STREAM_WAIT);
            }
            _wakeRequested = false;
        }
        decoder.close();
    }
    // Also set when the file failed to open, since shutdown and the update pass wait for it.
    _streamThreadDone = true;
}

void AudioPlayer::shutdown() {
    // Only the first call does the work; the destructor's later call returns at once.
    if (_destroyed.exchange(true)) {
        return;
    }
    // With no decode started there is no finish to wait for.
    if (_cache != nullptr && _cache->_state.load() != AudioCache::State::NOT_STARTED) {
        while (!_cache->_loadingDone) {
            std::this_thread::sleep_for(SHUTDOWN_POLL);
        }
    }
    { std::lock_guard<std::mutex> wait(_startMutex); }
    // Read after the wait on _startMutex, because the start writes these plain fields on another
    // thread.
    if (_streaming && _streamThread != nullptr) {
        while (!_streamThreadDone) {
            // Repeated on each round, since a single notification could fall between the thread's
            // check and its wait.
            _wakeCondition.notify_one();
            std::this_thread::sleep_for(SHUTDOWN_POLL);
        }
        if (_streamThread->joinable()) {
            _streamThread->join();
        }
        delete _streamThread;
        _streamThread = nullptr;
    }
    // OpenAL rejects a buffer change on a playing source, so it is stopped first; setting buffer 0
    // then also empties a stream's queue.
    alSourceStop(_source);
    alSourcei(_source, AL_BUFFER, 0);
    _removed = true;
    _started = false;
}

bool AudioPlayer::setLoop(bool loop) {
    if (_destroyed) {
        return false;
    }
    _loop = loop;
    return true;
}

bool AudioPlayer::requestSeek(float seconds) {
    // The negated comparisons also refuse NaN. For a 10 s sound 9.9 passes, while 10 and anything
    // negative are refused.
    if (!(seconds >= 0.0f) || _destroyed || !(seconds < _cache->_duration.load())) {
        return false;
    }
    // Written before the flag, so a thread that sees the flag reads the new time.
    _streamTime = seconds;
    _seekPending = true;
    return true;
}

void AudioPlayer::wakeStreamThread() {
    // Set before notifying, so a thread busy refilling finds the request when it reaches its wait.
    _wakeRequested = true;
    _wakeCondition.notify_all();
}

} // namespace kelvo
