// The assets manager against a misbehaving server: a response cut at a random byte, wrong bytes of
// the right length, a missing file and a slow trickle in one batch. The batch fails without touching
// storage; once the server is mended an update fetches only the failed assets, the cut one resumed
// from where it stopped, and commits.
#include "tests/hotupdate/HotUpdateTesting.h"

#include <algorithm>

using kelvo::extension::AssetsManagerEx;
using namespace kelvo::testing;
namespace fs = std::filesystem;

namespace {

std::string pattern(std::size_t length, char seed) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>(seed + (i * 131) % 251);
    }
    return bytes;
}

TEST(AssetsManagerFaults, AFailedBatchLeavesStorageAndTheMendedServerCompletesIt) {
    FaultServer server;
    ASSERT_TRUE(server.running()) << server.error();
    SCOPED_TRACE("KELVO_FAULT_SEED=" + std::to_string(server.seed));

    Version v1;
    v1.version = "1.0";
    v1.files = {{"res/plain.txt", "plain v1"}, {"res/cut.bin", "cut v1"}, {"res/wrong.txt", "wrong v1"}};
    Version v2;
    v2.version = "2.0";
    v2.files = {{"res/plain.txt", "plain v2"},
                {"res/cut.bin", pattern(48 * 1024, 'c')},
                {"res/wrong.txt", "the right bytes of v2"},
                {"res/missing.txt", "there once the server is mended"},
                {"res/slow.bin", pattern(24 * 1024, 's')}};
    const std::string package = server.url("/v2/");
    const std::string manifestUrl = server.url("/v2/project.manifest");
    v2.writeFiles(server.root() / "v2");
    writeFile(server.root() / "v2" / "project.manifest", v2.manifest(package, manifestUrl, ""));

    TempDir dir;
    fs::create_directories(dir / "bundle");
    const std::string local = v1.manifest(package, manifestUrl, "");
    writeFile(dir / "bundle" / "project.manifest", local);
    v1.writeFiles(dir / "upd");
    writeFile(dir / "upd" / "project.manifest", local);

    server.setFaults({{"/v2/res/cut.bin", "cut"},
                      {"/v2/res/wrong.txt", "wrong"},
                      {"/v2/res/missing.txt", "404"},
                      {"/v2/res/slow.bin", "slow:32768"}});
    RecordingManager recorder((dir / "bundle" / "project.manifest").string(), (dir / "upd").string());
    AssetsManagerEx &am = *recorder.manager;
    am.update();
    ASSERT_TRUE(recorder.waitFor({8, 9}));
    std::map<std::string, std::string> failures;
    std::vector<std::string> updated;
    for (const RecordedEvent &event : recorder.events) {
        if (event.code == 7) {
            failures[event.assetId] = event.message;
        } else if (event.code == 6) {
            updated.push_back(event.assetId);
        }
    }
    EXPECT_EQ(recorder.codes().back(), 9);
    EXPECT_EQ(am.getState(), AssetsManagerEx::FAIL_TO_UPDATE);
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures.count("res/cut.bin"), 1u);
    EXPECT_EQ(failures.count("res/missing.txt"), 1u);
    EXPECT_EQ(failures["res/wrong.txt"], "Asset file verification failed after downloaded")
        << "the native check refuses wrong bytes of the right length";
    std::sort(updated.begin(), updated.end());
    EXPECT_EQ(updated, (std::vector<std::string>{"res/plain.txt", "res/slow.bin"})) << "the trickle still completes";
    for (const auto &[path, bytes] : v1.files) {
        EXPECT_EQ(readFile(dir / "upd" / path), bytes) << path << ": nothing is committed from a failed batch";
    }
    EXPECT_FALSE(fs::exists(dir / "upd" / "res/missing.txt"));
    const auto cuts = server.requestsFor("/v2/res/cut.bin");
    ASSERT_EQ(cuts.size(), 1u);
    ASSERT_NE(cuts[0].cut, "-");
    const std::string cutAt = cuts[0].cut;

    // Mended: the update fetches the three failed assets only, the cut one from where it stopped.
    server.setFaults({});
    // The peer logs a request once it has sent the last byte, which can be after the client is done.
    for (int i = 0; i < 500 && server.requestsFor("/v2/res/slow.bin").empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::size_t before = server.requests().size();
    recorder.events.clear();
    am.update();
    ASSERT_TRUE(recorder.waitFor({8, 9}));
    EXPECT_EQ(recorder.codes().back(), 8);
    EXPECT_EQ(recorder.count(7), 0);
    EXPECT_EQ(recorder.count(6), 3);
    std::vector<std::string> fetched;
    const auto requests = server.requests();
    for (std::size_t i = before; i < requests.size(); ++i) {
        fetched.push_back(requests[i].path);
    }
    std::sort(fetched.begin(), fetched.end());
    EXPECT_EQ(fetched, (std::vector<std::string>{"/v2/res/cut.bin", "/v2/res/missing.txt", "/v2/res/wrong.txt"}));
    const auto resumed = server.requestsFor("/v2/res/cut.bin");
    ASSERT_EQ(resumed.size(), 2u);
    EXPECT_EQ(resumed[1].status, 206);
    EXPECT_EQ(resumed[1].range, "bytes=" + cutAt + "-");
    for (const auto &[path, bytes] : v2.files) {
        EXPECT_EQ(readFile(dir / "upd" / path), bytes) << path;
    }
    EXPECT_FALSE(fs::exists(dir / "upd_temp"));
}

} // namespace
