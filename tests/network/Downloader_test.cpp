// The downloader against loopback peers: admission and its limit, outcomes and their codes,
// placement, resumption against nginx, and destruction with reports in flight.
#include "kelvo/network/Downloader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "kelvo/network/DownloadResume.h"
#include "kelvo/network/DownloaderCurl.h"
#include "kelvo/platform/linux/bundle.h"
#include "tests/network/DownloaderTesting.h"
#include "tests/support/NginxPeer.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TestSupport.h"

using kelvo::network::Downloader;
using kelvo::network::DownloaderHints;
using kelvo::testing::NginxPeer;
using kelvo::testing::PeerProcess;
using kelvo::testing::pumpMainQueueFor;
using kelvo::testing::pumpMainQueueUntil;
using kelvo::testing::RecordingDownloader;
using kelvo::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Drives the downloader with real transfers from local servers and checks what it reports, what it
// leaves on disk and, for nginx, what the server logged. Most tests create tasks on a recording
// downloader, pump the main queue until the named tasks have finished and only then read their
// outcomes, because reports of running transfers arrive through that queue. The queue is shared by
// the whole process, so it is drained before a test starts. The resumption tests carry state
// between two downloaders through the file ending in .tmp beside the destination. One test drives
// the curl implementation directly, to abort a task through its handle.
class DownloaderTest : public ::testing::Test {
protected:
    // The server process is started once and serves all tests of this suite, so whatever it
    // remembers between requests is shared by them.
    static void SetUpTestSuite() { peer = new PeerProcess(kelvo::testing::httpPeerCommand()); }
    static void TearDownTestSuite() {
        delete peer;
        peer = nullptr;
    }
    void SetUp() override {
        // Reports of an earlier test's downloaders must not linger in the queue.
        kelvo::platform::main_queue::drain();
    }
    static std::string url(const std::string &path) { return peer->url(path); }

    static PeerProcess *peer;
};
PeerProcess *DownloaderTest::peer = nullptr;

// Each request is held for 300 ms, long enough for admitted tasks to overlap, and the server
// itself counts how many it saw at once. The limit is thus checked from outside the downloader.
TEST_F(DownloaderTest, AdmitsAtMostTheLimitInCreationOrder) {
    KELVO_REQUIRE_PEER(*peer);
    struct Case {
        uint32_t limit;
        int tasks;
        int expectedPeak;
    } cases[] = {
        {2, 5, 2},
        {6, 7, 6},
        // 0 would start nothing: it counts as 1.
        {0, 3, 1},
    };
    for (const Case &c : cases) {
        // The limit is passed in at construction, so each case needs a downloader of its own.
        DownloaderHints hints;
        hints.countOfMaxProcessingTasks = c.limit;
        RecordingDownloader d(hints);
        std::vector<std::string> ids;
        for (int i = 0; i < c.tasks; ++i) {
            ids.push_back(std::to_string(i));
            ASSERT_NE(d.downloader->createDataTask(url("/concurrent?ms=300&id=" + std::to_string(i)), ids.back()),
                      nullptr);
        }
        ASSERT_TRUE(pumpMainQueueUntil([&] { return d.finished(ids); })) << "limit " << c.limit;
        // The statistics are fetched by a task only after all others have finished, so this
        // request does not compete with them for a place. The server outlives the case, yet the
        // size check below expects just this case's ids, so counts must not run on from one case
        // to the next.
        d.downloader->createDataTask(url("/concurrent-stats"), "stats");
        ASSERT_TRUE(pumpMainQueueUntil([&] { return d.finished({"stats"}); }));
        const std::string &stats = d.outcomes["stats"].data;
        // The text up to the first space is the peak, such as "peak=2" for limit 2 with five
        // tasks. The comma-separated ids behind "order=" are the arrival order.
        EXPECT_EQ(stats.substr(0, stats.find(' ')), "peak=" + std::to_string(c.expectedPeak)) << "limit " << c.limit;
        // Tasks admitted together reach the server in any order; a waiting one never overtakes
        // more than the limit's worth of earlier tasks.
        std::vector<int> arrival;
        // The 6 skips the length of "order=", so the stream starts at the first id.
        std::stringstream order(stats.substr(stats.find("order=") + 6));
        for (std::string id; std::getline(order, id, ',');) {
            arrival.push_back(std::stoi(id));
        }
        ASSERT_EQ(arrival.size(), static_cast<size_t>(c.tasks)) << stats;
        // Limit 2 gives a window of 1 and limit 6 one of 5. Limit 0 is raised to 1 first and gives
        // 0, which demands the exact creation order; without the raise the window would be -1 and
        // no arrival could satisfy it.
        const int window = static_cast<int>(std::max<uint32_t>(c.limit, 1)) - 1;
        for (int position = 0; position < c.tasks; ++position) {
            // With limit 2 the arrival 1,0,2,3,4 passes, as no id is more than one place off. If
            // id 2 came first, its distance of 2 would fail.
            EXPECT_LE(std::abs(arrival[position] - position), window) << "limit " << c.limit << ": " << stats;
        }
    }
}

// The main queue is never pumped here, so the outcomes can only be filled if the error callback
// runs inside the create call. A report posted to the queue would leave finished false.
TEST_F(DownloaderTest, InvalidParametersAreReportedBeforeTheCallReturns) {
    RecordingDownloader d;
    TempDir dir;
    EXPECT_EQ(d.downloader->createDataTask("", "data"), nullptr);
    EXPECT_TRUE(d.outcomes["data"].finished);
    EXPECT_EQ(d.outcomes["data"].errorCode, -1);
    EXPECT_EQ(d.outcomes["data"].errorCodeInternal, 0);
    EXPECT_EQ(d.outcomes["data"].errorStr, "URL or is empty.");
    // The two calls each leave out one of the parameters, and both must give the same code and
    // text.
    EXPECT_EQ(d.downloader->createDownloadFileTask("http://127.0.0.1:1/x", "", "noPath"), nullptr);
    EXPECT_EQ(d.downloader->createDownloadFileTask("", (dir / "f").string(), "noUrl"), nullptr);
    for (const char *id : {"noPath", "noUrl"}) {
        EXPECT_EQ(d.outcomes[id].errorCode, -1) << id;
        EXPECT_EQ(d.outcomes[id].errorStr, "URL or storage path is empty.") << id;
    }
}

// All tasks run on one downloader at the same time and are told apart by id only, so an outcome
// filed under the wrong task would show as well. A data task treats an error status as a normal
// answer, while a file task fails on it.
TEST_F(DownloaderTest, OutcomesOfDataAndFileTasks) {
    KELVO_REQUIRE_PEER(*peer);
    TempDir dir;
    fs::create_directories(dir / "folder");
    // The file makes the folder non-empty, and reading it back at the end shows that the failed
    // placement did not clear or replace the folder.
    kelvo::testing::writeFile(dir / "folder" / "keep", "kept");
    // Nothing listens on this port, so the connection attempt of the "refused" case fails without
    // any answer.
    const int refused = kelvo::testing::freeLoopbackPort();
    struct Case {
        const char *id;
        std::string url;
        bool file;
        std::string destination;
        int errorCode;
        int errorCodeInternal;
        std::string errorStr; // checked when not empty
        std::string data;     // data tasks that succeed
    } cases[] = {
        // Data tasks take whatever body the server sends.
        {"data404", url("/status/404"), false, "", 0, 0, "", "status 404"},
        {"data500", url("/status/500"), false, "", 0, 0, "", "status 500"},
        {"dataRedirect", url("/redirect/2"), false, "", 0, 0, "", "done"},
        {"file404", url("/status/404"), true, (dir / "f404").string(), -3, 0,
         "Downloader: Failed to download " + url("/status/404") + " with status code (404)", ""},
        {"fileShort", url("/short?n=5000"), true, (dir / "short").string(), -3, 18, "", ""},
        {"dataShort", url("/short?n=5000"), false, "", -3, 18, "", ""},
        {"fileFolder", url("/bytes?n=100"), true, (dir / "folder").string(), -2, EISDIR, "Is a directory", ""},
        {"refused", "http://127.0.0.1:" + std::to_string(refused) + "/x", false, "", -3, 7, "", ""},
    };
    RecordingDownloader d;
    std::vector<std::string> ids;
    for (const Case &c : cases) {
        ids.push_back(c.id);
        const auto task = c.file ? d.downloader->createDownloadFileTask(c.url, c.destination, c.id)
                                 : d.downloader->createDataTask(c.url, c.id);
        ASSERT_NE(task, nullptr) << c.id;
    }
    // A failed task counts as finished too, so this wait ends for the error cases as it does for
    // the successful ones.
    ASSERT_TRUE(pumpMainQueueUntil([&] { return d.finished(ids); }));
    for (const Case &c : cases) {
        const kelvo::testing::TaskOutcome &o = d.outcomes[c.id];
        EXPECT_EQ(o.errorCode, c.errorCode) << c.id << ": " << o.errorStr;
        EXPECT_EQ(o.errorCodeInternal, c.errorCodeInternal) << c.id << ": " << o.errorStr;
        if (!c.errorStr.empty()) {
            EXPECT_EQ(o.errorStr, c.errorStr) << c.id;
        }
        // Only data tasks hand their body to the callback. A file task's body goes to its
        // destination, and its column in the table stays empty.
        if (c.errorCode == 0 && !c.file) {
            EXPECT_EQ(o.data, c.data) << c.id;
        }
        // The case with -2 is left out because its destination is the folder made above, which
        // exists whatever the download does.
        if (c.file && c.errorCode != 0 && c.errorCode != -2) {
            // A failed download places nothing, and an error page does not enter the resume file.
            EXPECT_FALSE(fs::exists(c.destination)) << c.id;
        }
    }
    EXPECT_EQ(kelvo::testing::readFile(dir / "folder" / "keep"), "kept");
    EXPECT_FALSE(fs::exists(dir / "f404.tmp"));
}

TEST_F(DownloaderTest, FilesArePlacedWithTheLastProgressAtTheFullCount) {
    KELVO_REQUIRE_PEER(*peer);
    TempDir dir;
    RecordingDownloader d;
    const std::string relative = "downloader-test/nested/bytes.bin";
    const std::string inWritable = kelvo::platform::bundle::writableDirectory() + "/" + relative;
    // The writable directory outlives the test, so a file from an earlier run could make the
    // comparison pass. With the folder gone, the downloader also has to create both missing levels
    // itself.
    fs::remove_all(kelvo::platform::bundle::writableDirectory() + "/downloader-test");
    fs::create_directories(dir / "old");
    // A link at the destination is replaced, not followed.
    fs::create_symlink(dir / "old" / "target", dir / "link");
    ASSERT_NE(d.downloader->createDownloadFileTask(url("/bytes?n=300000"), (dir / "abs.bin").string(), "abs"), nullptr);
    ASSERT_NE(d.downloader->createDownloadFileTask(url("/bytes?n=1000"), "file://" + (dir / "url.bin").string(), "url"),
              nullptr);
    ASSERT_NE(d.downloader->createDownloadFileTask(url("/bytes?n=1000"), relative, "relative"), nullptr);
    ASSERT_NE(d.downloader->createDownloadFileTask(url("/bytes?n=10"), (dir / "link").string(), "link"), nullptr);
    ASSERT_NE(d.downloader->createDataTask(url("/bytes?n=200000"), "data"), nullptr);
    ASSERT_TRUE(pumpMainQueueUntil([&] { return d.finished({"abs", "url", "relative", "link", "data"}); }));
    // The server's body repeats the byte values 0 to 255, so byte 300 is 44. A shorter body is a
    // prefix of a longer one, which lets one pattern check each file.
    std::string pattern;
    for (int i = 0; i < 300000; ++i) {
        pattern.push_back(static_cast<char>(i % 256));
    }
    for (const char *id : {"abs", "url", "relative", "link", "data"}) {
        EXPECT_EQ(d.outcomes[id].errorCode, 0) << id << ": " << d.outcomes[id].errorStr;
    }
    EXPECT_EQ(kelvo::testing::readFile(dir / "abs.bin"), pattern);
    // The last progress report must carry the complete size both as received and as expected, so a
    // progress display does not stop short of the end.
    EXPECT_EQ(d.outcomes["abs"].lastTotal, 300000);
    EXPECT_EQ(d.outcomes["abs"].lastExpected, 300000);
    EXPECT_EQ(kelvo::testing::readFile(dir / "url.bin"), pattern.substr(0, 1000));
    EXPECT_EQ(kelvo::testing::readFile(inWritable), pattern.substr(0, 1000));
    // The status is taken of the entry itself. Following the link would also report a regular file
    // if the link were still there and pointed to one.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "link")));
    // The link dangled from the start. Writing through it would have created this target.
    EXPECT_FALSE(fs::exists(dir / "old" / "target"));
    EXPECT_TRUE(d.outcomes["data"].fullBeforeFinish);
    EXPECT_FALSE(fs::exists(dir / "abs.bin.tmp"));
    fs::remove_all(kelvo::platform::bundle::writableDirectory() + "/downloader-test");
}

TEST_F(DownloaderTest, DataTasksStopAtTheirLimit) {
    KELVO_REQUIRE_PEER(*peer);
    RecordingDownloader d;
    // One byte more than the bound is the smallest body that has to be refused.
    const int64_t over = kelvo::network::DownloaderCurl::kMaxDataBytes + 1;
    ASSERT_NE(d.downloader->createDataTask(url("/bytes?n=" + std::to_string(over)), "big"), nullptr);
    ASSERT_TRUE(pumpMainQueueUntil([&] { return d.finished({"big"}); }));
    EXPECT_EQ(d.outcomes["big"].errorCode, -3);
    EXPECT_EQ(d.outcomes["big"].errorCodeInternal, 63);
}

// An empty suffix would make the temporary file the destination itself, "/x" would put it inside a
// folder named f, and an embedded null byte would cut the name short in a C path call. Each must
// fall back to f.tmp.
TEST_F(DownloaderTest, SuffixesThatWouldLeaveTheFolderBecomeTmp) {
    KELVO_REQUIRE_PEER(*peer);
    TempDir dir;
    // The last suffix is built with its length of 4, since constructing it from the literal alone
    // would stop at the null byte and give just ".a".
    for (const std::string &suffix : {std::string(), std::string("/x"), std::string(".a\0b", 4)}) {
        DownloaderHints hints;
        hints.tempFileNameSuffix = suffix;
        RecordingDownloader d(hints);
        // Four hundred pieces at 10 ms keep the transfer going for about four seconds, so the
        // temporary file can be looked at before the download is complete.
        ASSERT_NE(d.downloader->createDownloadFileTask(url("/trickle?n=400&ms=10"), (dir / "f").string(), "t"),
                  nullptr);
        ASSERT_TRUE(pumpMainQueueUntil([&] { return d.outcomes["t"].lastTotal > 0; }));
        EXPECT_TRUE(fs::exists(dir / "f.tmp"));
        // The downloader goes first, so no transfer is still writing when the file is removed.
        // Removing it gives the next suffix a start without resume data.
        d.downloader.reset();
        fs::remove(dir / "f.tmp");
    }
}

TEST_F(DownloaderTest, NoReportRunsAfterDestruction) {
    KELVO_REQUIRE_PEER(*peer);
    TempDir dir;
    // The counter is declared outside the block, as is the folder, so a report that wrongly ran
    // after the downloader's end would still find a live variable to raise.
    int reports = 0;
    {
        auto d = std::make_unique<Downloader>();
        d->onTaskProgress = [&](const kelvo::network::DownloadTask &, int64_t, int64_t, int64_t) { ++reports; };
        d->onDataTaskSuccess = [&](const kelvo::network::DownloadTask &, std::vector<unsigned char> &) { ++reports; };
        d->onTaskError = [&](const kelvo::network::DownloadTask &, int, int, const std::string &) { ++reports; };
        d->onFileTaskSuccess = [&](const kelvo::network::DownloadTask &) { ++reports; };
        // Eight rounds make 24 tasks of three kinds: data that completes quickly, a file that
        // arrives slowly and a request that is never answered. Destruction then meets tasks in
        // different states.
        for (int i = 0; i < 8; ++i) {
            d->createDataTask(url("/bytes?n=100000"), "d" + std::to_string(i));
            d->createDownloadFileTask(url("/trickle?n=50&ms=20"), (dir / ("f" + std::to_string(i))).string());
            d->createDataTask(url("/hang"));
        }
        // Reports pile up in the queue, undrained, while the transfers run.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Only the destruction is timed. The 300 ms wait before it is not part of the measurement.
        const auto start = std::chrono::steady_clock::now();
        d.reset();
        // A server that never answers does not hold destruction up.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    }
    // Whatever is still in the queue gets its chance to run here, after the downloader is gone.
    pumpMainQueueFor(std::chrono::milliseconds(200));
    // The count is zero, not merely unchanged, because nothing pumped the queue while the
    // downloader was alive.
    EXPECT_EQ(reports, 0);
}

TEST_F(DownloaderTest, OnlyRedirectCodesRedirectAndOtherAnswersAreTheTasks) {
    KELVO_REQUIRE_PEER(*peer);
    TempDir dir;
    RecordingDownloader d;
    // Codes in the 3xx range that are redirects are mixed with some that are not, and each is
    // requested once as data and once as a file.
    const int codes[] = {300, 301, 302, 303, 304, 305, 307, 308, 399};
    std::vector<std::string> ids;
    for (const int code : codes) {
        const std::string path = "/answer/" + std::to_string(code);
        ids.push_back("data" + std::to_string(code));
        ASSERT_NE(d.downloader->createDataTask(url(path), ids.back()), nullptr);
        ids.push_back("file" + std::to_string(code));
        ASSERT_NE(d.downloader->createDownloadFileTask(url(path), (dir / ids.back()).string(), ids.back()), nullptr);
    }
    // Eleven redirects are one more than the limit and ten are exactly at it, so the two tasks fix
    // the boundary from both sides.
    ids.push_back("tooMany");
    ASSERT_NE(d.downloader->createDataTask(url("/redirect/11"), "tooMany"), nullptr);
    ids.push_back("ten");
    ASSERT_NE(d.downloader->createDownloadFileTask(url("/redirect/10"), (dir / "ten").string(), "ten"), nullptr);
    ASSERT_TRUE(pumpMainQueueUntil([&] { return d.finished(ids); }));
    for (const int code : codes) {
        SCOPED_TRACE(code);
        // These five codes are followed. For the other four, 300, 304, 305 and 399, the response
        // itself is the result, and the task still succeeds.
        const bool followed = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
        // Followed to /echo with a GET; otherwise the answer's own body (none for a 304).
        const std::string answer = code == 304 ? "" : "answer " + std::to_string(code);
        const kelvo::testing::TaskOutcome &data = d.outcomes["data" + std::to_string(code)];
        const kelvo::testing::TaskOutcome &file = d.outcomes["file" + std::to_string(code)];
        EXPECT_EQ(data.errorCode, 0) << data.errorStr;
        EXPECT_EQ(file.errorCode, 0) << file.errorStr;
        const std::string placed = kelvo::testing::readFile(dir / ("file" + std::to_string(code)));
        if (followed) {
            // The data task shows the method that arrived and the file task the path, both read
            // from the text the echo page returns.
            EXPECT_NE(data.data.find("\"method\": \"GET\""), std::string::npos) << data.data;
            EXPECT_NE(placed.find("\"path\": \"/echo\""), std::string::npos) << placed;
        } else {
            EXPECT_EQ(data.data, answer);
            EXPECT_EQ(placed, answer);
        }
    }
    EXPECT_EQ(d.outcomes["tooMany"].errorCode, -3);
    EXPECT_EQ(d.outcomes["tooMany"].errorCodeInternal, 47);
    EXPECT_EQ(d.outcomes["tooMany"].errorStr, "Maximum (10) redirects followed");
    EXPECT_EQ(d.outcomes["ten"].errorCode, 0) << d.outcomes["ten"].errorStr;
    EXPECT_EQ(kelvo::testing::readFile(dir / "ten"), "done");
}

TEST_F(DownloaderTest, AFollowedRedirectEndsWithItsHeaderBlock) {
    KELVO_REQUIRE_PEER(*peer);
    TempDir dir;
    RecordingDownloader d;
    // Redirect bodies that never end and one announced past the data bound: none of them is read.
    std::vector<std::string> ids;
    // Each kind of body is requested both as data and as a file, since the two tasks store what
    // they receive in different places.
    for (const std::string body : {"chunked", "gzip", "length"}) {
        const std::string path = "/endless-body?body=" + body;
        ids.push_back("data-" + body);
        ASSERT_NE(d.downloader->createDataTask(url(path), ids.back()), nullptr);
        ids.push_back("file-" + body);
        ASSERT_NE(d.downloader->createDownloadFileTask(url(path), (dir / ids.back()).string(), ids.back()), nullptr);
    }
    // Finishing at all is part of the check: a transfer that read an endless redirect body would
    // not get here before the wait gives up.
    ASSERT_TRUE(pumpMainQueueUntil([&] { return d.finished(ids); }));
    for (const std::string &id : ids) {
        SCOPED_TRACE(id);
        EXPECT_EQ(d.outcomes[id].errorCode, 0) << d.outcomes[id].errorStr;
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test. Data tasks are compared by their received body and file tasks by the placed
        // file.
        EXPECT_EQ(id.rfind("data", 0) == 0 ? d.outcomes[id].data : kelvo::testing::readFile(dir / id), "landed");
    }
}

TEST_F(DownloaderTest, EveryRequestNamesTheRuntimeUnlessTheTaskDoes) {
    KELVO_REQUIRE_PEER(*peer);
    TempDir dir;
    RecordingDownloader d;
    ASSERT_NE(d.downloader->createDataTask(url("/echo"), "data"), nullptr);
    ASSERT_NE(d.downloader->createDownloadFileTask(url("/echo"), (dir / "plain").string(), "plain"), nullptr);
    ASSERT_NE(d.downloader->createDownloadFileTaskWithHeader(url("/echo"), (dir / "own").string(),
                                                             {{"User-Agent", "Updater/3"}}, "own"),
              nullptr);
    ASSERT_TRUE(pumpMainQueueUntil([&] { return d.finished({"data", "plain", "own"}); }));
    const std::string echoes[] = {d.outcomes["data"].data, kelvo::testing::readFile(dir / "plain"),
                                  kelvo::testing::readFile(dir / "own")};
    const char *agents[] = {"Brannick", "Brannick", "Updater/3"};
    for (int i = 0; i < 3; ++i) {
        // The echo page lists request fields as pairs of name and value, so the whole pair is
        // searched for, not just the agent's name somewhere in the text.
        EXPECT_NE(echoes[i].find("[\"User-Agent\", \"" + std::string(agents[i]) + "\"]"), std::string::npos)
            << echoes[i];
        // The first and last occurrence coincide only if the field is there once. A default sent
        // next to the task's own value would make them differ.
        EXPECT_EQ(echoes[i].find("User-Agent"), echoes[i].rfind("User-Agent")) << echoes[i];
    }
}

// This server breaks the connection after a chosen number of header bytes, so it is a separate
// process used by this test alone.
TEST_F(DownloaderTest, ACutHeaderBlockIsAFailedTaskThatLeavesNoFile) {
    PeerProcess hostile(kelvo::testing::hostilePeerCommand());
    KELVO_REQUIRE_PEER(hostile);
    TempDir dir;
    RecordingDownloader d;
    // "HTTP/1.1 200 OK\r\n" ends at 17, the first field at 43, the last at 81, the block at 83:
    // the status line alone, half a field, whole fields, all but the empty line's line feed.
    const int cuts[] = {17, 30, 43, 81, 82};
    std::vector<std::string> ids;
    for (const int at : cuts) {
        const std::string path = "/cut-headers?at=" + std::to_string(at);
        ids.push_back("file" + std::to_string(at));
        ASSERT_NE(d.downloader->createDownloadFileTask(hostile.url(path), (dir / ids.back()).string(), ids.back()),
                  nullptr);
        ids.push_back("data" + std::to_string(at));
        ASSERT_NE(d.downloader->createDataTask(hostile.url(path), ids.back()), nullptr);
    }
    ASSERT_TRUE(pumpMainQueueUntil([&] { return d.finished(ids); }));
    for (const int at : cuts) {
        for (const std::string kind : {"file", "data"}) {
            const kelvo::testing::TaskOutcome &o = d.outcomes[kind + std::to_string(at)];
            SCOPED_TRACE(kind + std::to_string(at));
            EXPECT_EQ(o.errorCode, -3) << o.errorStr;
            // Once Content-Length has come, libcurl itself misses the body it announced.
            EXPECT_EQ(o.errorCodeInternal, at < 81 ? 56 : 18) << o.errorStr;
        }
    }
    EXPECT_EQ(d.outcomes["file17"].errorStr, "The connection closed before the end of the response header.");
    // Neither a placed file nor a partial one is left.
    EXPECT_TRUE(fs::is_empty(dir.path())) << fs::directory_iterator(dir.path())->path();
}

TEST_F(DownloaderTest, AnAbortedFileTaskEndsWithMinusFourAndKeepsItsResumeData) {
    KELVO_REQUIRE_PEER(*peer);
    TempDir dir;
    // The implementation class is used directly because its start call returns the handle that
    // abort takes. Its finish callback reports success and failure alike, with code, internal code
    // and text.
    kelvo::network::DownloaderCurl impl{DownloaderHints()};
    int finished = 0;
    int code = 0;
    int internal = 0;
    std::string text;
    int64_t received = 0;
    impl.onTaskProgress = [&](const kelvo::network::DownloadTask &, int64_t, int64_t total, int64_t,
                              const kelvo::network::DownloadTransferFunction &) { received = total; };
    impl.onTaskFinish = [&](const kelvo::network::DownloadTask &, int c, int i, const std::string &t,
                            std::vector<unsigned char> &) {
        ++finished;
        code = c;
        internal = i;
        text = t;
    };
    auto task = std::make_shared<kelvo::network::DownloadTask>();
    // Two thousand pieces at 5 ms take about ten seconds, so the abort falls well inside the
    // transfer.
    task->requestURL = url("/trickle?n=2000&ms=5");
    task->storagePath = (dir / "t.bin").string();
    task->platformTask = impl.startTask(task);
    // Aborting before any byte had arrived might leave no partial file, and the check for it below
    // would then prove nothing.
    ASSERT_TRUE(pumpMainQueueUntil([&] { return received > 0; }));
    impl.abort(task->platformTask);
    ASSERT_TRUE(pumpMainQueueUntil([&] { return finished == 1; }));
    // The -4 of an abort is the internal code. The outer code is the same -3 that other failed
    // transfers give.
    EXPECT_EQ(code, -3);
    EXPECT_EQ(internal, -4);
    EXPECT_EQ(text, "downloadFile:fail abort");
    // The peer gives no validator, so the partial body stays without a record: a later task starts over.
    EXPECT_TRUE(fs::exists(dir / "t.bin.tmp"));
    EXPECT_FALSE(fs::exists(dir / "t.bin"));
}

// ---- Resumption against nginx ----

class DownloaderResumeTest : public ::testing::Test {
public:
    void SetUp() override {
        kelvo::platform::main_queue::drain();
        if (!nginx.running()) {
            GTEST_SKIP() << "nginx not available: " << nginx.error();
        }
        // The content depends only on size and seed, so the same call with seed 7 can produce it
        // again later. Random bytes also make a shifted or repeated piece change the digest.
        source = kelvo::testing::randomBytes(2 * 1024 * 1024, 7);
        kelvo::testing::writeFile(nginx.root() / "file.bin", source);
    }

    // Starts a slow download and destroys the downloader once part of it has arrived.
    void interrupt(const std::string &destination) {
        RecordingDownloader d;
        // A failing ASSERT in this helper returns from the helper only, and the calling test goes
        // on.
        ASSERT_NE(d.downloader->createDownloadFileTask(nginx.url("/slow/file.bin"), destination, "slow"), nullptr);
        ASSERT_TRUE(pumpMainQueueUntil([&] { return d.outcomes["slow"].lastTotal >= 64 * 1024; }));
        // Destroying the downloader in mid-transfer stands for a program that ends. The partial
        // body and its record must already be on disk for a later downloader to find.
        d.downloader.reset();
        // Had the task finished, there would be nothing left to resume and the calling test would
        // check the wrong path.
        EXPECT_FALSE(d.outcomes["slow"].finished);
    }

    // The download of url into destination, with header fields when given.
    kelvo::testing::TaskOutcome fetch(const std::string &url, const std::string &destination,
                                      const std::map<std::string, std::string> &header = {}) {
        // A new downloader knows nothing of the interrupted one, so whatever it continues from was
        // read from disk.
        RecordingDownloader d;
        d.downloader->createDownloadFileTaskWithHeader(url, destination, header, "t");
        // EXPECT is used since ASSERT returns without a value and does not compile in a function
        // that returns one.
        EXPECT_TRUE(pumpMainQueueUntil([&] { return d.finished({"t"}); }));
        return d.outcomes["t"];
    }

    // A log line holds the path, the status and the requested range, with "-" where no range was
    // asked for, as in "/slow/file.bin 200 -".
    std::string lastLogLine() {
        const std::vector<std::string> lines = nginx.accessLog();
        return lines.empty() ? std::string() : lines.back();
    }

    NginxPeer nginx;
    TempDir dir;
    std::string source;
};

TEST_F(DownloaderResumeTest, ContinuesWithARangeAndPlacesTheWholeFile) {
    const std::string destination = (dir / "file.bin").string();
    interrupt(destination);
    const std::string partial = kelvo::testing::readFile(destination + ".tmp");
    ASSERT_GT(partial.size(), 64u * 1024);
    const kelvo::testing::TaskOutcome o = fetch(nginx.url("/slow/file.bin"), destination);
    EXPECT_EQ(o.errorCode, 0) << o.errorStr;
    EXPECT_EQ(kelvo::testing::sha256(kelvo::testing::readFile(destination)), kelvo::testing::sha256(source));
    EXPECT_FALSE(fs::exists(destination + ".tmp"));
    // A 206 answer announces only the missing part, but the progress must still count towards the
    // whole file.
    EXPECT_EQ(o.lastExpected, static_cast<int64_t>(source.size()));
    const std::string line = lastLogLine();
    EXPECT_EQ(line.substr(0, line.find(" bytes=")), "/slow/file.bin 206") << line;
    // The 6 skips "bytes=", and the conversion stops at the dash, so "bytes=65536-" gives 65536.
    const int64_t from = std::stoll(line.substr(line.find("bytes=") + 6));
    EXPECT_GT(from, 0);
    // The temporary file holds the body followed by its record, so its size is an upper limit for
    // the offset. An offset beyond it would leave a gap.
    EXPECT_LE(from, static_cast<int64_t>(partial.size()));
}

TEST_F(DownloaderResumeTest, StartsOverWhenTheResumeDataDoesNotFit) {
    struct Case {
        const char *what;
        std::function<void(DownloaderResumeTest &)> change;
        std::string url;
        std::map<std::string, std::string> header;
        // A line ending in "-" means the downloader saw the mismatch itself and asked for no
        // range. One with "bytes=" means it asked to continue and the server sent the whole file
        // instead.
        std::string expectedLog;
    } cases[] = {
        {"header fields", nullptr, "/slow/file.bin", {{"X-Extra", "1"}}, "/slow/file.bin 200 -"},
        {"changed file",
         [](DownloaderResumeTest &t) {
             t.source = kelvo::testing::randomBytes(t.source.size(), 99);
             kelvo::testing::writeFile(t.nginx.root() / "file.bin", t.source);
             // A new modification time gives nginx a new ETag.
             const auto later = fs::last_write_time(t.nginx.root() / "file.bin") + std::chrono::seconds(5);
             // The new content has the old length, and the ETag is made of size and modification
             // time in seconds. Without the shift, a rewrite within the same second would keep the
             // ETag and nginx would continue the old file.
             fs::last_write_time(t.nginx.root() / "file.bin", later);
         },
         "/slow/file.bin",
         {},
         "/slow/file.bin 200 bytes="},
        {"another URL",
         [](DownloaderResumeTest &t) { kelvo::testing::writeFile(t.nginx.root() / "other.bin", t.source); },
         "/other.bin",
         {},
         "/other.bin 200 -"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own destination and therefore its own temporary file, so no case finds
        // the resume data of another.
        const std::string destination = (dir / (std::string(c.what) + ".bin")).string();
        interrupt(destination);
        if (c.change) {
            // The change comes after the interruption, so the resume data describes a state that
            // no longer holds when the download is tried again.
            c.change(*this);
        }
        const kelvo::testing::TaskOutcome o = fetch(nginx.url(c.url), destination, c.header);
        EXPECT_EQ(o.errorCode, 0) << o.errorStr;
        EXPECT_EQ(kelvo::testing::sha256(kelvo::testing::readFile(destination)), kelvo::testing::sha256(source));
        const std::string line = lastLogLine();
        // Only the beginning is compared because the offset after "bytes=" depends on how much had
        // arrived.
        EXPECT_EQ(line.substr(0, c.expectedLog.size()), c.expectedLog) << line;
        // The original source for the next case.
        source = kelvo::testing::randomBytes(2 * 1024 * 1024, 7);
        kelvo::testing::writeFile(nginx.root() / "file.bin", source);
    }
}

TEST_F(DownloaderResumeTest, APeerWithoutRangesStartsFromZero) {
    PeerProcess python(kelvo::testing::httpPeerCommand());
    KELVO_REQUIRE_PEER(python);
    const std::string destination = (dir / "bytes.bin").string();
    const std::string target = python.url("/bytes?n=5000");
    // Resume data for this URL: 4000 wrong bytes under a validator the peer does not know.
    std::string resumeFile(4000, 'z');
    // The record follows directly on the body and names the URL, the validator with its quotation
    // marks, and the body length of 4000.
    resumeFile += kelvo::network::resume::encodeRecord({target, "\"abc\"", 4000});
    kelvo::testing::writeFile(destination + ".tmp", resumeFile);
    const kelvo::testing::TaskOutcome o = fetch(target, destination);
    EXPECT_EQ(o.errorCode, 0) << o.errorStr;
    std::string pattern;
    for (int i = 0; i < 5000; ++i) {
        pattern.push_back(static_cast<char>(i % 256));
    }
    // Had the stored bytes been kept, the file would start with 4000 times the letter z instead of
    // 0, 1, 2.
    EXPECT_EQ(kelvo::testing::readFile(destination), pattern);
}

TEST_F(DownloaderResumeTest, ARangeBeyondTheFileStartsOver) {
    // A record claiming more bytes than the file has: nginx answers 416, and the download starts over.
    const std::string destination = (dir / "file.bin").string();
    // The stored body is 2097162 bytes long, ten more than the 2097152 of the real file, so the
    // requested range starts behind its end.
    std::string resumeFile = kelvo::testing::randomBytes(source.size() + 10, 3);
    // nginx's ETag: "<mtime hex>-<size hex>".
    struct stat info {};
    ASSERT_EQ(::stat((nginx.root() / "file.bin").c_str(), &info), 0);
    char etag[64];
    // The size 2097152 is 200000 in hexadecimal, so the tag ends in "-200000" before the closing
    // quotation mark. Sixty-four bytes are ample for two long values of at most 16 digits each.
    std::snprintf(etag, sizeof etag, "\"%lx-%lx\"", static_cast<unsigned long>(info.st_mtime),
                  static_cast<unsigned long>(info.st_size));
    // URL and validator both have to match. With another validator nginx would ignore the range
    // and answer 200 at once, and the 416 would never occur.
    resumeFile +=
        kelvo::network::resume::encodeRecord({nginx.url("/file.bin"), etag, static_cast<int64_t>(source.size() + 10)});
    kelvo::testing::writeFile(destination + ".tmp", resumeFile);
    const kelvo::testing::TaskOutcome o = fetch(nginx.url("/file.bin"), destination);
    EXPECT_EQ(o.errorCode, 0) << o.errorStr;
    EXPECT_EQ(kelvo::testing::sha256(kelvo::testing::readFile(destination)), kelvo::testing::sha256(source));
    const std::vector<std::string> lines = nginx.accessLog();
    // One download makes two requests here. The size is asserted first because the next check
    // indexes the last line but one.
    ASSERT_GE(lines.size(), 2u);
    // The 18 characters are exactly those of the expected text, which leaves the offset of the
    // range out of the comparison.
    EXPECT_EQ(lines[lines.size() - 2].substr(0, 18), "/file.bin 416 byte") << lines[lines.size() - 2];
    EXPECT_EQ(lines.back(), "/file.bin 200 -");
}

} // namespace
