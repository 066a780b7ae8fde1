// Hot update killed with SIGKILL: the real brannick with a committed v2 updates to v3 (a few hundred
// changed files, kept and deleted ones, an archive) and is killed at seeded random moments: while
// an archive unpacks, while files download, and while the commit runs. After every kill a fresh start
// sees all of v2 or all of v3, never a mix; what the temporary manifest records as done is never
// fetched again; the run that finishes leaves storage byte-identical to v3.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kelvo/extensions/assets-manager/Manifest.h"
#include "tests/hotupdate/HotUpdateTesting.h"
#include "tests/integration/LaunchTesting.h"

using namespace kelvo::testing;
namespace fs = std::filesystem;

namespace {

constexpr int kChanged = 240;
constexpr int kKept = 120;
constexpr int kPacked = 120;

// Before anything else a start prints what the search paths show: the version of the local
// manifest and the first two bytes ("v2", "v3", or "--" for no file) of every file of either
// version, then it checks and updates.
constexpr const char *kMain = R"js(
var files = jsb.FileUtils.getInstance();
var am = new jsb.AssetsManager('project.manifest', files.getWritablePath() + 'hot-update');
var tags = PATHS.map(function (p) { return files.isFileExist(p) ? files.getStringFromFile(p).slice(0, 2) : '--'; });
console.log('SEES ' + am.getLocalManifest().getVersion() + ' ' + tags.join(''));
console.log('STORAGE ' + am.getStoragePath());
am.setVerifyCallback(function (path, asset) { console.log('VERIFY ' + asset.path); return true; });
var updating = false;
am.setEventCallback(function (e) {
  var code = e.getEventCode();
  if (code === 5 && e.getAssetId() !== '') { return; }
  console.log('EVENT ' + code + (e.getMessage() ? ' ' + e.getMessage() : '') + (code === 6 ? ' ' + e.getAssetId() : ''));
  if (code === 3) { if (!updating) { updating = true; am.update(); } }
  else if (code !== 5 && code !== 6 && code !== 7) { close(); }
});
am.checkUpdate();
)js";

std::string tagged(const std::string &version, const std::string &what, std::size_t length) {
    std::string text = version + " " + what + " ";
    while (text.size() < length) {
        text += static_cast<char>('a' + text.size() % 26);
    }
    return text;
}

// v2 and v3: changed files, files the same in both, one file each of its own, and an archive.
Version makeVersion(int number) {
    const std::string v = "v" + std::to_string(number);
    Version out;
    out.version = std::to_string(number) + ".0";
    for (int i = 0; i < kChanged; ++i) {
        out.files["res/f" + std::to_string(i) + ".txt"] = tagged(v, "file " + std::to_string(i), 600 + i * 13);
    }
    for (int i = 0; i < kKept; ++i) {
        out.files["res/same" + std::to_string(i) + ".txt"] = tagged("v2", "kept " + std::to_string(i), 400);
    }
    out.files[number == 2 ? "res/gone.txt" : "res/new.txt"] = tagged(v, "own", 100);
    std::map<std::string, std::string> entries;
    for (int i = 0; i < kPacked; ++i) {
        entries["packed/e" + std::to_string(i) + ".txt"] = tagged(v, "packed " + std::to_string(i), 20000);
    }
    out.archives["res/pack.zip"] = entries;
    return out;
}

// Every path either version shows, in one order.
std::vector<std::string> allPaths() {
    std::set<std::string> paths;
    for (int number : {2, 3}) {
        for (const auto &[path, bytes] : makeVersion(number).files) {
            paths.insert(path);
        }
        for (int i = 0; i < kPacked; ++i) {
            paths.insert("res/packed/e" + std::to_string(i) + ".txt");
        }
    }
    return {paths.begin(), paths.end()};
}

// What SEES prints when the search paths show exactly that version.
std::string seen(int number) {
    const Version version = makeVersion(number);
    std::string tags;
    for (const std::string &path : allPaths()) {
        if (path.rfind("res/packed/", 0) == 0) {
            tags += "v" + std::to_string(number);
        } else if (const auto found = version.files.find(path); found != version.files.end()) {
            tags += found->second.substr(0, 2);
        } else {
            tags += "--";
        }
    }
    return std::to_string(number) + ".0 " + tags;
}

// Polls the output every millisecond: a kill should follow its moment closely.
bool waitClosely(RunningGame &game, const std::string &text, int times) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        if (game.count(text) >= times) {
            return true;
        }
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(game.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
            return false; // ended (left for RunningGame to reap)
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class Interrupted : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(nginx.running()) << nginx.error();
        const std::string manifestUrl = nginx.url("/project.manifest"), versionUrl = nginx.url("/version.manifest");
        std::string paths = "[";
        for (const std::string &path : allPaths()) {
            paths += std::string(paths.size() > 1 ? "," : "") + "'" + path + "'";
        }
        std::string main = kMain;
        main.replace(main.find("PATHS"), 5, paths + "]");
        Version v1;
        v1.version = "1.0";
        // The game's adapter keeps the script callbacks of the manager alive.
        bundle = std::make_unique<ScriptBundle>(std::map<std::string, std::string>{
            {"main.js", main},
            {"jsb-adapter/jsb-builtin.js",
             readFile(KELVO_SOURCE_DIR "/samples/game/Resources/jsb-adapter/jsb-builtin.js")},
            {"project.manifest", v1.manifest(nginx.url("/v2/"), manifestUrl, versionUrl)}});
        for (int number : {2, 3}) {
            const std::string folder = "v" + std::to_string(number);
            makeVersion(number).writeFiles(nginx.root() / folder);
        }
    }

    void serve(int number) {
        const std::string manifestUrl = nginx.url("/project.manifest"), versionUrl = nginx.url("/version.manifest");
        const Version version = makeVersion(number);
        const std::string package = nginx.url("/v" + std::to_string(number) + "/");
        writeFile(nginx.root() / "project.manifest", version.manifest(package, manifestUrl, versionUrl));
        writeFile(nginx.root() / "version.manifest", version.versionManifest(package, manifestUrl, versionUrl));
    }

    std::vector<std::string> environment() const {
        return {"HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home / ".local/share").string()};
    }

    static std::string line(const std::string &output, const std::string &prefix) {
        const auto lines = linesStartingWith(output, prefix);
        return lines.empty() ? std::string() : lines.front();
    }

    NginxPeer nginx;
    TempDir home;
    std::unique_ptr<ScriptBundle> bundle;
};

TEST_F(Interrupted, EveryKillLeavesAWholeVersionAndTheUpdateFinishesFromWhereItStopped) {
    const char *fixed = std::getenv("KELVO_KILL_SEED");
    const unsigned seed =
        fixed != nullptr ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
    SCOPED_TRACE("KELVO_KILL_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };

    // v1 in the bundle, v2 committed by a first, whole run.
    serve(2);
    std::string storage;
    {
        RunningGame game(*bundle, environment());
        ASSERT_EQ(game.waitForExit(std::chrono::seconds(120)), 0) << game.output();
        ASSERT_EQ(linesStartingWith(game.output(), "JS: EVENT ").back(), "8") << game.output();
        storage = line(game.output(), "JS: STORAGE ");
    }
    ASSERT_FALSE(storage.empty());
    const std::string temporary = storage.substr(0, storage.size() - 1) + "_temp/";
    serve(3);

    // Each kill: what the temporary manifest then records as done, and where the request log stood.
    struct Done {
        std::set<std::string> paths;
        std::size_t requestsBefore;
    };
    std::vector<Done> recorded;
    bool resumed = false, finished = false;
    const std::string wholeV2 = seen(2), wholeV3 = seen(3);
    const char *moments[] = {"unpack", "download", "download", "commit"};
    for (int run = 0; run < 12 && !finished; ++run) {
        const std::string moment = run < 4 ? moments[run] : "none";
        SCOPED_TRACE("run " + std::to_string(run) + " killed at " + moment);
        RunningGame game(*bundle, environment());
        ASSERT_TRUE(game.waitFor("JS: SEES ", 1, std::chrono::seconds(60))) << game.output();
        const std::string sees = line(game.output(), "JS: SEES ");
        EXPECT_TRUE(sees == wholeV2 || sees == wholeV3) << "a mix of versions:\n" << sees;
        if (moment == "unpack") {
            // The archive is the first item started; its unpack follows its verify call.
            if (waitClosely(game, "JS: VERIFY res/pack.zip", 1)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(between(0, 15)));
            }
        } else if (moment == "download") {
            waitClosely(game, "JS: EVENT 6 ", between(1, kChanged / 3));
        } else if (moment == "commit") {
            // The last asset of the batch done, then the commit runs.
            waitClosely(game, "JS: EVENT 5 ", 1);
            const std::string start = line(game.output(), "JS: EVENT 5 ");
            const std::size_t number = start.find_first_of("0123456789");
            const int remaining = number == std::string::npos ? 0 : std::atoi(start.c_str() + number);
            waitClosely(game, "JS: EVENT 6 ", remaining);
            std::this_thread::sleep_for(std::chrono::microseconds(between(0, 30000)));
        }
        if (moment != "none") {
            kill(game.pid(), SIGKILL);
        }
        const int status = game.waitForExit(std::chrono::seconds(120));
        const std::string output = game.output();
        resumed |= output.find("JS: EVENT 5 Resuming from previous unfinished update, ") != std::string::npos;
        const auto events = linesStartingWith(output, "JS: EVENT ");
        if (status == 0) {
            ASSERT_FALSE(events.empty()) << output;
            EXPECT_TRUE(events.back() == "8" || events.back() == "4") << output;
            finished = true;
            break;
        }
        Done done{{}, nginx.accessLog().size()};
        if (fs::exists(temporary + "project.manifest.temp")) {
            kelvo::RefPtr<kelvo::extension::Manifest> temp = kelvo::RefPtr<kelvo::extension::Manifest>::adopt(
                new kelvo::extension::Manifest(temporary + "project.manifest.temp"));
            if (temp->isLoaded() && temp->isUpdating() && temp->getVersion() == "3.0") {
                for (const auto &[key, asset] : temp->getAssets()) {
                    if (asset.downloadState == kelvo::extension::Manifest::Done) {
                        done.paths.insert(asset.path);
                    }
                }
            }
        }
        recorded.push_back(done);
    }
    ASSERT_TRUE(finished);
    EXPECT_TRUE(resumed) << "a killed batch resumes";

    // A fresh start is v3 and current.
    {
        RunningGame game(*bundle, environment());
        ASSERT_EQ(game.waitForExit(std::chrono::seconds(120)), 0) << game.output();
        EXPECT_EQ(line(game.output(), "JS: SEES "), wholeV3);
        EXPECT_EQ(linesStartingWith(game.output(), "JS: EVENT "), (std::vector<std::string>{"4"})) << game.output();
    }
    // Nothing recorded done was fetched again.
    const auto log = nginx.accessLog();
    for (const Done &done : recorded) {
        for (std::size_t i = done.requestsBefore; i < log.size(); ++i) {
            const std::string uri = log[i].substr(0, log[i].find(' '));
            EXPECT_EQ(done.paths.count(uri.substr(std::min<std::size_t>(uri.size(), 4))), 0u)
                << uri << " was recorded done, then fetched again";
        }
    }
    // Storage holds v3 and nothing else.
    const Version v3 = makeVersion(3);
    std::set<std::string> expected;
    for (const auto &[path, bytes] : v3.files) {
        expected.insert(path);
        EXPECT_EQ(readFile(fs::path(storage) / path), bytes) << path;
    }
    for (const auto &[name, bytes] : v3.archives.at("res/pack.zip")) {
        expected.insert("res/" + name);
        EXPECT_EQ(readFile(fs::path(storage) / "res" / name), bytes) << name;
    }
    expected.insert("project.manifest");
    std::set<std::string> found;
    for (const auto &entry : fs::recursive_directory_iterator(storage)) {
        if (entry.is_regular_file()) {
            found.insert(fs::relative(entry.path(), storage).generic_string());
        }
    }
    EXPECT_EQ(found, expected);
    EXPECT_FALSE(fs::exists(temporary));
}

} // namespace
