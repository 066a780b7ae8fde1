#pragma once
// Keeps a game's content up to date from a server: checks the version, downloads, verifies and
// unpacks the changed assets into a temporary folder, commits them into the storage folder and
// puts it first in the search paths, reporting each step as an event. Main thread only; parsing,
// comparing and committing manifests, checks and unpacking run on the task pool's third worker,
// save points on a thread of the manager's own.
#include "kelvo/base/Ref.h"
#include "kelvo/extensions/assets-manager/EventAssetsManagerEx.h"
#include "kelvo/extensions/assets-manager/Manifest.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvo {
class FileUtils;
namespace network {
class Downloader;
class DownloadTask;
} // namespace network
} // namespace kelvo

namespace kelvo::extension {

class BackgroundFileWriter;
class DiskFlusher;

class AssetsManagerEx : public Ref {
public:
    enum State : int32_t {
        UNINITED = 0,
        UNCHECKED = 1,
        PREDOWNLOAD_VERSION = 2,
        DOWNLOADING_VERSION = 3,
        VERSION_LOADED = 4,
        PREDOWNLOAD_MANIFEST = 5,
        DOWNLOADING_MANIFEST = 6,
        MANIFEST_LOADED = 7,
        NEED_UPDATE = 8,
        READY_TO_UPDATE = 9,
        UPDATING = 10,
        UNZIPPING = 11,
        UP_TO_DATE = 12,
        FAIL_TO_UPDATE = 13,
    };

    using EventCallback = std::function<void(EventAssetsManagerEx *)>;
    using VerifyCallback = std::function<bool(const std::string &path, ManifestAsset asset)>;
    using VersionCompareHandle = Manifest::VersionCompare;

    static constexpr const char *kVersionId = "@version";
    static constexpr const char *kManifestId = "@manifest";

    AssetsManagerEx(const std::string &manifestUrl, const std::string &storagePath);
    AssetsManagerEx(const std::string &manifestUrl, const std::string &storagePath, const VersionCompareHandle &handle);
    ~AssetsManagerEx() override;

    static AssetsManagerEx *create(const std::string &manifestUrl, const std::string &storagePath);

    bool loadLocalManifest(const std::string &manifestUrl);
    bool loadLocalManifest(Manifest *localManifest, const std::string &storagePath);
    bool loadRemoteManifest(Manifest *remoteManifest);

    void checkUpdate();
    void update();
    // Compares the manifests and readies the batch before returning; update() does the same on
    // the worker.
    void prepareUpdate();
    void downloadFailedAssets();

    int32_t getState() const { return _state; }
    const std::string &getStoragePath() const { return _storagePath; }
    Manifest *getLocalManifest() const { return _localManifest; }
    Manifest *getRemoteManifest() const { return _remoteManifest; }
    int32_t getMaxConcurrentTask() const { return _maxConcurrentTask; }
    // The downloader keeps the limit it was created with.
    void setMaxConcurrentTask(int32_t max) { _maxConcurrentTask = max; }
    bool isResuming() const { return _resuming; }
    double getTotalBytes() const { return _totalSize; }
    double getDownloadedBytes() const { return _downloadedSize; }
    int32_t getTotalFiles() const { return _totalFiles; }
    int32_t getDownloadedFiles() const { return _totalFiles - _filesRemaining; }

    void setEventCallback(const EventCallback &callback) { _eventCallback = callback; }
    void setVerifyCallback(const VerifyCallback &callback) { _verifyCallback = callback; }
    void setVersionCompareHandle(const VersionCompareHandle &handle) { _versionCompareHandle = handle; }

protected:
    virtual void onDownloadError(const network::DownloadTask &task, int errorCode, int errorCodeInternal,
                                 const std::string &errorStr);
    virtual void onDownloadProgress(double total, double downloaded, const std::string &url,
                                    const std::string &customId);
    virtual void onDownloadSuccess(const std::string &srcUrl, const std::string &storagePath,
                                   const std::string &customId);

private:
    void init(const std::string &manifestUrl, const std::string &storagePath);
    void setStoragePath(const std::string &storagePath);
    void choosePaths();
    bool createManifests();
    void releaseManifests();
    Manifest *readCachedManifest();
    void useCachedManifest(Manifest *cached);
    bool settleVersion();

    void fetchVersionFile();
    void fetchManifestFile();
    void handleVersionFile();
    void handleManifestFile();
    // Parses the downloaded manifest (its version part alone when versionOnly) off the main thread;
    // then runs on the main thread with it, or with null and tooLarge when the file is past the bound
    // (and removed), unless this manager is gone by then.
    void parseDownloaded(const std::string &path, bool versionOnly,
                         std::function<void(Manifest *parsed, bool tooLarge)> then);
    bool stopOversizedManifest(const network::DownloadTask &task, int64_t received, int64_t expected);
    // Event 2 for a manifest past the size bound; back to state 1.
    void refuseOversizedManifest();
    // Event 2 for an update whose manifest, in the form it is saved, is past the size bound; the
    // update's temporary folder goes, back to state 1.
    void refuseUnsavableManifest(std::size_t savedSize);
    struct Preparation;
    struct Commit;
    struct SaveCopy;
    // The preparation's state and the job it runs; null when there is nothing to prepare.
    std::shared_ptr<Preparation> startPreparation();
    // prepareUpdate on the worker: state 9 then, and `then` runs, unless the update ended there
    // (its event sent) or this manager is gone.
    void prepareOnWorker(std::function<void()> then);
    // On the main thread with what the worker prepared; whether the batch is ready to start.
    bool applyPreparation(Preparation &job);
    void finishCommit(Commit &job);
    void beginUpdate();
    void beginAssetDownloads();
    void startQueuedDownloads();
    void finishAssetDownloads();
    void restartDownloads(const std::unordered_map<std::string, AssetDownloadItem> &items);
    void onAssetSucceeded(const std::string &key, const std::string &storagePath);
    void onAssetFailed(const std::string &key, const std::string &message, int errorCode, int errorCodeInternal);
    void checkDownloadedAsset(const std::string &key, const std::string &storagePath, const ManifestAsset &asset);
    void afterNativeCheck(const std::string &key, const std::string &storagePath, const ManifestAsset &asset);
    void decompressDownloadedZip(const std::string &key, const std::string &zipPath);
    void commitUpdate();
    void setTempState(const std::string &key, int32_t state);
    void saveTempManifestInBackground();
    // Runs work on the task pool's third worker; done runs on the main thread with its answer,
    // unless this manager is gone by then.
    void runOnWorker(std::function<bool()> work, std::function<void(bool)> done);
    // Flushes the files to disk on the flusher's threads; done runs on the main thread with whether
    // all were flushed, unless this manager is gone by then.
    void flushThen(std::vector<std::string> paths, std::function<void(bool)> done);
    void emitEvent(int32_t code, const std::string &assetId = "", const std::string &message = "", int errorCode = 0,
                   int errorCodeInternal = 0);

    FileUtils *_fileUtils = nullptr;
    int32_t _state = UNINITED;
    std::shared_ptr<network::Downloader> _downloader;
    // Shared with the worker's preparations and commits, which wait on it there.
    std::shared_ptr<BackgroundFileWriter> _saves;
    // What save points write the temporary manifest from, off the main thread.
    std::shared_ptr<SaveCopy> _saveCopy;
    std::unique_ptr<DiskFlusher> _flusher;
    std::string _storagePath;
    std::string _tempStoragePath;
    std::string _backupStoragePath;
    std::string _tempVersionPath;
    std::string _cacheManifestPath;
    std::string _tempManifestPath;
    // The downloaded remote manifest: a file of its own, never committed.
    std::string _remoteManifestPath;
    std::string _manifestUrl;
    Manifest *_localManifest = nullptr;
    Manifest *_tempManifest = nullptr;
    Manifest *_remoteManifest = nullptr;
    uint8_t _updateEntry = 0;
    std::unordered_map<std::string, AssetDownloadItem> _downloadItems;
    std::unordered_map<std::string, AssetDownloadItem> _failedItems;
    // Never fetched: (key, path) of assets refused for their paths, in key order.
    std::vector<std::pair<std::string, std::string>> _refusedAssets;
    std::vector<std::string> _downloadQueue;
    bool _resuming = false;
    int32_t _maxConcurrentTask = 32;
    int32_t _runningTasks = 0;
    float _percent = 0;
    float _percentByFile = 0;
    int32_t _totalSizeKnown = 0;
    int32_t _sizesCollected = 0;
    double _totalSize = 0;
    double _downloadedSize = 0;
    std::unordered_map<std::string, double> _bytesById;
    double _bytesByIdSum = 0;
    int32_t _totalFiles = 0;
    int32_t _filesRemaining = 0;
    float _nextSavePoint = 0;
    VersionCompareHandle _versionCompareHandle;
    VerifyCallback _verifyCallback;
    EventCallback _eventCallback;
    bool _inited = false;
    // A downloaded manifest is being parsed on the worker.
    bool _parsing = false;
    // An update is being prepared, or committed, on the worker.
    bool _preparing = false;
    bool _committing = false;
    // What runs once the preparation is ready.
    std::function<void()> _afterPreparation;
    // The identifier of the manifest download stopped for its size, until it reports its end.
    std::string _oversizedDownload;
    // Expires with the manager: worker completions check it first.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace kelvo::extension
