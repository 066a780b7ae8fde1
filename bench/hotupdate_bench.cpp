// Hot update: an update of 1,000 small assets and one 64 MiB asset from nginx on loopback against
// the downloader alone fetching the same files 32 at a time, each hashed as it lands; and reading
// plus diffing two 10,000-entry manifests against a bare rapidjson parse of both texts. Each pair
// runs in turn inside one benchmark and prints the median ratio of its repetitions. Then the frame
// loop during an update whose manifests are at the size bound: its worst gap, the main thread's
// CPU in any one gap and the manager's construction, on an idle machine and with every core busy.
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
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

// Manifests at the size bound as saved: the bundled and committed one, and a newer one that changes
// kChanged of its assets, served with them by nginx.
constexpr int kChanged = 8;

std::string savedManifest(const std::string &version, const std::string &packageUrl, const std::string &manifestUrl,
                          const std::vector<std::string> &changedMd5, std::size_t bytes) {
    std::string text = "{\n    \"version\": \"" + version + "\",\n    \"packageUrl\": \"" + packageUrl +
                       "\",\n    \"remoteManifestUrl\": \"" + manifestUrl + "\",\n    \"assets\": {";
    text.reserve(bytes + 256);
    char entry[192];
    for (int i = 0; text.size() < bytes; ++i) {
        const std::string md5 = i < kChanged && !changedMd5.empty() ? changedMd5[i] : "m" + std::to_string(i);
        std::snprintf(entry, sizeof entry, "%s\n        \"r/%07d\": {\n            \"md5\": \"%s\"\n        }",
                      i > 0 ? "," : "", i, md5.c_str());
        text += entry;
    }
    return text + "\n    }\n}\n";
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Threads that keep every core busy while they live.
class BusyCores {
public:
    explicit BusyCores(bool on) {
        const unsigned count = on ? std::max(2u, std::thread::hardware_concurrency()) : 0u;
        for (unsigned i = 0; i < count; ++i) {
            _threads.emplace_back([this] {
                volatile std::uint64_t spin = 0;
                while (!_stop.load(std::memory_order_relaxed)) {
                    spin = spin + 1;
                }
            });
        }
    }
    ~BusyCores() {
        _stop = true;
        for (std::thread &thread : _threads) {
            thread.join();
        }
    }

private:
    std::atomic<bool> _stop{false};
    std::vector<std::thread> _threads;
};

// One frame loop of 60 frames a second pumped through an update of manifests at the bound. Argument
// 1 keeps every core busy meanwhile.
void BM_FrameLoopDuringAnUpdateAtTheManifestBound(benchmark::State &state) {
    kelvo::testing::NginxPeer nginx;
    if (!nginx.running()) {
        state.SkipWithError(nginx.error().c_str());
        return;
    }
    const auto bound = static_cast<std::size_t>(kelvo::extension::manifestSizeLimit());
    std::vector<std::string> md5s;
    for (int i = 0; i < kChanged; ++i) {
        const std::string bytes = "changed asset " + std::to_string(i);
        kelvo::testing::writeFile(nginx.root() / "v2" / ("r/" + std::string(7 - std::to_string(i).size(), '0') +
                                                         std::to_string(i)),
                                  bytes);
        md5s.push_back(kelvo::testing::md5Hex(bytes));
    }
    const std::string manifestUrl = nginx.url("/v2/project.manifest");
    // Room for the states the update records.
    const std::string remote = savedManifest("2.0", nginx.url("/v2/"), manifestUrl, md5s, bound - 4096);
    kelvo::testing::writeFile(nginx.root() / "v2" / "project.manifest", remote);
    const std::string local = savedManifest("1.0", nginx.url("/v2/"), manifestUrl, {}, bound - 4096);
    auto scheduler = std::make_shared<kelvo::Scheduler>();
    kelvo::Application::setSchedulerForTesting(scheduler);
    const BusyCores busy(state.range(0) != 0);
    std::vector<double> gaps, cpus, ctors;
    std::size_t frames = 0;
    for (auto _ : state) {
        kelvo::testing::TempDir dir;
        // The game's bundle ships the version it was built with, as large as the committed one.
        kelvo::testing::writeFile(dir / "bundle.manifest", local);
        fs::create_directories(dir / "upd");
        kelvo::testing::writeFile(dir / "upd" / "project.manifest", local);
        RefPtr<AssetsManagerEx> manager;
        ctors.push_back(kelvo::bench::wallSeconds([&] {
            manager = RefPtr<AssetsManagerEx>::adopt(
                new AssetsManagerEx((dir / "bundle.manifest").string(), (dir / "upd").string()));
        }));
        int ended = 0;
        manager->setEventCallback([&](kelvo::extension::EventAssetsManagerEx *event) {
            const int code = event->getEventCode();
            ended = code == 8 || code == 9 || code == 1 || code == 2 ? code : ended;
        });
        manager->update();
        using Clock = std::chrono::steady_clock;
        double worstGap = 0, worstCpu = 0;
        auto frameStart = Clock::now();
        double cpuStart = threadCpuSeconds();
        while (ended == 0) {
            kelvo::platform::main_queue::drain();
            scheduler->update(1.0f / 60);
            std::this_thread::sleep_until(frameStart + std::chrono::microseconds(16667));
            const auto now = Clock::now();
            const double cpu = threadCpuSeconds();
            worstGap = std::max(worstGap, std::chrono::duration<double>(now - frameStart).count());
            worstCpu = std::max(worstCpu, cpu - cpuStart);
            frameStart = now;
            cpuStart = cpu;
            ++frames;
        }
        if (ended != 8) {
            state.SkipWithError(("the update ended with event " + std::to_string(ended)).c_str());
            break;
        }
        gaps.push_back(worstGap);
        cpus.push_back(worstCpu);
        manager = nullptr;
    }
    kelvo::Application::setSchedulerForTesting(nullptr);
    if (gaps.empty()) {
        return;
    }
    state.counters["manifest_bytes"] = static_cast<double>(remote.size());
    state.counters["worst_gap_ms"] = *std::max_element(gaps.begin(), gaps.end()) * 1e3;
    state.counters["median_worst_gap_ms"] = kelvo::bench::medianOf(gaps) * 1e3;
    state.counters["worst_main_cpu_ms"] = *std::max_element(cpus.begin(), cpus.end()) * 1e3;
    state.counters["constructor_ms"] = kelvo::bench::medianOf(ctors) * 1e3;
    state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(gaps.size());
}
BENCHMARK(BM_FrameLoopDuringAnUpdateAtTheManifestBound)
    ->ArgName("busy")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace
