// Hot update: an update of 1,000 small assets and one 64 MiB asset from nginx on loopback against
// the downloader alone fetching the same files 32 at a time, each hashed as it lands; and reading
// plus diffing two 10,000-entry manifests against a bare rapidjson parse of both texts. Each pair
// runs in turn inside one benchmark and prints the median ratio of its repetitions.
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/Repetitions.h"
#include "kelvo/base/RefPtr.h"
#include "kelvo/base/Scheduler.h"
#include "kelvo/extensions/assets-manager/AssetsManagerEx.h"
#include "kelvo/extensions/assets-manager/UpdateFiles.h"
#include "kelvo/network/Downloader.h"
#include "kelvo/platform/Application.h"
#include "kelvo/platform/linux/main_queue.h"
#include "tests/support/DigestHex.h"
#include "tests/support/NginxPeer.h"
#include "tests/support/TestSupport.h"

namespace {

using kelvo::RefPtr;
using kelvo::extension::AssetsManagerEx;
using kelvo::extension::Manifest;
namespace fs = std::filesystem;

std::string manifestText(int count, const std::string &md5Prefix) {
    std::string text = "{\"version\": \"1.0\", \"packageUrl\": \"http://127.0.0.1/\", \"assets\": {";
    for (int i = 0; i < count; ++i) {
        text += (i ? ",\n" : "\n") + std::string("\"res/file") + std::to_string(i) + ".png\": {\"md5\": \"" +
                md5Prefix + std::to_string(i % 7) + "\", \"size\": " + std::to_string(1000 + i) + "}";
    }
    return text + "}, \"searchPaths\": [\"res\"]}";
}

// Reading plus diffing the two manifests against parsing both texts with rapidjson, in turn: one
// iteration is one repetition of kRounds of each, compared by their median rounds.
void BM_ManifestDiffAgainstRapidjson10k(benchmark::State &state) {
    constexpr int kRounds = 7;
    const std::string older = manifestText(10000, "a"), newer = manifestText(10000, "b");
    std::vector<double> ratios;
    double diffSeconds = 0;
    double parseSeconds = 0;
    for (auto _ : state) {
        std::vector<double> diff, parse;
        for (int r = 0; r < kRounds; ++r) {
            diff.push_back(kelvo::bench::wallSeconds([&] {
                RefPtr<Manifest> a = RefPtr<Manifest>::adopt(new Manifest(older, "/storage/"));
                RefPtr<Manifest> b = RefPtr<Manifest>::adopt(new Manifest(newer, "/storage/"));
                benchmark::DoNotOptimize(a->diffAssets(b.get()).size());
            }));
            parse.push_back(kelvo::bench::wallSeconds([&] {
                rapidjson::Document a, b;
                a.Parse(older.data(), older.size());
                b.Parse(newer.data(), newer.size());
                benchmark::DoNotOptimize(a.MemberCount() + b.MemberCount());
            }));
        }
        diffSeconds += kelvo::bench::medianOf(diff);
        parseSeconds += kelvo::bench::medianOf(parse);
        ratios.push_back(kelvo::bench::medianOf(diff) / kelvo::bench::medianOf(parse));
    }
    // Median rounds, averaged over the repetitions.
    const double repetitions = static_cast<double>(state.iterations());
    state.counters["diff_ms"] = diffSeconds / repetitions * 1e3;
    state.counters["rapidjson_ms"] = parseSeconds / repetitions * 1e3;
    kelvo::bench::reportRatio(state, "ratio", ratios);
}
BENCHMARK(BM_ManifestDiffAgainstRapidjson10k)->Unit(benchmark::kMillisecond)->Iterations(kelvo::bench::kRepetitions);

constexpr int kSmall = 1000;
constexpr std::size_t kLarge = 64u * 1024u * 1024u;

// The served files: 1,000 of 1-8 KiB and one of 64 MiB, with a manifest naming them all.
struct Served {
    Served() {
        std::string assets;
        auto add = [&](const std::string &path, std::size_t size) {
            std::string bytes(size, '\0');
            for (std::size_t i = 0; i < size; ++i) {
                bytes[i] = static_cast<char>((i * 131 + size) & 0xff);
            }
            fs::create_directories((nginx.root() / path).parent_path());
            kelvo::testing::writeFile(nginx.root() / path, bytes);
            paths.push_back(path);
            assets += std::string(assets.empty() ? "" : ",") + "\"" + path + "\": {\"md5\": \"" +
                      kelvo::testing::md5Hex(bytes) + "\", \"size\": " + std::to_string(size) + "}";
        };
        for (int i = 0; i < kSmall; ++i) {
            add("v2/small/" + std::to_string(i) + ".bin", 1024 + (i * 7919) % (7 * 1024));
        }
        add("v2/large.bin", kLarge);
        remote = "{\"version\": \"2.0\", \"packageUrl\": \"" + nginx.url("/") + "\", \"assets\": {";
        remote += assets + "}}";
    }
    kelvo::testing::NginxPeer nginx;
    std::vector<std::string> paths;
    std::string remote;
};

void pumpUntil(const std::shared_ptr<kelvo::Scheduler> &scheduler, const std::function<bool()> &done) {
    while (!done()) {
        kelvo::platform::main_queue::drain();
        scheduler->update(0.0f);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Removing the fetched 65 MiB took seconds on a busy disk, longer than the work measured: it is the
// same for both and no part of either.
void removeUntimed(benchmark::State &state, std::unique_ptr<kelvo::testing::TempDir> &folder) {
    state.PauseTiming();
    folder.reset();
    state.ResumeTiming();
}

// One update through the manager; the folder is removed untimed.
double updateSeconds(benchmark::State &state, const Served &served, const std::shared_ptr<kelvo::Scheduler> &scheduler) {
    auto folder = std::make_unique<kelvo::testing::TempDir>();
    const kelvo::testing::TempDir &dir = *folder;
    kelvo::testing::writeFile(dir / "local.manifest", "{\"version\": \"1.0\"}");
    const double seconds = kelvo::bench::wallSeconds([&] {
        RefPtr<AssetsManagerEx> manager = RefPtr<AssetsManagerEx>::adopt(
            new AssetsManagerEx((dir / "local.manifest").string(), (dir / "upd").string()));
        bool finished = false;
        manager->setEventCallback([&](kelvo::extension::EventAssetsManagerEx *event) {
            finished |= event->getEventCode() == 8 || event->getEventCode() == 9;
        });
        RefPtr<Manifest> remote =
            RefPtr<Manifest>::adopt(new Manifest(served.remote, (dir / "upd_temp").string() + "/"));
        manager->loadRemoteManifest(remote.get());
        manager->update();
        pumpUntil(scheduler, [&] { return finished; });
    });
    removeUntimed(state, folder);
    return seconds;
}

// The downloader alone fetching the same files, queued 32 at a time as the manager does, each
// hashed as it lands.
double downloaderSeconds(benchmark::State &state, const Served &served) {
    auto folder = std::make_unique<kelvo::testing::TempDir>();
    const kelvo::testing::TempDir &dir = *folder;
    const double seconds = kelvo::bench::wallSeconds([&] {
        kelvo::network::DownloaderHints hints;
        hints.countOfMaxProcessingTasks = 32;
        kelvo::network::Downloader downloader(hints);
        std::size_t done = 0;
        downloader.onFileTaskSuccess = [&](const kelvo::network::DownloadTask &task) {
            // Hashed as the manager checks a manifest MD5 (this one never matches).
            kelvo::extension::ManifestAsset asset;
            asset.md5 = "0123456789abcdef0123456789abcdef";
            benchmark::DoNotOptimize(kelvo::extension::assetFileMatches(task.storagePath, asset));
            ++done;
        };
        downloader.onTaskError = [&](const kelvo::network::DownloadTask &, int, int, const std::string &) { ++done; };
        std::size_t next = 0;
        auto startMore = [&] {
            while (next < served.paths.size() && next - done < 32) {
                const std::string &path = served.paths[next++];
                fs::create_directories((dir / path).parent_path());
                downloader.createDownloadFileTask(served.nginx.url("/" + path), (dir / path).string(), path);
            }
        };
        while (done < served.paths.size()) {
            startMore();
            kelvo::platform::main_queue::drain();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }); // the downloader ends before its folder goes
    removeUntimed(state, folder);
    return seconds;
}

// One iteration is one repetition: an update, then the downloader alone over the same files.
void BM_UpdateAgainstDownloaderAlone(benchmark::State &state) {
    Served served;
    if (!served.nginx.running()) {
        state.SkipWithError(served.nginx.error().c_str());
        return;
    }
    auto scheduler = std::make_shared<kelvo::Scheduler>();
    kelvo::Application::setSchedulerForTesting(scheduler);
    std::vector<double> ratios;
    double updateTotal = 0;
    double downloaderTotal = 0;
    for (auto _ : state) {
        const double update = updateSeconds(state, served, scheduler);
        const double alone = downloaderSeconds(state, served);
        updateTotal += update;
        downloaderTotal += alone;
        ratios.push_back(update / alone);
    }
    kelvo::Application::setSchedulerForTesting(nullptr);
    const double repetitions = static_cast<double>(state.iterations());
    state.counters["files"] = kSmall + 1;
    state.counters["update_ms"] = updateTotal / repetitions * 1e3;
    state.counters["downloader_ms"] = downloaderTotal / repetitions * 1e3;
    kelvo::bench::reportRatio(state, "ratio", ratios);
}
BENCHMARK(BM_UpdateAgainstDownloaderAlone)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kelvo::bench::kRepetitions);

} // namespace
