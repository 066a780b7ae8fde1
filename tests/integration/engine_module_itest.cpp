// The engine module in the real brannick: a game script writes, reads, renames, lists and removes
// files in its writable area, asks the device, parses a plist, fills a canvas, stores an item,
// restarts the script engine and finds the item again.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/integration/LaunchTesting.h"

using namespace kelvo::testing;
namespace fs = std::filesystem;

namespace {

// The script runs twice in one process. The stored item 'runs' tells the passes apart: it is null
// at first, is set before __restartVM(), and sends the second pass to the else branch, which
// closes the game. The flag restarted limits the restart to one tick. The call
// getValueMapFromData('x', {}) is meant to fail, and the test looks for its error line.
constexpr const char *kMain = R"js(
var fu = jsb.FileUtils.getInstance();
var w = fu.getWritablePath();
if (sys.localStorage.getItem('runs') === null) {
  console.log('write ' + fu.writeStringToFile('h\u00e9llo', w + 'a.txt') + ' ' + fu.getStringFromFile(w + 'a.txt'));
  console.log('rename ' + fu.renameFile(w, 'a.txt', 'b.txt') + ' ' + fu.isFileExist(w + 'a.txt') + ' ' +
              fu.getFileSize(w + 'b.txt'));
  fu.createDirectory(w + 'tree/sub');
  fu.writeStringToFile('leaf', w + 'tree/sub/leaf.txt');
  fu.writeStringToFile('kept', w + 'kept.txt');
  var list = [];
  fu.listFilesRecursively(w + 'tree', list);
  console.log('list ' + list.map(function (p) { return p.slice(w.length); }).sort().join(','));
  console.log('remove ' + fu.removeDirectory(w + 'tree/') + ' ' + fu.removeFile(w + 'b.txt'));
  console.log('device ' + jsb.Device.getDPI() + ' ' + JSON.stringify(jsb.Device.getSafeAreaEdge()) + ' ' +
              jsb.Device.getDeviceMotionValue().length);
  console.log('plist ' + JSON.stringify(jsb.PlistParser.getInstance().parse(
      '<plist><dict><key>a</key><string>"x"</string><key>n</key><array><integer>3</integer></array></dict></plist>')));
  var canvas = new jsb.CanvasRenderingContext2D(8, 4);
  var pixels = null;
  canvas._setCanvasBufferUpdatedCallback(function (data) { pixels = data; });
  canvas.fillStyle = '#00ff00';
  canvas.fillRect(0, 0, 8, 4);
  canvas.fillText('hi', 0, 4);
  console.log('canvas ' + pixels.length + ' ' + Array.prototype.slice.call(pixels, 0, 4).join(','));
  fu.getValueMapFromData('x', {});
  sys.localStorage.setItem('runs', 1);
  var restarted = false;
  window.gameTick = function () {
    if (!restarted) {
      restarted = true;
      console.log('restarting');
      __restartVM();
    }
  };
} else {
  console.log('after restart ' + sys.localStorage.getItem('runs') + ' ' + sys.localStorage.length + ' ' +
              fu.getStringFromFile(w + 'kept.txt'));
  sys.localStorage.setItem('best', 42);
  close();
}
)js";

} // namespace

TEST(EngineModuleInTheBinary, FilesDevicePlistCanvasAndStorageAcrossARestart) {
    // A fresh directory guarantees that 'runs' is not yet stored; an item left from an earlier run
    // would send the script straight to its second pass.
    TempDir data;
    ScriptBundle bundle(mainScript(kMain));
    RunningGame game(bundle, {"XDG_DATA_HOME=" + data.path().string()});
    std::string output;
    ASSERT_TRUE(exitsCleanly(game, output));

    // The whole list is compared, so a missing, extra or reordered line fails. The size 6 is in
    // bytes: "héllo" has five characters, but é takes two bytes in UTF-8. The canvas gives 8 x 4
    // pixels x 4 channels = 128 values, and its first pixel is opaque green. The quotes inside the
    // plist string belong to the value, so JSON escapes them. After the restart the item is 1, the
    // storage length is 1 and kept.txt still reads back.
    const std::vector<std::string> expected = {
        "write true h\xc3\xa9llo",
        "rename true false 6",
        "list tree/sub/,tree/sub/leaf.txt",
        "remove true true",
        // Xvfb's 1280-pixel screen reports no physical size: 96 dots per inch.
        "device 96 {\"x\":0,\"y\":0,\"z\":0,\"w\":0} 9",
        "plist {\"a\":\"\\\"x\\\"\",\"n\":[3]}",
        "canvas 128 0,255,0,255",
        "restarting",
        "after restart 1 1 kept",
    };
    EXPECT_EQ(linesStartingWith(output, "JS: "), expected) << output;
    // The one failed call prints its lines; nothing else fails.
    EXPECT_EQ(linesStartingWith(output, "jsb: ERROR: ").size(), 1u) << output;
    // Both messages stand on one line, with no break before "[ERROR]".
    EXPECT_NE(output.find("js_engine_FileUtils_getValueMapFromData : Error processing arguments[ERROR] Failed to "
                          "invoke js_engine_FileUtils_getValueMapFromData, location: "),
              std::string::npos)
        << output;
    // The expected "[ERROR]" comes in the middle of its line, so a line that starts with it would
    // be a second, unexpected failure.
    EXPECT_EQ(linesStartingWith(output, "[ERROR] ").size(), 0u) << output;

    const fs::path writable = data.path() / "Brannick";
    // These checks read the disk directly, so they do not rely on the script's own report of its
    // file calls.
    EXPECT_EQ(readFile(writable / "kept.txt"), "kept");
    EXPECT_FALSE(fs::exists(writable / "a.txt"));
    EXPECT_FALSE(fs::exists(writable / "b.txt"));
    EXPECT_FALSE(fs::exists(writable / "tree"));
    const fs::path listing = data.path() / "listing.txt";
    // The database is read from outside once the game has exited, which needs the sqlite3 program
    // on the machine running the test.
    ASSERT_TRUE(runProgram({"sh", "-c",
                            "sqlite3 '" + (writable / "jsb.sqlite").string() +
                                "' 'SELECT key, value FROM data ORDER BY key' > '" + listing.string() + "'"}));
    // 'runs' was written before the restart and 'best' after it, so both script engines must have
    // stored to the same file. Sorting by key fixes the order of the rows.
    EXPECT_EQ(readFile(listing), "best|42\nruns|1\n");
}
