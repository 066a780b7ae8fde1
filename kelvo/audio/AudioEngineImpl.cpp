/*
 * Lends a fixed pool of OpenAL sources to sounds that callers address by id. play2d takes a
 * source, registers a player under a new id and queues a start on the file's cache; _play2d then
 * starts the player and posts the PLAYING state to the main thread. The timed update pass takes
 * out stopped and ended players and puts their sources back in the pool. The controls in between
 * look a player up by id and treat an unknown id as nothing to do. The player map is changed on
 * the main thread under _playersMutex, so main-thread reads go unlocked while other threads must
 * lock. init must succeed before sounds can play.
 */
#include "kelvo/audio/AudioEngineImpl.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "kelvo/audio/AudioEngine.h"
#include "kelvo/audio/AudioLog.h"
#include "kelvo/audio/AudioPlayer.h"
#include "kelvo/base/Scheduler.h"
#include "kelvo/platform/Application.h"
#include "kelvo/platform/FileUtils.h"

namespace kelvo {
namespace {

// The signature of the platform's buffers-processed notification extension.
using SourceNotificationProc = void (*)(ALuint source, ALuint notificationId, void *userData);
using SourceAddNotification = ALenum (*)(ALuint source, ALuint notificationId, SourceNotificationProc proc,
                                         void *userData);
constexpr ALuint AL_BUFFERS_PROCESSED_NOTIFICATION = AL_BUFFERS_PROCESSED;

constexpr float UPDATE_INTERVAL = 0.05f;
// The key and the engine's address together name the timer, so scheduling and unscheduling must
// pass the same pair.
const char *const UPDATE_KEY = "AudioEngine";

// Engines hold their scheduler weakly, so this reference is what keeps a test scheduler alive
// until it is replaced.
std::shared_ptr<Scheduler> testScheduler;
// Numbering starts at 1, which leaves 0 in liveGeneration free to mean that no engine is live.
unsigned int nextGeneration = 1;
unsigned int liveGeneration = 0;

} // namespace

// The notification is registered with null user data and finds its engine through this pointer.
AudioEngineImpl *AudioEngineImpl::_instance = nullptr;
ALCdevice *AudioEngineImpl::_device = nullptr;
ALCcontext *AudioEngineImpl::_context = nullptr;
void *AudioEngineImpl::_addNotification = nullptr;

void AudioEngineImpl::setSchedulerForTesting(std::shared_ptr<Scheduler> scheduler) {
    testScheduler = std::move(scheduler);
}

// The newest engine becomes the live one: after engine 1 gives way to engine 2, work posted by 1
// compares 1 with 2 and is dropped.
AudioEngineImpl::AudioEngineImpl() : _generation(nextGeneration++) {
    _instance = this;
    liveGeneration = _generation;
}

// Teardown runs in dependency order: the timer that captured this engine, the sources, the caches,
// the context, then the device.
AudioEngineImpl::~AudioEngineImpl() {
    *_alive = false;
    unscheduleUpdate();
    if (_context != nullptr) {
        // OpenAL refuses to delete a buffer that is still attached to a source, so the sources go
        // before the caches that hold the buffers.
        alDeleteSources(MAX_AUDIOINSTANCES, _sources);
        // Each cache waits for its decode task before it goes.
        _caches.clear();
        // A context must not be current when it is destroyed, and a device can't be closed while
        // it still has a context.
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(_context);
        _context = nullptr;
    }
    if (_device != nullptr) {
        alcCloseDevice(_device);
        _device = nullptr;
    }
    _instance = nullptr;
    // A later engine may already have put its own number here, and that one must stay.
    if (liveGeneration == _generation) {
        liveGeneration = 0;
    }
}

// On failure, whatever was opened stays in the static pointers, and the destructor releases it.
bool AudioEngineImpl::init() {
    _device = alcOpenDevice(nullptr);
    if (_device == nullptr) {
        return false;
    }
    _context = alcCreateContext(_device, nullptr);
    alcMakeContextCurrent(_context);

    alGenSources(MAX_AUDIOINSTANCES, _sources);
    const ALenum error = alGetError();
    if (error != AL_NO_ERROR) {
        audioLog("E/AudioEngine-inl (286): %s:generating sources failed! error = %x\n",
                 "bool kelvo::AudioEngineImpl::init()", error);
        return false;
    }
    for (ALuint source : _sources) {
        _freeSources.push_back(source);
        // Where the platform lacks the extension the pointer stays null, and stream threads then
        // rely on their timed wait alone to notice played buffers.
        if (_addNotification == nullptr) {
            _addNotification = alcGetProcAddress(nullptr, "alSourceAddNotification");
        }
        if (_addNotification != nullptr) {
            reinterpret_cast<SourceAddNotification>(_addNotification)(
                source, AL_BUFFERS_PROCESSED_NOTIFICATION, &AudioEngineImpl::audio_engine_source_notification, nullptr);
        }
    }
    ALuint probe = 0;
    alGenBuffers(1, &probe);
    alDeleteBuffers(1, &probe);

    // Kept as a weak pointer: once the scheduler is gone, posting and scheduling quietly do
    // nothing.
    _scheduler = testScheduler ? testScheduler : Application::getScheduler();
    audioLog("I/AudioEngine-inl (358): OpenAL was initialized successfully!\n");
    return true;
}

// Returns the file's cache, creating it and queuing its decode on the first request. Later
// requests for the same path start no second decode and just add their callback.
AudioCache *AudioEngineImpl::preload(const std::string &filePath, std::function<void(bool)> callback) {
    auto found = _caches.find(filePath);
    AudioCache *cache = nullptr;
    if (found != _caches.end()) {
        cache = &found->second;
    } else {
        // The cache is built inside the map node, and an unordered_map never moves its nodes, so
        // this pointer stays valid through later insertions until the entry is erased.
        cache = &_caches.try_emplace(filePath).first->second;
        FileUtils *files = FileUtils::getInstance();
        cache->_fullPath = files != nullptr ? files->fullPathForFilename(filePath) : filePath;
        // The posting function holds its own weak pointer and not the engine, so a decode thread
        // can call it without touching engine members.
        std::weak_ptr<Scheduler> scheduler = _scheduler;
        cache->_postToMainThread = [scheduler](std::function<void()> function) {
            if (auto live = scheduler.lock()) {
                live->performFunctionInMainThread(std::move(function));
            }
        };
        // The callback is queued before the decode can start: a decode that finishes at once (a small
        // file, a busy main thread) must still report on a later frame, never from inside this call.
        if (callback) {
            cache->queueLoadCallback(std::move(callback));
        }
        // The path and the posting function must be set by now, since the task may begin on
        // another thread as soon as it is queued.
        AudioEngine::queueDecodeTask(cache->makeDecodeTask());
        return cache;
    }
    if (callback) {
        cache->queueLoadCallback(std::move(callback));
    }
    return cache;
}

// Returns the new id at once, usually before the sound is audible, or NO_AUDIO_ID without a
// device, a free source or memory. With 24 sounds holding sources, a 25th call gets NO_AUDIO_ID.
int AudioEngineImpl::play2d(const std::string &filePath, bool loop, float volume) {
    if (_device == nullptr) {
        return AudioEngine::NO_AUDIO_ID;
    }
    const ALuint source = takeFreeSource();
    if (source == NO_SOURCE) {
        return AudioEngine::NO_AUDIO_ID;
    }
    auto *player = new (std::nothrow) AudioPlayer;
    if (player == nullptr) {
        // The source was already taken from the pool, so it has to go back or it would be lost for
        // the engine's lifetime.
        _freeSources.push_back(source);
        return AudioEngine::NO_AUDIO_ID;
    }
    player->_source = source;
    player->_loop = loop;
    player->_volume = volume;

    AudioCache *cache = preload(filePath, nullptr);
    player->setCache(cache);
    const int id = _nextAudioId;
    {
        // The player must be in the map before the callback is queued, because _play2d looks it up
        // by id. The lock ends with this block: _play2d takes the same non-recursive mutex and
        // would deadlock if it ran within the queuing call.
        std::lock_guard<std::mutex> lock(_playersMutex);
        _players.emplace(id, player);
    }
    cache->queuePlayCallback([this, cache, id] { _play2d(cache, id); });

    // The update pass cancels its own timer when the last player goes, so the first sound after a
    // silence sets it up again.
    if (_updateStopped) {
        _updateStopped = false;
        scheduleUpdate();
    }
    ++_nextAudioId;
    return id;
}

// Runs on the thread that finished decoding or on the main thread. Holding the map lock through
// the start keeps update from erasing and deleting the player meanwhile.
void AudioEngineImpl::_play2d(AudioCache *cache, int id) {
    if (cache->_destroyed->load() || cache->_state.load() != AudioCache::State::READY) {
        audioLog("D/AudioEngine-inl (462): AudioEngineImpl::_play2d, cache was destroyed or not ready!\n");
        std::lock_guard<std::mutex> lock(_playersMutex);
        auto found = _players.find(id);
        if (found != _players.end()) {
            // Only marked here: the facade's entry and the free list belong to the main thread, so
            // the next update pass cleans up. The id may also be gone already if the sound was
            // stopped.
            found->second->_removed = true;
        }
        return;
    }
    std::lock_guard<std::mutex> lock(_playersMutex);
    auto found = _players.find(id);
    if (found == _players.end() || !found->second->play2d()) {
        return;
    }
    // The facade's instance table is main-thread data, so the state change is posted. The id is
    // looked up again when it runs, since the sound may have ended by then.
    if (auto scheduler = _scheduler.lock()) {
        const unsigned int generation = _generation;
        scheduler->performFunctionInMainThread([generation, id] {
            // Ids start again at 0 with a new engine; a change posted by an old one must not land there.
            if (generation != liveGeneration) {
                return;
            }
            auto entry = AudioEngine::_instances.find(id);
            if (entry != AudioEngine::_instances.end()) {
                entry->second.state = AudioEngine::AudioInstanceState::PLAYING;
            }
        });
    }
}

// Players leave in one of two ways: those marked removed (stopped, or failed to start) go without
// a finish callback, while those that played to their end get one. Besides the timer, stop and
// stopAll call this directly.
void AudioEngineImpl::update(float /*dt*/) {
    struct Ended {
        int id;
        AudioPlayer *player;
        std::string filePath;
        std::function<void(int, const std::string &)> callback;
    };
    std::vector<Ended> ended;
    for (auto it = _players.begin(); it != _players.end();) {
        const int id = it->first;
        AudioPlayer *player = it->second;
        // The source state alone doesn't prove an end: a reused source waiting for its decode can
        // still report AL_STOPPED from its previous sound. That is why _started is tested with it.
        ALint state = AL_INITIAL;
        alGetSourcei(player->_source, AL_SOURCE_STATE, &state);
        if (player->_removed) {
            AudioEngine::dropAudioEntry(id);
            {
                // The lock covers just the erase. Deleting or shutting down a player may wait for
                // other threads, and one of them could need this lock.
                std::lock_guard<std::mutex> lock(_playersMutex);
                it = _players.erase(it);
            }
            // Read before the delete and returned after it, when the player's shutdown has stopped
            // the source and detached its buffers for the next sound.
            const ALuint source = player->_source;
            delete player;
            _freeSources.push_back(source);
        } else if (player->_started && state == AL_STOPPED &&
                   // A stream that stops while its refill thread runs has run dry: the thread restarts it.
                   (!player->_streaming || player->streamThreadDone())) {
            Ended end{id, player, {}, std::move(player->_finishCallback)};
            if (end.callback) {
                auto entry = AudioEngine::_instances.find(id);
                if (entry != AudioEngine::_instances.end() && entry->second.filePath != nullptr) {
                    // Copied now, because the entry that leads to the path is dropped below while
                    // the callback runs only after the walk.
                    end.filePath = *entry->second.filePath;
                }
            }
            AudioEngine::dropAudioEntry(id);
            {
                std::lock_guard<std::mutex> lock(_playersMutex);
                it = _players.erase(it);
            }
            // Done with its cache before any callback runs, since a callback may uncache the file.
            player->shutdown();
            ended.push_back(std::move(end));
        } else {
            ++it;
        }
    }
    // Callbacks run after the walk, in play order: they may play, stop, uncache or even end the engine,
    // which changes the map and may run an update pass of its own.
    std::sort(ended.begin(), ended.end(), [](const Ended &a, const Ended &b) { return a.id < b.id; });
    // A local share of the flag outlives the engine; reading the member after a callback destroyed
    // the engine would touch freed memory.
    const std::shared_ptr<bool> alive = _alive;
    for (Ended &end : ended) {
        if (end.callback) {
            end.callback(end.id, end.filePath);
        }
        // The source returns to the pool after the callback, so a play2d made inside it can't get
        // this source. If all 24 are lent and only this sound ended, that call yields NO_AUDIO_ID.
        const ALuint source = end.player->_source;
        delete end.player;
        if (*alive) {
            _freeSources.push_back(source);
        }
    }
    if (!*alive) {
        return;
    }
    // Tested after the callbacks, since one of them may have started a new sound that still needs
    // the timer, or a nested pass may have stopped it already.
    if (_players.empty() && !_updateStopped) {
        _updateStopped = true;
        unscheduleUpdate();
    }
}

void AudioEngineImpl::setVolume(int id, float volume) {
    AudioPlayer *player = findPlayer(id);
    if (player == nullptr) {
        return;
    }
    // Stored in every case: a sound that is still decoding picks the value up when its player
    // starts.
    player->_volume = volume;
    if (player->_started) {
        alSourcef(player->_source, AL_GAIN, volume);
        const ALenum error = alGetError();
        if (error != AL_NO_ERROR) {
            audioLog("E/AudioEngine-inl (496): %s: audio id = %d, error = %x\n",
                     "void kelvo::AudioEngineImpl::setVolume(int, float)", id, error);
        }
    }
}

void AudioEngineImpl::setLoop(int id, bool loop) {
    AudioPlayer *player = findPlayer(id);
    if (player == nullptr) {
        return;
    }
    if (!player->_started) {
        player->_loop = loop;
        return;
    }
    // Looping on the source itself would repeat the few queued buffers and not the file, so a
    // stream gets a flag that its refill thread reads at the end of the file.
    if (player->_streaming) {
        static_cast<void>(player->setLoop(loop));
        return;
    }
    alSourcei(player->_source, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
    const ALenum error = alGetError();
    if (error != AL_NO_ERROR) {
        audioLog("E/AudioEngine-inl (520): %s: audio id = %d, error = %x\n",
                 "void kelvo::AudioEngineImpl::setLoop(int, bool)", id, error);
    }
}

bool AudioEngineImpl::pause(int id) {
    AudioPlayer *player = findPlayer(id);
    if (player == nullptr) {
        return false;
    }
    // A paused source isn't AL_STOPPED, so the update pass leaves it alone, and a stream's refill
    // thread idles until it plays again.
    alSourcePause(player->_source);
    const ALenum error = alGetError();
    if (error != AL_NO_ERROR) {
        audioLog("E/AudioEngine-inl (540): %s: audio id = %d, error = %x\n", "bool kelvo::AudioEngineImpl::pause(int)",
                 id, error);
        return false;
    }
    return true;
}

bool AudioEngineImpl::resume(int id) {
    AudioPlayer *player = findPlayer(id);
    if (player == nullptr) {
        return false;
    }
    // OpenAL continues a paused source from where it was, but starts a source that is already
    // playing from the beginning.
    alSourcePlay(player->_source);
    const ALenum error = alGetError();
    if (error != AL_NO_ERROR) {
        audioLog("E/AudioEngine-inl (557): %s: audio id = %d, error = %x\n", "bool kelvo::AudioEngineImpl::resume(int)",
                 id, error);
        return false;
    }
    return true;
}

// Blocks until a decode, a start or the stream thread of this sound is finished. The direct update
// call then frees the source before returning, and it also runs the finish callbacks of other
// sounds that have just ended.
void AudioEngineImpl::stop(int id) {
    AudioPlayer *player = findPlayer(id);
    if (player == nullptr) {
        return;
    }
    player->shutdown();
    update(0.0f);
}

void AudioEngineImpl::stopAll() {
    // shutdown marks players without changing the map, so the walk stays valid and one update pass
    // clears them all.
    for (auto &[id, player] : _players) {
        player->shutdown();
    }
    update(0.0f);
}

float AudioEngineImpl::getDuration(int id) {
    AudioPlayer *player = findPlayer(id);
    if (player == nullptr || !player->_started) {
        return AudioEngine::TIME_UNAVAILABLE;
    }
    return player->_cache->_duration.load();
}

// A file not yet known starts loading here, and the caller has to ask again later for its
// duration.
float AudioEngineImpl::getDurationFromFile(const std::string &filePath) {
    auto found = _caches.find(filePath);
    if (found != _caches.end()) {
        return found->second._duration.load();
    }
    preload(filePath, nullptr);
    return AudioEngine::TIME_UNAVAILABLE;
}

float AudioEngineImpl::getCurrentTime(int id) {
    AudioPlayer *player = findPlayer(id);
    if (player == nullptr || !player->_started) {
        return 0.0f;
    }
    // A source's own offset covers only the buffers in its queue, so streams report the refill
    // thread's counter, which moves in steps as buffers are refilled.
    if (player->_streaming) {
        return player->_streamTime.load();
    }
    ALfloat seconds = 0.0f;
    alGetSourcef(player->_source, AL_SEC_OFFSET, &seconds);
    const ALenum error = alGetError();
    if (error != AL_NO_ERROR) {
        audioLog("E/AudioEngine-inl (625): %s, audio id:%d,error code:%x\n",
                 "float kelvo::AudioEngineImpl::getCurrentTime(int)", id, error);
        return 0.0f;
    }
    return seconds;
}

bool AudioEngineImpl::setCurrentTime(int id, float seconds) {
    AudioPlayer *player = findPlayer(id);
    if (player == nullptr || !player->_started) {
        return false;
    }
    if (player->_streaming) {
        return player->requestSeek(seconds);
    }
    const AudioCache *cache = player->_cache;
    // A partly decoded sound can't be moved past its decoded frames. At 44100 Hz with 441000
    // frames read, 12 s needs frame 529200 and is refused, while 8 s needs 352800 and passes. The
    // product is a double because a float loses whole frames above 16777216.
    if (cache->_framesRead != cache->_totalFrames &&
        static_cast<double>(seconds) * cache->_sampleRate > static_cast<double>(cache->_framesRead)) {
        audioLog("E/AudioEngine-inl (653): %s: audio id = %d\n",
                 "bool kelvo::AudioEngineImpl::setCurrentTime(int, float)", id);
        return false;
    }
    alSourcef(player->_source, AL_SEC_OFFSET, seconds);
    const ALenum error = alGetError();
    if (error != AL_NO_ERROR) {
        audioLog("E/AudioEngine-inl (661): %s: audio id = %d, error = %x\n",
                 "bool kelvo::AudioEngineImpl::setCurrentTime(int, float)", id, error);
    }
    return true;
}

void AudioEngineImpl::setFinishCallback(int id, std::function<void(int, const std::string &)> callback) {
    AudioPlayer *player = findPlayer(id);
    if (player != nullptr) {
        player->_finishCallback = std::move(callback);
    }
}

void AudioEngineImpl::uncache(const std::string &filePath) {
    // Erasing destroys the cache, so pointers that preload returned for this path end here; an
    // unknown path changes nothing.
    _caches.erase(filePath);
}

void AudioEngineImpl::uncacheAll() {
    _caches.clear();
}

void AudioEngineImpl::releaseCallbacks() {
    for (auto &[id, player] : _players) {
        player->_finishCallback = nullptr;
    }
    for (auto &[path, cache] : _caches) {
        cache.dropLoadCallbacks();
    }
    // Unscheduled first so that a timer that survived isn't doubled. The flag stays true when no
    // player is left, which lets the next play2d set the timer up.
    unscheduleUpdate();
    _updateStopped = true;
    if (!_players.empty()) {
        // Sounds of the old scripts still end and give their sources back.
        _updateStopped = false;
        scheduleUpdate();
    }
}

void AudioEngineImpl::audio_engine_source_notification(ALuint source, ALuint notificationId, void * /*userData*/) {
    if (notificationId != AL_BUFFERS_PROCESSED_NOTIFICATION) {
        return;
    }
    AudioEngineImpl *engine = _instance;
    if (engine == nullptr) {
        return;
    }
    // The lock keeps a matching player from being erased and deleted while it is woken. OpenAL
    // reports just the source, hence the search by source and not by id.
    std::lock_guard<std::mutex> lock(engine->_playersMutex);
    for (auto &[id, player] : engine->_players) {
        if (player->_source == source && player->_streaming) {
            player->wakeStreamThread();
        }
    }
}

// The pool is a queue: from 5, 6, 7 this takes 5, and once returned it waits behind 6 and 7.
ALuint AudioEngineImpl::takeFreeSource() {
    if (_freeSources.empty()) {
        return NO_SOURCE;
    }
    const ALuint source = _freeSources.front();
    _freeSources.pop_front();
    return source;
}

void AudioEngineImpl::scheduleUpdate() {
    if (auto scheduler = _scheduler.lock()) {
        // The timer captures a raw pointer to the engine, so the destructor must unschedule it.
        scheduler->scheduleUnbounded([this](float dt) { update(dt); }, this, UPDATE_INTERVAL, false, UPDATE_KEY);
    }
}

void AudioEngineImpl::unscheduleUpdate() {
    if (auto scheduler = _scheduler.lock()) {
        scheduler->unschedule(UPDATE_KEY, this);
    }
}

// Takes no lock, so it is for the main thread, where the map is changed.
AudioPlayer *AudioEngineImpl::findPlayer(int id) const {
    auto found = _players.find(id);
    return found != _players.end() ? found->second : nullptr;
}

} // namespace kelvo
