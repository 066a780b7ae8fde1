// Hot update in the real brannick against nginx: a bundle with v1 checks, updates to v2 and runs
// v2's script; a second launch finds v2 in the storage folder and current on the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/hotupdate/HotUpdateTesting.h"
#include "tests/integration/LaunchTesting.h"

using namespace kelvo::testing;

namespace {

// The script drives a launch by itself and reports through console lines that the test reads back.
// checkUpdate leads to event 3, which starts update(); event 8 then requires greet.js again and
// closes, while event 4 means there is nothing to update. Event 5 is dropped when it carries an
// asset id, so per-file progress stays out of the log. Codes 0, 1, 2 and 9 also close, so a failed
// update ends the process instead of running into the test's time limit.
constexpr const char *kMain = R"js(
var storage = jsb.FileUtils.getInstance().getWritablePath() + 'hot-update';
// The manager puts a committed update's folder first in the search paths.
var am = new jsb.AssetsManager('project.manifest', storage);
require('src/greet.js');
var updating = false;
am.setVerifyCallback(function (path, asset) {
  console.log('VERIFY ' + asset.path + ' ' + asset.md5.length + ' ' + asset.compressed + ' ' + asset.size);
  return true;
});
am.setEventCallback(function (e) {
  var code = e.getEventCode();
  if (code === 5 && e.getAssetId() !== '') { return; }
  console.log('EVENT ' + code + (e.getMessage() ? ' ' + e.getMessage() : '') + (code === 6 ? ' ' + e.getAssetId() : ''));
  if (code === 3 && !updating) { updating = true; am.update(); }
  else if (code === 8) {
    require('src/greet.js');
    console.log('REMOTE ' + am.getRemoteManifest() + ' STATE ' + am.getState());
    close();
  } else if (code === 4) { require('src/greet.js'); close(); }
  else if (code === 0 || code === 1 || code === 2 || code === 9) { close(); }
});
// Only the adapter's references keep the two callbacks alive through a collection.
jsb.garbageCollect();
am.checkUpdate();
)js";

// The prefix is cut off, so an entry begins with the event code: "JS: EVENT 3" becomes "3".
std::vector<std::string> events(const std::string &output) {
    return linesStartingWith(output, "JS: EVENT ");
}

TEST(HotUpdate, ScriptUpdatesV1ToV2AndTheNextLaunchStartsFromIt) {
    NginxPeer nginx;
    ASSERT_TRUE(nginx.running()) << nginx.error();
    const std::string package = nginx.url("/v2/");
    Version v1;
    v1.version = "1.0";
    // Both files differ between the versions, which is why the update below must count 2 files.
    v1.files = {{"src/greet.js", "console.log('GREET v1');"}, {"res/data.txt", "one"}};
    Version v2;
    v2.version = "2.0";
    v2.files = {{"src/greet.js", "console.log('GREET v2');"}, {"res/data.txt", "two"}};
    v2.writeFiles(nginx.root() / "v2");
    const std::string manifestUrl = nginx.url("/v2/project.manifest"), versionUrl = nginx.url("/v2/version.manifest");
    // v1's manifest names these same addresses, so the bundled game finds v2 without knowing of
    // it.
    writeFile(nginx.root() / "v2" / "project.manifest", v2.manifest(package, manifestUrl, versionUrl));
    writeFile(nginx.root() / "v2" / "version.manifest", v2.versionManifest(package, manifestUrl, versionUrl));

    // The bundle holds v1 alone; v2's text can reach the game only through the server.
    std::map<std::string, std::string> files(v1.files.begin(), v1.files.end());
    files["project.manifest"] = v1.manifest(package, manifestUrl, versionUrl);
    files["main.js"] = kMain;
    // A game bundle's adapter: it keeps the script callbacks native code holds.
    files["jsb-adapter/jsb-builtin.js"] = readFile(KELVO_SOURCE_DIR "/samples/game/Resources/jsb-adapter/jsb-builtin.js");
    ScriptBundle bundle(files);
    // A home of its own: the storage folder must not survive from an earlier run.
    TempDir home;
    // Both launches get this same environment, so the second one finds the storage folder the
    // first one filled.
    const std::vector<std::string> environment = {"HOME=" + home.path().string(),
                                                  "XDG_DATA_HOME=" + (home / ".local/share").string()};
    {
        RunningGame game(bundle, environment);
        EXPECT_EQ(game.waitForExit(std::chrono::seconds(60)), 0) << game.output();
        const std::string output = game.output();
        const auto lines = events(output);
        // The least a good run prints is 3, the 5 that starts the batch, a 6 for each of the two
        // files, and 8.
        ASSERT_GE(lines.size(), 5u) << output;
        EXPECT_EQ(lines.front(), "3");
        EXPECT_NE(std::find(lines.begin(), lines.end(), "5 Start to update 2 files from remote package."), lines.end())
            << output;
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string &l) { return l.rfind("6 ", 0) == 0; }),
                  2);
        EXPECT_EQ(lines.back(), "8");
        // The md5 is 32 characters long, the file is not compressed, and "console.log('GREET
        // v2');" is 24 bytes.
        EXPECT_EQ(game.count("VERIFY src/greet.js 32 false 24"), 1) << output;
        const std::size_t v1At = output.find("GREET v1"), v2At = output.find("GREET v2");
        EXPECT_NE(v1At, std::string::npos);
        EXPECT_NE(v2At, std::string::npos) << "the updated script is found first";
        // The same require path runs twice in this launch: before the check it gives v1, after
        // event 8 it gives v2.
        EXPECT_LT(v1At, v2At);
        EXPECT_EQ(game.count("REMOTE null STATE 12"), 1) << output;
    }
    // Taken between the launches, so the difference counts the second launch's requests alone.
    const auto requestsBefore = nginx.accessLog().size();
    {
        RunningGame game(bundle, environment);
        EXPECT_EQ(game.waitForExit(std::chrono::seconds(60)), 0) << game.output();
        const std::string output = game.output();
        EXPECT_EQ(events(output), (std::vector<std::string>{"4"})) << output;
        // Required once at the start and once more on event 4, so v2 greets twice although nothing
        // was downloaded.
        EXPECT_EQ(game.count("GREET v2"), 2) << "v2 from the start: " << output;
        EXPECT_EQ(game.count("GREET v1"), 0) << output;
    }
    const auto log = nginx.accessLog();
    ASSERT_EQ(log.size(), requestsBefore + 1) << "only the version file is asked for";
    EXPECT_NE(log.back().find("version.manifest"), std::string::npos);
}

} // namespace
