/*
 * Checks each request against the enabled flag, the instance limits and the known ids, then passes
 * it to AudioEngineImpl and records the outcome. play2d() creates an entry per accepted sound and
 * links it to its path and, if there is one, its profile; stop(), stopAll(), uncache() and
 * dropAudioEntry() undo these links. The implementation and the decode pool are created on demand
 * by lazyInit() and deleted by end(). Entries are added only after lazyInit() succeeds and are
 * cleared before the implementation is deleted, so methods that find an entry use _impl without a
 * null check.
 */
#include "kelvo/audio/AudioEngine.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "kelvo/audio/AudioDecodeThreadPool.h"
#include "kelvo/audio/AudioEngineImpl.h"
#include "kelvo/base/Log.h"
#include "kelvo/base/Utils.h"
#include "kelvo/platform/FileUtils.h"

namespace kelvo {
namespace {

// In seconds. It is also the test for "never played", because lastPlayTime starts at 0.0.
constexpr double MIN_DELAY_THRESHOLD = 0.0001;

// Default profiles retired by end(). Scripts may still hold one (it was handed out as a pointer), so
// it stays valid but detached: no sound counts under it any more.
std::vector<std::unique_ptr<AudioEngine::ProfileEntry>> &retiredProfiles() {
    static std::vector<std::unique_ptr<AudioEngine::ProfileEntry>> retired;
    return retired;
}
// At most this many files decode at the same time; further tasks wait in the pool's queue.
constexpr int DECODE_THREAD_COUNT = 4;

// Without a FileUtils instance every file counts as missing, so plays are refused and preloads
// report false.
bool fileExists(const std::string &filePath) {
    FileUtils *files = FileUtils::getInstance();
    return files != nullptr && files->isFileExist(filePath);
}

} // namespace

bool AudioEngine::_enabled = true;
int AudioEngine::_maxInstances = MAX_INSTANCES;
std::unordered_map<int, AudioEngine::InstanceEntry> AudioEngine::_instances;
// Ids of the live sounds per path. The keys are also the strings that InstanceEntry::filePath
// points to, so a key must outlive the entries that use it. A list may be empty once its sounds
// have ended.
std::unordered_map<std::string, std::list<int>> AudioEngine::_idsByPath;
std::unordered_map<std::string, AudioEngine::ProfileEntry> AudioEngine::_profilesByName;
AudioEngine::ProfileEntry *AudioEngine::_defaultProfile = nullptr;
AudioEngineImpl *AudioEngine::_impl = nullptr;
AudioDecodeThreadPool *AudioEngine::_decodePool = nullptr;
// Ids paused by onEnterBackground() itself, as opposed to those paused through pause() or
// pauseAll().
std::vector<int> AudioEngine::_pausedByBackground;

// A failed init() leaves _impl null, so the next call tries again from the start. A pool that
// can't be allocated does not make this fail: queueDecodeTask() then drops its tasks, and a later
// call tries to create the pool again.
bool AudioEngine::lazyInit() {
    if (_impl == nullptr) {
        _impl = new (std::nothrow) AudioEngineImpl;
        if (_impl == nullptr) {
            return false;
        }
        if (!_impl->init()) {
            delete _impl;
            _impl = nullptr;
            return false;
        }
    }
    if (_impl != nullptr && _decodePool == nullptr) {
        _decodePool = new (std::nothrow) AudioDecodeThreadPool(DECODE_THREAD_COUNT);
    }
    return true;
}

void AudioEngine::end() {
    stopAll();
    // The pool goes first: a decode that runs finishes, queued ones are dropped and release their caches,
    // so the engine's caches do not wait for tasks that will never run.
    delete _decodePool;
    _decodePool = nullptr;
    delete _impl;
    _impl = nullptr;
    if (_defaultProfile != nullptr) {
        _defaultProfile->audioIds.clear();
        // Ownership moves to the retired list. With _defaultProfile null afterwards, the next
        // getDefaultProfile() builds a fresh one, and the old pointer no longer matches the
        // default in play2d().
        retiredProfiles().emplace_back(_defaultProfile);
        _defaultProfile = nullptr;
    }
    _pausedByBackground.clear();
}

int AudioEngine::play2d(const std::string &filePath, bool loop, float volume, const AudioProfile *profile) {
    if (!_enabled) {
        return NO_AUDIO_ID;
    }
    if (!lazyInit()) {
        return NO_AUDIO_ID;
    }
    if (!fileExists(filePath)) {
        return NO_AUDIO_ID;
    }

    // Without a profile argument the default profile applies, if getDefaultProfile() has ever
    // created one; otherwise the entry stays null and only the global limit counts. Passing the
    // default profile's own pointer is recognised by address, so it is not filed a second time
    // under its name.
    ProfileEntry *profileEntry = _defaultProfile;
    if (profile != nullptr && (_defaultProfile == nullptr || profile != &_defaultProfile->profile)) {
        profileEntry = &_profilesByName[profile->name];
        // Copied before any limit is tested: the latest profile passed for a name wins.
        profileEntry->profile.name = profile->name;
        profileEntry->profile.maxInstances = profile->maxInstances;
        profileEntry->profile.minDelay = profile->minDelay;
    }

    // Starting and paused sounds count as well as playing ones. With a limit of 24, the play that
    // would make the 25th entry is refused.
    if (static_cast<int>(_instances.size()) >= _maxInstances) {
        log("Fail to play %s cause by limited max instance of AudioEngine", filePath.c_str());
        return NO_AUDIO_ID;
    }
    if (profileEntry != nullptr) {
        if (profileEntry->profile.maxInstances != 0 &&
            profileEntry->audioIds.size() >= profileEntry->profile.maxInstances) {
            log("Fail to play %s cause by limited max instance of AudioProfile", filePath.c_str());
            return NO_AUDIO_ID;
        }
        // With minDelay 0.5 and the last accepted play at 10.0, a play at 10.5 is still refused
        // and one at 10.6 passes. Refused plays don't touch lastPlayTime, so repeated attempts
        // don't prolong the wait.
        if (profileEntry->profile.minDelay > MIN_DELAY_THRESHOLD) {
            const double now = secondsNow();
            if (profileEntry->lastPlayTime > MIN_DELAY_THRESHOLD &&
                now - profileEntry->lastPlayTime <= profileEntry->profile.minDelay) {
                log("Fail to play %s cause by limited minimum delay", filePath.c_str());
                return NO_AUDIO_ID;
            }
        }
    }

    volume = std::clamp(volume, 0.0f, 1.0f);
    // Nothing has been recorded for this sound yet, so a refusal by the implementation needs no
    // undoing. The named profile's updated settings do remain.
    const int id = _impl->play2d(filePath, loop, volume);
    if (id == NO_AUDIO_ID) {
        return NO_AUDIO_ID;
    }

    // Reuses the list if the path is already known. The entry can keep the key's address because
    // rehashing an unordered_map does not move its elements.
    auto path = _idsByPath.try_emplace(filePath).first;
    path->second.push_back(id);
    InstanceEntry &entry = _instances[id];
    // Starts from defaults in case the id already had an entry: state STARTING and duration not
    // yet known.
    entry = InstanceEntry{};
    entry.filePath = &path->first;
    entry.volume = volume;
    entry.loop = loop;
    if (profileEntry != nullptr) {
        profileEntry->lastPlayTime = secondsNow();
        profileEntry->audioIds.push_back(id);
    }
    // This pointer stays valid while other profiles are added, for the same reason as the path
    // key; erasing a named profile would leave it dangling.
    entry.profileEntry = profileEntry;
    return id;
}

void AudioEngine::setLoop(int audioID, bool loop) {
    // The implementation is called only when the value changes; an unknown id is ignored.
    // setVolume() works the same way, comparing after the clamp, so 1.5 on a sound already at 1.0
    // does nothing.
    auto found = _instances.find(audioID);
    if (found != _instances.end() && found->second.loop != loop) {
        _impl->setLoop(audioID, loop);
        found->second.loop = loop;
    }
}

bool AudioEngine::isLoop(int audioID) {
    auto found = _instances.find(audioID);
    if (found == _instances.end()) {
        log("AudioEngine::isLoop-->The audio instance %d is non-existent", audioID);
        return false;
    }
    return found->second.loop;
}

void AudioEngine::setVolume(int audioID, float volume) {
    volume = std::clamp(volume, 0.0f, 1.0f);
    auto found = _instances.find(audioID);
    if (found != _instances.end() && found->second.volume != volume) {
        _impl->setVolume(audioID, volume);
        found->second.volume = volume;
    }
}

float AudioEngine::getVolume(int audioID) {
    auto found = _instances.find(audioID);
    if (found == _instances.end()) {
        log("AudioEngine::getVolume-->The audio instance %d is non-existent", audioID);
        return 0.0f;
    }
    return found->second.volume;
}

void AudioEngine::pause(int audioID) {
    auto found = _instances.find(audioID);
    // A sound still STARTING is not affected, nor is one already paused.
    if (found != _instances.end() && found->second.state == AudioInstanceState::PLAYING) {
        static_cast<void>(_impl->pause(audioID));
        found->second.state = AudioInstanceState::PAUSED;
    }
}

void AudioEngine::pauseAll() {
    for (auto &[id, entry] : _instances) {
        if (entry.state == AudioInstanceState::PLAYING) {
            static_cast<void>(_impl->pause(id));
            entry.state = AudioInstanceState::PAUSED;
        }
    }
}

void AudioEngine::resume(int audioID) {
    auto found = _instances.find(audioID);
    if (found != _instances.end() && found->second.state == AudioInstanceState::PAUSED) {
        static_cast<void>(_impl->resume(audioID));
        found->second.state = AudioInstanceState::PLAYING;
    }
}

// Resumes every paused sound, including those paused one by one through pause().
void AudioEngine::resumeAll() {
    for (auto &[id, entry] : _instances) {
        if (entry.state == AudioInstanceState::PAUSED) {
            static_cast<void>(_impl->resume(id));
            entry.state = AudioInstanceState::PLAYING;
        }
    }
}

// The implementation stops the sound while its entry still exists; the bookkeeping goes
// afterwards. An id that has already ended is ignored.
void AudioEngine::stop(int audioID) {
    if (_instances.find(audioID) != _instances.end()) {
        _impl->stop(audioID);
        dropAudioEntry(audioID);
    }
}

void AudioEngine::stopAll() {
    if (_impl == nullptr) {
        return;
    }
    _impl->stopAll();
    // Profiles outlive their sounds, so each id has to leave its profile's list or it would go on
    // counting against maxInstances. lastPlayTime is kept, so minDelay still applies after a
    // stopAll().
    for (auto &[id, entry] : _instances) {
        removeFromProfile(id, entry);
    }
    // Entries go before the paths, because their filePath points at the keys of _idsByPath.
    _instances.clear();
    _idsByPath.clear();
}

bool AudioEngine::setCurrentTime(int audioID, float seconds) {
    auto found = _instances.find(audioID);
    // Position and duration are not available before the source has started, so setCurrentTime(),
    // getCurrentTime() and getDuration() answer for a STARTING sound as they do for an unknown id.
    if (found == _instances.end() || found->second.state == AudioInstanceState::STARTING) {
        return false;
    }
    return _impl->setCurrentTime(audioID, seconds);
}

float AudioEngine::getCurrentTime(int audioID) {
    auto found = _instances.find(audioID);
    if (found == _instances.end() || found->second.state == AudioInstanceState::STARTING) {
        return 0.0f;
    }
    return _impl->getCurrentTime(audioID);
}

float AudioEngine::getDuration(int audioID) {
    auto found = _instances.find(audioID);
    if (found == _instances.end() || found->second.state == AudioInstanceState::STARTING) {
        return TIME_UNAVAILABLE;
    }
    // A known duration is kept in the entry. While the implementation answers TIME_UNAVAILABLE,
    // that value is stored too and the next call asks again.
    if (found->second.duration != TIME_UNAVAILABLE) {
        return found->second.duration;
    }
    found->second.duration = _impl->getDuration(audioID);
    return found->second.duration;
}

float AudioEngine::getDurationFromFile(const std::string &filePath) {
    // Works without any sound playing, and may itself start the audio system.
    if (!lazyInit() || _impl == nullptr) {
        return TIME_UNAVAILABLE;
    }
    return _impl->getDurationFromFile(filePath);
}

int AudioEngine::getState(int audioID) {
    auto found = _instances.find(audioID);
    return static_cast<int>(found != _instances.end() ? found->second.state : AudioInstanceState::NO_SUCH_AUDIO);
}

void AudioEngine::setFinishCallback(int audioID, std::function<void(int, const std::string &)> callback) {
    if (_instances.find(audioID) != _instances.end()) {
        _impl->setFinishCallback(audioID, std::move(callback));
    }
}

// Lowering the limit stops nothing: with 10 sounds alive and a new limit of 4, plays are refused
// until fewer than 4 remain.
bool AudioEngine::setMaxAudioInstance(int maxInstances) {
    if (maxInstances < 1 || maxInstances > MAX_INSTANCES) {
        return false;
    }
    _maxInstances = maxInstances;
    return true;
}

void AudioEngine::uncache(const std::string &filePath) {
    auto path = _idsByPath.find(filePath);
    if (path != _idsByPath.end()) {
        // A copy, so the loop does not depend on the list staying unchanged while sounds are
        // stopped. For the same reason the entry is looked up only after the stop.
        const std::list<int> ids = path->second;
        for (int id : ids) {
            _impl->stop(id);
            auto entry = _instances.find(id);
            if (entry != _instances.end()) {
                removeFromProfile(id, entry->second);
                _instances.erase(entry);
            }
        }
        _idsByPath.erase(filePath);
    }
    // Reached for files without any sound too, so one that was only preloaded is also uncached.
    if (_impl != nullptr) {
        _impl->uncache(filePath);
    }
}

void AudioEngine::uncacheAll() {
    if (_impl == nullptr) {
        return;
    }
    // Sounds are stopped before the caches go, as uncache() does for a single file.
    stopAll();
    _impl->uncacheAll();
}

AudioProfile *AudioEngine::getProfile(int audioID) {
    auto found = _instances.find(audioID);
    if (found == _instances.end() || found->second.profileEntry == nullptr) {
        return nullptr;
    }
    // Points at the live settings, not a copy. Edits count at the next play that uses them, but a
    // play passing another AudioProfile of the same name overwrites them.
    return &found->second.profileEntry->profile;
}

AudioProfile *AudioEngine::getProfile(const std::string &profileName) {
    auto found = _profilesByName.find(profileName);
    return found != _profilesByName.end() ? &found->second.profile : nullptr;
}

// Created on first request. Sounds started earlier without a profile have no profile entry and
// don't count against this one.
AudioProfile *AudioEngine::getDefaultProfile() {
    if (_defaultProfile == nullptr) {
        _defaultProfile = new ProfileEntry;
    }
    return &_defaultProfile->profile;
}

void AudioEngine::preload(const std::string &filePath, std::function<void(bool)> callback) {
    if (!_enabled) {
        if (callback) {
            callback(false);
        }
        return;
    }
    if (!lazyInit() || _impl == nullptr) {
        return;
    }
    // A missing file is reported through the callback before this returns.
    if (fileExists(filePath)) {
        static_cast<void>(_impl->preload(filePath, std::move(callback)));
    } else if (callback) {
        callback(false);
    }
}

void AudioEngine::setEnabled(bool isEnabled) {
    if (_enabled == isEnabled) {
        return;
    }
    // Turning audio off ends the current sounds for good; turning it on again does not bring them
    // back. The flag itself is tested by play2d() and preload().
    _enabled = isEnabled;
    if (!_enabled) {
        stopAll();
    }
}

void AudioEngine::onEnterBackground() {
    for (auto &[id, entry] : _instances) {
        if (entry.state == AudioInstanceState::PLAYING) {
            static_cast<void>(_impl->pause(id));
            entry.state = AudioInstanceState::PAUSED;
            // Only sounds paused here are remembered, so one the game had paused earlier stays
            // paused on return to the foreground.
            _pausedByBackground.push_back(id);
        }
    }
}

void AudioEngine::onEnterForeground() {
    for (int id : _pausedByBackground) {
        // resume() skips ids that were stopped or already resumed in the meantime, so stale or
        // repeated ids in the list do no harm.
        resume(id);
    }
    _pausedByBackground.clear();
}

void AudioEngine::releaseCallbacks() {
    if (_impl != nullptr) {
        _impl->releaseCallbacks();
    }
}

void AudioEngine::dropAudioEntry(int audioID) {
    auto found = _instances.find(audioID);
    if (found == _instances.end()) {
        return;
    }
    // The links are undone first because they are read from the entry, which is erased last. The
    // path keeps its key even when its list becomes empty, and a later play of the file reuses it.
    removeFromProfile(audioID, found->second);
    if (found->second.filePath != nullptr) {
        auto path = _idsByPath.find(*found->second.filePath);
        if (path != _idsByPath.end()) {
            path->second.remove(audioID);
        }
    }
    _instances.erase(found);
}

void AudioEngine::queueDecodeTask(std::function<void()> task) {
    if (lazyInit() && _impl != nullptr && _decodePool != nullptr) {
        _decodePool->pushTask(std::move(task));
    }
    // Otherwise the task is dropped here, and dropping it fails its cache instead of leaving it waiting.
}

void AudioEngine::removeFromProfile(int audioID, const InstanceEntry &entry) {
    if (entry.profileEntry != nullptr) {
        // Removing an id that is not in the list has no effect.
        entry.profileEntry->audioIds.remove(audioID);
    }
}

} // namespace kelvo
