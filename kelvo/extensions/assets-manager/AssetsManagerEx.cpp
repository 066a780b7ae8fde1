#include "kelvo/extensions/assets-manager/AssetsManagerEx.h"

#include "kelvo/base/AsyncTaskPool.h"
#include "kelvo/base/ConfinedPath.h"
#include "kelvo/base/Log.h"
#include "kelvo/base/RefPtr.h"
#include "kelvo/base/Scheduler.h"
#include "kelvo/extensions/assets-manager/UpdateFiles.h"
#include "kelvo/network/Downloader.h"
#include "kelvo/platform/Application.h"
#include "kelvo/platform/FileUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace kelvo::extension {

namespace {

constexpr const char *kVerifyFailed = "Asset file verification failed after downloaded";
constexpr const char *kTempManifestName = "project.manifest.temp";
constexpr const char *kVersionName = "version.manifest";
constexpr const char *kRemoteManifestName = "project.manifest.remote";
// The manager's own files in the temporary folder, never part of a committed tree.
const std::vector<std::string> kManagerFiles = {kTempManifestName, kVersionName, kRemoteManifestName,
                                                kUnpackJournalName};
// Appended to a file download's path to name its resume file.
constexpr const char *kResumeSuffix = ".tmp";
// Task kind of the pool worker that checks and unpacks.
constexpr int kUnpackWorker = 2;

std::string withSlash(const std::string &path) {
    return path.empty() || path.back() == '/' ? path : path + "/";
}

// Retains the new value and releases the old one.
void assign(Manifest *&slot, Manifest *value) {
    if (value != nullptr) {
        value->retain();
    }
    if (slot != nullptr) {
        slot->release();
    }
    slot = value;
}

std::string formatCount(const char *format, int count) {
    char text[160];
    std::snprintf(text, sizeof text, format, count);
    return text;
}

} // namespace

// The copy of the temporary manifest that save points write, on the writer's thread: serializing a
// manifest at the size bound took 50 ms or more of the frame loop at each one. The main thread
// hands it the states recorded since the last.
struct AssetsManagerEx::SaveCopy {
    explicit SaveCopy(RefPtr<Manifest> copy) : manifest(std::move(copy)) {}

    void record(const std::string &key, int32_t state) {
        std::lock_guard<std::mutex> lock(mutex);
        pending[key] = state;
    }
    // On the writer's thread alone.
    std::string text() {
        std::unordered_map<std::string, int32_t> states;
        {
            std::lock_guard<std::mutex> lock(mutex);
            states.swap(pending);
        }
        for (const auto &[key, state] : states) {
            manifest->setAssetDownloadState(key, state);
        }
        return manifest->serialize();
    }

    std::mutex mutex;
    std::unordered_map<std::string, int32_t> pending;
    RefPtr<Manifest> manifest;
};

AssetsManagerEx::AssetsManagerEx(const std::string &manifestUrl, const std::string &storagePath) {
    init(manifestUrl, storagePath);
}

AssetsManagerEx::AssetsManagerEx(const std::string &manifestUrl, const std::string &storagePath,
                                 const VersionCompareHandle &handle)
    : _versionCompareHandle(handle) {
    init(manifestUrl, storagePath);
}

AssetsManagerEx::~AssetsManagerEx() {
    _downloader->onTaskError = nullptr;
    _downloader->onFileTaskSuccess = nullptr;
    _downloader->onTaskProgress = nullptr;
    releaseManifests();
}

AssetsManagerEx *AssetsManagerEx::create(const std::string &manifestUrl, const std::string &storagePath) {
    auto *manager = new (std::nothrow) AssetsManagerEx(manifestUrl, storagePath);
    if (manager != nullptr) {
        manager->autorelease();
    }
    return manager;
}

void AssetsManagerEx::releaseManifests() {
    Manifest *temp = _tempManifest;
    _tempManifest = nullptr;
    if (temp != nullptr && temp != _localManifest && temp != _remoteManifest) {
        temp->release();
    }
    assign(_localManifest, nullptr);
    assign(_remoteManifest, nullptr);
}

void AssetsManagerEx::init(const std::string &manifestUrl, const std::string &storagePath) {
    _fileUtils = FileUtils::getInstance();
    network::DownloaderHints hints;
    hints.countOfMaxProcessingTasks = static_cast<uint32_t>(_maxConcurrentTask);
    hints.timeoutInSeconds = 45;
    hints.tempFileNameSuffix = kResumeSuffix;
    _downloader = std::make_shared<network::Downloader>(hints);
    _saves = std::make_shared<BackgroundFileWriter>();
    _flusher = std::make_unique<DiskFlusher>();
    _downloader->onTaskError = [this](const network::DownloadTask &task, int errorCode, int errorCodeInternal,
                                      const std::string &errorStr) {
        onDownloadError(task, errorCode, errorCodeInternal, errorStr);
    };
    _downloader->onTaskProgress = [this](const network::DownloadTask &task, int64_t, int64_t totalBytesReceived,
                                         int64_t totalBytesExpected) {
        if (stopOversizedManifest(task, totalBytesReceived, totalBytesExpected)) {
            return;
        }
        onDownloadProgress(static_cast<double>(totalBytesExpected), static_cast<double>(totalBytesReceived),
                           task.requestURL, task.identifier);
    };
    _downloader->onFileTaskSuccess = [this](const network::DownloadTask &task) {
        onDownloadSuccess(task.requestURL, task.storagePath, task.identifier);
    };
    setStoragePath(storagePath);
    if (!manifestUrl.empty()) {
        loadLocalManifest(manifestUrl);
    }
}

void AssetsManagerEx::setStoragePath(const std::string &storagePath) {
    _saves->flush();
    _storagePath = withSlash(storagePath);
    if (_storagePath.empty()) {
        return;
    }
    // The folder waits under this name only when a commit could not swap the two folders in one
    // step and stopped between its two renames.
    _backupStoragePath = _storagePath.substr(0, _storagePath.size() - 1) + "_old/";
    recoverStorage(_storagePath, _backupStoragePath);
    (void)_fileUtils->createDirectory(_storagePath);
    _tempStoragePath = _storagePath.substr(0, _storagePath.size() - 1) + "_temp/";
    (void)_fileUtils->createDirectory(_tempStoragePath);
    // Before anything reads the folders: a partly written file of a killed unpack may be large.
    removeUnfinishedUnpack(_tempStoragePath, kUnpackJournalName);
    removeInterruptedLeftovers(_storagePath, _tempStoragePath, kManagerFiles);
    choosePaths();
}

void AssetsManagerEx::choosePaths() {
    _tempVersionPath = _tempStoragePath + kVersionName;
    _cacheManifestPath = _storagePath + "project.manifest";
    _tempManifestPath = _tempStoragePath + kTempManifestName;
    _remoteManifestPath = _tempStoragePath + kRemoteManifestName;
}

bool AssetsManagerEx::loadLocalManifest(const std::string &manifestUrl) {
    if (manifestUrl.empty() || _state > UNINITED) {
        return false;
    }
    _manifestUrl = manifestUrl;
    auto *local = new (std::nothrow) Manifest();
    if (local == nullptr) {
        return false;
    }
    assign(_localManifest, local);
    local->release();

    Manifest *cached = readCachedManifest();
    // Without the cached search paths, the next read finds the bundle's manifest, not the cache's.
    const std::vector<std::string> searchPaths = _fileUtils->getSearchPaths();
    bool cacheWins = false;
    if (cached != nullptr) {
        std::vector<std::string> trimmed = searchPaths;
        for (const std::string &path : cached->getSearchPaths()) {
            if (auto found = std::find(trimmed.begin(), trimmed.end(), path); found != trimmed.end()) {
                trimmed.erase(found);
            }
        }
        _fileUtils->setSearchPaths(trimmed);
        // A bundle no newer than the cache is read for its version alone: reading a manifest at
        // the size bound whole, only to drop it, took a tenth of a second or more at every start.
        std::string bundled;
        if (Manifest::readVersionOf(manifestUrl, &bundled)) {
            const std::string &current = cached->getVersion();
            cacheWins = (_versionCompareHandle ? _versionCompareHandle(bundled, current)
                                               : compareVersionStrings(bundled, current)) <= 0;
        }
    }
    if (!cacheWins) {
        _localManifest->parseFile(manifestUrl);
    }
    if (cached != nullptr) {
        _fileUtils->setSearchPaths(searchPaths);
    }
    if (cacheWins) {
        assign(_localManifest, cached);
        cached->release();
        _localManifest->addSearchPathsFirst();
    } else if (_localManifest->isLoaded()) {
        useCachedManifest(cached);
        _localManifest->addSearchPathsFirst();
    } else if (cached != nullptr) {
        cached->release();
    }
    if (!_localManifest->isLoaded()) {
        emitEvent(EventAssetsManagerEx::ERROR_NO_LOCAL_MANIFEST);
        return false;
    }
    if (!createManifests()) {
        return false;
    }
    _state = UNCHECKED;
    return true;
}

// The storage folder's manifest with one reference, or null; one that does not load is deleted.
Manifest *AssetsManagerEx::readCachedManifest() {
    if (!_fileUtils->isFileExist(_cacheManifestPath)) {
        return nullptr;
    }
    auto *cached = new (std::nothrow) Manifest(_cacheManifestPath);
    if (cached != nullptr && !cached->isLoaded()) {
        (void)_fileUtils->removeFile(_cacheManifestPath);
        cached->release();
        cached = nullptr;
    }
    return cached;
}

// Settles the version question against the remote manifest: 12 and event 4 when the local one is
// at least as new (true), else 8 and event 3.
bool AssetsManagerEx::settleVersion() {
    if (_localManifest->isVersionAtLeast(_remoteManifest, _versionCompareHandle)) {
        _state = UP_TO_DATE;
        _saves->flush();
        (void)_fileUtils->removeDirectory(_tempStoragePath);
        emitEvent(EventAssetsManagerEx::ALREADY_UP_TO_DATE);
        return true;
    }
    _state = NEED_UPDATE;
    emitEvent(EventAssetsManagerEx::NEW_VERSION_FOUND);
    return false;
}

// Takes the caller's reference of the cached manifest: it replaces the local one unless the local
// one is newer, which makes the cached content obsolete.
void AssetsManagerEx::useCachedManifest(Manifest *cached) {
    if (cached == nullptr) {
        return;
    }
    if (_localManifest->isVersionNewer(cached, _versionCompareHandle)) {
        (void)_fileUtils->removeDirectory(_storagePath);
        (void)_fileUtils->createDirectory(_storagePath);
        cached->release();
    } else {
        assign(_localManifest, cached);
        cached->release();
    }
}

bool AssetsManagerEx::loadLocalManifest(Manifest *localManifest, const std::string &storagePath) {
    if (localManifest == nullptr || _state > UNINITED || !localManifest->isLoaded()) {
        return false;
    }
    _inited = true;
    if (!storagePath.empty()) {
        setStoragePath(storagePath);
    }
    assign(_localManifest, localManifest);
    Manifest *cached = readCachedManifest();
    useCachedManifest(cached);
    _localManifest->addSearchPathsFirst();
    if (!createManifests()) {
        return false;
    }
    _state = UNCHECKED;
    return true;
}

bool AssetsManagerEx::createManifests() {
    _inited = true;
    Manifest *temp = _tempManifest;
    _tempManifest = nullptr;
    if (temp != nullptr && temp != _localManifest && temp != _remoteManifest) {
        temp->release();
    }
    _tempManifest = new (std::nothrow) Manifest();
    if (_tempManifest != nullptr && _fileUtils->isFileExist(_tempManifestPath)) {
        _tempManifest->parseFile(_tempManifestPath);
        if (!_tempManifest->isLoaded()) {
            _saves->flush();
            (void)_fileUtils->removeDirectory(_tempStoragePath);
            (void)_fileUtils->createDirectory(_tempStoragePath);
        }
    }
    auto *remote = new (std::nothrow) Manifest();
    if (_tempManifest == nullptr || remote == nullptr) {
        if (remote != nullptr) {
            remote->release();
        }
        _inited = false;
        releaseManifests();
        return false;
    }
    assign(_remoteManifest, remote);
    remote->release();
    return true;
}

void AssetsManagerEx::checkUpdate() {
    if (_updateEntry != 0) {
        return;
    }
    if (!_inited || _localManifest == nullptr || !_localManifest->isLoaded()) {
        emitEvent(EventAssetsManagerEx::ERROR_NO_LOCAL_MANIFEST);
        return;
    }
    _updateEntry = 1;
    switch (_state) {
    case UNCHECKED:
    case PREDOWNLOAD_VERSION:
        fetchVersionFile();
        break;
    case NEED_UPDATE:
    case READY_TO_UPDATE: // prepared, not started: still a new version
        emitEvent(EventAssetsManagerEx::NEW_VERSION_FOUND);
        break;
    case UP_TO_DATE:
        emitEvent(EventAssetsManagerEx::ALREADY_UP_TO_DATE);
        break;
    case FAIL_TO_UPDATE:
        _state = UNCHECKED;
        fetchVersionFile();
        break;
    default:
        break;
    }
}

void AssetsManagerEx::update() {
    if (_updateEntry != 0) {
        return;
    }
    if (!_inited || _localManifest == nullptr || !_localManifest->isLoaded()) {
        emitEvent(EventAssetsManagerEx::ERROR_NO_LOCAL_MANIFEST);
        return;
    }
    _updateEntry = 2;
    switch (_state) {
    case UNCHECKED:
        _state = PREDOWNLOAD_VERSION;
        [[fallthrough]];
    case PREDOWNLOAD_VERSION:
        fetchVersionFile();
        break;
    case VERSION_LOADED:
        handleVersionFile();
        break;
    case PREDOWNLOAD_MANIFEST:
        fetchManifestFile();
        break;
    case MANIFEST_LOADED:
        handleManifestFile();
        break;
    case NEED_UPDATE:
        if (_remoteManifest->isLoaded()) {
            beginUpdate();
        } else {
            _state = PREDOWNLOAD_MANIFEST;
            fetchManifestFile();
        }
        break;
    case FAIL_TO_UPDATE:
        // A batch that failed is retried, not left as a dead end.
        if (_remoteManifest->isLoaded()) {
            restartDownloads(_failedItems);
        } else {
            _state = PREDOWNLOAD_MANIFEST;
            fetchManifestFile();
        }
        break;
    case READY_TO_UPDATE:
        beginUpdate();
        break;
    case UPDATING:
    case UNZIPPING:
    case UP_TO_DATE:
        _updateEntry = 0;
        break;
    default:
        break;
    }
}

void AssetsManagerEx::fetchVersionFile() {
    if (_state > PREDOWNLOAD_VERSION) {
        return;
    }
    const std::string &url = _localManifest->getVersionFileUrl();
    if (url.empty()) {
        _state = PREDOWNLOAD_MANIFEST;
        fetchManifestFile();
        return;
    }
    _state = DOWNLOADING_VERSION;
    _oversizedDownload.clear();
    _downloader->createDownloadFileTask(url, _tempVersionPath, kVersionId);
}

void AssetsManagerEx::fetchManifestFile() {
    if (_state != PREDOWNLOAD_MANIFEST) {
        return;
    }
    const std::string &url = _localManifest->getManifestFileUrl();
    if (url.empty()) {
        emitEvent(EventAssetsManagerEx::ERROR_DOWNLOAD_MANIFEST);
        _state = UNCHECKED;
        return;
    }
    _state = DOWNLOADING_MANIFEST;
    _oversizedDownload.clear();
    _downloader->createDownloadFileTask(url, _remoteManifestPath, kManifestId);
}

void AssetsManagerEx::handleVersionFile() {
    if (_state != VERSION_LOADED || _parsing) {
        return;
    }
    parseDownloaded(_tempVersionPath, true, [this](Manifest *parsed, bool) {
        if (_state != VERSION_LOADED) {
            return;
        }
        if (parsed == nullptr || !parsed->isVersionLoaded()) {
            _state = PREDOWNLOAD_MANIFEST;
            fetchManifestFile();
            return;
        }
        assign(_remoteManifest, parsed);
        // Read before the event: its callback may start an update itself.
        const bool updating = _updateEntry == 2;
        if (!settleVersion() && updating) {
            _state = PREDOWNLOAD_MANIFEST;
            fetchManifestFile();
        }
    });
}

void AssetsManagerEx::handleManifestFile() {
    if (_state != MANIFEST_LOADED || _parsing) {
        return;
    }
    parseDownloaded(_remoteManifestPath, false, [this](Manifest *parsed, bool tooLarge) {
        if (_state != MANIFEST_LOADED) {
            return;
        }
        if (tooLarge) {
            refuseOversizedManifest();
            return;
        }
        if (parsed == nullptr || !parsed->isLoaded()) {
            emitEvent(EventAssetsManagerEx::ERROR_PARSE_MANIFEST);
            _state = UNCHECKED;
            return;
        }
        assign(_remoteManifest, parsed);
        if (!settleVersion() && _updateEntry == 2) {
            beginUpdate();
        }
    });
}

// Parsing a manifest of some MiB took a second or more: it runs on the worker, into a manifest that
// nothing else sees until the main thread takes it. No event comes between the download's end and
// the parse's, so the events keep their order; the state stays until then, and _parsing keeps a
// second call from parsing again.
void AssetsManagerEx::parseDownloaded(const std::string &path, bool versionOnly,
                                      std::function<void(Manifest *parsed, bool tooLarge)> then) {
    _parsing = true;
    RefPtr<Manifest> parsed = RefPtr<Manifest>::adopt(new (std::nothrow) Manifest());
    struct Outcome {
        bool tooLarge = false;
        // The bytes the full manifest takes in the form it is saved in.
        std::size_t savedSize = 0;
    };
    auto outcome = std::make_shared<Outcome>();
    runOnWorker(
        [path, versionOnly, parsed, outcome] {
            outcome->tooLarge = FileUtils::getInstance()->getFileSize(path) > manifestSizeLimit();
            if (parsed == nullptr || outcome->tooLarge) {
                return false;
            }
            if (versionOnly) {
                parsed->parseVersionOnly(path);
            } else {
                parsed->parseFile(path);
                outcome->savedSize = parsed->isLoaded() ? parsed->serializedSize() : 0;
            }
            return true;
        },
        [this, path, parsed, outcome, then = std::move(then)](bool) {
            _parsing = false;
            if (outcome->tooLarge) {
                // Nothing of a refused manifest is kept.
                (void)_fileUtils->removeFile(path);
                then(nullptr, true);
                return;
            }
            if (outcome->savedSize > static_cast<std::size_t>(manifestSizeLimit())) {
                (void)_fileUtils->removeFile(path);
                refuseUnsavableManifest(outcome->savedSize);
                return;
            }
            then(parsed.get(), false);
        });
}

// A manifest download that grows past the bound is stopped at once; its end reports the refusal.
bool AssetsManagerEx::stopOversizedManifest(const network::DownloadTask &task, int64_t received, int64_t expected) {
    if ((task.identifier != kVersionId && task.identifier != kManifestId) ||
        std::max(received, expected) <= manifestSizeLimit()) {
        return false;
    }
    if (_oversizedDownload != task.identifier) {
        _oversizedDownload = task.identifier;
        _downloader->abort(task);
    }
    return true;
}

void AssetsManagerEx::refuseOversizedManifest() {
    char message[160];
    std::snprintf(message, sizeof message, "The remote manifest is larger than %lld bytes and is not read",
                  static_cast<long long>(manifestSizeLimit()));
    log("AssetsManagerEx : %s", message);
    emitEvent(EventAssetsManagerEx::ERROR_PARSE_MANIFEST, "", message);
    _state = UNCHECKED;
}

// Committed as saved, the manifest would be refused by every later read, and the update lost at
// each launch: the update stops before anything is committed, and the current version stays.
void AssetsManagerEx::refuseUnsavableManifest(std::size_t savedSize) {
    char message[200];
    std::snprintf(message, sizeof message,
                  "The remote manifest would have %zu bytes as saved, more than the %lld a manifest may have; the "
                  "update is not made",
                  savedSize, static_cast<long long>(manifestSizeLimit()));
    log("AssetsManagerEx : %s", message);
    Manifest *temp = _tempManifest;
    _tempManifest = nullptr;
    if (temp != nullptr && temp != _localManifest && temp != _remoteManifest) {
        temp->release();
    }
    _saveCopy = nullptr;
    // Its temporary folder could never be committed either.
    _saves->flush();
    (void)_fileUtils->removeDirectory(_tempStoragePath);
    (void)_fileUtils->createDirectory(_tempStoragePath);
    _tempManifest = new (std::nothrow) Manifest();
    RefPtr<Manifest> empty = RefPtr<Manifest>::adopt(new (std::nothrow) Manifest());
    assign(_remoteManifest, empty.get());
    _downloadItems.clear();
    _failedItems.clear();
    _state = UNCHECKED;
    emitEvent(EventAssetsManagerEx::ERROR_PARSE_MANIFEST, "", message);
}

bool AssetsManagerEx::loadRemoteManifest(Manifest *remoteManifest) {
    if (!_inited || remoteManifest == nullptr || _state > UNCHECKED || !remoteManifest->isLoaded()) {
        return false;
    }
    assign(_remoteManifest, remoteManifest);
    settleVersion();
    return true;
}

void AssetsManagerEx::setTempState(const std::string &key, int32_t state) {
    if (_tempManifest != nullptr) {
        _tempManifest->setAssetDownloadState(key, state);
        if (_saveCopy != nullptr) {
            _saveCopy->record(key, state);
        }
    }
}

void AssetsManagerEx::saveTempManifestInBackground() {
    if (_tempManifest != nullptr && _saveCopy != nullptr) {
        _saves->write(_fileUtils->getSuitableFOpen(_tempManifestPath),
                      std::function<std::string()>([copy = _saveCopy] { return copy->text(); }));
    } else if (_tempManifest != nullptr) {
        _saves->write(_fileUtils->getSuitableFOpen(_tempManifestPath), _tempManifest->serialize());
    }
}

// Comparing and copying manifests at the size bound took half a second of the frame loop: the work
// runs on the worker, on the manifests it holds, and touches nothing of the manager. No event comes
// between event 3 and the batch's start, so the events keep their order.
struct AssetsManagerEx::Preparation {
    RefPtr<Manifest> local;
    RefPtr<Manifest> remote;
    // The temporary manifest as it was: resumed when it holds an update of the same version.
    RefPtr<Manifest> previous;
    std::shared_ptr<BackgroundFileWriter> saves;
    std::string temporary;
    std::string remotePath;
    std::string tempManifestPath;
    // Answers.
    bool resumable = false;
    RefPtr<Manifest> fresh;
    bool copyFailed = false;
    bool nothingToDo = false;
    std::size_t savedSize = 0;
    std::string savedText;
    std::unordered_map<std::string, AssetDownloadItem> items;
    std::vector<std::pair<std::string, std::string>> refused;
    std::shared_ptr<SaveCopy> saveCopy;

    void copyForSaves(const std::string &text) {
        RefPtr<Manifest> copy = RefPtr<Manifest>::adopt(new (std::nothrow) Manifest(text, temporary));
        if (copy != nullptr && copy->isLoaded()) {
            saveCopy = std::make_shared<SaveCopy>(std::move(copy));
        }
    }

    void run() {
        const auto differences = local->diffAssets(remote.get());
        for (const auto &[key, difference] : differences) {
            if (difference.type != Manifest::AssetDifference::Deleted && !isConfinedEntryName(difference.asset.path)) {
                refused.emplace_back(key, difference.asset.path);
            }
        }
        std::sort(refused.begin(), refused.end());
        // After any save still waiting, or that one would land on top of what follows.
        saves->flush();
        if (previous != nullptr && previous->isLoaded() && previous->isUpdating() &&
            previous->isSameVersion(remote.get())) {
            resumable = true;
            if (!previous->saveToFile(tempManifestPath)) {
                log("AssetsManagerEx : could not save %s", tempManifestPath.c_str());
            }
            previous->collectUnfinishedAssets(items);
            copyForSaves(previous->serialize());
            return;
        }
        FileUtils *files = FileUtils::getInstance();
        // A fresh temporary folder and a temporary manifest of its own, read from the remote one.
        std::string text = files->isFileExist(remotePath) ? files->getStringFromFile(remotePath) : std::string();
        (void)files->removeDirectory(temporary);
        (void)files->createDirectory(temporary);
        if (text.empty()) {
            // The text a save would write, without the disk round trip.
            text = remote->serialize();
        }
        fresh = RefPtr<Manifest>::adopt(new (std::nothrow) Manifest(text, temporary));
        text = std::string();
        if (fresh == nullptr || !fresh->isLoaded()) {
            copyFailed = true;
            return;
        }
        if (differences.empty()) {
            nothingToDo = true;
            return;
        }
        const std::string &packageUrl = remote->getPackageUrl();
        for (const auto &[keyView, difference] : differences) {
            const ManifestAsset &asset = difference.asset;
            // Refused above, or a deletion outside storage that there is nothing to do for.
            if (!isConfinedEntryName(asset.path)) {
                continue;
            }
            // Deleted assets leave at the commit, so the storage folder stays whole until then.
            if (difference.type == Manifest::AssetDifference::Deleted) {
                continue;
            }
            const std::string key(keyView);
            items.emplace(key, AssetDownloadItem{packageUrl + asset.path, temporary + asset.path, key, asset.size});
            fresh->setAssetDownloadState(key, Manifest::NotStarted);
        }
        // Checked in the form the commit saves: "updating" false.
        fresh->setUpdating(false);
        savedSize = fresh->serializedSize();
        if (savedSize > static_cast<std::size_t>(manifestSizeLimit())) {
            return;
        }
        fresh->setUpdating(true);
        savedText = fresh->serialize();
        copyForSaves(savedText);
    }
};

std::shared_ptr<AssetsManagerEx::Preparation> AssetsManagerEx::startPreparation() {
    if (_state != NEED_UPDATE || _preparing || _committing) {
        return nullptr;
    }
    _failedItems.clear();
    _downloadItems.clear();
    _bytesById.clear();
    _bytesByIdSum = 0;
    _totalFiles = _filesRemaining = _sizesCollected = _totalSizeKnown = 0;
    _percent = _percentByFile = 0;
    _totalSize = _downloadedSize = 0;
    _nextSavePoint = 0;
    _resuming = false;
    _refusedAssets.clear();
    auto job = std::make_shared<Preparation>();
    job->local = _localManifest;
    job->remote = _remoteManifest;
    job->previous = _tempManifest;
    job->saves = _saves;
    job->temporary = _tempStoragePath;
    job->remotePath = _remoteManifestPath;
    job->tempManifestPath = _tempManifestPath;
    return job;
}

void AssetsManagerEx::prepareUpdate() {
    if (const auto job = startPreparation(); job != nullptr) {
        job->run();
        applyPreparation(*job);
    }
}

void AssetsManagerEx::prepareOnWorker(std::function<void()> then) {
    if (_preparing) {
        // Asked again while it runs (from an event callback): its end goes on as this caller would.
        _afterPreparation = std::move(then);
        return;
    }
    const auto job = startPreparation();
    if (job == nullptr) {
        return;
    }
    _preparing = true;
    _afterPreparation = std::move(then);
    runOnWorker(
        [job] {
            job->run();
            return true;
        },
        [this, job](bool) {
            _preparing = false;
            const std::function<void()> next = std::move(_afterPreparation);
            _afterPreparation = nullptr;
            if (applyPreparation(*job) && next) {
                next();
            }
        });
}

bool AssetsManagerEx::applyPreparation(Preparation &job) {
    _saveCopy = std::move(job.saveCopy);
    _refusedAssets = std::move(job.refused);
    _downloadItems = std::move(job.items);
    _totalFiles = _filesRemaining = static_cast<int32_t>(_downloadItems.size());
    if (job.resumable) {
        _resuming = true;
        _state = READY_TO_UPDATE;
        return true;
    }
    Manifest *previous = _tempManifest;
    _tempManifest = nullptr;
    if (previous != nullptr && previous != _localManifest && previous != _remoteManifest) {
        previous->release();
    }
    if (job.copyFailed) {
        log("AssetsManagerEx : the remote manifest could not be copied for the update");
        _downloadItems.clear();
        _totalFiles = _filesRemaining = 0;
        _state = FAIL_TO_UPDATE;
        emitEvent(EventAssetsManagerEx::UPDATE_FAILED);
        return false;
    }
    _tempManifest = job.fresh.get();
    _tempManifest->retain();
    if (job.nothingToDo) {
        commitUpdate();
        return false;
    }
    if (job.savedSize > static_cast<std::size_t>(manifestSizeLimit())) {
        refuseUnsavableManifest(job.savedSize);
        return false;
    }
    _saves->write(_fileUtils->getSuitableFOpen(_tempManifestPath), std::move(job.savedText));
    _state = READY_TO_UPDATE;
    return true;
}

void AssetsManagerEx::beginUpdate() {
    if (_state == NEED_UPDATE) {
        prepareOnWorker([this] { beginUpdate(); });
        return;
    }
    if (_state != READY_TO_UPDATE) {
        return;
    }
    _state = UPDATING;
    const char *format = _resuming ? "Resuming from previous unfinished update, %d files remains to be finished."
                                   : "Start to update %d files from remote package.";
    emitEvent(EventAssetsManagerEx::UPDATE_PROGRESSION, "", formatCount(format, _totalFiles));
    beginAssetDownloads();
}

void AssetsManagerEx::beginAssetDownloads() {
    _downloadQueue.clear();
    std::vector<std::string> keys;
    keys.reserve(_downloadItems.size());
    for (const auto &[key, item] : _downloadItems) {
        keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end());
    for (const std::string &key : keys) {
        const AssetDownloadItem &item = _downloadItems.at(key);
        if (item.size > 0) {
            _totalSize += item.size;
            ++_sizesCollected;
        }
        _downloadQueue.push_back(key);
    }
    if (_sizesCollected == _totalFiles) {
        _totalSizeKnown = 1;
    }
    startQueuedDownloads();
}

void AssetsManagerEx::startQueuedDownloads() {
    if (_filesRemaining == 0) {
        finishAssetDownloads();
        return;
    }
    while (_runningTasks < _maxConcurrentTask && !_downloadQueue.empty()) {
        const std::string key = _downloadQueue.back();
        _downloadQueue.pop_back();
        const auto found = _downloadItems.find(key);
        if (found == _downloadItems.end()) {
            continue;
        }
        const AssetDownloadItem item = found->second;
        ++_runningTasks;
        const std::size_t slash = item.storagePath.find_last_of("/\\");
        (void)_fileUtils->createDirectory(slash == std::string::npos ? item.storagePath
                                                                     : item.storagePath.substr(0, slash));
        _downloader->createDownloadFileTask(item.srcUrl, item.storagePath, item.customId);
        setTempState(key, Manifest::Downloading);
    }
    if (_percentByFile / 100 > _nextSavePoint) {
        // Written off the main thread: flushing it to disk took longer than the downloads it held up.
        saveTempManifestInBackground();
        _nextSavePoint += 0.1f;
    }
}

void AssetsManagerEx::onDownloadProgress(double total, double downloaded, const std::string &,
                                         const std::string &customId) {
    if (customId == kVersionId || customId == kManifestId) {
        _percent = static_cast<float>(downloaded * 100 / total);
        emitEvent(EventAssetsManagerEx::UPDATE_PROGRESSION, customId);
        return;
    }
    // The sum of every asset's bytes is kept, not walked for each report. A new asset's bytes count
    // from its next report.
    const auto known = _bytesById.find(customId);
    if (known != _bytesById.end()) {
        _bytesByIdSum += downloaded - known->second;
        known->second = downloaded;
    }
    _downloadedSize = _bytesByIdSum;
    if (known == _bytesById.end()) {
        setTempState(customId, Manifest::Downloading);
        _bytesById.emplace(customId, downloaded);
        _bytesByIdSum += downloaded;
        const auto item = _downloadItems.find(customId);
        // An unknown length (0 or below) is no size.
        if (item != _downloadItems.end() && item->second.size == 0 && total > 0) {
            _totalSize += total;
            ++_sizesCollected;
            if (_sizesCollected == _totalFiles) {
                _totalSizeKnown = 1;
            }
        }
    }
    if (_totalSizeKnown != 0 && _state == UPDATING && _totalSize > 0) {
        const float percent = static_cast<float>(_downloadedSize * 100 / _totalSize);
        if (static_cast<int>(percent) != static_cast<int>(_percent)) {
            _percent = percent;
            emitEvent(EventAssetsManagerEx::UPDATE_PROGRESSION, customId);
        }
    }
}

void AssetsManagerEx::onDownloadSuccess(const std::string &, const std::string &storagePath,
                                        const std::string &customId) {
    if (customId == kVersionId || customId == kManifestId) {
        // Ended before the stop for its size came: the parse refuses it.
        _oversizedDownload.clear();
    }
    if (customId == kVersionId) {
        _state = VERSION_LOADED;
        handleVersionFile();
        return;
    }
    if (customId == kManifestId) {
        _state = MANIFEST_LOADED;
        handleManifestFile();
        return;
    }
    const auto &assets = _remoteManifest->getAssets();
    const auto found = assets.find(customId);
    if (found == assets.end()) {
        onAssetSucceeded(customId, storagePath);
        return;
    }
    checkDownloadedAsset(customId, storagePath, found->second);
}

// The manifest's own byte count and MD5 are checked before the script's verify callback sees the
// file, off the main thread since hashing reads it whole; and the file is flushed to disk before
// anything calls it done.
void AssetsManagerEx::checkDownloadedAsset(const std::string &key, const std::string &storagePath,
                                           const ManifestAsset &asset) {
    const bool check = assetHasNativeCheck(asset);
    // An archive's entries are flushed once unpacked; the archive itself goes.
    const bool flush = !asset.compressed;
    if (!check && !flush) {
        afterNativeCheck(key, storagePath, asset);
        return;
    }
    // The download is over: its slot takes the next one while the file is checked, instead of
    // waiting for the round trip through the worker. The asset still counts as remaining, so the
    // batch cannot end before the check does.
    _runningTasks = std::max(_runningTasks, 1) - 1;
    startQueuedDownloads();
    auto checked = [this, key, storagePath, asset](bool matches) {
        // Held again for the rest of the asset's way (an unpack counts as running).
        ++_runningTasks;
        if (!matches) {
            (void)_fileUtils->removeFile(storagePath);
            onAssetFailed(key, kVerifyFailed, 0, 0);
            return;
        }
        afterNativeCheck(key, storagePath, asset);
    };
    if (!check) {
        flushThen({storagePath}, checked);
        return;
    }
    auto hash = [storagePath, asset] { return assetFileMatches(storagePath, asset); };
    if (!flush) {
        runOnWorker(hash, checked);
        return;
    }
    // Hashed and flushed at once: the flush waits on the disk while the hash reads the file from
    // memory, and after a large asset each took about as long as the other. Both report on the main
    // thread; a file that fails either is removed once both are over.
    struct Both {
        int pending = 2;
        bool passed = true;
        std::function<void(bool)> then;
    };
    auto both = std::make_shared<Both>();
    both->then = checked;
    auto arrive = [both](bool passed) {
        both->passed = both->passed && passed;
        if (--both->pending == 0) {
            both->then(both->passed);
        }
    };
    runOnWorker(hash, arrive);
    flushThen({storagePath}, arrive);
}

void AssetsManagerEx::afterNativeCheck(const std::string &key, const std::string &storagePath,
                                       const ManifestAsset &asset) {
    // A script may replace its callback from inside it.
    const VerifyCallback verify = _verifyCallback;
    if (verify && !verify(storagePath, asset)) {
        onAssetFailed(key, kVerifyFailed, 0, 0);
        return;
    }
    if (asset.compressed) {
        decompressDownloadedZip(key, storagePath);
        return;
    }
    onAssetSucceeded(key, storagePath);
}

void AssetsManagerEx::onDownloadError(const network::DownloadTask &task, int errorCode, int errorCodeInternal,
                                      const std::string &errorStr) {
    const bool oversized = !_oversizedDownload.empty() && task.identifier == _oversizedDownload;
    if (oversized) {
        _oversizedDownload.clear();
        // Neither the part that came nor its resume file is kept.
        (void)_fileUtils->removeFile(task.storagePath + kResumeSuffix);
        (void)_fileUtils->removeFile(task.storagePath);
    }
    if (task.identifier == kVersionId) {
        _state = PREDOWNLOAD_MANIFEST;
        fetchManifestFile();
        return;
    }
    if (task.identifier == kManifestId && oversized) {
        refuseOversizedManifest();
        return;
    }
    if (task.identifier == kManifestId) {
        emitEvent(EventAssetsManagerEx::ERROR_DOWNLOAD_MANIFEST, task.identifier, errorStr, errorCode,
                  errorCodeInternal);
        _state = FAIL_TO_UPDATE;
        return;
    }
    onAssetFailed(task.identifier, errorStr, errorCode, errorCodeInternal);
}

void AssetsManagerEx::onAssetSucceeded(const std::string &key, const std::string &) {
    setTempState(key, Manifest::Done);
    _failedItems.erase(key);
    if (_downloadItems.count(key) != 0) {
        --_filesRemaining;
        _percentByFile = static_cast<float>(_totalFiles - _filesRemaining) * 100 / static_cast<float>(_totalFiles);
        emitEvent(EventAssetsManagerEx::UPDATE_PROGRESSION);
    }
    emitEvent(EventAssetsManagerEx::ASSET_UPDATED, key);
    _runningTasks = std::max(_runningTasks, 1) - 1;
    startQueuedDownloads();
}

void AssetsManagerEx::onAssetFailed(const std::string &key, const std::string &message, int errorCode,
                                    int errorCodeInternal) {
    if (const auto item = _downloadItems.find(key); item != _downloadItems.end()) {
        --_filesRemaining;
        _failedItems.emplace(item->second.customId, item->second);
    }
    emitEvent(EventAssetsManagerEx::ERROR_UPDATING, key, message, errorCode, errorCodeInternal);
    setTempState(key, Manifest::NotStarted);
    _runningTasks = std::max(_runningTasks, 1) - 1;
    startQueuedDownloads();
}

void AssetsManagerEx::runOnWorker(std::function<bool()> work, std::function<void(bool)> done) {
    struct Job {
        std::function<bool()> work;
        std::function<void(bool)> done;
        std::weak_ptr<bool> alive;
        bool result = false;
    };
    AsyncTaskPool *pool = AsyncTaskPool::getInstance();
    AsyncTaskPool::ThreadTasks *worker = pool != nullptr ? pool->getThreadTasks(kUnpackWorker) : nullptr;
    if (worker == nullptr) {
        done(work());
        return;
    }
    auto *job = new Job{std::move(work), std::move(done), _alive};
    worker->enqueue(
        [](void *param) {
            std::unique_ptr<Job> finished(static_cast<Job *>(param));
            if (!finished->alive.expired()) {
                finished->done(finished->result);
            }
        },
        job, [job] { job->result = job->work(); });
}

void AssetsManagerEx::decompressDownloadedZip(const std::string &key, const std::string &zipPath) {
    // An archive may not write over the manager's own files.
    std::vector<std::string> reserved = {_tempStoragePath + "project.manifest"};
    for (const std::string &name : kManagerFiles) {
        reserved.push_back(_tempStoragePath + name);
    }
    const std::string journal = _fileUtils->getSuitableFOpen(_tempStoragePath + kUnpackJournalName);
    auto written = std::make_shared<std::vector<std::string>>();
    auto failed = [this, key, zipPath] {
        const std::string message = "Unable to decompress file " + zipPath;
        (void)_fileUtils->removeFile(zipPath);
        emitEvent(EventAssetsManagerEx::ERROR_DECOMPRESS, "", message);
        onAssetFailed(key, message, 0, 0);
    };
    runOnWorker(
        [zipPath, reserved, written, journal] {
            const bool unpacked = unzipInPlace(zipPath, reserved, written.get(), journal);
            std::remove(zipPath.c_str());
            return unpacked;
        },
        [this, key, zipPath, written, failed](bool unpacked) {
            if (!unpacked) {
                failed();
                return;
            }
            // Entries that cannot be flushed are no complete unpack, and go like those of one.
            flushThen(*written, [this, key, zipPath, written, failed](bool flushed) {
                if (!flushed) {
                    for (const std::string &path : *written) {
                        std::remove(path.c_str());
                    }
                    failed();
                    return;
                }
                onAssetSucceeded(key, zipPath);
            });
        });
}

void AssetsManagerEx::flushThen(std::vector<std::string> paths, std::function<void(bool)> done) {
    std::shared_ptr<Scheduler> scheduler = Application::getScheduler();
    if (scheduler == nullptr) {
        done(flushAllToDisk(paths));
        return;
    }
    std::weak_ptr<bool> alive = _alive;
    _flusher->flush(std::move(paths), [scheduler, alive, done = std::move(done)](bool flushed) {
        scheduler->performFunctionInMainThread([alive, done, flushed] {
            if (!alive.expired()) {
                done(flushed);
            }
        });
    });
}

void AssetsManagerEx::finishAssetDownloads() {
    // An asset refused for its path fails every batch: the update is not whole without it.
    const bool refused = _state == UPDATING && !_refusedAssets.empty();
    if (_failedItems.empty() && !refused) {
        if (_state == UPDATING) {
            commitUpdate();
        }
        return;
    }
    if (refused) {
        for (const auto &[key, path] : _refusedAssets) {
            emitEvent(EventAssetsManagerEx::ERROR_UPDATING, key,
                      "Refusing asset " + key + ": its path \"" + path + "\" leads out of the storage folder");
        }
    }
    // Written off the main thread, as the save points are: the manifest may be at the size bound.
    saveTempManifestInBackground();
    _state = FAIL_TO_UPDATE;
    emitEvent(EventAssetsManagerEx::UPDATE_FAILED);
}

// A commit writes, flushes and reads back a manifest of up to the size bound: it runs on the worker,
// on the manifests it holds; the state stays until its end reports on the main thread.
struct AssetsManagerEx::Commit {
    CommitPlan plan;
    RefPtr<Manifest> local;
    RefPtr<Manifest> remote;
    RefPtr<Manifest> temp;
    std::shared_ptr<BackgroundFileWriter> saves;
    std::string tempManifestPath;
    // Answers.
    std::size_t savedSize = 0;
    bool committed = false;
    RefPtr<Manifest> readBack;

    void run() {
        // The temporary folder becomes storage: no save may still be on its way into it.
        saves->flush();
        temp->setUpdating(false);
        savedSize = temp->serializedSize();
        if (savedSize > static_cast<std::size_t>(manifestSizeLimit())) {
            return;
        }
        for (const auto &[key, difference] : local->diffAssets(remote.get())) {
            if (difference.type == Manifest::AssetDifference::Deleted && isConfinedEntryName(difference.asset.path)) {
                plan.dropped.push_back(difference.asset.path);
            }
        }
        if (!commitTree(plan, temp.get())) {
            // Storage is as it was; the temporary folder and its manifest stay for the next try.
            temp->setUpdating(true);
            if (!temp->saveToFile(tempManifestPath)) {
                log("AssetsManagerEx : could not save %s", tempManifestPath.c_str());
            }
            return;
        }
        committed = true;
        // Read again from where it now lives, as the next start reads it.
        readBack = RefPtr<Manifest>::adopt(new (std::nothrow) Manifest(plan.storage + "project.manifest"));
    }
};

void AssetsManagerEx::commitUpdate() {
    if (_committing || _tempManifest == nullptr) {
        return;
    }
    auto job = std::make_shared<Commit>();
    job->plan.storage = _storagePath;
    job->plan.temporary = _tempStoragePath;
    job->plan.backup = _backupStoragePath;
    job->plan.managerFiles = kManagerFiles;
    job->local = _localManifest;
    job->remote = _remoteManifest;
    job->temp = _tempManifest;
    job->saves = _saves;
    job->tempManifestPath = _tempManifestPath;
    _committing = true;
    runOnWorker(
        [job] {
            job->run();
            return true;
        },
        [this, job](bool) {
            _committing = false;
            finishCommit(*job);
        });
}

void AssetsManagerEx::finishCommit(Commit &job) {
    if (job.savedSize > static_cast<std::size_t>(manifestSizeLimit())) {
        refuseUnsavableManifest(job.savedSize);
        return;
    }
    if (!job.committed) {
        _state = FAIL_TO_UPDATE;
        emitEvent(EventAssetsManagerEx::UPDATE_FAILED);
        return;
    }
    Manifest *temp = _tempManifest;
    _tempManifest = nullptr;
    _saveCopy = nullptr;
    if (temp != nullptr && temp != _localManifest && temp != _remoteManifest) {
        temp->release();
    }
    if (job.readBack == nullptr || !job.readBack->isLoaded()) {
        // What a later start would find: no success is reported for it.
        log("AssetsManagerEx : the committed %sproject.manifest cannot be read back", _storagePath.c_str());
        _tempManifest = new (std::nothrow) Manifest();
        _state = FAIL_TO_UPDATE;
        emitEvent(EventAssetsManagerEx::UPDATE_FAILED);
        return;
    }
    assign(_localManifest, job.readBack.get());
    assign(_remoteManifest, nullptr);
    _fileUtils->purgeCachedEntries();
    _localManifest->addSearchPathsFirst();
    _state = UP_TO_DATE;
    emitEvent(EventAssetsManagerEx::UPDATE_FINISHED);
}

void AssetsManagerEx::downloadFailedAssets() {
    if (!_inited) {
        emitEvent(EventAssetsManagerEx::ERROR_NO_LOCAL_MANIFEST);
        return;
    }
    // In 8 and 9 no batch has run yet: committing now would commit nothing downloaded.
    if (_state == NEED_UPDATE || _state == READY_TO_UPDATE) {
        return;
    }
    restartDownloads(_failedItems);
}

void AssetsManagerEx::restartDownloads(const std::unordered_map<std::string, AssetDownloadItem> &items) {
    if (_state == UPDATING || _localManifest == nullptr || !_localManifest->isLoaded() || _remoteManifest == nullptr ||
        !_remoteManifest->isLoaded() || _tempManifest == nullptr) {
        if (_updateEntry == 2 && _state != UPDATING) {
            _updateEntry = 0;
        }
        return;
    }
    _state = UPDATING;
    const auto copy = items;
    _downloadItems.clear();
    _bytesById.clear();
    _bytesByIdSum = 0;
    _sizesCollected = 0;
    _percent = _percentByFile = 0;
    _totalSize = _downloadedSize = 0;
    _nextSavePoint = 0;
    _totalSizeKnown = 0;
    _totalFiles = _filesRemaining = static_cast<int32_t>(copy.size());
    if (!copy.empty()) {
        _downloadItems = copy;
        beginAssetDownloads();
    } else {
        finishAssetDownloads();
    }
}

void AssetsManagerEx::emitEvent(int32_t code, const std::string &assetId, const std::string &message, int errorCode,
                                int errorCodeInternal) {
    switch (code) {
    case EventAssetsManagerEx::NEW_VERSION_FOUND:
        if (_updateEntry == 1) {
            _updateEntry = 0;
        }
        break;
    case EventAssetsManagerEx::UPDATE_PROGRESSION:
    case EventAssetsManagerEx::ASSET_UPDATED:
        break;
    default:
        _updateEntry = 0;
        break;
    }
    // A script may replace its callback from inside it.
    const EventCallback callback = _eventCallback;
    if (!callback) {
        return;
    }
    auto *event = new EventAssetsManagerEx("", this, code, assetId, message, errorCode, errorCodeInternal);
    callback(event);
    event->release();
}

} // namespace kelvo::extension
