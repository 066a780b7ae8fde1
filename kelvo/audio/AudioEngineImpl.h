#pragma once
// The OpenAL engine behind the audio facade: the device and context, 24 sources lent to sounds, one
// cache per file and one player per audio id, and the update pass that reaps ended sounds. Main thread,
// except the play callbacks (decode threads) and the buffers-processed notification (OpenAL's thread).
#include <AL/al.h>
#include <AL/alc.h>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "kelvo/audio/AudioCache.h"
#include "kelvo/base/Ref.h"

namespace kelvo {

class AudioPlayer;
class Scheduler;

class AudioEngineImpl : public Ref {
public:
    static constexpr int MAX_AUDIOINSTANCES = 24;
    static constexpr ALuint NO_SOURCE = static_cast<ALuint>(-1);

    AudioEngineImpl();
    ~AudioEngineImpl() override;

    [[nodiscard]] bool init();
    AudioCache *preload(const std::string &filePath, std::function<void(bool)> callback);
    int play2d(const std::string &filePath, bool loop, float volume);
    // The play callback of one id: starts its player once its file is decoded.
    void _play2d(AudioCache *cache, int id);
    void update(float dt);

    void setVolume(int id, float volume);
    void setLoop(int id, bool loop);
    [[nodiscard]] bool pause(int id);
    [[nodiscard]] bool resume(int id);
    void stop(int id);
    void stopAll();
    float getDuration(int id);
    float getDurationFromFile(const std::string &filePath);
    float getCurrentTime(int id);
    [[nodiscard]] bool setCurrentTime(int id, float seconds);
    void setFinishCallback(int id, std::function<void(int id, const std::string &filePath)> callback);
    void uncache(const std::string &filePath);
    void uncacheAll();

    // The owner of the callbacks goes away (the scripts restart): every finish and preload callback is
    // dropped, and the update pass, whose timer the restart cancelled, is set up again while sounds remain.
    void releaseCallbacks();

    // Test seam: the scheduler engines initialised from now on use in place of the application's.
    // Null restores the application's.
    static void setSchedulerForTesting(std::shared_ptr<Scheduler> scheduler);

    static void audio_engine_source_notification(ALuint source, ALuint notificationId, void *userData);

private:
    ALuint takeFreeSource();
    void scheduleUpdate();
    void unscheduleUpdate();
    AudioPlayer *findPlayer(int id) const;

    ALuint _sources[MAX_AUDIOINSTANCES] = {};
    std::list<ALuint> _freeSources;
    std::unordered_map<std::string, AudioCache> _caches;
    std::unordered_map<int, AudioPlayer *> _players;
    std::mutex _playersMutex;
    bool _updateStopped = true;
    int _nextAudioId = 0;
    std::weak_ptr<Scheduler> _scheduler;
    // Tells work posted by an engine that has since been replaced from work of the live one.
    unsigned int _generation;
    // Cleared by the destructor: a finish callback may end the whole engine from inside the update pass.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

    static AudioEngineImpl *_instance;
    static ALCdevice *_device;
    static ALCcontext *_context;
    static void *_addNotification;
};

} // namespace kelvo
