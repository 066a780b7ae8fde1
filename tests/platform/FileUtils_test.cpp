// File utilities on real temporary trees: resolution orders, the cache, the lookup dictionary,
// path normalisation, reads and writes, directories, listings, zip entries and concurrent use.
#include "kelvo/platform/FileUtils.h"

#include "kelvo/platform/FileUtilsApple.h"
#include "kelvo/platform/linux/bundle.h"
#include "tests/support/DigestHex.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Runs every test against a real FileUtilsApple object that SetUp installs as the FileUtils
// singleton and TearDown takes away again, so search paths, cached answers and dictionaries do not
// pass from one test to the next. A fake executable path makes the bundle's resource folder a
// temporary one, which decides where relative names resolve. Tests put files on disk, set up the
// object, then compare resolved paths, bytes or folder contents with exact values. Many steps
// depend on order, because a resolved path is remembered and can hide a later change until the
// cache is emptied.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using kelvo::FileUtils;
using kelvo::testing::readFile;
using kelvo::testing::runPython;
using kelvo::testing::TempDir;
using kelvo::testing::writeFile;

// Held at namespace scope because the bundle takes a plain function pointer, which cannot capture
// the fixture. SetUp must fill it before the reader is installed.
std::string fakeExecutable;
std::string readFakeExecutable() {
    return fakeExecutable;
}

// Property lists and archives made once by python3 for the whole run.
const std::string &fixtures() {
    // The function-local static runs the script on the first call and reuses the folder
    // afterwards. The object is never deleted, so its paths stay usable until the process ends.
    // EXPECT is used since ASSERT would return void from a lambda that returns a pointer. A failed
    // script is therefore reported, but the folder is still returned.
    static TempDir *dir = [] {
        auto *made = new TempDir();
        EXPECT_TRUE(runPython({KELVO_TEST_DATA_DIR "/make_fixtures.py", made->path().string()}));
        return made;
    }();
    static const std::string path = dir->path().string();
    return path;
}

// A fresh singleton whose bundle is <temp>/app/Resources.
class FileUtilsTest : public ::testing::Test {
protected:
    // The resource folder and the fake path are in place before the object is built and
    // initialised, so bundle questions asked from then on already lead to the temporary tree. The
    // ASSERT on getInstance proves that the tests talk to this very object and not to an earlier
    // singleton.
    void SetUp() override {
        fs::create_directories(resources());
        fakeExecutable = (dir.path() / "app" / "brannick").string();
        kelvo::platform::bundle::setExecutablePathReaderForTesting(&readFakeExecutable);
        auto *utils = new kelvo::FileUtilsApple();
        ASSERT_TRUE(utils->init());
        FileUtils::setDelegate(utils);
        fu = FileUtils::getInstance();
        ASSERT_EQ(fu, utils);
    }
    // The delegate goes first, while the fake reader is still installed. Afterwards nullptr takes
    // the test reader out, so a later user of the bundle does not see this fixture's path.
    void TearDown() override {
        FileUtils::setDelegate(nullptr);
        kelvo::platform::bundle::setExecutablePathReaderForTesting(nullptr);
    }

    fs::path resources() const { return dir.path() / "app" / "Resources"; }
    std::string root() const { return dir.path().string(); }
    // Parent folders are created as needed, so a test can name a deep file directly. The content
    // matters only where a test reads it back.
    void touch(const fs::path &path, const std::string &contents = "x") {
        fs::create_directories(path.parent_path());
        writeFile(path, contents);
    }

    // GoogleTest builds a new fixture object for each test, so each one gets its own tree. The
    // member outlives TearDown, which runs before the fixture is destroyed.
    TempDir dir;
    FileUtils *fu = nullptr;
};

// Both lists start with one empty entry, meaning no prefix and no resolution folder. "main.js"
// thus goes to the bundle unchanged and comes back as <temp>/app/Resources/main.js.
TEST_F(FileUtilsTest, FreshObjectResolvesRelativeNamesInTheBundle) {
    EXPECT_EQ(fu->getSearchPaths(), std::vector<std::string>{""});
    EXPECT_EQ(fu->getSearchResolutionsOrder(), std::vector<std::string>{""});
    touch(resources() / "jsb-adapter" / "jsb-builtin.js");
    touch(resources() / "main.js");
    EXPECT_EQ(fu->fullPathForFilename("jsb-adapter/jsb-builtin.js"),
              (resources() / "jsb-adapter" / "jsb-builtin.js").string());
    EXPECT_EQ(fu->fullPathForFilename("main.js"), (resources() / "main.js").string());
    EXPECT_TRUE(fu->isFileExist("main.js"));
    EXPECT_FALSE(fu->isFileExist("missing.js"));
    EXPECT_TRUE(fu->isDirectoryExist("jsb-adapter"));
}

// Folder "a" is never created, so "a/../b/x.txt" can resolve only if the text is collapsed to
// "b/x.txt" before the disk is asked. outside.txt does exist one level above the resources, so the
// empty answer for "../outside.txt" is a refusal and not a missing file.
TEST_F(FileUtilsTest, BundleLookupCollapsesInnerParentsAndStaysInside) {
    touch(resources() / "b" / "x.txt");
    touch(dir.path() / "app" / "outside.txt");
    EXPECT_EQ(fu->fullPathForFilename("a/../b/x.txt"), (resources() / "b" / "x.txt").string());
    // A leading ".." is passed on, and the bundle finds nothing outside its resource folder.
    EXPECT_EQ(fu->fullPathForFilename("../outside.txt"), "");
    EXPECT_EQ(fu->fullPathForFilename("../app/Resources/../outside.txt"), "");
    EXPECT_FALSE(fu->isFileExist("../outside.txt"));
}

TEST_F(FileUtilsTest, SearchPathsOuterResolutionOrdersInner) {
    const std::string x = root() + "/x/";
    const std::string y = root() + "/y/";
    fu->setSearchPaths({x, y});
    fu->setSearchResolutionsOrder({"hd"});
    // The resolution folder goes between the directory and the file name: "a/b.png" with "hd"
    // becomes "a/hd/b.png". The plain form is tried too, although only "hd" was set. Both forms
    // under x come before either under y, so x/a/b.png beats y/a/hd/b.png.
    const std::vector<std::string> candidates = {x + "a/hd/b.png", x + "a/b.png", y + "a/hd/b.png", y + "a/b.png"};
    for (const auto &candidate : candidates) {
        touch(candidate);
    }
    // Remove the winner each time: the next candidate in order takes over.
    for (const auto &expected : candidates) {
        // Without this purge the previous round's winner would still be returned, although its
        // file has just been removed.
        fu->purgeCachedEntries();
        EXPECT_EQ(fu->fullPathForFilename("a/b.png"), expected);
        fs::remove(expected);
    }
    fu->purgeCachedEntries();
    EXPECT_EQ(fu->fullPathForFilename("a/b.png"), "");
}

TEST_F(FileUtilsTest, CacheAnswersUntilPurgedOrPathsChange) {
    const std::string x = root() + "/x/";
    const std::string y = root() + "/y/";
    touch(y + "f.txt");
    touch(x + "f.txt");
    fu->setSearchPaths({y});
    EXPECT_EQ(fu->fullPathForFilename("f.txt"), y + "f.txt");

    // Adding a path, like adding a resolution order below, changes the list but leaves cached
    // answers alone. With x now in front, "f.txt" keeps resolving to y until the purge.
    fu->addSearchPath(x, true);
    EXPECT_EQ(fu->getSearchPaths().front(), x);
    EXPECT_EQ(fu->fullPathForFilename("f.txt"), y + "f.txt") << "cached";
    fu->addSearchResolutionsOrder("hd", true);
    EXPECT_EQ(fu->fullPathForFilename("f.txt"), y + "f.txt") << "still cached";

    fu->purgeCachedEntries();
    EXPECT_EQ(fu->fullPathForFilename("f.txt"), x + "f.txt");

    fs::remove(x + "f.txt");
    EXPECT_EQ(fu->fullPathForFilename("f.txt"), x + "f.txt") << "a cached answer is not re-checked";
    // The original list is handed back unchanged, yet the answer moves from the deleted x/f.txt to
    // y/f.txt. Setting search paths therefore empties the cache even when the list is the same,
    // unlike the resolution order setter.
    fu->setSearchPaths(fu->getOriginalSearchPaths());
    EXPECT_EQ(fu->fullPathForFilename("f.txt"), y + "f.txt");
}

// The comparison is made on the stored form, where names gain a slash and an empty entry is
// appended if absent. {"hd"} and {"hd", ""} both become {"hd/", ""}, so neither call empties the
// cache. {"hd", "sd"} differs and does.
TEST_F(FileUtilsTest, ResolutionOrderSetterKeepsTheCacheForTheSameList) {
    const std::string x = root() + "/x/";
    touch(x + "f.txt");
    fu->setSearchPaths({x});
    fu->setSearchResolutionsOrder({"hd"});
    EXPECT_EQ(fu->getSearchResolutionsOrder(), (std::vector<std::string>{"hd/", ""}));
    EXPECT_EQ(fu->fullPathForFilename("f.txt"), x + "f.txt");
    // This file would win any new lookup, so as long as x/f.txt is returned the answer must come
    // from the cache.
    touch(x + "hd/f.txt");
    fu->setSearchResolutionsOrder({"hd"});
    EXPECT_EQ(fu->fullPathForFilename("f.txt"), x + "f.txt") << "same list: cache kept";
    fu->setSearchResolutionsOrder({"hd", ""});
    EXPECT_EQ(fu->fullPathForFilename("f.txt"), x + "f.txt") << "same stored form: cache kept";
    fu->setSearchResolutionsOrder({"hd", "sd"});
    EXPECT_EQ(fu->fullPathForFilename("f.txt"), x + "hd/f.txt");
}

// Stored paths end in a slash, relative ones get the default root in front, and the root itself is
// appended unless already listed. With an empty root, {"res"} becomes {"res/", ""}, while {""}
// stays a single entry.
TEST_F(FileUtilsTest, SearchPathForms) {
    fu->setSearchPaths({"res"});
    EXPECT_EQ(fu->getSearchPaths(), (std::vector<std::string>{"res/", ""}));
    fu->setSearchPaths({""});
    EXPECT_EQ(fu->getSearchPaths(), std::vector<std::string>{""});

    fu->setSearchPaths({"res", "/abs"});
    // Changing the root rebuilds the stored list from the originals: "res" becomes "/root/res/",
    // "/abs" only gains its slash, and the final "" turns into "/root/". The original list keeps
    // the caller's spelling.
    fu->setDefaultResourceRootPath("/root");
    EXPECT_EQ(fu->getDefaultResourceRootPath(), "/root/");
    EXPECT_EQ(fu->getSearchPaths(), (std::vector<std::string>{"/root/res/", "/abs/", "/root/"}));
    EXPECT_EQ(fu->getOriginalSearchPaths(), (std::vector<std::string>{"res", "/abs"}));

    // An added path goes to the very end, behind the root entry, so "/root/more/" is searched
    // after "/root/". In the original list, which has no root entry, it simply follows "/abs".
    fu->addSearchPath("more");
    fu->addSearchPath("/first", true);
    EXPECT_EQ(fu->getSearchPaths(),
              (std::vector<std::string>{"/first/", "/root/res/", "/abs/", "/root/", "/root/more/"}));
    EXPECT_EQ(fu->getOriginalSearchPaths(), (std::vector<std::string>{"/first", "res", "/abs", "more"}));
}

TEST_F(FileUtilsTest, NormalizePathTable) {
    struct Case {
        const char *in;
        const char *out;
    };
    // Parent steps are collapsed in paths that start with a slash: "/a/b/c/../../d" loses "c",
    // then "b", leaving "/a/d". Relative paths keep theirs, as "a/../b" shows, so the collapsing
    // seen in bundle lookups is not normalizePath's work. A final slash survives, but a final "/."
    // is dropped.
    const Case cases[] = {
        {"/a/./b/../c", "/a/c"}, {"a/././b", "a/./b"},       {"/a/b/.", "/a/b"},
        {"/a/b/..", "/a"},       {"../a", "../a"},           {"a/../b", "a/../b"},
        {"/a/b..c", "/ac"},      {"/a/b/c/../../d", "/a/d"}, {"", ""},
        {"/x/y/", "/x/y/"},      {"/a/../b", "/b"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(fu->normalizePath(c.in), c.out) << c.in;
    }
    EXPECT_EQ(fu->fullPathForFilename(""), "");
    EXPECT_EQ(fu->fullPathForFilename("/a/./b/../c"), "/a/c") << "absolute: no existence test";
}

TEST_F(FileUtilsTest, NameHelpers) {
    EXPECT_EQ(fu->getFileExtension("Photo.PNG"), ".png");
    EXPECT_EQ(fu->getFileExtension("README"), "");
    EXPECT_EQ(fu->getFileExtension("a.b/c"), ".b/c");
    EXPECT_EQ(fu->getFileDir("a/b/c.js"), "a/b");
    EXPECT_EQ(fu->getFileDir("c.js"), "");
    EXPECT_TRUE(fu->isAbsolutePath("/x"));
    EXPECT_FALSE(fu->isAbsolutePath(""));
    EXPECT_FALSE(fu->isAbsolutePath("x/y"));
    // The directory is the second argument's text up to its last slash, so "/dir/a.plist" gives
    // "/dir/". A name without a slash gives no prefix. Neither file exists, so the result is pure
    // text work.
    EXPECT_EQ(fu->fullPathFromRelativeFile("b.png", "/dir/a.plist"), "/dir/b.png");
    EXPECT_EQ(fu->fullPathFromRelativeFile("b.png", "a.plist"), "b.png");
}

TEST_F(FileUtilsTest, LookupDictionary) {
    touch(resources() / "real.png");
    touch(resources() / "logical.png");
    // This lookup puts "logical.png" in the cache on purpose. The alias set next can take effect
    // only if the dictionary setter empties it.
    EXPECT_EQ(fu->fullPathForFilename("logical.png"), (resources() / "logical.png").string());
    fu->setFilenameLookupDictionary({{"logical.png", kelvo::Value("real.png")}});
    EXPECT_EQ(fu->fullPathForFilename("logical.png"), (resources() / "real.png").string()) << "cache was emptied";
    // The alias is applied before the directory is put in front, so the result is "/d/" plus
    // "real.png".
    EXPECT_EQ(fu->fullPathFromRelativeFile("logical.png", "/d/x"), "/d/real.png");
}

TEST_F(FileUtilsTest, LookupDictionaryFromFileNeedsVersionOne) {
    touch(resources() / "real.png");
    touch(resources() / "logical.png");
    // A dictionary that is not accepted leaves the name resolving to its own file. That check also
    // caches the answer, so the later successful load must empty the cache to pass. The missing
    // file in between has to be harmless.
    fu->loadFilenameLookupDictionaryFromFile(fixtures() + "/lookup-v2.plist");
    EXPECT_EQ(fu->fullPathForFilename("logical.png"), (resources() / "logical.png").string());
    fu->loadFilenameLookupDictionaryFromFile(fixtures() + "/missing.plist");
    fu->loadFilenameLookupDictionaryFromFile(fixtures() + "/lookup-v1.plist");
    EXPECT_EQ(fu->fullPathForFilename("logical.png"), (resources() / "real.png").string());
}

TEST_F(FileUtilsTest, StringAndDataRoundTripsWithSpacesAndUtf8) {
    const std::string path = root() + "/with space/æøå – ünï.txt";
    fs::create_directories(root() + "/with space");
    // The explicit length carries the text past its zero byte, where a plain literal would end.
    // The two lines take 9 + 5 + 3 + 4 = 21 bytes, the dash counting as three, then come the zero
    // and two letters of the last word: 24. Code that treats the content as a C string would fail
    // the comparison.
    const std::string text = std::string("line one\nline \xE2\x80\x94 two\0tail", 24);
    ASSERT_TRUE(fu->writeStringToFile(text, path));
    EXPECT_EQ(readFile(path), text);
    EXPECT_EQ(fu->getStringFromFile(path), text);
    EXPECT_EQ(fu->getFileSize(path), static_cast<long>(text.size()));

    kelvo::Data data;
    const unsigned char bytes[] = {0, 1, 2, 255};
    data.copy(bytes, 4);
    // Writes to the same path as the 24-byte text. A size of 4 on reading back shows that the old
    // content was replaced and not partly kept.
    ASSERT_TRUE(fu->writeDataToFile(data, path));
    const kelvo::Data back = fu->getDataFromFile(path);
    ASSERT_EQ(back.getSize(), 4);
    EXPECT_EQ(std::memcmp(back.getBytes(), bytes, 4), 0);

    std::string viaString;
    EXPECT_EQ(fu->getContents(path, &viaString), FileUtils::Status::OK);
    EXPECT_EQ(viaString.size(), 4u);
    kelvo::Data viaData;
    EXPECT_EQ(fu->getContents(path, &viaData), FileUtils::Status::OK);
    EXPECT_EQ(viaData.getSize(), 4);

    ssize_t size = -1;
    // The caller owns the returned block and must release it with std::free, not delete, hence the
    // custom deleter.
    std::unique_ptr<unsigned char, decltype(&std::free)> block(fu->getFileBytes(path, "rb", &size), &std::free);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size, 4);
}

TEST_F(FileUtilsTest, ReadFailuresGiveEmptyResults) {
    std::string out;
    // One adapter over one string serves all three failing reads, so the emptiness check below
    // covers each of them.
    kelvo::ResizableBufferAdapter<std::string> adapter(&out);
    EXPECT_EQ(fu->readFileContents("", &adapter), FileUtils::Status::NOT_FOUND);
    EXPECT_EQ(fu->readFileContents("missing.txt", &adapter), FileUtils::Status::NOT_FOUND);
    // A folder opens but cannot be read.
    EXPECT_EQ(fu->readFileContents(root(), &adapter), FileUtils::Status::READ_FAILED);
    EXPECT_TRUE(out.empty());

    EXPECT_EQ(fu->getStringFromFile("missing.txt"), "");
    EXPECT_TRUE(fu->getDataFromFile(root() + "/missing").isNull());
    // Starts at a value no failure should report, so the zero below proves that the call wrote to
    // it.
    ssize_t size = 7;
    EXPECT_EQ(fu->getFileBytes("missing.txt", "rb", &size), nullptr);
    EXPECT_EQ(size, 0);
    // The two failures differ by stage. A relative name that cannot be resolved gives 0, while an
    // absolute path is accepted without an existence test and gives -1 once its size is asked for.
    EXPECT_EQ(fu->getFileSize("missing.txt"), 0);
    EXPECT_EQ(fu->getFileSize(root() + "/missing.txt"), -1);
    EXPECT_FALSE(fu->writeStringToFile("x", root() + "/no/such/folder/file"));
}

TEST_F(FileUtilsTest, DirectoriesAreMadeAndRemovedWhole) {
    const std::string nested = root() + "/made/a/b/c";
    EXPECT_FALSE(fu->isDirectoryExist(nested));
    ASSERT_TRUE(fu->createDirectory(nested));
    EXPECT_TRUE(fu->isDirectoryExist(nested));
    EXPECT_TRUE(fu->createDirectory(nested)) << "existing";
    touch(nested + "/file.txt");
    touch(root() + "/made/a/other.txt");
    // The link is made before its target exists, which symlinks allow; the next line creates the
    // target. If removal followed the link, kept.txt would vanish with the tree.
    fs::create_symlink(root() + "/keep", root() + "/made/link");
    touch(root() + "/keep/kept.txt");

    ASSERT_TRUE(fu->removeDirectory(root() + "/made/"));
    EXPECT_FALSE(fs::exists(root() + "/made"));
    EXPECT_TRUE(fs::exists(root() + "/keep/kept.txt")) << "symbolic links are not followed";
    // An empty path and a folder already gone both report failure, whereas creating a folder that
    // exists counts as success.
    EXPECT_FALSE(fu->removeDirectory(""));
    EXPECT_FALSE(fu->removeDirectory(root() + "/made"));
}

TEST_F(FileUtilsTest, RemovalStopsAtAnEntryThatCannotGoAndSaysSo) {
    const std::string stuck = root() + "/tree/sub/stuck.txt";
    touch(stuck);
    // The descriptor stays open across the removal because the immutable flag is set and later
    // cleared through it.
    const int fd = ::open(stuck.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int flags = 0;
    ASSERT_EQ(::ioctl(fd, FS_IOC_GETFLAGS, &flags), 0);
    flags |= FS_IMMUTABLE_FL;
    // Setting the flag takes a privilege and a file system that supports it, so a refusal skips
    // the test.
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
        ::close(fd);
        GTEST_SKIP() << "cannot make a file immutable here";
    }
    // An immutable file cannot be unlinked, not even by root.
    testing::internal::CaptureStdout();
    // The result and output are only stored here. The flag is cleared before anything is checked,
    // so the temporary tree can be deleted whatever the outcome.
    const bool removed = fu->removeDirectory(root() + "/tree");
    const std::string output = testing::internal::GetCapturedStdout();
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
    EXPECT_FALSE(removed);
    // The whole output is compared, so just the stuck file may be named. Its parents "sub" and
    // "tree" get no lines of their own.
    EXPECT_EQ(output, "Fail to remove: " + stuck + " \n");
}

TEST_F(FileUtilsTest, ListingFlatAndRecursive) {
    const std::string d = root() + "/d";
    touch(d + "/x");
    touch(d + "/y/z");
    touch(d + "/y/deeper/w");
    touch(d + "/.hidden");
    // Directory order is unspecified, so both lists are sorted before comparison. The flat listing
    // includes the "." and ".." entries and hidden files, and folders end in a slash.
    auto flat = fu->listFiles(d);
    std::sort(flat.begin(), flat.end());
    std::vector<std::string> expected = {d + "/./", d + "/../", d + "/.hidden", d + "/x", d + "/y/"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(flat, expected);
    EXPECT_TRUE(fu->listFiles(root() + "/missing").empty());

    std::vector<std::string> all;
    fu->listFilesRecursively(d + "/", &all);
    // The five are x, y/, y/z, y/deeper/ and y/deeper/w. Unlike the flat listing, the recursive
    // one leaves out .hidden and the dot entries.
    ASSERT_EQ(all.size(), 5u);
    // A folder comes before its content.
    const auto position = [&](const std::string &p) { return std::find(all.begin(), all.end(), p) - all.begin(); };
    // An absent entry gets the position all.size(), so each "less than" also proves that the
    // folder on its left was listed. The last check tests presence alone.
    EXPECT_LT(position(d + "/y/"), position(d + "/y/z"));
    EXPECT_LT(position(d + "/y/deeper/"), position(d + "/y/deeper/w"));
    EXPECT_LT(position(d + "/y/"), position(d + "/y/deeper/"));
    EXPECT_NE(position(d + "/x"), static_cast<std::ptrdiff_t>(all.size()));
}

TEST_F(FileUtilsTest, RenameAndRemove) {
    const std::string d = root() + "/r/";
    touch(d + "a");
    EXPECT_TRUE(fu->renameFile(d, "a", "b"));
    EXPECT_TRUE(fs::exists(d + "b"));
    touch(root() + "/ra");
    EXPECT_TRUE(fu->renameFile(root() + "/r", "a", "b")) << "plain concatenation: /ra to /rb";
    EXPECT_TRUE(fs::exists(root() + "/rb"));
    EXPECT_TRUE(fu->renameFile(d + "b", d + "c"));
    EXPECT_TRUE(fu->removeFile(d + "c"));
    EXPECT_FALSE(fu->removeFile(d + "c"));
}

TEST_F(FileUtilsTest, ZipEntries) {
    const std::string zip = fixtures() + "/sample.zip";
    struct Case {
        const char *archive;
        const char *entry;
        const char *expected; // null: refused
    };
    // Entry names match by exact case, and names that climb out or start with a slash are refused.
    // The entry "empty.txt" expects an empty string and not null, because an empty entry is a
    // success.
    const Case cases[] = {
        {"sample.zip", "good.txt", "good entry"},
        {"sample.zip", "empty.txt", ""},
        {"sample.zip", "GOOD.txt", nullptr},
        {"sample.zip", "missing.txt", nullptr},
        {"sample.zip", "../evil.txt", nullptr},
        {"sample.zip", "/abs.txt", nullptr},
        {"missing.zip", "good.txt", nullptr},
        {"damaged.zip", "data.txt", nullptr},
        {"", "good.txt", nullptr},
    };
    for (const auto &c : cases) {
        // An empty archive name is passed through as it is. Prefixing it would test the fixtures
        // folder instead.
        const std::string archive = *c.archive ? fixtures() + "/" + c.archive : std::string();
        // Starting at -1 makes the later check for 0 show that a refusal resets the size.
        ssize_t size = -1;
        std::unique_ptr<unsigned char, decltype(&std::free)> bytes(fu->getFileBytesFromZip(archive, c.entry, &size),
                                                                   &std::free);
        if (c.expected == nullptr) {
            EXPECT_EQ(bytes, nullptr) << c.archive << " " << c.entry;
            EXPECT_EQ(size, 0) << c.entry;
        } else {
            // A zero-length entry must still return a block, since null is how callers recognise a
            // refusal.
            ASSERT_NE(bytes, nullptr) << c.entry;
            EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes.get()), size), c.expected) << c.entry;
        }
    }
    ssize_t size = 0;
    std::unique_ptr<unsigned char, decltype(&std::free)> nested(fu->getFileBytesFromZip(zip, "dir/inner.txt", &size),
                                                                &std::free);
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(size, 1200);
}

// Zip64 fields: zip -fz gives even small entries zip64 sizes and a zip64 end record, and an archive
// past 4 GiB keeps its entries' offsets in them too (made small by make_archives.py). The expected
// bytes are what unzip -p reads.
TEST_F(FileUtilsTest, ZipEntriesWithZip64Fields) {
    TempDir archives;
    ASSERT_TRUE(runPython({KELVO_SOURCE_DIR "/tests/base/data/make_archives.py", archives.path().string()}));
    struct Case {
        const char *archive;
        const char *entry;
        std::size_t size;
        const char *md5;
    } cases[] = {
        {"zip64-fz.zip", "a.txt", 6, "b1946ac92492d2347c6235b4d2611184"},
        {"zip64-fz.zip", "dir/b.txt", 13092, "6e665727f6a28b828976c0da2558390f"},
        {"zip64-offsets.zip", "first.txt", 12, "609b2c7ca5f6224365789d512d2b0a94"},
        {"zip64-offsets.zip", "second/third.bin", 16384, "3df67097cee5e4cea36e0f941c134ffc"},
    };
    for (const Case &c : cases) {
        ssize_t size = 0;
        std::unique_ptr<unsigned char, decltype(&std::free)> bytes(
            fu->getFileBytesFromZip((archives / c.archive).string(), c.entry, &size), &std::free);
        ASSERT_NE(bytes, nullptr) << c.archive << " " << c.entry;
        // This must stop the test on a mismatch: the digest below reads c.size bytes from the
        // block and would run past a shorter one.
        ASSERT_EQ(size, static_cast<ssize_t>(c.size)) << c.archive << " " << c.entry;
        EXPECT_EQ(kelvo::testing::md5Hex(std::string(reinterpret_cast<char *>(bytes.get()), c.size)), c.md5)
            << c.archive << " " << c.entry;
    }
}

TEST_F(FileUtilsTest, WritablePathDefaultsToAPrivateFolder) {
    const std::string dataHome = root() + "/data-home";
    // The environment belongs to the whole process, so the variable is removed further down. The
    // path is worked out again after that change and not remembered from the first call.
    ASSERT_EQ(::setenv("XDG_DATA_HOME", dataHome.c_str(), 1), 0);
    EXPECT_EQ(fu->getWritablePath(), dataHome + "/Brannick/");
    struct stat info {};
    // Nothing in the test creates this folder, so a successful stat shows that asking for the path
    // made it, with access for the owner alone.
    ASSERT_EQ(::stat((dataHome + "/Brannick").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    ASSERT_EQ(::unsetenv("XDG_DATA_HOME"), 0);
    // HOME has to be set for this test, as both the expected path and the fallback build on it.
    const std::string home = std::getenv("HOME");
    EXPECT_EQ(fu->getWritablePath(), home + "/.local/share/Brannick/");

    // A custom path is returned exactly as given, with no slash added. Setting an empty one brings
    // back the default.
    fu->setWritablePath("custom");
    EXPECT_EQ(fu->getWritablePath(), "custom");
    fu->setWritablePath("");
    EXPECT_EQ(fu->getWritablePath(), home + "/.local/share/Brannick/");
}

TEST_F(FileUtilsTest, PopupNotifyIsOneFlag) {
    EXPECT_FALSE(fu->isPopupNotify());
    fu->setPopupNotify(true);
    EXPECT_TRUE(fu->isPopupNotify());
    fu->setPopupNotify(false);
}

// Every name exists under both x and y, so whichever order is in force a lookup must end in one of
// them. An empty or mixed path means that a worker saw the lists half changed.
TEST_F(FileUtilsTest, WorkersResolveWhileSearchPathsChange) {
    const std::string x = root() + "/x/";
    const std::string y = root() + "/y/";
    for (int i = 0; i < 20; ++i) {
        touch(x + "f" + std::to_string(i));
        touch(y + "f" + std::to_string(i));
    }
    fu->setSearchPaths({x, y});
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            while (!stop) {
                for (int i = 0; i < 20; ++i) {
                    const std::string name = "f" + std::to_string(i);
                    const std::string found = fu->fullPathForFilename(name);
                    if (found != x + name && found != y + name) {
                        // Workers only count mismatches; the main thread checks the total once
                        // they have finished.
                        ++wrong;
                    }
                    (void)fu->isDirectoryExist("sub");
                }
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        // The search order flips each round while workers read it. No "hd" folder exists, so that
        // entry never changes an answer, and resetting the order to {""} keeps the list from
        // growing over 200 rounds.
        fu->setSearchPaths(round % 2 == 0 ? std::vector<std::string>{x, y} : std::vector<std::string>{y, x});
        fu->addSearchResolutionsOrder("hd");
        fu->setSearchResolutionsOrder({""});
        fu->setFilenameLookupDictionary({});
    }
    // Must precede the joins, since the workers loop until they see it.
    stop = true;
    for (auto &w : workers) {
        w.join();
    }
    EXPECT_EQ(wrong, 0);
    // All workers have ended, so none can refill the cache after this call. A leftover y/f3 would
    // be exposed here, as y is no longer searched.
    fu->setSearchPaths({x});
    // Whatever a worker cached before the last change, the new state answers now.
    EXPECT_EQ(fu->fullPathForFilename("f3"), x + "f3");
}

} // namespace
