// jsb.Downloader and jsb.loadImage in the real brannick against nginx on loopback: files below the
// writable area and an image in a first run that exits mid-download, and a second run that resumes
// that download with a range and places the whole file.
#include <gtest/gtest.h>

#include <string>

#include "tests/integration/LaunchTesting.h"
#include "tests/network/DownloaderTesting.h"
#include "tests/support/NginxPeer.h"

using namespace kelvo::testing;

namespace {

// The counter pending starts at 2, one for a.bin and one for the image, so startBig runs only
// after both have printed their lines and close() cannot cut either off. An image that fails to
// load still counts down and prints 'none', but a failed a.bin does not, so the run then lasts
// until the test's timeout. The flag exiting keeps later progress calls from printing and closing
// again.
constexpr const char *kFirstRun = R"js(
var d = new jsb.Downloader();
var pending = 2;
d.setOnFileTaskSuccess(function (task) {
  console.log('placed ' + task.identifier);
  if (--pending === 0) { startBig(); }
});
d.setOnTaskError(function (task, code, internal, text) { console.log('failed ' + task.identifier + ' ' + code + ' ' + text); });
d.createDownloadFileTask(BASE + '/a.bin', 'dl/a.bin', 'a');
jsb.loadImage(BASE + '/rgba.png', function (img) {
  console.log('image ' + (img ? img.width + 'x' + img.height + ' ' + img.data.length : 'none'));
  if (--pending === 0) { startBig(); }
});
function startBig() {
  var big = new jsb.Downloader();
  var exiting = false;
  big.setOnTaskProgress(function (task, step, total, expected) {
    if (!exiting && total >= 65536) {
      exiting = true;
      console.log('exiting mid-download');
      close();
    }
  });
  big.setOnFileTaskSuccess(function () { console.log('big placed too early'); });
  big.createDownloadFileTask(BASE + '/slow/big.bin', 'dl/big.bin', 'big');
}
)js";

// The URL and the target path must match those of the big download in kFirstRun, since the partial
// file left there is what this run continues. Success and failure both call close(), so a failed
// resume ends the run at once with its reason in the output.
constexpr const char *kSecondRun = R"js(
var d = new jsb.Downloader();
d.setOnFileTaskSuccess(function (task) { console.log('resumed ' + task.identifier); close(); });
d.setOnTaskError(function (task, code, internal, text) { console.log('failed ' + code + ' ' + text); close(); });
d.createDownloadFileTask(BASE + '/slow/big.bin', 'dl/big.bin', 'big');
)js";

} // namespace

TEST(DownloaderInTheBinary, DownloadsFilesAndAnImageAndResumesAfterAnExit) {
    NginxPeer nginx("256k");
    if (!nginx.running()) {
        GTEST_SKIP() << "nginx not available: " << nginx.error();
    }
    TempDir images;
    ASSERT_TRUE(runPython({KELVO_SOURCE_DIR "/tests/base/data/make_images.py", images.path()}));
    std::filesystem::copy_file(images / "rgba.png", nginx.root() / "rgba.png");
    // The big file holds 2,097,152 bytes, so the 65,536-byte threshold in kFirstRun is reached
    // with about 97% still to come.
    const std::string small = randomBytes(200 * 1024, 1);
    const std::string big = randomBytes(2 * 1024 * 1024, 2);
    writeFile(nginx.root() / "a.bin", small);
    writeFile(nginx.root() / "big.bin", big);

    TempDir data;
    // Both runs get this same data directory, which is how the partial file of the first is there
    // for the second.
    const std::vector<std::string> environment = {"XDG_DATA_HOME=" + data.path().string()};
    const std::filesystem::path writable = data / "Brannick";
    // The server's address is known only at run time, so BASE is put in front of each fixed
    // script.
    const std::string base = "var BASE = '" + nginx.url("") + "';\n";
    ScriptBundle bundle({{"jsb-adapter/jsb-builtin.js",
                          readFile(KELVO_SOURCE_DIR "/samples/game/Resources/jsb-adapter/jsb-builtin.js")},
                         {"main.js", base + kFirstRun}});
    {
        // The inner block destroys the first game before main.js changes and the second game
        // starts.
        RunningGame game(bundle, environment);
        ASSERT_GT(game.pid(), 0);
        ASSERT_EQ(game.waitForExit(std::chrono::seconds(60)), 0) << game.output();
        const std::string output = game.output();
        EXPECT_NE(output.find("placed a"), std::string::npos) << output;
        EXPECT_NE(output.find("image 37x"), std::string::npos) << output;
        EXPECT_NE(output.find("exiting mid-download"), std::string::npos) << output;
        EXPECT_EQ(output.find("too early"), std::string::npos) << output;
    }
    EXPECT_EQ(sha256(readFile(writable / "dl/a.bin")), sha256(small));
    // Without the partial file the second run would have nothing to resume, so the test stops here
    // rather than going on.
    ASSERT_TRUE(std::filesystem::exists(writable / "dl/big.bin.tmp"));
    EXPECT_FALSE(std::filesystem::exists(writable / "dl/big.bin"));

    bundle.addFile("main.js", base + kSecondRun);
    RunningGame game(bundle, environment);
    ASSERT_GT(game.pid(), 0);
    ASSERT_EQ(game.waitForExit(std::chrono::seconds(60)), 0) << game.output();
    EXPECT_NE(game.output().find("resumed big"), std::string::npos) << game.output();
    // Hashing the whole file catches a resume that repeats, skips or misplaces bytes where the two
    // parts meet.
    EXPECT_EQ(sha256(readFile(writable / "dl/big.bin")), sha256(big));
    EXPECT_FALSE(std::filesystem::exists(writable / "dl/big.bin.tmp"));
    const std::vector<std::string> log = nginx.accessLog();
    ASSERT_FALSE(log.empty());
    // The last request is the second run's. The 24 characters end right after "bytes=", because
    // the offset that follows depends on how much the first run had received. Status 206 shows
    // that a part was served, where a download begun afresh would get 200.
    EXPECT_EQ(log.back().substr(0, 24), "/slow/big.bin 206 bytes=") << log.back();
}
