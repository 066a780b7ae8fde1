// Update manifests: version comparison, reading with its fallbacks, differences, unfinished
// assets, search paths, and saving the document back with its unknown keys.
#include "kelvo/base/ConfinedPath.h"
#include "kelvo/base/RefPtr.h"
#include "kelvo/extensions/assets-manager/Manifest.h"
#include "kelvo/extensions/assets-manager/UpdateFiles.h"
#include "kelvo/platform/FileUtils.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using kelvo::RefPtr;
using kelvo::extension::AssetDownloadItem;
using kelvo::extension::compareVersionStrings;
using kelvo::extension::Manifest;
using kelvo::testing::readFile;
using kelvo::testing::TempDir;
using kelvo::testing::writeFile;
namespace fs = std::filesystem;

namespace {

// Each row runs in both directions, so a row also states the result for swapped arguments: "1.10"
// against "1.9" compares 10 with 9 and expects 1, and the reversed call must then give -1.
TEST(ManifestVersions, CompareTable) {
    struct Case {
        const char *a, *b;
        int expected;
        const char *why;
    } cases[] = {
        {"1.2", "1.2.0.0", 0, "missing fields are 0"},
        {"1.10", "1.9", 1, "fields compare as numbers"},
        {"1.2.3.4.5", "1.2.3.4", 0, "a fifth field is not read"},
        {"1.0.1", "1.0.2", -1, "third field"},
        {"", "0.0.0.0", 0, "an empty text is 0.0.0.0"},
        {"v2", "v10", 1, "a leading letter compares bytewise"},
        {"1.0", "a", -1, "one text without a leading number: bytewise"},
        {"2.x", "2.0", 0, "a field that is no number ends the scan"},
        {" 3. 4", "3.4", 0, "blanks before a field are skipped"},
        {"-1", "0", -1, "signed fields"},
        {"99999999999", "2147483647", 0, "a field past 32 bits saturates"},
        {"99999999999.1", "2147483647.0", 1, "saturated fields still compare the next one"},
        {"-99999999999", "-2147483648", 0, "saturation below"},
    };
    for (const Case &c : cases) {
        const int order = compareVersionStrings(c.a, c.b);
        // The subtraction reduces the result to -1, 0 or 1, so a comparison may return a
        // difference of any size and still match the table.
        EXPECT_EQ((order > 0) - (order < 0), c.expected) << c.why << ": \"" << c.a << "\" vs \"" << c.b << "\"";
        const int reverse = compareVersionStrings(c.b, c.a);
        EXPECT_EQ((reverse > 0) - (reverse < 0), -c.expected) << c.why << " (reversed)";
    }
}

// A ".." counts as climbing only when it is a whole path component, after either kind of slash:
// "res/.." and "res\\..\\x" are refused, while "a..b/c" passes because its dots sit inside a name.
TEST(ManifestPaths, ConfinedNames) {
    struct Case {
        std::string name;
        bool confined;
    } cases[] = {
        {"res/a.png", true},
        {"res/.cfg/a.json", true},
        {"a..b/c", true},
        {"", false},
        {"/etc/passwd", false},
        {"\\share\\x", false},
        {"res/../../x", false},
        {"..", false},
        {"res\\..\\x", false},
        {"res/..", false},
        {std::string("a\0b", 3), false},
    };
    // The names are std::string rather than char pointers so that the last row keeps its embedded
    // zero byte. The explicit length 3 is needed there, as a plain literal would end at "a".
    for (const Case &c : cases) {
        EXPECT_EQ(kelvo::isConfinedEntryName(c.name), c.confined) << c.name;
    }
}

// GoogleTest builds a new fixture object for each test, so files written by one test are not seen
// by the next.
class ManifestFileTest : public ::testing::Test {
protected:
    // Creates the parent folders first, so a name such as "v1/project.manifest" works in an empty
    // directory, and returns the full path ready for the Manifest constructor or parseFile.
    std::string write(const std::string &name, const std::string &text) {
        const fs::path path = dir / name;
        fs::create_directories(path.parent_path());
        writeFile(path, text);
        return path.string();
    }
    // Ends in a slash because the manifest's root and search paths are compared as plain strings
    // and carry one too.
    std::string root() const { return dir.path().string() + "/"; }

    TempDir dir;
};

// One document with a good and a bad form of most fields. The tests below rely on its exact
// entries and their order, so a new asset or search path changes expected counts in more than one
// of them.
const char *kProject = R"({
    "packageUrl": "http://127.0.0.1/v2",
    "remoteManifestUrl": "http://127.0.0.1/project.manifest",
    "remoteVersionUrl": "http://127.0.0.1/version.manifest",
    "version": "1.2.0",
    "engineVersion": "3.0",
    "groupVersions": {"1": "1.0", "2": 7},
    "studio": {"unknown": [1, 2.5, "kept"]},
    "assets": {
        "src/main.js": {"md5": "aa", "size": 120, "downloadState": 1, "team": "kept"},
        "res/pack.zip": {"md5": "bb", "path": "res/pack.zip", "compressed": true, "size": 10.5, "downloadState": 0},
        "res/nostate.png": {"md5": "cc"},
        "evil": {"md5": "dd", "path": "../../outside", "downloadState": 0},
        "not an object": 5
    },
    "searchPaths": ["src", "res/", 3, "../up", "/abs"]
})";

TEST_F(ManifestFileTest, ReadsWithTheTabledFallbacks) {
    const std::string path = write("v1/project.manifest", kProject);
    RefPtr<Manifest> manifest = RefPtr<Manifest>::adopt(new Manifest(path));
    ASSERT_TRUE(manifest->isLoaded());
    EXPECT_TRUE(manifest->isVersionLoaded());
    EXPECT_EQ(manifest->getManifestRoot(), root() + "v1/");
    // The document has no slash after "v2". One is added on reading, so that appending an asset
    // path gives a valid address, as the srcUrl check further down shows.
    EXPECT_EQ(manifest->getPackageUrl(), "http://127.0.0.1/v2/");
    EXPECT_EQ(manifest->getManifestFileUrl(), "http://127.0.0.1/project.manifest");
    EXPECT_EQ(manifest->getVersionFileUrl(), "http://127.0.0.1/version.manifest");
    EXPECT_EQ(manifest->getVersion(), "1.2.0");
    EXPECT_EQ(manifest->getEngineVersion(), "3.0");
    EXPECT_EQ(manifest->getGroups(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(manifest->getGroupVersions().at("2"), "0") << "a numeric group version reads as 0";

    const auto &assets = manifest->getAssets();
    // The document has five members under "assets". The one whose value is the number 5 is
    // dropped, while "evil" stays in the table despite its climbing path and is filtered later, on
    // collection.
    EXPECT_EQ(assets.size(), 4u) << "a member that is no object is no asset";
    EXPECT_EQ(assets.at("src/main.js").path, "src/main.js") << "the key is the default path";
    EXPECT_EQ(assets.at("src/main.js").size, 120.0f);
    EXPECT_EQ(assets.at("src/main.js").byteCount, 120);
    EXPECT_TRUE(assets.at("res/pack.zip").compressed);
    EXPECT_EQ(assets.at("res/pack.zip").size, 0.0f) << "a fractional size is unknown";
    // A missing state is a value of its own, distinct from a recorded 0, and that difference
    // decides whether the asset is collected as unfinished.
    EXPECT_EQ(assets.at("res/nostate.png").downloadState, Manifest::NotRecorded);

    std::unordered_map<std::string, AssetDownloadItem> items;
    // Of the four assets, "res/nostate.png" drops out for its missing state and "evil" for its
    // path "../../outside". That leaves "src/main.js" with state 1 and "res/pack.zip" with state
    // 0.
    manifest->collectUnfinishedAssets(items);
    ASSERT_EQ(items.size(), 2u) << "not recorded and climbing paths are not collected";
    EXPECT_EQ(items.at("res/pack.zip").srcUrl, "http://127.0.0.1/v2/res/pack.zip");
    EXPECT_EQ(items.at("res/pack.zip").storagePath, root() + "v1/res/pack.zip");
    EXPECT_EQ(items.at("src/main.js").customId, "src/main.js");

    // The root comes first and the two accepted entries follow in the reverse of their document
    // order, each ending in a slash: "src", "res/" becomes root, res/, src/. Callers that insert
    // these one by one at the front depend on this order.
    EXPECT_EQ(manifest->getSearchPaths(),
              (std::vector<std::string>{root() + "v1/", root() + "v1/res/", root() + "v1/src/"}))
        << "non-strings and paths leaving the root are skipped";
}

TEST_F(ManifestFileTest, PackageUrlAndRereads) {
    // With two arguments the first is the JSON text itself and the second is the root. An empty
    // package URL stays empty instead of turning into a lone slash.
    RefPtr<Manifest> empty = RefPtr<Manifest>::adopt(new Manifest(R"({"packageUrl": "", "version": "1"})", "r/"));
    EXPECT_EQ(empty->getPackageUrl(), "");
    EXPECT_EQ(empty->getManifestRoot(), "r/");

    // A text parsed onto a manifest with content: strings overwrite, map entries stay, lists grow.
    empty->parseJSONString(R"({"version": "2", "assets": {"a": {"md5": "1"}}, "searchPaths": ["x"]})", "r/");
    // This text has no version, so "2" from the previous text remains. Asset "a" keeps md5 "1"
    // because an existing map entry wins, the root moves to "s/", and the search paths are the
    // root plus "x" and "y", three in total.
    empty->parseJSONString(R"({"assets": {"a": {"md5": "2"}}, "searchPaths": ["y"]})", "s/");
    EXPECT_EQ(empty->getVersion(), "2");
    EXPECT_EQ(empty->getAssets().at("a").md5, "1");
    EXPECT_EQ(empty->getManifestRoot(), "s/");
    EXPECT_EQ(empty->getSearchPaths().size(), 3u);

    // A file read clears first; a missing file leaves nothing loaded and no old document behind.
    const std::string path = write("m/project.manifest", R"({"version": "3", "updating": true, "assets": {}})");
    // Unlike the text reads above, this drops the earlier content: asset "a" is gone although the
    // file's own asset list is empty.
    empty->parseFile(path);
    EXPECT_EQ(empty->getVersion(), "3");
    EXPECT_TRUE(empty->getAssets().empty());
    EXPECT_TRUE(empty->isUpdating());
    empty->parseFile(root() + "missing.manifest");
    EXPECT_FALSE(empty->isLoaded());
    EXPECT_FALSE(empty->isUpdating()) << "a clearing read resets the update mark";
    empty->setUpdating(true);
    EXPECT_FALSE(empty->isUpdating()) << "nothing to mark on an unloaded manifest";

    // The last text starts with a valid object holding a version, yet the trailing word makes the
    // whole read fail, so not even the version part counts as loaded.
    for (const char *bad : {"", "not json", "[1, 2]", "{\"version\": \"1\"} trailing"}) {
        RefPtr<Manifest> manifest = RefPtr<Manifest>::adopt(new Manifest(write("bad.manifest", bad)));
        EXPECT_FALSE(manifest->isLoaded()) << bad;
        EXPECT_FALSE(manifest->isVersionLoaded()) << bad;
    }
    // Deep nesting is refused before it can reach the recursive writer.
    RefPtr<Manifest> deep = RefPtr<Manifest>::adopt(
        new Manifest("{\"x\": " + std::string(200000, '[') + std::string(200000, ']') + "}", root()));
    EXPECT_FALSE(deep->isLoaded());
    // Saving a manifest that holds no document still reports success, so callers cannot take true
    // as proof that content was loaded.
    EXPECT_TRUE(deep->saveToFile(root() + "deep.manifest"));
    // The bound counts the root object: 256 levels are read, 257 are not.
    for (const auto &[levels, loads] : {std::pair{256, true}, std::pair{257, false}}) {
        // The enclosing object uses one level, hence levels - 1 arrays: 255 arrays plus the object
        // make 256 and load, one more array makes 257 and is refused.
        const std::string arrays = std::string(levels - 1, '[') + std::string(levels - 1, ']');
        RefPtr<Manifest> bounded = RefPtr<Manifest>::adopt(new Manifest("{\"x\": " + arrays + "}", root()));
        EXPECT_EQ(bounded->isLoaded(), loads) << levels << " levels";
    }
}

TEST_F(ManifestFileTest, BackgroundWritesKeepTheNewestTextInOrder) {
    const std::string a = root() + "a.manifest", b = root() + "b.manifest";
    {
        kelvo::extension::BackgroundFileWriter writer;
        // Fifty writes go to one path and just the final text is checked, so the writer may skip
        // texts that a newer one has replaced, but an older text must not land last.
        for (int i = 0; i < 50; ++i) {
            writer.write(a, "text " + std::to_string(i));
        }
        writer.write(b, "other");
        // The folder does not exist, so this write fails. It must neither hold up flush nor
        // disturb the writes queued beside it.
        writer.write(root() + "missing/c.manifest", "lost");
        writer.flush();
        EXPECT_EQ(readFile(a), "text 49");
        EXPECT_EQ(readFile(b), "other");
        // Queued after the flush and followed by the end of the scope, so nothing but the
        // destructor can bring it to disk.
        writer.write(a, "written at the end");
    }
    EXPECT_EQ(readFile(a), "written at the end") << "destruction writes what waits";
    int files = 0;
    // Counts direct entries of the directory, which should be a.manifest and b.manifest. A
    // leftover temporary file or a newly created "missing" folder would raise the count.
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator(dir.path())) {
        ++files;
    }
    EXPECT_EQ(files, 2) << "no temporary sibling is left";
}

TEST_F(ManifestFileTest, VersionOnlyReadsTheVersionPart) {
    const std::string path = write("version.manifest", kProject);
    RefPtr<Manifest> manifest = RefPtr<Manifest>::adopt(new Manifest());
    // Reads the same full document as the other tests, so the empty asset table and package URL
    // come from the kind of read, not from missing keys.
    manifest->parseVersionOnly(path);
    EXPECT_TRUE(manifest->isVersionLoaded());
    EXPECT_FALSE(manifest->isLoaded());
    EXPECT_EQ(manifest->getVersion(), "1.2.0");
    EXPECT_TRUE(manifest->getAssets().empty());
    EXPECT_EQ(manifest->getPackageUrl(), "");
}

TEST_F(ManifestFileTest, SaveKeepsUnknownKeysAndRecordsProgress) {
    const std::string path = write("v1/project.manifest", kProject);
    RefPtr<Manifest> manifest = RefPtr<Manifest>::adopt(new Manifest(path));
    manifest->setAssetDownloadState("src/main.js", Manifest::Done);
    manifest->setAssetDownloadState("res/nostate.png", Manifest::Downloading);
    // A state for an unknown key is ignored: the reread below finds no "absent" entry, so progress
    // reports cannot add assets to the document.
    manifest->setAssetDownloadState("absent", Manifest::Done);
    manifest->setUpdating(true);
    const std::string saved = root() + "v1/saved.manifest";
    ASSERT_TRUE(manifest->saveToFile(saved));
    const std::string text = readFile(saved);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.find("\n    \"packageUrl\""), std::string::npos) << "four spaces a level";
    // Two of these were rejected on reading, the member that is no object and the search path
    // "../up". They survive because saving writes the document itself, not the parsed tables.
    for (const char *kept : {"\"unknown\"", "\"team\": \"kept\"", "\"not an object\": 5", "\"../up\""}) {
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
    }
    EXPECT_EQ(fs::directory_iterator(dir / "v1") == fs::directory_iterator(), false);
    int files = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator(dir / "v1")) {
        ++files;
    }
    EXPECT_EQ(files, 2) << "no temporary sibling is left";

    // A fresh manifest read from the saved file shows that the states and the update mark reached
    // the disk and not just the tables in memory.
    RefPtr<Manifest> reread = RefPtr<Manifest>::adopt(new Manifest(saved));
    EXPECT_TRUE(reread->isUpdating());
    EXPECT_EQ(reread->getAssets().at("src/main.js").downloadState, Manifest::Done);
    EXPECT_EQ(reread->getAssets().at("res/nostate.png").downloadState, Manifest::Downloading)
        << "a missing state is appended";
    EXPECT_EQ(reread->getAssets().count("absent"), 0u);

    // Read again with the assets in another order: a state lands on its own entry.
    manifest->parseFile(write("v1/reordered.manifest", R"({"assets": {"b": {"md5": "2"}, "src/main.js": {}}})"));
    // "src/main.js" stood first in the old document and is second now. A position remembered from
    // the earlier read would put the state on "b", which the check on "b" would catch.
    manifest->setAssetDownloadState("src/main.js", Manifest::NotStarted);
    ASSERT_TRUE(manifest->saveToFile(saved));
    reread = RefPtr<Manifest>::adopt(new Manifest(saved));
    EXPECT_EQ(reread->getAssets().at("src/main.js").downloadState, Manifest::NotStarted);
    EXPECT_EQ(reread->getAssets().at("b").downloadState, Manifest::NotRecorded);

    // "updating" of another type is replaced, not duplicated.
    RefPtr<Manifest> odd = RefPtr<Manifest>::adopt(new Manifest(write("odd.manifest", R"({"updating": "yes"})")));
    odd->setUpdating(false);
    ASSERT_TRUE(odd->saveToFile(root() + "odd.manifest"));
    const std::string oddText = readFile(dir / "odd.manifest");
    // Equal first and last positions mean at most one occurrence. They would also be equal if the
    // key were absent, so the search for "false" is needed to show that the value was written.
    EXPECT_EQ(oddText.find("updating"), oddText.rfind("updating")) << oddText;
    EXPECT_NE(oddText.find("false"), std::string::npos);

    EXPECT_FALSE(manifest->saveToFile(root() + "no/such/folder/x.manifest"));
}

// Enough assets with long names to grow the index several times and fill more than one block of
// keys, so every key must survive both.
TEST(ManifestDiff, LargeManifestsKeepEveryKey) {
    // Builds assets numbered from up to but not including to, with md5 "new" on multiples of
    // changedEvery and "old" elsewhere; 0 changes none. One extra key stands at both ends of the
    // list with different md5 values, to check that the first of two duplicates wins.
    auto manifest = [](int from, int to, int changedEvery) {
        std::string text = "{\"assets\": {\"asset-000000-first-wins\": {\"md5\": \"first\"}";
        for (int i = from; i < to; ++i) {
            const std::string name = "assets/resources/import/" + std::to_string(i) + "/texture.png";
            const bool changed = changedEvery > 0 && i % changedEvery == 0;
            text += ",\"" + name + "\": {\"md5\": \"" + (changed ? "new" : "old") + "\"}";
        }
        text += ", \"asset-000000-first-wins\": {\"md5\": \"second\"}}}";
        return RefPtr<Manifest>::adopt(new Manifest(text, "r/"));
    };
    RefPtr<Manifest> older = manifest(0, 5000, 0);
    RefPtr<Manifest> newer = manifest(1000, 6000, 2);
    ASSERT_EQ(older->getAssets().size(), 5001u);
    EXPECT_EQ(older->getAssets().at("asset-000000-first-wins").md5, "first");
    EXPECT_EQ(older->getAssets().at("assets/resources/import/4999/texture.png").md5, "old");
    EXPECT_EQ(older->getAssets().count("assets/resources/import/5000/texture.png"), 0u);

    const auto diff = older->diffAssets(newer.get());
    // Numbers 0 to 999 exist only in the older manifest, 5000 to 5999 only in the newer, and half
    // of the 4000 shared ones, 1000 to 4999, have a new md5. The duplicated key is equal on both
    // sides and adds nothing.
    EXPECT_EQ(diff.size(), 1000u + 2000u + 1000u) << "deleted, modified (even of the shared), added";
    EXPECT_EQ(diff.at("assets/resources/import/999/texture.png").type, Manifest::AssetDifference::Deleted);
    EXPECT_EQ(diff.at("assets/resources/import/1000/texture.png").type, Manifest::AssetDifference::Modified);
    EXPECT_EQ(diff.count("assets/resources/import/1001/texture.png"), 0u);
    EXPECT_EQ(diff.at("assets/resources/import/5999/texture.png").type, Manifest::AssetDifference::Added);

    // A copy of the table owns copies of the keys: it outlives the manifest it came from.
    Manifest::Assets copy = older->getAssets();
    // Releases the manifest before the copy is read, so keys that still pointed into its storage
    // would now dangle.
    older = nullptr;
    EXPECT_EQ(copy.at("assets/resources/import/2500/texture.png").md5, "old");
    EXPECT_EQ(copy.size(), 5001u);
}

TEST(ManifestDiff, KindsAndVersions) {
    RefPtr<Manifest> older = RefPtr<Manifest>::adopt(new Manifest(
        R"({"version": "1", "groupVersions": {"a": "1"}, "assets": {"same": {"md5": "1"}, "changed": {"md5": "1"}, "gone": {"md5": "1"}}})",
        "r/"));
    RefPtr<Manifest> newer = RefPtr<Manifest>::adopt(new Manifest(
        R"({"version": "2", "groupVersions": {"a": "2"}, "assets": {"same": {"md5": "1", "size": 9}, "changed": {"md5": "2"}, "new": {"md5": "3"}}})",
        "r/"));
    // "same" gained a size in the newer manifest but kept its md5, so it is not reported: the md5
    // decides, not the other fields.
    const auto diff = older->diffAssets(newer.get());
    ASSERT_EQ(diff.size(), 3u);
    EXPECT_EQ(diff.at("changed").type, Manifest::AssetDifference::Modified);
    EXPECT_EQ(diff.at("changed").asset.md5, "2") << "a modified asset is the newer one";
    EXPECT_EQ(diff.at("gone").type, Manifest::AssetDifference::Deleted);
    EXPECT_EQ(diff.at("new").type, Manifest::AssetDifference::Added);
    EXPECT_TRUE(older->diffAssets(older.get()).empty());

    EXPECT_TRUE(newer->isVersionNewer(older.get(), nullptr));
    EXPECT_FALSE(older->isVersionAtLeast(newer.get(), nullptr));
    // A given comparison function replaces the built-in one. This one calls any two versions
    // equal, so "1" counts as at least "2", which the check above denies with the default.
    EXPECT_TRUE(older->isVersionAtLeast(newer.get(), [](const std::string &, const std::string &) { return 0; }));
    EXPECT_FALSE(older->isSameVersion(newer.get()));
    RefPtr<Manifest> sameVersion = RefPtr<Manifest>::adopt(new Manifest(R"({"version": "1"})", "r/"));
    EXPECT_FALSE(older->isSameVersion(sameVersion.get())) << "groups count";
    RefPtr<Manifest> twin =
        RefPtr<Manifest>::adopt(new Manifest(R"({"version": "1", "groupVersions": {"a": "1"}})", "s/"));
    // The twin has no assets and another root, so neither takes part in the comparison, only the
    // version and the group versions.
    EXPECT_TRUE(older->isSameVersion(twin.get()));
}

TEST_F(ManifestFileTest, SearchPathsGoFirst) {
    fs::create_directories(dir / "R");
    fs::create_directories(dir / "X");
    kelvo::FileUtils *files = kelvo::FileUtils::getInstance();
    // The file utilities are one shared instance, so the paths are kept here and put back at the
    // end for the tests that follow.
    const auto saved = files->getSearchPaths();
    const std::string R = root() + "R/", X = root() + "X/";
    files->setSearchPaths({X});
    RefPtr<Manifest> manifest = RefPtr<Manifest>::adopt(new Manifest(R"({"searchPaths": ["a", "b/"]})", R));
    manifest->addSearchPathsFirst();
    auto paths = files->getSearchPaths();
    // A lower bound rather than an exact size, as the check concerns the front of the list and
    // entries after X are left open.
    ASSERT_GE(paths.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + 4),
              (std::vector<std::string>{R + "a/", R + "b/", R, X}));
    // A second call puts the declared paths in front again, duplicates included, but does not add
    // the root twice: a, b, a, b, R, X is six entries, not seven.
    manifest->addSearchPathsFirst();
    paths = files->getSearchPaths();
    ASSERT_GE(paths.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + 6),
              (std::vector<std::string>{R + "a/", R + "b/", R + "a/", R + "b/", R, X}));
    files->setSearchPaths(saved);
}

} // namespace
