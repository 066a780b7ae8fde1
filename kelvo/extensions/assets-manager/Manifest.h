#pragma once
// An update manifest: version, group versions, where the next manifests and the asset files are,
// every asset with its checksum text, and the search paths; read from JSON, compared, diffed, and
// written back with the per-asset download progress. Main thread only.
#include "kelvo/base/Ref.h"
#include "kelvo/extensions/assets-manager/AssetTable.h"

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvo::extension {

struct ManifestAsset {
    std::string md5;
    std::string path;
    bool compressed = false;
    float size = 0;
    int32_t downloadState = 0;
    // The document's "size" integer itself: the float above is inexact past 16 MiB, and a
    // downloaded file is checked against the exact count.
    int32_t byteCount = 0;
};

// One queued download of the assets manager.
struct AssetDownloadItem {
    std::string srcUrl;
    std::string storagePath;
    std::string customId;
    float size = 0;
};

// The largest manifest, in bytes, that is read from a file or downloaded (the build setting
// BRANNICK_MANIFEST_MAX_SIZE); a larger file reads as no manifest.
std::int64_t manifestSizeLimit();

// The default version comparison: up to four dot-separated decimal fields, bytewise when either
// text does not start with a number. Negative, zero or positive.
int compareVersionStrings(const std::string &a, const std::string &b);

class Manifest : public Ref {
public:
    enum DownloadState : int32_t { NotStarted = 0, Downloading = 1, Done = 2, NotRecorded = 3 };

    // Refers to the assets and keys of the two manifests compared, which must outlive it.
    struct AssetDifference {
        enum Kind { Added = 0, Deleted = 1, Modified = 2 };
        const ManifestAsset &asset;
        Kind type = Added;
    };

    using VersionCompare = std::function<int(const std::string &, const std::string &)>;
    using Assets = AssetTable<ManifestAsset>;
    using Differences = AssetTable<AssetDifference, false>;

    explicit Manifest(const std::string &manifestUrl = "");
    Manifest(const std::string &content, const std::string &manifestRoot);

    void parseFile(const std::string &manifestUrl);
    void parseJSONString(const std::string &content, const std::string &manifestRoot);
    void parseVersionOnly(const std::string &path);
    // The "version" text of the manifest file at path, read as parseFile reads it but without
    // building its document or assets; false where parseFile would leave the manifest unloaded.
    static bool readVersionOf(const std::string &path, std::string *version);
    // The same for manifest text: false where parseJSONString would leave the manifest unloaded.
    static bool scanVersion(const std::string &content, std::string *version);

    const std::string &getManifestRoot() const { return _manifestRoot; }
    const std::string &getPackageUrl() const { return _packageUrl; }
    const std::string &getManifestFileUrl() const { return _remoteManifestUrl; }
    const std::string &getVersionFileUrl() const { return _remoteVersionUrl; }
    const std::string &getVersion() const { return _version; }
    const std::vector<std::string> &getGroups() const { return _groups; }
    const std::map<std::string, std::string> &getGroupVersions() const { return _groupVersions; }
    const std::string &getEngineVersion() const { return _engineVersion; }
    bool isVersionLoaded() const { return _versionLoaded; }
    bool isLoaded() const { return _loaded; }
    bool isUpdating() const { return _updating; }
    const Assets &getAssets() const { return _assets; }

    void setUpdating(bool updating);
    void setAssetDownloadState(std::string_view key, int32_t state);
    // Written whole to a sibling file and renamed over the path, so a crash leaves the old
    // manifest or the new one. False when the file could not be written.
    bool saveToFile(const std::string &path);
    // The text saveToFile writes.
    std::string serialize() const;
    // The length of that text, counted without building it.
    std::size_t serializedSize() const;

    bool isSameVersion(const Manifest *other) const;
    bool isVersionAtLeast(const Manifest *other, const VersionCompare &handle) const;
    bool isVersionNewer(const Manifest *other, const VersionCompare &handle) const;

    // This manifest is the older one.
    Differences diffAssets(const Manifest *other) const;
    void collectUnfinishedAssets(std::unordered_map<std::string, AssetDownloadItem> &items) const;
    std::vector<std::string> getSearchPaths() const;
    void addSearchPathsFirst() const;

private:
    void clear();
    bool readDocument(const std::string &path);
    bool parseText(const std::string &content);
    void loadVersion();
    void loadRest();
    void forgetEntryPlaces();

    bool _versionLoaded = false;
    bool _loaded = false;
    bool _updating = false;
    std::string _manifestRoot;
    std::string _packageUrl;
    std::string _remoteManifestUrl;
    std::string _remoteVersionUrl;
    std::string _version;
    std::vector<std::string> _groups;
    std::map<std::string, std::string> _groupVersions;
    std::string _engineVersion;
    Assets _assets;
    std::vector<std::string> _searchPaths;
    rapidjson::Document _document;
    // Where each key's entry sits among the document's "assets" members (the first of a repeated
    // key), found at the first recorded state: a walk over the members per record made an update
    // quadratic in its assets. Nothing adds or removes "assets" members, so the places hold until
    // the document is replaced.
    AssetTable<rapidjson::SizeType> _entryPlaces;
    bool _entryPlacesKnown = false;
};

} // namespace kelvo::extension
