/*
 * Sorts the reports of the transfer implementation into four public callbacks. A create call
 * checks its strings, fills a DownloadTask and hands it to startTask; what comes back later ends
 * as progress, error, file success or data success. Bad parameters are reported inside the create
 * call itself, before it returns null. An abort goes by the task's platformTask.
 */
#include "kelvo/network/Downloader.h"

#include <utility>

#include "kelvo/network/DownloaderCurl.h"

namespace kelvo::network {

Downloader::Downloader() : Downloader(DownloaderHints{}) {}

Downloader::Downloader(const DownloaderHints &hints) : _impl(std::make_unique<DownloaderCurl>(hints)) {
    // The callbacks are looked up when a report arrives, so they may be set or replaced after
    // construction. The transfer function is not passed on, so the body of a data task stays
    // buffered until onDataTaskSuccess.
    _impl->onTaskProgress = [this](const DownloadTask &task, int64_t bytesReceived, int64_t totalBytesReceived,
                                   int64_t totalBytesExpected, const DownloadTransferFunction &) {
        if (onTaskProgress) {
            onTaskProgress(task, bytesReceived, totalBytesReceived, totalBytesExpected);
        }
    };
    _impl->onTaskFinish = [this](const DownloadTask &task, int errorCode, int errorCodeInternal,
                                 const std::string &errorStr, std::vector<unsigned char> &data) {
        if (errorCode != 0) {
            if (onTaskError) {
                onTaskError(task, errorCode, errorCodeInternal, errorStr);
            }
        } else if (!task.storagePath.empty()) {
            if (onFileTaskSuccess) {
                onFileTaskSuccess(task);
            }
        } else if (onDataTaskSuccess) {
            onDataTaskSuccess(task, data);
        }
    };
}

Downloader::~Downloader() {
    // The implementation goes first: it stops the transfers whose reports would use the callbacks.
    _impl.reset();
}

std::shared_ptr<const DownloadTask> Downloader::createDataTask(const std::string &srcUrl,
                                                               const std::string &identifier) {
    auto task = std::make_shared<DownloadTask>();
    task->requestURL = srcUrl;
    task->identifier = identifier;
    if (srcUrl.empty()) {
        if (onTaskError) {
            // The task lives only until this call returns, so the callback must not keep a
            // reference to it.
            onTaskError(*task, kErrorInvalidParams, 0, "URL or is empty.");
        }
        return nullptr;
    }
    // The implementation holds its own share, so the transfer goes on even if the caller drops the
    // returned pointer.
    task->platformTask = _impl->startTask(task);
    return task;
}

std::shared_ptr<const DownloadTask> Downloader::createDownloadFileTask(const std::string &srcUrl,
                                                                       const std::string &storagePath,
                                                                       const std::string &identifier) {
    return createDownloadFileTaskWithHeader(srcUrl, storagePath, {}, identifier);
}

std::shared_ptr<const DownloadTask>
Downloader::createDownloadFileTaskWithHeader(const std::string &srcUrl, const std::string &storagePath,
                                             const std::map<std::string, std::string> &header,
                                             const std::string &identifier) {
    auto task = std::make_shared<DownloadTask>();
    task->requestURL = srcUrl;
    task->storagePath = storagePath;
    task->header = header;
    task->identifier = identifier;
    if (srcUrl.empty() || storagePath.empty()) {
        if (onTaskError) {
            onTaskError(*task, kErrorInvalidParams, 0, "URL or storage path is empty.");
        }
        return nullptr;
    }
    task->platformTask = _impl->startTask(task);
    return task;
}

void Downloader::abort(const DownloadTask &task) {
    // A task refused for its parameters has no platform part.
    if (task.platformTask != nullptr) {
        _impl->abort(task.platformTask);
    }
}

} // namespace kelvo::network
