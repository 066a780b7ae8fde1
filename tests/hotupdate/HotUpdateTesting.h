#pragma once
// Shared by the hot-update tests: a served version folder with its manifests, a storage folder
// holding a committed version, and a manager whose events are recorded while the main queue and
// the scheduler are pumped as the frame loop does.
#include "kelvo/base/RefPtr.h"
#include "kelvo/base/Scheduler.h"
#include "kelvo/extensions/assets-manager/AssetsManagerEx.h"
#include "kelvo/platform/Application.h"
#include "kelvo/platform/linux/main_queue.h"
#include "tests/support/DigestHex.h"
#include "tests/support/NginxPeer.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::testing {

// One published version: files by path, written under a folder with its two manifests.
struct Version {
    std::string version;
    std::map<std::string, std::string> files;
    // Paths packed as zip archives: archive path -> entries (name -> bytes).
    std::map<std::string, std::map<std::string, std::string>> archives;
    // Archives made elsewhere, sent as they are: archive path -> bytes.
    std::map<std::string, std::string> madeArchives;

    std::string manifest(const std::string &packageUrl, const std::string &manifestUrl,
                         const std::string &versionUrl) const {
        std::string assets;
        auto add = [&](const std::string &path, const std::string &bytes, bool compressed) {
            assets += std::string(assets.empty() ? "" : ",\n") + "    \"" + path + "\": {\"md5\": \"" + md5Hex(bytes) +
                      "\", \"size\": " + std::to_string(bytes.size()) + (compressed ? ", \"compressed\": true" : "") +
                      "}";
        };
        for (const auto &[path, bytes] : files) {
            add(path, bytes, false);
        }
        for (const auto &[path, entries] : archives) {
            add(path, zipBytes(entries), true);
        }
        for (const auto &[path, bytes] : madeArchives) {
            add(path, bytes, true);
        }
        return "{\n  \"packageUrl\": \"" + packageUrl + "\",\n  \"remoteManifestUrl\": \"" + manifestUrl +
               "\",\n  \"remoteVersionUrl\": \"" + versionUrl + "\",\n  \"version\": \"" + version +
               "\",\n  \"assets\": {\n" + assets + "\n  },\n  \"searchPaths\": []\n}\n";
    }

    std::string versionManifest(const std::string &packageUrl, const std::string &manifestUrl,
                                const std::string &versionUrl) const {
        return "{\"packageUrl\": \"" + packageUrl + "\", \"remoteManifestUrl\": \"" + manifestUrl +
               "\", \"remoteVersionUrl\": \"" + versionUrl + "\", \"version\": \"" + version + "\"}";
    }

    // Writes the files and archives under root.
    void writeFiles(const std::filesystem::path &root) const {
        for (const auto &[path, bytes] : files) {
            std::filesystem::create_directories((root / path).parent_path());
            writeFile(root / path, bytes);
        }
        for (const auto &[path, entries] : archives) {
            std::filesystem::create_directories((root / path).parent_path());
            writeFile(root / path, zipBytes(entries));
        }
        for (const auto &[path, bytes] : madeArchives) {
            std::filesystem::create_directories((root / path).parent_path());
            writeFile(root / path, bytes);
        }
    }

    // The same bytes every time: python's zipfile with fixed dates.
    static std::string zipBytes(const std::map<std::string, std::string> &entries) {
        TempDir dir;
        std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n";
        int index = 0;
        for (const auto &[name, bytes] : entries) {
            const std::string file = (dir / ("e" + std::to_string(index))).string();
            writeFile(file, bytes);
            script += "z.writestr(zipfile.ZipInfo(" + quoted(name) + ",(2020,1,1,0,0,0)),open(" + quoted(file) +
                      ",'rb').read(),zipfile.ZIP_DEFLATED)\n";
            ++index;
        }
        script += "z.close()\n";
        const std::string out = (dir / "out.zip").string();
        EXPECT_TRUE(runPython({"-c", script, out}));
        return readFile(out);
    }

    static std::string quoted(const std::string &text) {
        std::string out = "'";
        for (char c : text) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
            out += hex;
        }
        return out + "'";
    }
};

// tests/hotupdate/fault_server.py: a file server that cuts, corrupts, refuses or trickles the paths
// it is told to. The seed of its cuts comes from KELVO_FAULT_SEED when set, else at random; a failing
// test prints it.
class FaultServer {
public:
    FaultServer() {
        const char *fixed = std::getenv("KELVO_FAULT_SEED");
        seed = fixed != nullptr ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
        std::filesystem::create_directories(root());
        setFaults({});
        process = std::make_unique<PeerProcess>(std::vector<std::string>{
            "python3", KELVO_SOURCE_DIR "/tests/hotupdate/fault_server.py", "--root", root().string(), "--faults",
            (dir / "faults.json").string(), "--log", (dir / "requests.log").string(), "--seed", std::to_string(seed)});
    }

    bool running() const { return process->running(); }
    std::string error() const { return process->error(); }
    std::filesystem::path root() const { return dir / "www"; }
    std::string url(const std::string &path) const { return process->url(path); }

    // URL path -> "cut", "wrong", "404" or "slow[:bytes a second]"; replaces what was set before.
    void setFaults(const std::map<std::string, std::string> &faults) {
        std::string json = "{";
        for (const auto &[path, fault] : faults) {
            json += std::string(json.size() > 1 ? ", " : "") + "\"" + path + "\": \"" + fault + "\"";
        }
        // Renamed into place: the server reads the file at every request.
        writeFile(dir / "faults.json.new", json + "}");
        std::filesystem::rename(dir / "faults.json.new", dir / "faults.json");
    }

    struct Request {
        std::string path;
        int status = 0;
        std::string range; // "-" without one
        std::string cut;   // bytes sent before a cut, else "-"
    };
    std::vector<Request> requests() const {
        std::vector<Request> out;
        std::ifstream in(dir / "requests.log");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            Request r;
            fields >> r.path >> r.status >> r.range >> r.cut;
            out.push_back(r);
        }
        return out;
    }
    std::vector<Request> requestsFor(const std::string &path) const {
        std::vector<Request> out;
        for (const Request &r : requests()) {
            if (r.path == path) {
                out.push_back(r);
            }
        }
        return out;
    }

    unsigned seed = 0;

private:
    TempDir dir;
    std::unique_ptr<PeerProcess> process;
};

// Installs a scheduler for the task pool's completions while it lives; one installed after it (the
// next start's) stays.
struct SchedulerForTest {
    SchedulerForTest() : scheduler(std::make_shared<Scheduler>()) { Application::setSchedulerForTesting(scheduler); }
    ~SchedulerForTest() {
        if (Application::getScheduler() == scheduler) {
            Application::setSchedulerForTesting(nullptr);
        }
    }
    std::shared_ptr<Scheduler> scheduler;
};

struct RecordedEvent {
    int code;
    std::string assetId;
    std::string message;
    int downloadedFiles;
};

// A manager with its events recorded.
class RecordingManager {
public:
    RecordingManager(const std::string &manifestUrl, const std::string &storagePath)
        : manager(RefPtr<extension::AssetsManagerEx>::adopt(new extension::AssetsManagerEx(manifestUrl, storagePath))) {
        manager->setEventCallback([this](extension::EventAssetsManagerEx *event) {
            events.push_back(
                {event->getEventCode(), event->getAssetId(), event->getMessage(), event->getDownloadedFiles()});
        });
    }

    // The event codes, without byte progress (code 5 with an asset id).
    std::vector<int> codes() const {
        std::vector<int> out;
        for (const RecordedEvent &event : events) {
            if (!(event.code == 5 && !event.assetId.empty())) {
                out.push_back(event.code);
            }
        }
        return out;
    }
    int count(int code) const {
        int n = 0;
        for (const RecordedEvent &event : events) {
            n += event.code == code ? 1 : 0;
        }
        return n;
    }
    bool ended() const {
        for (const RecordedEvent &event : events) {
            if (event.code == 8 || event.code == 9 || event.code == 4 || event.code == 3 || event.code == 1 ||
                event.code == 2) {
                return true;
            }
        }
        return false;
    }

    // Pumps until one of the recorded events has one of the codes (tests clear the record first).
    bool waitFor(std::initializer_list<int> wanted, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const std::size_t from = 0;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            for (std::size_t i = from; i < events.size(); ++i) {
                for (int code : wanted) {
                    if (events[i].code == code) {
                        return true;
                    }
                }
            }
            platform::main_queue::drain();
            scheduler.scheduler->update(0.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    SchedulerForTest scheduler;
    RefPtr<extension::AssetsManagerEx> manager;
    std::vector<RecordedEvent> events;
};

} // namespace kelvo::testing
