#pragma once
// The platform downloader on libcurl's multi interface: one network thread per downloader runs every
// transfer, admitting at most countOfMaxProcessingTasks at a time in creation order, and posts the
// reports to the platform's main queue behind a liveness token, so none runs once the downloader is
// gone. Constructed, used and destroyed on the main thread.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kelvo/network/Downloader.h"

namespace kelvo::network {

class DownloaderCurl : public IDownloaderImpl {
public:
    explicit DownloaderCurl(const DownloaderHints &hints);
    // Stops every transfer without waiting on a server; a file task keeps its resume data.
    ~DownloaderCurl() override;

    std::unique_ptr<IDownloadTask> startTask(const std::shared_ptr<DownloadTask> &task) override;
    void abort(const std::unique_ptr<IDownloadTask> &task) override;

    const DownloaderHints &getHints() const { return _hints; }

    // Data tasks stop with -3 past this many bytes.
    static constexpr int64_t kMaxDataBytes = 64 * 1024 * 1024;

    struct Transfer;

private:
    void run();
    void admit();
    void configure(Transfer &transfer);
    // Configures the transfer again and puts it back into the multi; false when that failed.
    bool restart(Transfer &transfer);
    void finish(Transfer &transfer, int result);
    void reportProgress(Transfer &transfer, bool force);
    void postFinish(Transfer &transfer, int errorCode, int errorCodeInternal, const std::string &errorStr,
                    std::vector<unsigned char> data);
    void stopAll();

    DownloaderHints _hints;
    void *_multi = nullptr;

    std::mutex _mutex;
    std::deque<std::unique_ptr<Transfer>> _incoming;
    std::vector<uint64_t> _aborts;
    bool _stop = false;
    uint64_t _nextId = 1;

    // Network thread only.
    std::deque<std::unique_ptr<Transfer>> _waiting;
    std::vector<std::unique_ptr<Transfer>> _active;

    // Reset on the main thread when the downloader goes; reports check it there before running.
    std::shared_ptr<int> _alive;
    std::weak_ptr<int> _aliveToken;
    std::thread _thread;
};

} // namespace kelvo::network
