/*
 * Reads a JSON manifest into version fields, an asset table and search paths, and keeps the parsed
 * document beside them so that it can be written back with its progress changed. Text passes a
 * size bound and a nesting bound before loadVersion and loadRest copy the fields out. Later
 * changes to the updating flag or a download state go to both the fields and the document, because
 * serialize writes the document alone. Two loaded manifests can then be compared by version or by
 * asset, which gives the work of an update.
 */
#include "kelvo/extensions/assets-manager/Manifest.h"

#include "kelvo/extensions/assets-manager/UpdateFiles.h"

#include "kelvo/base/ConfinedPath.h"
#include "kelvo/base/Log.h"
#include "kelvo/platform/FileUtils.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <string_view>

namespace kelvo::extension {

namespace {

// Manifests nest three levels; a deeper document is refused while parsing, since the recursive
// parser and writing the document back both recurse once per level.
constexpr int kMaxNesting = 256;

// Hands a parse's events to the document, ending the parse at an object or array that would nest
// deeper than the bound, before the parser recurses into it.
class NestingBoundHandler {
public:
    explicit NestingBoundHandler(rapidjson::Document &document) : _document(document) {}

    bool tooDeep() const { return _tooDeep; }

    bool Null() { return _document.Null(); }
    bool Bool(bool b) { return _document.Bool(b); }
    bool Int(int i) { return _document.Int(i); }
    bool Uint(unsigned i) { return _document.Uint(i); }
    bool Int64(int64_t i) { return _document.Int64(i); }
    bool Uint64(uint64_t i) { return _document.Uint64(i); }
    bool Double(double d) { return _document.Double(d); }
    // Numbers and strings pass straight through; the handler needs only the events that open or
    // close a level.
    bool RawNumber(const char *str, rapidjson::SizeType length, bool copy) {
        return _document.RawNumber(str, length, copy);
    }
    bool String(const char *str, rapidjson::SizeType length, bool copy) { return _document.String(str, length, copy); }
    bool Key(const char *str, rapidjson::SizeType length, bool copy) { return _document.Key(str, length, copy); }
    // The depth is tested first, so a refused object never reaches the document. Returning false
    // makes the reader stop with an error.
    bool StartObject() { return enter() && _document.StartObject(); }
    bool EndObject(rapidjson::SizeType count) {
        --_depth;
        return _document.EndObject(count);
    }
    bool StartArray() { return enter() && _document.StartArray(); }
    bool EndArray(rapidjson::SizeType count) {
        --_depth;
        return _document.EndArray(count);
    }

private:
    // The root counts as level 1, so level 256 is accepted and level 257 refused. The parse ends
    // at the first refusal, so the flag stays set for parseText to read afterwards.
    bool enter() {
        _tooDeep = ++_depth > kMaxNesting;
        return !_tooDeep;
    }

    rapidjson::Document &_document;
    int _depth = 0;
    bool _tooDeep = false;
};

// The length is passed explicitly, so a string with a zero character inside is copied whole.
std::string text(const rapidjson::Value &value) {
    return std::string(value.GetString(), value.GetStringLength());
}

// Returns the first member of that name, or null. The pointer refers into the object and is good
// only while the document is left unchanged.
const rapidjson::Value *member(const rapidjson::Value &object, const char *name) {
    const auto found = object.FindMember(name);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

// A missing member, or one that is not a string, leaves the target as it was; defaults therefore
// have to be in place before the call.
void readString(const rapidjson::Value &object, const char *name, std::string *into) {
    if (const rapidjson::Value *value = member(object, name); value != nullptr && value->IsString()) {
        *into = text(*value);
    }
}

// One asset entry in a single walk over its members; the first of a repeated member counts.
ManifestAsset readAsset(const rapidjson::Value &key, const rapidjson::Value &entry) {
    ManifestAsset asset;
    // An entry without a recorded state has to stay distinct from one that is waiting, because
    // collectUnfinishedAssets passes over the former.
    asset.downloadState = Manifest::NotRecorded;
    bool seen[5] = {false, false, false, false, false};
    bool hasPath = false;
    for (const auto &field : entry.GetObject()) {
        const std::string_view name(field.name.GetString(), field.name.GetStringLength());
        const rapidjson::Value &value = field.value;
        int which = name == "md5"             ? 0
                    : name == "path"          ? 1
                    : name == "compressed"    ? 2
                    : name == "size"          ? 3
                    : name == "downloadState" ? 4
                                              : -1;
        if (which < 0 || seen[which]) {
            continue;
        }
        // Marked before the type is checked, so a first member of the wrong type still hides a
        // later good one: "size": "x" followed by "size": 5 leaves the size at its default.
        seen[which] = true;
        switch (which) {
        case 0:
            if (value.IsString()) {
                asset.md5.assign(value.GetString(), value.GetStringLength());
            }
            break;
        case 1:
            if (value.IsString()) {
                asset.path.assign(value.GetString(), value.GetStringLength());
                hasPath = true;
            }
            break;
        case 2:
            if (value.IsBool()) {
                asset.compressed = value.GetBool();
            }
            break;
        case 3:
            // A fraction or a number above 2147483647 is not an int and is ignored. The integer is
            // kept beside the float because a float is exact for every whole number only up to
            // 16777216.
            if (value.IsInt()) {
                asset.byteCount = value.GetInt();
                asset.size = static_cast<float>(asset.byteCount);
            }
            break;
        default:
            if (value.IsInt()) {
                asset.downloadState = value.GetInt();
            }
            break;
        }
    }
    // An entry that names no usable path is stored under its own key.
    if (!hasPath) {
        asset.path.assign(key.GetString(), key.GetStringLength());
    }
    return asset;
}

// An empty path stays empty; adding a slash would turn a relative join into one that starts at the
// root.
std::string withSlash(const std::string &path) {
    return path.empty() || path.back() == '/' ? path : path + "/";
}

// One field of a "%d" scan: optional blanks and sign, then digits, saturating at the int range
// where the scan itself would overflow.
enum class Field { Read, End, NoMatch };

// Position and output change only when a number was read; after End or NoMatch both are as the
// caller left them.
Field scanField(const std::string &textIn, std::size_t *at, int *out) {
    std::size_t i = *at;
    while (i < textIn.size() && std::isspace(static_cast<unsigned char>(textIn[i]))) {
        ++i;
    }
    if (i == textIn.size()) {
        return Field::End;
    }
    bool negative = false;
    if (textIn[i] == '+' || textIn[i] == '-') {
        negative = textIn[i] == '-';
        ++i;
    }
    if (i == textIn.size() || !std::isdigit(static_cast<unsigned char>(textIn[i]))) {
        return Field::NoMatch;
    }
    long long value = 0;
    for (; i < textIn.size() && std::isdigit(static_cast<unsigned char>(textIn[i])); ++i) {
        // The bound leaves room for one more multiplication by ten plus a digit. Past it, further
        // digits are consumed without being added, and the value is already far above the int
        // range, so "99999999999999999999" ends as 2147483647 after the clamp.
        if (value <= LLONG_MAX / 100) {
            value = value * 10 + (textIn[i] - '0');
        }
    }
    value = negative ? -value : value;
    *out = static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
    *at = i;
    return Field::Read;
}

// False when the first field does not start with a number; unmatched fields stay 0.
bool scanVersion(const std::string &version, int fields[4]) {
    std::size_t at = 0;
    for (int f = 0; f < 4; ++f) {
        if (f > 0) {
            // Anything but a dot ends the scan successfully, so "1.2.3-beta" gives 1, 2, 3, 0.
            if (at >= version.size() || version[at] != '.') {
                return true;
            }
            ++at;
        }
        const Field field = scanField(version, &at, &fields[f]);
        // Running out of text is accepted even at the first field, so a blank version counts as
        // 0.0.0.0.
        if (field == Field::End) {
            return true;
        }
        if (field == Field::NoMatch) {
            // "1.x" keeps its leading 1 and counts as numeric, whereas "v1.2" fails at once and
            // makes the comparison fall back to plain text.
            return f > 0;
        }
    }
    return true;
}

} // namespace

// Returns -1, 0 or 1. Fields compare as numbers, so "1.10" is above "1.9", and "1.2" equals
// "1.2.0" because absent fields are 0. A fifth field is not looked at.
int compareVersionStrings(const std::string &a, const std::string &b) {
    int left[4] = {0, 0, 0, 0};
    int right[4] = {0, 0, 0, 0};
    const bool leftNumeric = scanVersion(a, left);
    const bool rightNumeric = scanVersion(b, right);
    // One version that does not start with a number is enough to compare both as text. There
    // "v1.10" comes before "v1.9", since '1' sorts before '9'.
    if (!leftNumeric || !rightNumeric) {
        const int order = a.compare(b);
        return order < 0 ? -1 : order > 0 ? 1 : 0;
    }
    for (int f = 0; f < 4; ++f) {
        if (left[f] != right[f]) {
            return left[f] > right[f] ? 1 : -1;
        }
    }
    return 0;
}

// A constructor cannot report failure: when the file is not read, the loaded flags are simply not
// set.
Manifest::Manifest(const std::string &manifestUrl) {
    if (!manifestUrl.empty()) {
        parseFile(manifestUrl);
    }
}

Manifest::Manifest(const std::string &content, const std::string &manifestRoot) {
    if (!content.empty()) {
        parseJSONString(content, manifestRoot);
    }
}

// Resets the parsed fields only. The document is left for readDocument to replace, and the
// manifest root stays as it is.
void Manifest::clear() {
    if (!_versionLoaded && !_loaded) {
        return;
    }
    _groups.clear();
    _groupVersions.clear();
    _remoteManifestUrl.clear();
    _remoteVersionUrl.clear();
    _version.clear();
    _engineVersion.clear();
    _versionLoaded = false;
    // A manifest read again starts from what the new file says about an update in progress.
    _updating = false;
    // Assets and search paths are filled by a full parse alone, so after a version-only parse
    // there is nothing of them to drop.
    if (_loaded) {
        _assets.clear();
        _searchPaths.clear();
        _loaded = false;
    }
}

bool Manifest::parseText(const std::string &content) {
    // A fresh document each time: the old one's pool would otherwise grow with every parse.
    rapidjson::Document parsed;
    // Populate returns the document and not the generator's answer, so the outcome is carried out
    // through captured variables.
    bool parsedWhole = false;
    bool tooDeep = false;
    auto parse = [&](rapidjson::Document &document) {
        NestingBoundHandler handler(document);
        rapidjson::MemoryStream bytes(content.data(), content.size());
        // The encoded stream skips a UTF-8 byte order mark, which the plain memory stream would
        // hand to the parser as a syntax error.
        rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(bytes);
        rapidjson::Reader reader;
        // The nesting is bounded by the handler, so the faster recursive parser's stack is too.
        parsedWhole = !reader.Parse(input, handler).IsError();
        tooDeep = handler.tooDeep();
        return parsedWhole;
    };
    parsed.Populate(parse);
    if (tooDeep) {
        log("Manifest: JSON nested deeper than %d levels is not read", kMaxNesting);
    }
    // The swap happens after a failed parse too: Populate then leaves the new document null, so
    // old content cannot be mistaken for the new. The old document is released when this function
    // returns.
    _document.Swap(parsed);
    // The recorded positions count members of the document just replaced.
    forgetEntryPlaces();
    return parsedWhole && _document.IsObject();
}

std::int64_t manifestSizeLimit() {
    return KELVO_MANIFEST_MAX_SIZE;
}

namespace {

// The text of a manifest file; empty when there is none or it is past the size bound.
std::string readManifestText(const std::string &path) {
    FileUtils *files = FileUtils::getInstance();
    const bool exists = files->isFileExist(path);
    // Parsing takes about a second for every 10 MiB and many times the text in memory.
    const long size = exists ? files->getFileSize(path) : 0;
    // The size is tested before reading, so an oversized file is not brought into memory. A file
    // of exactly the limit is accepted.
    const bool tooLarge = size > manifestSizeLimit();
    if (tooLarge) {
        log("Manifest: %s has %ld bytes, more than the %lld a manifest may have; it is not read", path.c_str(), size,
            static_cast<long long>(manifestSizeLimit()));
    }
    std::string content = exists && !tooLarge ? files->getStringFromFile(path) : std::string();
    // The text itself is measured again, because the file can change between the size query and
    // the read.
    if (static_cast<std::int64_t>(content.size()) > manifestSizeLimit()) {
        content.clear();
    }
    return content;
}

// Takes the root's first "version" member, when it is a string, out of a parse that builds no
// document, ending it as a full read does at an object or array nested past the bound.
class VersionScanner : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, VersionScanner> {
public:
    bool rootIsObject = false;
    std::string version;

    bool Default() {
        // Reached for values such as null, booleans and numbers: a "version" of another type uses
        // up the mark without setting anything.
        _atVersion = false;
        return true;
    }
    bool String(const char *str, rapidjson::SizeType length, bool) {
        if (_atVersion) {
            version.assign(str, length);
        }
        return Default();
    }
    bool Key(const char *str, rapidjson::SizeType length, bool) {
        // Depth 1 limits the match to the root's own members, so a "version" inside an asset entry
        // is ignored. The seen flag makes the first one count even when it is not a string.
        _atVersion = _depth == 1 && !_versionSeen && std::string_view(str, length) == "version";
        _versionSeen = _versionSeen || _atVersion;
        return true;
    }
    bool StartObject() {
        // Tested before enter raises the depth, so only the outermost value can set it.
        rootIsObject = rootIsObject || _depth == 0;
        return enter();
    }
    bool EndObject(rapidjson::SizeType) {
        --_depth;
        return true;
    }
    bool StartArray() { return enter(); }
    bool EndArray(rapidjson::SizeType) {
        --_depth;
        return true;
    }

private:
    bool enter() {
        // Drops the mark when the version's value is itself a container; without this, "version":
        // ["x"] would yield x.
        Default();
        return ++_depth <= kMaxNesting;
    }

    int _depth = 0;
    bool _atVersion = false;
    bool _versionSeen = false;
};

} // namespace

// True means the text was a well-formed object, not that it had a version: without one the output
// becomes empty. On false the output is untouched.
bool Manifest::readVersionOf(const std::string &path, std::string *version) {
    const std::string content = readManifestText(path);
    return !content.empty() && scanVersion(content, version);
}

bool Manifest::scanVersion(const std::string &content, std::string *version) {
    VersionScanner scanner;
    rapidjson::MemoryStream bytes(content.data(), content.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(bytes);
    rapidjson::Reader reader;
    // The parse runs to the end even once the version is known, so a file cut short after its
    // version is still rejected.
    if (reader.Parse(input, scanner).IsError() || !scanner.rootIsObject) {
        return false;
    }
    *version = std::move(scanner.version);
    return true;
}

// False means that no object was read, and the callers then leave their fields unfilled.
bool Manifest::readDocument(const std::string &path) {
    const std::string content = readManifestText(path);
    if (content.empty()) {
        // Nothing of an earlier document is read again under the new path.
        _document.SetNull();
        forgetEntryPlaces();
        return false;
    }
    return parseText(content);
}

void Manifest::parseFile(const std::string &manifestUrl) {
    // Comes before the read, so a failed read leaves an unloaded manifest and not the previous
    // one. It also matters to the loaders, which append to the groups and search paths.
    clear();
    if (!readDocument(manifestUrl)) {
        return;
    }
    // Keeps the separator, so "data/project.manifest" gives "data/" and asset paths can be
    // appended directly. A name without a folder leaves the root unchanged.
    if (const std::size_t slash = manifestUrl.find_last_of("/\\"); slash != std::string::npos) {
        _manifestRoot = manifestUrl.substr(0, slash + 1);
    }
    loadVersion();
    loadRest();
    _versionLoaded = true;
    _loaded = true;
}

void Manifest::parseJSONString(const std::string &content, const std::string &manifestRoot) {
    if (!parseText(content)) {
        return;
    }
    // Text has no folder of its own, so the caller supplies it. No slash is added here, and paths
    // are later joined to it directly, so a non-empty root has to end in one.
    _manifestRoot = manifestRoot;
    loadVersion();
    loadRest();
    _versionLoaded = true;
    _loaded = true;
}

void Manifest::parseVersionOnly(const std::string &path) {
    clear();
    if (!readDocument(path)) {
        return;
    }
    loadVersion();
    // The full-load flag stays false, so setUpdating has no effect on such a manifest.
    _versionLoaded = true;
}

void Manifest::loadVersion() {
    const rapidjson::Value &root = _document;
    readString(root, "remoteManifestUrl", &_remoteManifestUrl);
    readString(root, "remoteVersionUrl", &_remoteVersionUrl);
    readString(root, "version", &_version);
    if (const rapidjson::Value *groups = member(root, "groupVersions"); groups != nullptr && groups->IsObject()) {
        for (const auto &group : groups->GetObject()) {
            const std::string name = text(group.name);
            // The list keeps the order of the document, which isSameVersion compares, while the
            // map serves lookup by name. A group whose version is not a string counts as "0".
            _groups.push_back(name);
            _groupVersions.emplace(name, group.value.IsString() ? text(group.value) : std::string("0"));
        }
    }
    readString(root, "engineVersion", &_engineVersion);
    if (const rapidjson::Value *updating = member(root, "updating"); updating != nullptr && updating->IsBool()) {
        _updating = updating->GetBool();
    }
}

void Manifest::loadRest() {
    const rapidjson::Value &root = _document;
    if (const rapidjson::Value *url = member(root, "packageUrl"); url != nullptr && url->IsString()) {
        // The trailing slash lets collectUnfinishedAssets form a download address by plain
        // concatenation.
        _packageUrl = withSlash(text(*url));
    }
    if (const rapidjson::Value *assets = member(root, "assets"); assets != nullptr && assets->IsObject()) {
        _assets.reserve(assets->MemberCount());
        for (const auto &entry : assets->GetObject()) {
            // Entries that are not objects are left out of the table but stay in the document, and
            // so are written back on saving.
            if (entry.value.IsObject()) {
                _assets.emplace(std::string_view(entry.name.GetString(), entry.name.GetStringLength()),
                                readAsset(entry.name, entry.value));
            }
        }
    }
    if (const rapidjson::Value *paths = member(root, "searchPaths"); paths != nullptr && paths->IsArray()) {
        for (const auto &path : paths->GetArray()) {
            if (!path.IsString()) {
                continue;
            }
            std::string entry = text(path);
            // Search paths are joined to the storage folder: the asset-path rule holds for them.
            if (!entry.empty() && !isConfinedEntryName(entry)) {
                log("Manifest: search path \"%s\" leaves the manifest's folder and is skipped", entry.c_str());
                continue;
            }
            // An empty entry passes the check above and stands for the manifest's own folder,
            // since withSlash leaves it empty.
            _searchPaths.push_back(std::move(entry));
        }
    }
}

// Changes the flag in the document, which is what gets saved, and in the field together. Nothing
// happens unless the whole manifest was loaded.
void Manifest::setUpdating(bool updating) {
    if (!_loaded || !_document.IsObject()) {
        return;
    }
    // A member of another type is replaced: a second "updating" would duplicate the key.
    if (auto found = _document.FindMember("updating"); found != _document.MemberEnd()) {
        found->value.SetBool(updating);
    } else {
        _document.AddMember("updating", updating, _document.GetAllocator());
    }
    _updating = updating;
}

void Manifest::setAssetDownloadState(std::string_view key, int32_t state) {
    auto asset = _assets.find(key);
    if (asset == _assets.end()) {
        return;
    }
    // The table is updated even when the document turns out to have no matching entry; the
    // remaining steps only make the state survive a save.
    asset->second.downloadState = state;
    if (!_document.IsObject()) {
        return;
    }
    auto assets = _document.FindMember("assets");
    if (assets == _document.MemberEnd() || !assets->value.IsObject()) {
        return;
    }
    rapidjson::Value &entries = assets->value;
    // Built on the first call and then reused, because searching the members anew for each asset
    // would make a large batch quadratic. The positions hold as long as no asset entry is added,
    // removed or moved; changing fields inside an entry is harmless.
    if (!_entryPlacesKnown) {
        rapidjson::SizeType place = 0;
        _entryPlaces.reserve(entries.MemberCount());
        for (auto m = entries.MemberBegin(); m != entries.MemberEnd(); ++m, ++place) {
            _entryPlaces.emplace(std::string_view(m->name.GetString(), m->name.GetStringLength()), place);
        }
        _entryPlacesKnown = true;
    }
    const auto place = _entryPlaces.find(key);
    if (place == _entryPlaces.end() || place->second >= entries.MemberCount()) {
        return;
    }
    const auto entry = entries.MemberBegin() + place->second;
    // The name at the recorded position is checked again before writing, so a position that no
    // longer fits cannot change another asset's entry.
    if (std::string_view(entry->name.GetString(), entry->name.GetStringLength()) != key || !entry->value.IsObject()) {
        return;
    }
    if (auto recorded = entry->value.FindMember("downloadState"); recorded != entry->value.MemberEnd()) {
        recorded->value.SetInt(state);
    } else {
        entry->value.AddMember("downloadState", state, _document.GetAllocator());
    }
}

// Writes the document and not the fields, so members this class does not read are preserved.
// Indentation and final newline have to match serializedSize.
std::string Manifest::serialize() const {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 4);
    _document.Accept(writer);
    std::string bytes(buffer.GetString(), buffer.GetSize());
    bytes += '\n';
    return bytes;
}

namespace {

// A writer's output stream that keeps only the count of what it is given.
struct CountingStream {
    using Ch = char;
    // The writer puts one UTF-8 byte at a time, so the count is in bytes.
    void Put(Ch) { ++count; }
    void Flush() {}
    std::size_t count = 0;
};

} // namespace

// Runs the same writer as serialize without holding the text, so a size can be checked without the
// memory for the whole output.
std::size_t Manifest::serializedSize() const {
    CountingStream counted;
    rapidjson::PrettyWriter<CountingStream> writer(counted);
    writer.SetIndent(' ', 4);
    _document.Accept(writer);
    // The added one is the newline that serialize appends.
    return counted.count + 1;
}

void Manifest::forgetEntryPlaces() {
    _entryPlaces.clear();
    _entryPlacesKnown = false;
}

bool Manifest::saveToFile(const std::string &path) {
    return writeFileAtomically(FileUtils::getInstance()->getSuitableFOpen(path), serialize());
}

// Stricter than the ordering functions: "1.0" and "1.0.0" differ here, though
// compareVersionStrings calls them equal. Groups have to match in order as well as in name and
// version.
bool Manifest::isSameVersion(const Manifest *other) const {
    if (_version != other->_version || _groups.size() != other->_groups.size()) {
        return false;
    }
    for (std::size_t i = 0; i < _groups.size(); ++i) {
        const std::string &name = _groups[i];
        // The names are compared first, so the lookup in the other map runs only for a name known
        // to be among its groups.
        if (name != other->_groups[i] || _groupVersions.at(name) != other->_groupVersions.at(name)) {
            return false;
        }
    }
    return true;
}

bool Manifest::isVersionAtLeast(const Manifest *other, const VersionCompare &handle) const {
    // An empty handle selects the built-in comparison. Group versions play no part in either
    // ordering function.
    const int order = handle ? handle(_version, other->_version) : compareVersionStrings(_version, other->_version);
    return order >= 0;
}

bool Manifest::isVersionNewer(const Manifest *other, const VersionCompare &handle) const {
    const int order = handle ? handle(_version, other->_version) : compareVersionStrings(_version, other->_version);
    return order > 0;
}

// This manifest is the old side and the other the new one. With a and b here, and b with another
// md5 and c there, the result is a deleted, b modified and c added. The first pass finds deletions
// and changes, the second only additions.
Manifest::Differences Manifest::diffAssets(const Manifest *other) const {
    Differences differences;
    differences.reserve(std::max(_assets.size(), other->_assets.size()));
    const auto &newer = other->_assets;
    // Both tables keep their keys' hashes: nothing is hashed again here.
    for (std::size_t i = 0; i < _assets.size(); ++i) {
        const auto &[key, asset] = _assets[i];
        const uint64_t hash = _assets.hashAt(i);
        const auto found = newer.find(key, hash);
        if (found == newer.end()) {
            differences.emplace(key, hash, AssetDifference{asset, AssetDifference::Deleted});
        } else if (found->second.md5 != asset.md5) {
            differences.emplace(key, hash, AssetDifference{found->second, AssetDifference::Modified});
        }
    }
    for (std::size_t i = 0; i < newer.size(); ++i) {
        const auto &[key, asset] = newer[i];
        const uint64_t hash = newer.hashAt(i);
        if (_assets.find(key, hash) == _assets.end()) {
            differences.emplace(key, hash, AssetDifference{asset, AssetDifference::Added});
        }
    }
    return differences;
}

void Manifest::collectUnfinishedAssets(std::unordered_map<std::string, AssetDownloadItem> &items) const {
    for (const auto &[key, asset] : _assets) {
        // Finished assets, those without a recorded state and those whose path fails the
        // confinement check are passed over.
        if (asset.downloadState == Done || asset.downloadState == NotRecorded || !isConfinedEntryName(asset.path)) {
            continue;
        }
        // A key already in the map keeps its existing item, since emplace does not overwrite.
        items.emplace(
            key, AssetDownloadItem{_packageUrl + asset.path, _manifestRoot + asset.path, std::string(key), asset.size});
    }
}

// The root comes first, then the search paths in reverse: "a", "b" under "r/" gives "r/", "r/b/",
// "r/a/".
std::vector<std::string> Manifest::getSearchPaths() const {
    std::vector<std::string> paths{_manifestRoot};
    for (auto path = _searchPaths.rbegin(); path != _searchPaths.rend(); ++path) {
        paths.push_back(_manifestRoot + withSlash(*path));
    }
    return paths;
}

void Manifest::addSearchPathsFirst() const {
    FileUtils *files = FileUtils::getInstance();
    std::vector<std::string> paths = files->getSearchPaths();
    bool changed = false;
    // A root that is already listed keeps its place and is not moved to the front.
    if (std::find(paths.begin(), paths.end(), _manifestRoot) == paths.end()) {
        paths.insert(paths.begin(), _manifestRoot);
        changed = true;
    }
    // Walking backwards while inserting at the front restores the declared order: "a", "b" end up
    // as "r/a/", "r/b/", ahead of what was there, so "a" is searched first.
    for (auto path = _searchPaths.rbegin(); path != _searchPaths.rend(); ++path) {
        paths.insert(paths.begin(), _manifestRoot + withSlash(*path));
        changed = true;
    }
    if (changed) {
        files->setSearchPaths(paths);
    }
}

} // namespace kelvo::extension
