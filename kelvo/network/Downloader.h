#pragma once
// Downloads over HTTP and HTTPS into memory (data tasks) or into files (file tasks), several at a
// time, reporting progress, success and failure through four callbacks. Main thread only: tasks are
// created there and every report arrives there, through the platform's main queue.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelvo::network {

struct DownloaderHints {
    // The most tasks that transfer at the same time (0 counts as 1).
    uint32_t countOfMaxProcessingTasks = 6;
    // Seconds a transfer may go without data before it fails; 0: the platform default.
    uint32_t timeoutInSeconds = 45;
    // Appended to a file task's storage path to name its resume file.
    std::string tempFileNameSuffix = ".tmp";
};

// The platform part of one task.
class IDownloadTask {
public:
    virtual ~IDownloadTask() = default;
};

class DownloadTask {
public:
    virtual ~DownloadTask() = default;

    std::string identifier;
    std::string requestURL;
    // Empty for a data task: that emptiness is what makes a task a data task.
    std::string storagePath;
    // Extra request header fields of a file task.
    std::map<std::string, std::string> header;
    std::unique_ptr<IDownloadTask> platformTask;
};

// Copies buffered bytes of a data task into a buffer and returns how many it copied.
using DownloadTransferFunction = std::function<int64_t(void *buffer, int64_t length)>;

// The platform downloader. Its two reports run on the main thread.
class IDownloaderImpl {
public:
    virtual ~IDownloaderImpl() = default;

    std::function<void(const DownloadTask &task, int64_t bytesReceived, int64_t totalBytesReceived,
                       int64_t totalBytesExpected, const DownloadTransferFunction &transfer)>
        onTaskProgress;
    std::function<void(const DownloadTask &task, int errorCode, int errorCodeInternal, const std::string &errorStr,
                       std::vector<unsigned char> &data)>
        onTaskFinish;

    // Starts or queues the task's transfer; the implementation keeps a share of the task until its
    // finish report.
    virtual std::unique_ptr<IDownloadTask> startTask(const std::shared_ptr<DownloadTask> &task) = 0;
    // Cancels the transfer of a task; it then finishes with -3, -4 and "downloadFile:fail abort".
    virtual void abort(const std::unique_ptr<IDownloadTask> &task) = 0;
};

class Downloader {
public:
    // Error codes of onTaskError.
    static constexpr int kErrorInvalidParams = -1;
    static constexpr int kErrorMoveFile = -2;
    static constexpr int kErrorTransfer = -3;
    static constexpr int kErrorInternalAbort = -4;

    Downloader();
    explicit Downloader(const DownloaderHints &hints);
    // Stops every transfer (file tasks keep their resume data); no report runs afterwards.
    ~Downloader();
    Downloader(const Downloader &) = delete;
    Downloader &operator=(const Downloader &) = delete;

    // Null after reporting -1 when srcUrl is empty.
    std::shared_ptr<const DownloadTask> createDataTask(const std::string &srcUrl, const std::string &identifier = "");
    std::shared_ptr<const DownloadTask> createDownloadFileTask(const std::string &srcUrl,
                                                               const std::string &storagePath,
                                                               const std::string &identifier = "");
    // Null after reporting -1 when srcUrl or storagePath is empty. Header fields that are no HTTP
    // token with a single-line value are not sent.
    std::shared_ptr<const DownloadTask>
    createDownloadFileTaskWithHeader(const std::string &srcUrl, const std::string &storagePath,
                                     const std::map<std::string, std::string> &header,
                                     const std::string &identifier = "");

    // Stops the task's transfer; it then reports -3, -4 and "downloadFile:fail abort" (a file task
    // keeps its resume file). Nothing when the task has finished already.
    void abort(const DownloadTask &task);

    std::function<void(const DownloadTask &task, std::vector<unsigned char> &data)> onDataTaskSuccess;
    std::function<void(const DownloadTask &task)> onFileTaskSuccess;
    std::function<void(const DownloadTask &task, int64_t bytesReceived, int64_t totalBytesReceived,
                       int64_t totalBytesExpected)>
        onTaskProgress;
    std::function<void(const DownloadTask &task, int errorCode, int errorCodeInternal, const std::string &errorStr)>
        onTaskError;

private:
    std::unique_ptr<IDownloaderImpl> _impl;
};

} // namespace kelvo::network
