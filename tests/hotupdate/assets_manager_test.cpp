// The assets manager against nginx on loopback: a committed v1 in the storage folder updated to
// v2 (changed, added, deleted, dot-named and zipped assets), the version check on a second start,
// the events' order while the worker compares and commits, the cached manifest against the bundle's,
// failed and wrong downloads retried, a commit failing at each of its file operations or not reading
// back, files and folders flushed to disk before the swap, archive names that must not be unpacked,
// remote manifests past the size bound as sent or as saved, and an unpack killed midway.
#include "tests/hotupdate/HotUpdateTesting.h"

#include "kelvo/extensions/assets-manager/UpdateFiles.h"
#include "kelvo/platform/FileUtils.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>

using kelvo::RefPtr;
using kelvo::extension::AssetsManagerEx;
using kelvo::extension::Manifest;
using namespace kelvo::testing;
namespace fs = std::filesystem;

namespace {

int realSync(const char *path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const int result = ::fsync(fd);
    ::close(fd);
    return result;
}

void putLittleEndian(std::string &out, std::uint64_t value, int bytes) {
    // Fields wider than the value (a run of zero bytes) take zeros past its eighth byte: shifting a
    // 64-bit value by 64 or more is undefined.
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>(i < 8 ? (value >> (8 * i)) & 0xff : 0);
    }
}

// A zip of one entry holding `stored` (raw deflate when method is 8) whose headers declare the
// given size and CRC, with a zip64 size field when the size needs one.
std::string handMadeZip(const std::string &name, const std::string &stored, int method, std::uint64_t declared,
                        std::uint32_t crc) {
    const bool zip64 = declared >= 0xffffffffu;
    auto fields = [&](std::string &out) {
        putLittleEndian(out, zip64 ? 45 : 20, 2); // version needed
        putLittleEndian(out, 0, 2);               // flags
        putLittleEndian(out, static_cast<std::uint64_t>(method), 2);
        putLittleEndian(out, 0, 4); // time and date
        putLittleEndian(out, crc, 4);
        putLittleEndian(out, stored.size(), 4);
        putLittleEndian(out, zip64 ? 0xffffffffu : declared, 4);
        putLittleEndian(out, name.size(), 2);
        putLittleEndian(out, zip64 ? 12 : 0, 2); // extra field length
    };
    std::string extra;
    if (zip64) {
        putLittleEndian(extra, 1, 2);
        putLittleEndian(extra, 8, 2);
        putLittleEndian(extra, declared, 8);
    }
    std::string zip;
    putLittleEndian(zip, 0x04034b50, 4);
    fields(zip);
    zip += name + extra + stored;
    const std::size_t directory = zip.size();
    putLittleEndian(zip, 0x02014b50, 4);
    putLittleEndian(zip, 20, 2); // version made by
    fields(zip);
    putLittleEndian(zip, 0, 2 + 2 + 2 + 4 + 4); // comment, disk, attributes
    zip += name + extra;
    const std::size_t directorySize = zip.size() - directory;
    putLittleEndian(zip, 0x06054b50, 4);
    putLittleEndian(zip, 0, 4);
    putLittleEndian(zip, 1, 2);
    putLittleEndian(zip, 1, 2);
    putLittleEndian(zip, directorySize, 4);
    putLittleEndian(zip, directory, 4);
    putLittleEndian(zip, 0, 2);
    return zip;
}

// Raw deflate of `count` zero bytes.
std::string deflatedZeros(std::size_t count) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    const std::string zeros(1 << 20, '\0');
    std::string out;
    char buffer[1 << 16];
    for (std::size_t done = 0; done < count;) {
        const std::size_t chunk = std::min(zeros.size(), count - done);
        done += chunk;
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.data()));
        stream.avail_in = static_cast<uInt>(chunk);
        const int flush = done == count ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef *>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

Version v1() {
    Version v;
    v.version = "1.0.0";
    v.files = {{"src/main.js", "main v1"},
               {"res/keep.png", "kept bytes"},
               {"res/gone.txt", "deleted by v2"},
               {"res/.cfg/a.json", "{\"v\": 1}"}};
    return v;
}

Version v2() {
    Version v;
    v.version = "1.1.0";
    v.files = {{"src/main.js", "main v2, longer"},
               {"res/keep.png", "kept bytes"},
               {"res/new/b.txt", "added in v2"},
               {"res/.cfg/a.json", "{\"v\": 2}"}};
    v.archives = {{"res/pack.zip", {{"packed/one.txt", "one"}, {"packed/two.txt", "two"}}}};
    return v;
}

class AssetsManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(nginx.running()) << nginx.error();
        publish("v2", v2());
        // The bundle's manifest and a committed v1 in the storage folder.
        fs::create_directories(dir / "bundle");
        const std::string local = v1().manifest(url("v2/"), url("v2/project.manifest"), url("v2/version.manifest"));
        writeFile(dir / "bundle" / "project.manifest", local);
        v1().writeFiles(dir / "upd");
        writeFile(dir / "upd" / "project.manifest", local);
        keptInode = inode(dir / "upd" / "res" / "keep.png");
    }

    void TearDown() override { kelvo::extension::setUpdateFileOpsForTesting(nullptr); }

    std::string url(const std::string &path) const { return nginx.url("/" + path); }

    void publish(const std::string &folder, const Version &version) {
        const fs::path root = nginx.root() / folder;
        version.writeFiles(root);
        const std::string package = url(folder + "/");
        writeFile(root / "project.manifest",
                  version.manifest(package, url(folder + "/project.manifest"), url(folder + "/version.manifest")));
        writeFile(root / "version.manifest", version.versionManifest(package, url(folder + "/project.manifest"),
                                                                     url(folder + "/version.manifest")));
    }

    std::unique_ptr<RecordingManager> manager() {
        return std::make_unique<RecordingManager>((dir / "bundle" / "project.manifest").string(),
                                                  (dir / "upd").string());
    }

    static ino_t inode(const fs::path &path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
    }

    int requestsFor(const std::string &uriPart) const {
        int n = 0;
        for (const std::string &line : nginx.accessLog()) {
            n += line.find(uriPart) != std::string::npos ? 1 : 0;
        }
        return n;
    }

    void expectV2InStorage() {
        const fs::path storage = dir / "upd";
        for (const auto &[path, bytes] : v2().files) {
            EXPECT_EQ(readFile(storage / path), bytes) << path;
        }
        EXPECT_EQ(readFile(storage / "res/packed/one.txt"), "one");
        EXPECT_EQ(readFile(storage / "res/packed/two.txt"), "two");
        EXPECT_FALSE(fs::exists(storage / "res/pack.zip")) << "the archive is gone after unpacking";
        EXPECT_FALSE(fs::exists(storage / "res/gone.txt")) << "an asset v2 deletes";
        for (const char *own : {"project.manifest.temp", "version.manifest", "project.manifest.remote"}) {
            EXPECT_FALSE(fs::exists(storage / own)) << own;
        }
        EXPECT_FALSE(fs::exists(dir / "upd_temp"));
        RefPtr<Manifest> committed = RefPtr<Manifest>::adopt(new Manifest((storage / "project.manifest").string()));
        EXPECT_EQ(committed->getVersion(), "1.1.0");
        EXPECT_FALSE(committed->isUpdating());
    }

    NginxPeer nginx;
    TempDir dir;
    ino_t keptInode = 0;
};

TEST_F(AssetsManagerTest, UpdatesTheCommittedVersionAndFindsItCurrentNextTime) {
    auto recorder = manager();
    AssetsManagerEx &am = *recorder->manager;
    ASSERT_EQ(am.getState(), AssetsManagerEx::UNCHECKED);
    EXPECT_EQ(am.getLocalManifest()->getManifestRoot(), (dir / "upd").string() + "/")
        << "the cached manifest of the storage folder wins over an equal bundle one";

    am.checkUpdate();
    ASSERT_TRUE(recorder->waitFor({3, 4, 1, 2}));
    EXPECT_EQ(recorder->codes(), (std::vector<int>{3}));
    EXPECT_EQ(am.getState(), AssetsManagerEx::NEED_UPDATE);
    am.checkUpdate();
    EXPECT_EQ(recorder->codes().back(), 3) << "state 8 answers the check at once";

    recorder->events.clear();
    am.update();
    ASSERT_TRUE(recorder->waitFor({8, 9}));
    const auto codes = recorder->codes();
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes[0], 3) << "the full manifest is found newer too";
    EXPECT_EQ(codes[1], 5);
    const auto start = std::find_if(recorder->events.begin(), recorder->events.end(),
                                    [](const RecordedEvent &e) { return e.code == 5 && e.assetId.empty(); });
    ASSERT_NE(start, recorder->events.end());
    EXPECT_EQ(start->message, "Start to update 4 files from remote package.");
    EXPECT_EQ(recorder->count(6), 4) << "main.js, b.txt, a.json and the archive";
    EXPECT_EQ(codes.back(), 8);
    EXPECT_EQ(recorder->count(7), 0);
    EXPECT_EQ(am.getState(), AssetsManagerEx::UP_TO_DATE);
    EXPECT_EQ(am.getRemoteManifest(), nullptr);
    EXPECT_EQ(am.getDownloadedFiles(), 4);
    expectV2InStorage();
    EXPECT_EQ(inode(dir / "upd" / "res" / "keep.png"), keptInode) << "kept files are carried over, not copied";
    EXPECT_EQ(requestsFor("keep.png"), 0);

    const auto paths = kelvo::FileUtils::getInstance()->getSearchPaths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.front(), (dir / "upd").string() + "/");

    // A second start finds the storage folder's manifest current.
    const int manifestRequests = requestsFor("project.manifest");
    recorder = manager();
    recorder->manager->checkUpdate();
    ASSERT_TRUE(recorder->waitFor({3, 4, 1, 2}));
    EXPECT_EQ(recorder->codes(), (std::vector<int>{4}));
    EXPECT_EQ(requestsFor("project.manifest"), manifestRequests) << "the version file was enough";
    recorder->manager->update();
    EXPECT_EQ(recorder->codes(), (std::vector<int>{4})) << "update when up to date sends nothing";
}

// The manifests are compared and committed on the worker: calls made from the event callback while
// that work is out change nothing, and every event still comes in its order on the main thread.
TEST_F(AssetsManagerTest, EventsKeepTheirOrderWhileTheWorkerComparesAndCommits) {
    auto recorder = manager();
    AssetsManagerEx &am = *recorder->manager;
    const auto mainThread = std::this_thread::get_id();
    int offThread = 0;
    std::vector<int> codes;
    am.setEventCallback([&](kelvo::extension::EventAssetsManagerEx *event) {
        offThread += std::this_thread::get_id() == mainThread ? 0 : 1;
        const int code = event->getEventCode();
        if (!(code == 5 && !event->getAssetId().empty())) {
            codes.push_back(code);
        }
        recorder->events.push_back({code, event->getAssetId(), event->getMessage(), event->getDownloadedFiles()});
        if (code == 3 || code == 6) {
            // Out on the worker next: the preparation, then the commit after the last asset.
            am.update();
            am.checkUpdate();
            am.downloadFailedAssets();
        }
        if (code == 6) {
            am.prepareUpdate();
        }
    });
    am.update();
    ASSERT_TRUE(recorder->waitFor({8, 9, 1, 2}));
    // A few more pumps: nothing may follow the end.
    for (int i = 0; i < 50; ++i) {
        kelvo::platform::main_queue::drain();
        recorder->scheduler.scheduler->update(0.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(offThread, 0);
    // The version file's 3, the full manifest's 3, the start, four assets, the commit.
    EXPECT_EQ(codes, (std::vector<int>{3, 3, 5, 5, 6, 5, 6, 5, 6, 5, 6, 8}));
    EXPECT_EQ(recorder->count(7), 0);
    EXPECT_EQ(am.getState(), AssetsManagerEx::UP_TO_DATE);
    expectV2InStorage();
}

// A start reads the bundle's manifest for its version alone while the cached one is as new: the
// cache wins unless the bundle is newer (the storage folder is then emptied) or does not read.
TEST_F(AssetsManagerTest, TheCachedManifestWinsUnlessTheBundleIsNewerOrBroken) {
    const std::string cached = readFile(dir / "upd" / "project.manifest");
    const std::string storage = (dir / "upd").string() + "/";
    const std::string bundleRoot = (dir / "bundle").string() + "/";
    struct Case {
        const char *what;
        std::string bundle;
        const char *root; // null: no local manifest
        const char *version;
    } cases[] = {
        {"equal", cached, "storage", "1.0.0"},
        {"older", "{\"version\": \"0.9\", \"assets\": {\"a\": {\"md5\": \"1\"}}}", "storage", "1.0.0"},
        {"a version that is no string", "{\"version\": 2, \"version\": \"5.0\"}", "storage", "1.0.0"},
        {"newer", "{\"version\": \"1.2\", \"searchPaths\": [\"s\"]}", "bundle", "1.2"},
        {"newer in a later member", "{\"other\": {\"version\": \"0.1\"}, \"version\": \"1.2\"}", "bundle", "1.2"},
        {"not JSON", "{\"version\": \"0.9\",", nullptr, ""},
        {"nested too deep", "{\"version\": \"0.9\", \"x\": " + std::string(300, '[') + std::string(300, ']') + "}",
         nullptr, ""},
    };
    for (const Case &c : cases) {
        writeFile(dir / "bundle" / "project.manifest", c.bundle);
        fs::create_directories(dir / "upd");
        writeFile(dir / "upd" / "project.manifest", cached);
        auto recorder = manager();
        const AssetsManagerEx &am = *recorder->manager;
        if (c.root == nullptr) {
            EXPECT_EQ(am.getState(), AssetsManagerEx::UNINITED) << c.what;
            EXPECT_FALSE(am.getLocalManifest()->isLoaded()) << c.what;
            continue;
        }
        EXPECT_EQ(am.getState(), AssetsManagerEx::UNCHECKED) << c.what;
        EXPECT_EQ(am.getLocalManifest()->getVersion(), c.version) << c.what;
        const bool fromStorage = std::string(c.root) == "storage";
        EXPECT_EQ(am.getLocalManifest()->getManifestRoot(), fromStorage ? storage : bundleRoot) << c.what;
        EXPECT_EQ(fs::exists(dir / "upd" / "project.manifest"), fromStorage) << c.what;
        EXPECT_EQ(am.getLocalManifest()->getAssets().size(), fromStorage ? v1().files.size() : 0u) << c.what;
    }
}

TEST_F(AssetsManagerTest, FailedAndWrongAssetsFailTheBatchAndAreFetchedAgain) {
    // One asset missing on the server, one with the wrong bytes of the right size.
    fs::remove(nginx.root() / "v2" / "res/new/b.txt");
    writeFile(nginx.root() / "v2" / "src/main.js", "main v2, LONGER");
    auto recorder = manager();
    AssetsManagerEx &am = *recorder->manager;
    am.update();
    ASSERT_TRUE(recorder->waitFor({8, 9}));
    EXPECT_EQ(recorder->codes().back(), 9);
    EXPECT_EQ(am.getState(), AssetsManagerEx::FAIL_TO_UPDATE);
    EXPECT_EQ(recorder->count(7), 2);
    bool verification = false;
    for (const RecordedEvent &event : recorder->events) {
        if (event.code == 7 && event.assetId == "src/main.js") {
            verification = event.message == "Asset file verification failed after downloaded";
        }
    }
    EXPECT_TRUE(verification) << "wrong bytes fail the native check without a verify callback";
    EXPECT_EQ(readFile(dir / "upd" / "src/main.js"), "main v1") << "nothing of v2 is committed";
    EXPECT_EQ(readFile(dir / "upd" / "res/gone.txt"), "deleted by v2") << "deletions wait for the commit";

    // The server mended: update retries only the two failed assets.
    publish("v2", v2());
    const int archiveRequests = requestsFor("pack.zip");
    recorder->events.clear();
    am.update();
    ASSERT_TRUE(recorder->waitFor({8, 9}));
    EXPECT_EQ(recorder->codes().back(), 8);
    EXPECT_EQ(recorder->count(6), 2);
    EXPECT_EQ(requestsFor("pack.zip"), archiveRequests);
    expectV2InStorage();
}

// An asset whose path leads out of the storage folder is never fetched: it is a failed asset of its
// own, and the update fails with storage as it was, on a retry too.
TEST_F(AssetsManagerTest, AnAssetRefusedForItsPathFailsTheUpdate) {
    const fs::path served = nginx.root() / "v2" / "project.manifest";
    std::string text = readFile(served);
    const std::string assets = "\"assets\": {\n";
    ASSERT_NE(text.find(assets), std::string::npos);
    text.insert(text.find(assets) + assets.size(), "    \"../escape.txt\": {\"size\": 3},\n");
    writeFile(served, text);
    writeFile(nginx.root() / "escape.txt", "out");
    auto recorder = manager();
    AssetsManagerEx &am = *recorder->manager;
    for (int attempt = 0; attempt < 2; ++attempt) {
        recorder->events.clear();
        am.update();
        ASSERT_TRUE(recorder->waitFor({8, 9}));
        EXPECT_EQ(recorder->codes().back(), 9) << "attempt " << attempt;
        EXPECT_EQ(am.getState(), AssetsManagerEx::FAIL_TO_UPDATE);
        ASSERT_EQ(recorder->count(7), 1) << "attempt " << attempt;
        for (const RecordedEvent &event : recorder->events) {
            if (event.code == 7) {
                EXPECT_EQ(event.assetId, "../escape.txt");
                EXPECT_EQ(event.message,
                          "Refusing asset ../escape.txt: its path \"../escape.txt\" leads out of the storage folder");
            }
        }
        EXPECT_EQ(readFile(dir / "upd" / "src/main.js"), "main v1") << "nothing of v2 is committed";
        EXPECT_EQ(readFile(dir / "upd" / "res/gone.txt"), "deleted by v2");
        EXPECT_FALSE(fs::exists(dir / "escape.txt"));
        RefPtr<Manifest> committed = RefPtr<Manifest>::adopt(new Manifest((dir / "upd" / "project.manifest").string()));
        EXPECT_EQ(committed->getVersion(), "1.0.0");
    }
    EXPECT_EQ(requestsFor("escape"), 0);
}

// An archive whose 180 entries all name one local file (the zip reader's fixture) fails the update
// before a byte of it is written; the honest archive of the same entries is unpacked and committed.
TEST_F(AssetsManagerTest, AnArchiveOfOverlappingEntriesFailsTheUpdateBeforeItWritesAnything) {
    TempDir made;
    ASSERT_TRUE(runPython({KELVO_SOURCE_DIR "/tests/base/data/make_archives.py", made.path().string()}));
    auto publishWithArchive = [&](const std::string &bytes) {
        Version version = v2();
        version.archives.clear();
        version.madeArchives["res/pack.zip"] = bytes;
        publish("v2", version);
    };
    publishWithArchive(readFile(made / "overlap.bomb"));
    auto recorder = manager();
    ::testing::internal::CaptureStdout();
    recorder->manager->update();
    const bool finished = recorder->waitFor({8, 9});
    const std::string output = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(finished);
    EXPECT_EQ(recorder->codes().back(), 9);
    EXPECT_NE(output.find("AssetsManagerEx : cannot unpack " + (dir / "upd_temp/res/pack.zip").string() +
                          ": its entries \"bomb/000.bin\" and \"bomb/001.bin\" overlap (possible zip bomb)\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(readFile(dir / "upd" / "src/main.js"), "main v1") << "nothing of v2 is committed";
    for (const auto &entry : fs::recursive_directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().string().find("bomb"), std::string::npos) << entry.path();
    }

    publishWithArchive(readFile(made / "overlap-honest.zip"));
    recorder = manager();
    recorder->manager->update();
    ASSERT_TRUE(recorder->waitFor({8, 9}));
    EXPECT_EQ(recorder->codes().back(), 8);
    for (int i = 0; i < 180; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "res/bomb/%03d.bin", i);
        EXPECT_EQ(readFile(dir / "upd" / name), std::string(16 * 1024, '\0')) << name;
    }
}

TEST_F(AssetsManagerTest, ACommitFailingAtAnyStepLeavesStorageAsItWas) {
    static int failAt = 0;
    static int calls = 0;
    struct Ops {
        static bool counted() { return ++calls == failAt; }
        static int link(const char *a, const char *b) { return counted() ? (errno = EIO, -1) : ::link(a, b); }
        static int rename(const char *a, const char *b) { return counted() ? (errno = EIO, -1) : ::rename(a, b); }
        static int exchange(const char *a, const char *b) {
            return counted() ? (errno = EIO, -1) : ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
        }
        static int mkdir(const char *path, unsigned mode) {
            return counted() ? (errno = EIO, -1) : ::mkdir(path, static_cast<mode_t>(mode));
        }
        static bool save(Manifest *manifest, const std::string &path) {
            return !counted() && manifest->saveToFile(path);
        }
        // Only the commit's folder flushes count: files are flushed on the worker thread.
        static int sync(const char *path) {
            return fs::is_directory(path) && counted() ? (errno = EIO, -1) : realSync(path);
        }
    };
    static const kelvo::extension::UpdateFileOps ops{&Ops::link,  &Ops::rename, &Ops::exchange,
                                                     &Ops::mkdir, &Ops::save,   &Ops::sync};
    kelvo::extension::setUpdateFileOpsForTesting(&ops);
    auto recorder = manager();
    AssetsManagerEx &am = *recorder->manager;
    for (failAt = 1;; ++failAt) {
        calls = 0;
        recorder->events.clear();
        am.update();
        ASSERT_TRUE(recorder->waitFor({8, 9})) << "operation " << failAt;
        if (recorder->codes().back() == 8) {
            break;
        }
        EXPECT_EQ(am.getState(), AssetsManagerEx::FAIL_TO_UPDATE);
        EXPECT_EQ(readFile(dir / "upd" / "src/main.js"), "main v1") << "operation " << failAt;
        EXPECT_EQ(readFile(dir / "upd" / "res/gone.txt"), "deleted by v2") << "operation " << failAt;
        ASSERT_LT(failAt, 100);
    }
    EXPECT_GE(failAt, 5) << "the manifest, a link, a folder flush and the swap each failed once";
    expectV2InStorage();
}

// A commit whose manifest does not read back from where it now lives is no success: event 9, and
// the manager does not take it for its local manifest.
TEST_F(AssetsManagerTest, ACommitWhoseManifestDoesNotReadBackIsNoSuccess) {
    struct Ops {
        static bool save(Manifest *, const std::string &path) {
            writeFile(path, "{\"version\": \"1.1.0\", ");
            return true;
        }
    };
    kelvo::extension::UpdateFileOps ops = kelvo::extension::updateFileOps();
    ops.saveManifest = &Ops::save;
    static kelvo::extension::UpdateFileOps installed;
    installed = ops;
    kelvo::extension::setUpdateFileOpsForTesting(&installed);
    auto recorder = manager();
    AssetsManagerEx &am = *recorder->manager;
    am.update();
    ASSERT_TRUE(recorder->waitFor({8, 9}));
    EXPECT_EQ(recorder->codes().back(), 9);
    EXPECT_EQ(recorder->count(8), 0);
    EXPECT_EQ(am.getState(), AssetsManagerEx::FAIL_TO_UPDATE);
    EXPECT_EQ(am.getLocalManifest()->getVersion(), "1.0.0");
}

// Every downloaded or unpacked file is flushed to disk before the commit, every folder of the new
// tree before the swap and the storage's parent after it; a file that cannot be flushed fails its
// asset instead of being committed unflushed.
TEST_F(AssetsManagerTest, FilesAndFoldersAreFlushedBeforeTheSwap) {
    static std::mutex mutex;
    static std::vector<std::string> calls; // flushed paths and "swap", in order
    static std::string failing;
    struct Ops {
        static void note(const std::string &what) {
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back(what);
        }
        static int exchange(const char *a, const char *b) {
            note("swap");
            return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
        }
        static int sync(const char *path) {
            note(fs::path(path).lexically_normal().string());
            std::lock_guard<std::mutex> lock(mutex);
            return path == failing ? (errno = EIO, -1) : realSync(path);
        }
        static bool save(Manifest *manifest, const std::string &path) { return manifest->saveToFile(path); }
        static int mkdir(const char *path, unsigned mode) { return ::mkdir(path, static_cast<mode_t>(mode)); }
    };
    static const kelvo::extension::UpdateFileOps ops{&::link,     &::rename,  &Ops::exchange,
                                                     &Ops::mkdir, &Ops::save, &Ops::sync};
    kelvo::extension::setUpdateFileOpsForTesting(&ops);
    const fs::path temporary = dir / "upd_temp";
    failing = (temporary / "src/main.js").string();
    auto recorder = manager();
    AssetsManagerEx &am = *recorder->manager;
    am.update();
    ASSERT_TRUE(recorder->waitFor({8, 9}));
    EXPECT_EQ(recorder->codes().back(), 9);
    EXPECT_EQ(recorder->count(7), 1) << "only the file that could not be flushed failed";
    EXPECT_EQ(readFile(dir / "upd" / "src/main.js"), "main v1");
    const auto flushed = [&](const fs::path &path) {
        return std::find(calls.begin(), calls.end(), path.lexically_normal().string()) - calls.begin();
    };
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const char *file : {"res/new/b.txt", "res/.cfg/a.json", "res/packed/one.txt", "res/packed/two.txt"}) {
            EXPECT_LT(flushed(temporary / file), static_cast<long>(calls.size())) << file;
        }
        failing.clear();
        calls.clear();
    }
    recorder->events.clear();
    am.update();
    ASSERT_TRUE(recorder->waitFor({8, 9}));
    ASSERT_EQ(recorder->codes().back(), 8);
    expectV2InStorage();
    std::lock_guard<std::mutex> lock(mutex);
    const auto swap = std::find(calls.begin(), calls.end(), "swap") - calls.begin();
    ASSERT_LT(swap, static_cast<long>(calls.size()));
    EXPECT_LT(flushed(temporary / "src/main.js"), swap) << "the retried download";
    for (const char *folder : {"", "src", "res", "res/new", "res/packed", "res/.cfg"}) {
        EXPECT_LT(flushed(*folder ? temporary / folder : temporary), swap) << "folder \"" << folder << "\"";
    }
    EXPECT_GT(flushed(dir.path()), swap) << "the parent, after the swap";
    EXPECT_LT(flushed(dir.path()), static_cast<long>(calls.size()));
}

// A remote manifest of version 9.0 with at least `bytes` bytes of assets: compact, or laid out as
// a saved manifest is (four spaces a level), which a save leaves as long as it is.
std::string manifestOfSize(std::size_t bytes, bool asSaved = false) {
    std::string text =
        asSaved ? "{\n    \"version\": \"9.0\",\n    \"packageUrl\": \"http://127.0.0.1:9/\",\n    \"assets\": {"
                : "{\"version\": \"9.0\", \"packageUrl\": \"http://127.0.0.1:9/\", \"assets\": {";
    text.reserve(bytes + 128);
    const char *format =
        asSaved
            ? "%s\n        \"res/f%07d.png\": {\n            \"md5\": \"%032x\",\n            \"size\": %d\n        }"
            : "%s\"res/f%07d.png\": {\"md5\": \"%032x\", \"size\": %d}";
    char entry[160];
    for (int i = 0; text.size() < bytes; ++i) {
        std::snprintf(entry, sizeof entry, format, i > 0 ? (asSaved ? "," : ", ") : "", i, i, i);
        text += entry;
    }
    return text + (asSaved ? "\n    }\n}\n" : "}}");
}

// A remote manifest past the size bound is refused with event 2 and nothing of it is kept; one
// within the bound is parsed off the frame loop. Neither holds a pump of the loop for 250 ms.
TEST_F(AssetsManagerTest, ManifestsPastTheSizeBoundAreRefusedAndNoneIsParsedOnTheFrameLoop) {
    const auto limit = static_cast<std::size_t>(kelvo::extension::manifestSizeLimit());
    struct Case {
        const char *what;
        std::size_t bytes;
        int event;
    } cases[] = {
        {"twice the bound", 2 * limit, 2},
        {"three quarters of the bound", limit / 4 * 3, 3},
    };
    for (const Case &c : cases) {
        writeFile(nginx.root() / "big" / "project.manifest", manifestOfSize(c.bytes, c.event == 3));
        // Without a version file the check fetches the full manifest.
        writeFile(dir / "bundle" / "project.manifest",
                  "{\"version\": \"1.0.0\", \"remoteManifestUrl\": \"" + url("big/project.manifest") + "\"}");
        fs::remove_all(dir / "upd");
        fs::remove_all(dir / "upd_temp");
        auto recorder = manager();
        recorder->manager->checkUpdate();
        using Clock = std::chrono::steady_clock;
        Clock::duration longest{};
        const auto until = Clock::now() + std::chrono::seconds(120);
        for (auto last = Clock::now(); !recorder->ended() && last < until;) {
            kelvo::platform::main_queue::drain();
            recorder->scheduler.scheduler->update(0.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const auto now = Clock::now();
            longest = std::max(longest, now - last);
            last = now;
        }
        ASSERT_TRUE(recorder->ended()) << c.what;
        EXPECT_EQ(recorder->codes(), (std::vector<int>{c.event})) << c.what;
        EXPECT_LT(longest, std::chrono::milliseconds(250)) << c.what;
        const AssetsManagerEx &am = *recorder->manager;
        if (c.event == 2) {
            EXPECT_NE(recorder->events.back().message.find("larger than " + std::to_string(limit) + " bytes"),
                      std::string::npos)
                << recorder->events.back().message;
            EXPECT_EQ(am.getState(), AssetsManagerEx::UNCHECKED) << c.what;
            EXPECT_FALSE(am.getRemoteManifest()->isLoaded()) << c.what;
            EXPECT_EQ(std::distance(fs::directory_iterator(dir / "upd_temp"), fs::directory_iterator()), 0)
                << c.what << ": nothing of the refused manifest is kept";
            EXPECT_FALSE(fs::exists(dir / "upd" / "project.manifest")) << c.what;
        } else {
            EXPECT_EQ(am.getState(), AssetsManagerEx::NEED_UPDATE) << c.what;
            EXPECT_GT(am.getRemoteManifest()->getAssets().size(), 100000u) << c.what;
        }
    }
}

// A manifest within the bound as it arrives may be past it in the form a commit saves (four spaces
// a level, a "downloadState" for every asset the update fetches): the update is refused before
// anything is fetched or committed, and the next start stays on the version it had.
TEST_F(AssetsManagerTest, AnUpdateWhoseSavedManifestWouldPassTheBoundIsRefusedBeforeItCommits) {
    const auto limit = static_cast<std::size_t>(kelvo::extension::manifestSizeLimit());
    const std::string head = "{\"version\": \"9.0\", \"packageUrl\": \"" + url("big/") + "\", ";
    // 20,000 elements 250 levels down: 40 kB as sent, 20 MB as saved.
    const std::string nested = head + "\"assets\": {}, \"extra\": " + std::string(249, '[') +
                               [] {
                                   std::string zeros;
                                   for (int i = 0; i < 20000; ++i) {
                                       zeros += i > 0 ? ",0" : "0";
                                   }
                                   return zeros;
                               }() +
                               std::string(249, ']') + "}";
    // Within the bound as saved until the update marks its 1,000 new assets.
    std::string assets;
    for (int i = 0; i < 1000; ++i) {
        assets +=
            std::string(i > 0 ? ", " : "") + "\"res/n" + std::to_string(i) + ".png\": {\"md5\": \"x\", \"size\": 1}";
    }
    std::string marked = head + "\"assets\": {" + assets + "}, \"pad\": \"\"}";
    const std::size_t unpadded = RefPtr<Manifest>::adopt(new Manifest(marked, "/"))->serialize().size();
    ASSERT_LT(unpadded, limit - 8000);
    marked.insert(marked.size() - 2, limit - 8000 - unpadded, 'p');
    struct Case {
        const char *what;
        std::string text;
        std::vector<int> codes;
    } cases[] = {
        {"nested 250 levels deep", nested, {2}},
        {"compact, with many assets", manifestOfSize(limit / 10 * 7), {2}},
        {"past the bound once its assets are marked", marked, {3, 2}},
    };
    for (const Case &c : cases) {
        writeFile(nginx.root() / "big" / "project.manifest", c.text);
        ASSERT_LE(c.text.size(), limit) << c.what;
        const std::string local = v1().manifest(url("big/"), url("big/project.manifest"), "");
        writeFile(dir / "bundle" / "project.manifest", local);
        writeFile(dir / "upd" / "project.manifest", local);
        const std::size_t requests = nginx.accessLog().size();
        {
            auto recorder = manager();
            recorder->manager->update();
            ASSERT_TRUE(recorder->waitFor({2, 8, 9})) << c.what;
            EXPECT_EQ(recorder->codes(), c.codes) << c.what;
            EXPECT_NE(recorder->events.back().message.find("as saved"), std::string::npos)
                << c.what << ": " << recorder->events.back().message;
            EXPECT_EQ(recorder->manager->getState(), AssetsManagerEx::UNCHECKED) << c.what;
            EXPECT_EQ(recorder->manager->getLocalManifest()->getVersion(), "1.0.0") << c.what;
        }
        EXPECT_EQ(nginx.accessLog().size(), requests + 1) << c.what << ": the manifest alone was fetched";
        EXPECT_EQ(readFile(dir / "upd" / "project.manifest"), local) << c.what;
        EXPECT_EQ(readFile(dir / "upd" / "src/main.js"), "main v1") << c.what;
        EXPECT_FALSE(fs::exists(dir / "upd_temp" / "project.manifest.temp")) << c.what;
        // The next start runs the version it had, and finds the update still to make.
        auto relaunched = manager();
        EXPECT_EQ(relaunched->manager->getLocalManifest()->getVersion(), "1.0.0") << c.what;
        EXPECT_EQ(relaunched->manager->getLocalManifest()->getManifestRoot(), (dir / "upd").string() + "/") << c.what;
    }
}

TEST(AssetsManagerArchives, HostileArchivesUnpackNothing) {
    TempDir dir;
    const fs::path folder = dir / "upd_temp" / "res";
    fs::create_directories(folder);
    const std::string reserved = (dir / "upd_temp" / "project.manifest.temp").string();
    writeFile(reserved, "{}");
    struct Case {
        std::map<std::string, std::string> entries;
        const char *why;
    } cases[] = {
        {{{"ok.txt", "x"}, {"../outside.txt", "x"}}, "a parent step"},
        {{{"ok.txt", "x"}, {"/tmp/absolute.txt", "x"}}, "an absolute name"},
        {{{"ok.txt", "x"}, {"sub\\..\\..\\outside.txt", "x"}}, "a parent step after a backslash"},
        {{{"ok.txt", "x"}, {"nul@name.txt", "x"}}, "a NUL in the name"},
        {{{"ok.txt", "x"}, {"pack.zip", "x"}}, "the archive itself"},
        {{{"ok.txt", "x"}, {"../project.manifest.temp", "x"}}, "the manager's own file"},
        {{{"ok.txt", "x"}, {std::string(600, 'n'), "x"}}, "a name past the name buffer"},
        {{{"ok.txt", "x"}, {std::string(200, 'n') + "/" + std::string(200, 'n') + "/" + std::string(110, 'n'), "x"}},
         "a name of 512 bytes"},
    };
    for (const Case &c : cases) {
        const std::string zip = (folder / "pack.zip").string();
        std::string bytes = Version::zipBytes(c.entries);
        // zipfile cuts names at a NUL, so the byte goes in afterwards, in both headers.
        for (std::size_t at = bytes.find("nul@"); at != std::string::npos; at = bytes.find("nul@", at)) {
            bytes[at + 3] = '\0';
        }
        writeFile(zip, bytes);
        EXPECT_FALSE(kelvo::extension::unzipInPlace(zip, {reserved})) << c.why;
        EXPECT_FALSE(fs::exists(folder / "ok.txt")) << c.why << ": nothing is written before every name is checked";
        EXPECT_FALSE(fs::exists(dir / "upd_temp" / "outside.txt")) << c.why;
        EXPECT_EQ(readFile(reserved), "{}") << c.why;
        fs::remove(folder / "ok.txt");
    }
    // A damaged entry fails its CRC check, after the entries before it were written: all of them go,
    // with the folders the unpack made.
    std::string bytes =
        Version::zipBytes({{"a/first.txt", "first"}, {"a/b/", ""}, {"a/b/data.txt", std::string(4000, 'a') + "tail"}});
    const std::size_t at = bytes.find("a/b/data.txt") + 12 + 10;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    writeFile(folder / "bad.zip", bytes);
    EXPECT_FALSE(kelvo::extension::unzipInPlace((folder / "bad.zip").string(), {}));
    EXPECT_FALSE(fs::exists(folder / "a")) << "what the failed unpack wrote is gone";
    EXPECT_TRUE(fs::exists(folder / "bad.zip"));
    // A well-formed archive unpacks next to itself, folders included.
    writeFile(folder / "good.zip", Version::zipBytes({{"d/", ""}, {"d/e.txt", "e"}, {".hidden", "h"}}));
    EXPECT_TRUE(kelvo::extension::unzipInPlace((folder / "good.zip").string(), {reserved}));
    EXPECT_EQ(readFile(folder / "d/e.txt"), "e");
    EXPECT_EQ(readFile(folder / ".hidden"), "h");
    // The longest name taken has 511 bytes.
    const std::string longest = std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(109, 'c');
    writeFile(folder / "long.zip", Version::zipBytes({{longest, "l"}}));
    EXPECT_TRUE(kelvo::extension::unzipInPlace((folder / "long.zip").string(), {reserved}));
    EXPECT_EQ(readFile(folder / longest), "l");
}

// Archives as other tools write them unpack as unzip has them: zip -fz's zip64 fields (the fixture
// beside the zip reader's tests), Python's empty archive (nothing to unpack, and a success), and a
// name holding a backslash, which on this system is part of the file's name and makes no folder.
TEST(AssetsManagerArchives, ArchivesOtherToolsWriteUnpack) {
    TempDir dir;
    const fs::path folder = dir / "res";
    struct Case {
        std::string zip;
        std::map<std::string, std::string> files; // path -> md5 of what unzip -p gives
        const char *what;
    } cases[] = {
        {readFile(KELVO_SOURCE_DIR "/tests/base/data/zip64-fz.zip"),
         {{"a.txt", "b1946ac92492d2347c6235b4d2611184"}, {"dir/b.txt", "6e665727f6a28b828976c0da2558390f"}},
         "zip -fz"},
        {Version::zipBytes({}), {}, "an empty archive"},
        {Version::zipBytes({{"w\\x.txt", "x"}}), {{"w\\x.txt", md5Hex("x")}}, "a backslash in a name"},
    };
    for (const Case &c : cases) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        writeFile(folder / "pack.zip", c.zip);
        EXPECT_TRUE(kelvo::extension::unzipInPlace((folder / "pack.zip").string(), {})) << c.what;
        std::map<std::string, std::string> unpacked;
        for (const auto &entry : fs::recursive_directory_iterator(folder)) {
            const std::string relative = fs::relative(entry.path(), folder).string();
            if (entry.is_regular_file() && relative != "pack.zip") {
                unpacked[relative] = md5Hex(readFile(entry.path()));
            } else if (entry.is_directory() && !fs::is_empty(entry.path())) {
                continue;
            } else if (entry.is_directory()) {
                unpacked[relative + "/"] = "";
            }
        }
        EXPECT_EQ(unpacked, c.files) << c.what;
    }
}

// Every refusal logs a line naming the archive, the entry (when one is at fault) and why.
TEST(AssetsManagerArchives, EveryRefusalSaysWhy) {
    TempDir dir;
    const fs::path folder = dir / "res";
    fs::create_directories(folder);
    const std::string zip = (folder / "pack.zip").string();
    std::string link;
    {
        TempDir scratch;
        const std::string out = (scratch / "link.zip").string();
        // A symbolic link to /tmp as zip -y stores one, and an entry through it.
        EXPECT_TRUE(runPython({"-c",
                               "import zipfile,sys\n"
                               "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                               "i=zipfile.ZipInfo('link',(2020,1,1,0,0,0))\n"
                               "i.create_system=3\n"
                               "i.external_attr=0o120777<<16\n"
                               "z.writestr(i,'/tmp')\n"
                               "z.writestr(zipfile.ZipInfo('link/escaped.txt',(2020,1,1,0,0,0)),'x')\n"
                               "z.close()\n",
                               out}));
        link = readFile(out);
    }
    const std::string stored = handMadeZip("crc.txt", "0123456789", 0, 10, 0x12345678);
    const std::string whole = Version::zipBytes({{"a.txt", "a"}, {"b.txt", "b"}});
    struct Case {
        std::string bytes;
        std::string entry; // empty: the archive as a whole
        const char *reason;
    } cases[] = {
        {Version::zipBytes({{std::string(600, 'n'), "x"}}), std::string(64, 'n') + "...", "600 bytes, more than 511"},
        {"", "", "it is empty"},
        {whole.substr(0, whole.size() / 2), "", "no end of central directory record"},
        {link, "link/escaped.txt", "a file of that name is in the way"},
        {stored, "crc.txt", "do not match the CRC its header declares"},
    };
    for (const Case &c : cases) {
        writeFile(zip, c.bytes);
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(kelvo::extension::unzipInPlace(zip, {})) << c.reason;
        const std::string output = ::testing::internal::GetCapturedStdout();
        const std::string named = c.entry.empty() ? zip : "\"" + c.entry + "\" of " + zip;
        EXPECT_NE(output.find(named + ": "), std::string::npos) << c.reason << ": " << output;
        EXPECT_NE(output.find(c.reason), std::string::npos) << c.reason << ": " << output;
        EXPECT_FALSE(fs::exists("/tmp/escaped.txt"));
    }
}

// Entries are held to the sizes their headers declare: one declaring 1 KiB that inflates to 100 MiB
// (with the CRC of its first KiB) stops before writing past 1 KiB, a stream shorter than declared
// fails too, and an archive declaring more than the free space is refused before anything is written.
TEST(AssetsManagerArchives, EntriesAreHeldToTheirDeclaredSizes) {
    TempDir dir;
    const fs::path folder = dir / "res";
    fs::create_directories(folder / "kept");
    const std::string firstKiB(1024, '\0');
    const auto crcOf = [](const std::string &bytes) {
        return static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
    };
    struct Case {
        std::string zip;
        const char *why;
    } cases[] = {
        {handMadeZip("kept/bomb.bin", deflatedZeros(100 << 20), 8, 1024, crcOf(firstKiB)), "inflates past its size"},
        {handMadeZip("kept/short.bin", deflatedZeros(512), 8, 1024, crcOf(firstKiB)), "ends before its size"},
        {handMadeZip("kept/stored.bin", std::string(2048, '\0'), 0, 1024, crcOf(firstKiB)), "stored past its size"},
        {handMadeZip("kept/huge.bin", "x", 0, std::uint64_t(1) << 50, crcOf("x")), "more than the disk holds"},
    };
    for (const Case &c : cases) {
        const fs::path zip = folder / "pack.zip";
        writeFile(zip, c.zip);
        // A child limited to files of 1 KiB: writing more ends it with SIGXFSZ.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit limit{1024, 1024};
            setrlimit(RLIMIT_FSIZE, &limit);
            _exit(kelvo::extension::unzipInPlace(zip.string(), {}) ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << c.why << ": ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.why << ": the unpack fails";
        EXPECT_EQ(std::distance(fs::directory_iterator(folder / "kept"), fs::directory_iterator()), 0)
            << c.why << ": no file is left";
    }
    // The same entry with its true size and CRC unpacks.
    const std::string mib(1 << 20, '\0');
    writeFile(folder / "pack.zip", handMadeZip("kept/mib.bin", deflatedZeros(mib.size()), 8, mib.size(), crcOf(mib)));
    EXPECT_TRUE(kelvo::extension::unzipInPlace((folder / "pack.zip").string(), {}));
    EXPECT_EQ(fs::file_size(folder / "kept/mib.bin"), mib.size());
}

// A game closed while an archive unpacks, killed when its large entry is partly written: the next
// start removes the partly written file (and the unpack's journal) before anything else.
TEST(AssetsManagerArchives, AnUnpackKilledMidwayLeavesNoPartialFileAtTheNextStart) {
    TempDir dir;
    const fs::path temporary = dir / "upd_temp";
    const fs::path folder = temporary / "res";
    fs::create_directories(folder);
    constexpr std::size_t kSize = std::size_t(512) << 20;
    uLong crc = crc32(0L, Z_NULL, 0);
    const std::string mib(1 << 20, '\0');
    for (std::size_t done = 0; done < kSize; done += mib.size()) {
        crc = crc32(crc, reinterpret_cast<const Bytef *>(mib.data()), static_cast<uInt>(mib.size()));
    }
    const fs::path zip = folder / "pack.zip";
    writeFile(zip, handMadeZip("big/entry.bin", deflatedZeros(kSize), 8, kSize, static_cast<std::uint32_t>(crc)));
    const fs::path entry = folder / "big" / "entry.bin";
    const std::string journal = (temporary / kelvo::extension::kUnpackJournalName).string();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        _exit(kelvo::extension::unzipInPlace(zip.string(), {}, nullptr, journal) ? 0 : 1);
    }
    std::error_code error;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fs::file_size(entry, error) == 0 || error) {
        if (std::chrono::steady_clock::now() > until) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the unpack ended before it could be killed";
    const auto partial = fs::file_size(entry, error);
    ASSERT_FALSE(error);
    ASSERT_LT(partial, kSize);
    ASSERT_TRUE(fs::exists(journal));

    // The next start: a manager on the same storage folder.
    RefPtr<AssetsManagerEx> manager = RefPtr<AssetsManagerEx>::adopt(new AssetsManagerEx("", (dir / "upd").string()));
    EXPECT_FALSE(fs::exists(entry)) << "the partly written " << partial << " bytes are gone";
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_TRUE(fs::exists(zip)) << "the downloaded archive is not the unpack's to remove";
}

} // namespace
