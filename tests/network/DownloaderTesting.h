#pragma once
// Shared by the downloader tests: a downloader whose reports are recorded, the main queue pumped
// as the frame loop does, and files of random bytes with their digests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/network/Downloader.h"
#include "kelvo/platform/linux/main_queue.h"
#include "tests/support/DigestHex.h"
#include "tests/support/TestSupport.h"

namespace kelvo::testing {

inline std::string randomBytes(size_t size, uint32_t seed) {
    std::mt19937 engine(seed);
    std::string bytes(size, '\0');
    for (char &c : bytes) {
        c = static_cast<char>(engine() & 0xff);
    }
    return bytes;
}

// What one task's reports were.
struct TaskOutcome {
    bool finished = false;
    int errorCode = 0;
    int errorCodeInternal = 0;
    std::string errorStr;
    std::string data;
    int64_t lastTotal = -1;
    int64_t lastExpected = -2;
    int64_t progressReports = 0;
    // Whether the finish came after a progress report with the full count.
    bool fullBeforeFinish = false;
};

// Records every report by task identifier.
struct RecordingDownloader {
    explicit RecordingDownloader(const network::DownloaderHints &hints = network::DownloaderHints())
        : downloader(std::make_unique<network::Downloader>(hints)) {
        network::Downloader &d = *downloader;
        d.onDataTaskSuccess = [this](const network::DownloadTask &task, std::vector<unsigned char> &bytes) {
            TaskOutcome &o = outcomes[task.identifier];
            o.finished = true;
            o.data.assign(bytes.begin(), bytes.end());
            o.fullBeforeFinish = o.lastTotal == static_cast<int64_t>(bytes.size());
            order.push_back(task.identifier);
        };
        d.onFileTaskSuccess = [this](const network::DownloadTask &task) {
            TaskOutcome &o = outcomes[task.identifier];
            o.finished = true;
            order.push_back(task.identifier);
        };
        d.onTaskError = [this](const network::DownloadTask &task, int code, int internal, const std::string &text) {
            TaskOutcome &o = outcomes[task.identifier];
            o.finished = true;
            o.errorCode = code;
            o.errorCodeInternal = internal;
            o.errorStr = text;
            order.push_back(task.identifier);
        };
        d.onTaskProgress = [this](const network::DownloadTask &task, int64_t, int64_t total, int64_t expected) {
            TaskOutcome &o = outcomes[task.identifier];
            ++o.progressReports;
            o.lastTotal = total;
            o.lastExpected = expected;
        };
    }

    bool finished(const std::vector<std::string> &ids) {
        for (const std::string &id : ids) {
            if (!outcomes[id].finished) {
                return false;
            }
        }
        return true;
    }

    std::unique_ptr<network::Downloader> downloader;
    std::map<std::string, TaskOutcome> outcomes;
    std::vector<std::string> order;
};

// Drains the main queue like the frame loop until the condition holds; false after the limit.
inline bool pumpMainQueueUntil(const std::function<bool()> &condition,
                               std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        platform::main_queue::drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline void pumpMainQueueFor(std::chrono::milliseconds duration) {
    (void)pumpMainQueueUntil([] { return false; }, duration);
}

} // namespace kelvo::testing
