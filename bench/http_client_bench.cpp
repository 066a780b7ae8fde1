// The HTTP client against nginx-light on loopback, each beside a direct libcurl baseline measured in
// the same run: one 64 MiB GET through HttpClient::send against one transfer into a vector, and
// 1,000 queued 1 KiB GETs against a libcurl loop on one handle.
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/base/RefPtr.h"
#include "kelvo/base/Scheduler.h"
#include "kelvo/network/HttpClient.h"
#include "kelvo/platform/linux/url_loading.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using kelvo::network::HttpClient;
using kelvo::network::HttpRequest;
using kelvo::network::HttpResponse;

// This equals 67,108,864 bytes, and it serves both as the length of the generated file and as the
// body size each large transfer is checked against.
constexpr size_t kLargeSize = 64u * 1024u * 1024u;
constexpr size_t kSmallSize = 1024u;
constexpr int kSmallCount = 1000;

// nginx-light, unprivileged, with its own prefix and a free port, serving two files.
class Nginx {
public:
    // Each failure path records its reason in _error and leaves running() false, so the benchmarks
    // can skip with a message instead of failing the whole run.
    Nginx() {
        // A failed lookup alone is not enough to give up, because /usr/sbin is often absent from
        // an ordinary user's PATH; the fixed location is tried as well.
        if (std::string missing = kelvo::testing::missingProgram("nginx");
            !missing.empty() && !std::filesystem::exists("/usr/sbin/nginx")) {
            _error = missing;
            return;
        }
        const std::filesystem::path prefix = _dir.path();
        std::filesystem::create_directories(prefix / "www");
        // nginx creates the last directory of each temp path at startup but not its parents, so
        // this one has to exist first.
        std::filesystem::create_directories(prefix / "temp");
        std::string large(kLargeSize, '\0');
        for (size_t i = 0; i < large.size(); ++i) {
            // Only the low byte of the product is kept, so i = 2 gives 262 - 256 = 6. As 131 is
            // odd, each run of 256 bytes holds every byte value once.
            large[i] = static_cast<char>(i * 131u);
        }
        kelvo::testing::writeFile(prefix / "www/large.bin", large);
        kelvo::testing::writeFile(prefix / "www/small.bin", large.substr(0, kSmallSize));
        // The port is picked before the configuration is written because the same number goes into
        // the listen directive and to PeerProcess.
        const int port = kelvo::testing::freeLoopbackPort();
        const std::string p = prefix.string();
        // With the daemon and master modes off, the process that is started is the server itself.
        // All writable paths lie under the prefix, so no system directory is needed. The keepalive
        // limit is far above the 5 x 1,000 small requests one benchmark makes, so nginx does not
        // close a reused connection for reaching it.
        kelvo::testing::writeFile(prefix / "nginx.conf",
                                  "daemon off; master_process off; worker_processes 1;\n"
                                  "error_log " +
                                      p + "/error.log; pid " + p +
                                      "/nginx.pid;\n"
                                      "events { worker_connections 256; }\n"
                                      "http { access_log off; sendfile on; keepalive_requests 100000;\n"
                                      "  client_body_temp_path " +
                                      p + "/temp/body; proxy_temp_path " + p +
                                      "/temp/proxy;\n"
                                      "  fastcgi_temp_path " +
                                      p + "/temp/fastcgi; uwsgi_temp_path " + p +
                                      "/temp/uwsgi;\n"
                                      "  scgi_temp_path " +
                                      p +
                                      "/temp/scgi;\n"
                                      "  server { listen 127.0.0.1:" +
                                      std::to_string(port) + "; root " + p + "/www; } }\n");
        const std::string binary = std::filesystem::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx";
        // The -e option names the log used before the configuration is read; without it nginx
        // would first try its built-in log path, which an unprivileged user may be unable to
        // write.
        _peer = std::make_unique<kelvo::testing::PeerProcess>(
            std::vector<std::string>{binary, "-p", p, "-e", p + "/error.log", "-c", p + "/nginx.conf"}, port);
        if (!_peer->running()) {
            _error = _peer->error() + " " + kelvo::testing::readFile(prefix / "error.log");
        }
    }
    bool running() const { return _peer && _peer->running(); }
    const std::string &error() const { return _error; }
    // Dereferences _peer, so call it only after running() has returned true; the benchmarks get
    // there through requireNginx.
    std::string url(const std::string &path) const { return _peer->url(path); }

private:
    // Declared before _peer and therefore destroyed after it: the directory object outlives the
    // process object that serves from it.
    kelvo::testing::TempDir _dir;
    std::unique_ptr<kelvo::testing::PeerProcess> _peer;
    std::string _error;
};

Nginx &nginx() {
    // Built on the first call and shared by the benchmarks, so the 64 MiB file is generated and
    // the server started once per run, outside the timed loops.
    static Nginx server;
    return server;
}

std::shared_ptr<kelvo::Scheduler> &scheduler() {
    static std::shared_ptr<kelvo::Scheduler> s = [] {
        auto made = std::make_shared<kelvo::Scheduler>();
        // Runs once, on first use, and has to precede the first send, since pumpUntil waits for
        // callbacks by updating this particular scheduler.
        HttpClient::getInstance()->setSchedulerForTesting(made);
        return made;
    }();
    return s;
}

// Runs the main-thread queue until count callbacks have run.
void pumpUntil(const std::atomic<int> &done, int count) {
    while (done.load() < count) {
        scheduler()->update(0.0f);
        // The pause keeps the wait from spinning, at the price of adding at least 100 microseconds
        // to the measured time whenever a poll finds work outstanding.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

size_t appendToVector(char *data, size_t size, size_t count, void *out) {
    static_cast<std::vector<char> *>(out)->insert(static_cast<std::vector<char> *>(out)->end(), data,
                                                  data + size * count);
    // libcurl treats any return value other than the number of bytes offered as a write error and
    // aborts the transfer.
    return size * count;
}

bool requireNginx(benchmark::State &state) {
    if (!nginx().running()) {
        state.SkipWithError(("nginx not available: " + nginx().error()).c_str());
        return false;
    }
    return true;
}

void sendThroughClient(benchmark::State &state, const std::string &url, int count, size_t expectedSize) {
    // Called for its side effect: it installs the shared scheduler in the client before anything
    // is sent.
    scheduler();
    std::vector<kelvo::RefPtr<HttpRequest>> requests;
    std::atomic<int> done{0};
    bool sizesRight = true;
    for (int i = 0; i < count; ++i) {
        auto request = kelvo::RefPtr<HttpRequest>::adopt(new HttpRequest);
        request->setUrl(url);
        request->setRequestType(HttpRequest::Type::GET);
        // The captures refer to locals of this function, which stay valid because every iteration
        // waits for all count callbacks. The &= makes a single wrong size stick for the rest of
        // the run.
        request->setResponseCallback([&](HttpClient *, HttpResponse *response) {
            sizesRight &= response->getResponseData()->size() == expectedSize;
            ++done;
        });
        requests.push_back(request);
    }
    for (auto _ : state) {
        // Reset before sending, so that no completion of this batch is lost; the previous batch
        // has been fully counted by then.
        done = 0;
        for (auto &request : requests) {
            HttpClient::getInstance()->send(request.get());
        }
        pumpUntil(done, count);
    }
    if (!sizesRight) {
        state.SkipWithError("a response had the wrong size");
    }
}

void sendDirectly(benchmark::State &state, const std::string &url, int count, size_t expectedSize) {
    // One handle serves all transfers, which lets libcurl keep its connection open and reuse it
    // from one GET to the next.
    CURL *handle = curl_easy_init();
    std::vector<char> body;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &appendToVector);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    bool sizesRight = true;
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            body.clear();
            // clear() keeps the capacity, so the memory is given back as well and each transfer
            // pays again for growing the vector from empty.
            body.shrink_to_fit();
            curl_easy_perform(handle);
            sizesRight &= body.size() == expectedSize;
        }
    }
    curl_easy_cleanup(handle);
    if (!sizesRight) {
        state.SkipWithError("a response had the wrong size");
    }
}

void BM_Large_DirectLibcurl(benchmark::State &state) {
    if (requireNginx(state)) {
        sendDirectly(state, nginx().url("/large.bin"), 1, kLargeSize);
    }
}
void BM_Large_HttpClientSend(benchmark::State &state) {
    if (requireNginx(state)) {
        sendThroughClient(state, nginx().url("/large.bin"), 1, kLargeSize);
    }
}
void BM_Small1000_DirectLibcurlOneHandle(benchmark::State &state) {
    if (requireNginx(state)) {
        sendDirectly(state, nginx().url("/small.bin"), kSmallCount, kSmallSize);
    }
}
void BM_Small1000_HttpClientSendQueued(benchmark::State &state) {
    if (requireNginx(state)) {
        sendThroughClient(state, nginx().url("/small.bin"), kSmallCount, kSmallSize);
    }
}

// Real time is used because much of the work is waiting on sockets or done outside the calling
// thread, which CPU time would leave out. One iteration is a whole batch, so the small-file
// figures are per 1,000 requests.
BENCHMARK(BM_Large_DirectLibcurl)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_Large_HttpClientSend)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_Small1000_DirectLibcurlOneHandle)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Small1000_HttpClientSendQueued)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
