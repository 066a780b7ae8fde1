#pragma once
// The entry point of audio: plays, controls and preloads sounds by audio id, with a global instance limit,
// named profiles and a default profile, and follows the application into the background and back.
// Static members only; main thread only.
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvo {

class AudioEngineImpl;
class AudioDecodeThreadPool;

struct AudioProfile {
    std::string name;
    // The most ids alive at once under this profile; 0 means no limit.
    std::uint32_t maxInstances = 0;
    // Seconds between two accepted plays; 0.0001 or less means no limit.
    double minDelay = 0.0;
};

class AudioEngine {
public:
    enum class AudioInstanceState : int {
        NO_SUCH_AUDIO = -1, // getState of an id without an entry
        STARTING = 0,       // play accepted, the source has not started yet
        PLAYING = 1,
        PAUSED = 2,
    };

    // A refused play.
    static constexpr int NO_AUDIO_ID = -1;
    static constexpr float TIME_UNAVAILABLE = -1.0f;
    static constexpr int MAX_INSTANCES = 24;

    [[nodiscard]] static bool lazyInit();
    static void end();

    static int play2d(const std::string &filePath, bool loop = false, float volume = 1.0f,
                      const AudioProfile *profile = nullptr);
    static void setLoop(int audioID, bool loop);
    static bool isLoop(int audioID);
    static void setVolume(int audioID, float volume);
    static float getVolume(int audioID);
    static void pause(int audioID);
    static void pauseAll();
    static void resume(int audioID);
    static void resumeAll();
    static void stop(int audioID);
    static void stopAll();
    [[nodiscard]] static bool setCurrentTime(int audioID, float seconds);
    static float getCurrentTime(int audioID);
    static float getDuration(int audioID);
    static float getDurationFromFile(const std::string &filePath);
    static int getState(int audioID);
    static void setFinishCallback(int audioID, std::function<void(int, const std::string &)> callback);
    static int getMaxAudioInstance() { return _maxInstances; }
    [[nodiscard]] static bool setMaxAudioInstance(int maxInstances);
    static void uncache(const std::string &filePath);
    static void uncacheAll();
    static AudioProfile *getProfile(int audioID);
    static AudioProfile *getProfile(const std::string &profileName);
    static AudioProfile *getDefaultProfile();
    static void preload(const std::string &filePath) { preload(filePath, nullptr); }
    static void preload(const std::string &filePath, std::function<void(bool isSuccess)> callback);
    static void setEnabled(bool isEnabled);
    static bool isEnabled() { return _enabled; }
    static int getPlayingAudioCount() { return static_cast<int>(_instances.size()); }

    // The application's window was minimised (after the background event) / restored (before the
    // foreground event).
    static void onEnterBackground();
    static void onEnterForeground();

    // Drops every finish and preload callback (their owner, the script engine, is going away); the sounds
    // play on.
    static void releaseCallbacks();

    // For the OpenAL engine.
    static void dropAudioEntry(int audioID);
    static void queueDecodeTask(std::function<void()> task);

    // The facade's bookkeeping of one profile; the profile comes first, since it is handed out by pointer.
    struct ProfileEntry {
        AudioProfile profile;
        std::list<int> audioIds;
        double lastPlayTime = 0.0;
    };

private:
    friend class AudioEngineImpl;

    struct InstanceEntry {
        const std::string *filePath = nullptr;
        ProfileEntry *profileEntry = nullptr;
        float volume = 1.0f;
        bool loop = false;
        float duration = TIME_UNAVAILABLE;
        AudioInstanceState state = AudioInstanceState::STARTING;
    };

    static void removeFromProfile(int audioID, const InstanceEntry &entry);

    static bool _enabled;
    static int _maxInstances;
    static std::unordered_map<int, InstanceEntry> _instances;
    static std::unordered_map<std::string, std::list<int>> _idsByPath;
    static std::unordered_map<std::string, ProfileEntry> _profilesByName;
    static ProfileEntry *_defaultProfile;
    static AudioEngineImpl *_impl;
    static AudioDecodeThreadPool *_decodePool;
    static std::vector<int> _pausedByBackground;
};

} // namespace kelvo
