/*
 * Runs HTTP transfers on one network thread around a libcurl multi handle and posts their reports
 * to the main queue. startTask and abort only add to lists under _mutex and wake the thread. There
 * run() moves transfers through _waiting and _active: configure() builds the request, the header
 * and body callbacks take in the response, and finish() chooses between a restart and a final
 * report. A file body grows beside its destination and is renamed onto it at success; an
 * interrupted one can get a record to resume from. A data body stays in memory.
 */
#include "kelvo/network/DownloaderCurl.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "kelvo/base/Log.h"
#include "kelvo/network/DownloadResume.h"
#include "kelvo/platform/linux/bundle.h"
#include "kelvo/platform/linux/http_connection.h"
#include "kelvo/platform/linux/main_queue.h"
#include "kelvo/platform/linux/url_loading.h"

namespace kelvo::network {
namespace {

constexpr uint32_t kDefaultTimeoutSeconds = 60;
// Progress of one transfer reaches the main thread at most this often (the last report before a
// finish always goes, with the full count).
constexpr auto kProgressInterval = std::chrono::milliseconds(15);

// Carries an id and no pointer, so it may outlive its Transfer: an abort after the finish matches
// nothing in the lists.
class DownloadTaskCurl : public IDownloadTask {
public:
    explicit DownloadTaskCurl(uint64_t id) : id(id) {}
    const uint64_t id;
};

// The bytes of a data task, in the chunks they arrived in. The network thread appends; the
// transfer function of a progress report takes whole chunks out on the main thread.
struct DataChunks {
    std::mutex mutex;
    std::deque<std::vector<unsigned char>> chunks;
    int64_t buffered = 0;

    // Moves out whole chunks while they fit and never splits one: with chunks of 600 and 600 bytes
    // and a length of 1000 it copies 600 and leaves the second. A first chunk longer than length
    // gives 0.
    int64_t transferTo(void *buffer, int64_t length) {
        std::lock_guard<std::mutex> lock(mutex);
        int64_t copied = 0;
        while (!chunks.empty() && copied + static_cast<int64_t>(chunks.front().size()) <= length) {
            std::memcpy(static_cast<unsigned char *>(buffer) + copied, chunks.front().data(), chunks.front().size());
            copied += static_cast<int64_t>(chunks.front().size());
            chunks.pop_front();
        }
        buffered -= copied;
        return copied;
    }
};

std::string resolveDestination(const std::string &storagePath) {
    std::string path = storagePath;
    if (path.rfind("file://", 0) == 0) {
        path = path.substr(7);
    }
    if (!path.empty() && path[0] == '/') {
        return path;
    }
    return platform::bundle::writableDirectory() + "/" + path;
}

// An empty suffix would make the resume file the destination itself, a slash could put it in
// another folder, and a zero byte would cut the path where it is passed as a C string.
bool plainSuffix(const std::string &suffix) {
    return !suffix.empty() && suffix.find('/') == std::string::npos && suffix.find('\0') == std::string::npos;
}

} // namespace

// One task from startTask to its finish report, across all its exchanges when it follows redirects
// or starts over. It is held by unique_ptr and cannot be copied, since libcurl keeps its address
// and that of errorText.
struct DownloaderCurl::Transfer {
    uint64_t id = 0;
    std::shared_ptr<DownloadTask> task;
    // Stays the task's own URL through redirects: the resume record is matched by it and origins
    // are compared with it.
    std::string url;
    // The URL of the current exchange when a redirect was followed; empty for the task's own.
    std::string location;
    int redirects = 0;
    // A redirect left the task's origin: its credentials and cookies stay behind.
    bool crossedOrigins = false;
    bool isFile = false;
    std::string destination;
    std::string tempPath;
    // Header fields as sent ("name: value"); checked on the main thread.
    std::vector<std::string> fields;
    // True when the task's header map is not empty, even if its fields were refused. Such a task
    // does not resume, as the record says nothing of the fields its body was fetched with.
    bool hasHeaderFields = false;

    CURL *easy = nullptr;
    curl_slist *requestHeaders = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};
    resume::ResponseHead head;

    // File tasks: the resume data this transfer asked to continue from.
    int64_t resumeFrom = 0;
    std::string validatorSent;
    // The one fresh start was used up. This holds for the rest of the transfer, so configure()
    // asks for no range again.
    bool restartedFromZero = false;
    // Belongs to one exchange: beginBody() sets it, and finish() then starts over.
    bool restartFromZero = false;
    int fd = -1;
    bool bodyStarted = false;
    bool discardBody = false;
    int64_t fileBytes = 0;
    int fileError = 0;

    // Data tasks.
    std::shared_ptr<DataChunks> data;
    bool tooLarge = false;

    bool aborted = false;
    int64_t sinceReport = 0;
    // For a resumed file this starts at the resumed length, while sinceReport counts new bytes
    // only: resuming at 1000, a chunk of 200 gives 1200 and 200.
    int64_t received = 0;
    int64_t expected = -1;
    std::chrono::steady_clock::time_point lastReport{};
    DownloaderCurl *owner = nullptr;

    Transfer() = default;
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;
    ~Transfer() {
        closeFile();
        release();
    }

    void closeFile() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }

    // The handle leaves the multi before its cleanup, and the header list is freed last because
    // libcurl uses it without a copy. A second call finds nothing left to do.
    void release() {
        if (easy != nullptr) {
            if (owner != nullptr && owner->_multi != nullptr) {
                curl_multi_remove_handle(static_cast<CURLM *>(owner->_multi), easy);
            }
            curl_easy_cleanup(easy);
            easy = nullptr;
        }
        curl_slist_free_all(requestHeaders);
        requestHeaders = nullptr;
    }

    // The body of the final response begins: decide where its bytes go.
    bool beginBody() {
        // Reached from the first body bytes, or from finish() when the response had none.
        bodyStarted = true;
        if (!isFile) {
            expected = head.contentLength;
            return true;
        }
        if (head.status > 399) {
            // Error pages never enter the resume file; what it held stays as it was.
            discardBody = true;
            return true;
        }
        int64_t offset = 0;
        // After a 200 the offset stays 0 and O_TRUNC drops the old partial body, as the server
        // sends the whole.
        if (resumeFrom > 0) {
            const auto range = resume::parseContentRange(head.contentRange);
            if (head.status == 206 && range && range->first == resumeFrom) {
                offset = resumeFrom;
                // The Content-Length of a 206 covers only the part sent: resuming at 1000 with 500
                // bytes to come and no complete length gives 1500.
                expected = range->complete >= 0 ? range->complete
                                                : (head.contentLength >= 0 ? resumeFrom + head.contentLength : -1);
            } else if (head.status == 206) {
                // A range we did not ask for: nothing of it is kept; the download starts over.
                restartFromZero = true;
                return false;
            }
        }
        if (offset == 0) {
            expected = head.contentLength;
        }
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(tempPath).parent_path(), ignored);
        fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (offset == 0 ? O_TRUNC : 0), 0644);
        // Cuts the file at the offset, which removes the old record behind the body. With 1000
        // bytes resumed, new bytes go in from offset 1000.
        if (fd < 0 || ::ftruncate(fd, offset) != 0 || ::lseek(fd, offset, SEEK_SET) != offset) {
            fileError = errno != 0 ? errno : EIO;
            closeFile();
            return false;
        }
        fileBytes = offset;
        received = offset;
        return true;
    }

    bool writeBody(const char *bytes, size_t length) {
        if (!isFile) {
            if (received + static_cast<int64_t>(length) > kMaxDataBytes) {
                tooLarge = true;
                return false;
            }
            std::lock_guard<std::mutex> lock(data->mutex);
            data->chunks.emplace_back(bytes, bytes + length);
            data->buffered += static_cast<int64_t>(length);
            return true;
        }
        if (discardBody) {
            return true;
        }
        // A write may take only part of the bytes, so the rest is tried again; fileBytes moves
        // with each part and stays exact if a later one fails.
        while (length > 0) {
            const ssize_t n = ::write(fd, bytes, length);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fileError = errno;
                return false;
            }
            bytes += n;
            length -= static_cast<size_t>(n);
            fileBytes += n;
        }
        return true;
    }

    // Leaves the partial body resumable: the record after it names the URL and the validator.
    void keepResumeData() {
        // With no body begun there is no open file, and a resume file from an earlier transfer
        // stays as it is.
        if (fd < 0 || fileBytes <= 0 || (head.status != 200 && head.status != 206)) {
            closeFile();
            return;
        }
        const std::string validator = resume::chooseValidator(head.etag, head.lastModified);
        if (!validator.empty()) {
            // For 1000 resumed and 500 new bytes the record says 1500 and is written at offset
            // 1500. A failed or short write is cut off again, so that no broken record follows the
            // body.
            const std::string record = resume::encodeRecord({url, validator, fileBytes});
            if (!record.empty() &&
                ::pwrite(fd, record.data(), record.size(), fileBytes) != static_cast<ssize_t>(record.size())) {
                (void)::ftruncate(fd, fileBytes);
            }
        }
        closeFile();
    }

    // The response is a redirect that will be followed: its exchange ends with its header block, as
    // its body is nobody's and may never end.
    bool followsRedirect() const {
        return head.ended && !head.location.empty() && platform::url_loading::isRedirect(head.status);
    }

    // Returning less than it was given makes libcurl end the transfer with a write error; finish()
    // recognises this case through followsRedirect() before it looks at the result.
    static size_t onHeader(char *bytes, size_t size, size_t count, void *self) {
        auto *t = static_cast<Transfer *>(self);
        t->head.onLine(std::string_view(bytes, size * count));
        return t->followsRedirect() ? 0 : size * count;
    }

    // Returns 0 to stop the transfer; the reason is left in restartFromZero, fileError or
    // tooLarge, which finish() checks before libcurl's own write error.
    static size_t onBody(char *bytes, size_t size, size_t count, void *self) {
        auto *t = static_cast<Transfer *>(self);
        const size_t length = size * count;
        if (!t->bodyStarted && !t->beginBody()) {
            return 0;
        }
        if (!t->writeBody(bytes, length)) {
            return 0;
        }
        if (!t->discardBody) {
            t->received += static_cast<int64_t>(length);
            t->sinceReport += static_cast<int64_t>(length);
        }
        return length;
    }
};

DownloaderCurl::DownloaderCurl(const DownloaderHints &hints) : _hints(hints), _alive(std::make_shared<int>(0)) {
    if (_hints.countOfMaxProcessingTasks == 0) {
        _hints.countOfMaxProcessingTasks = 1;
    }
    if (!plainSuffix(_hints.tempFileNameSuffix)) {
        kelvo::log("Downloader: tempFileNameSuffix \"%s\" would not name a file beside the destination, using \".tmp\"",
                   _hints.tempFileNameSuffix.c_str());
        _hints.tempFileNameSuffix = ".tmp";
    }
    _aliveToken = _alive;
    platform::url_loading::initialize();
    _multi = curl_multi_init();
    // The thread starts last, since run() uses _multi, _hints and _aliveToken without a lock.
    _thread = std::thread([this] { run(); });
}

// Needs the main thread: posted reports check _alive there, so none can be between its check and
// its callback when _alive is reset. The multi goes last, after the thread and the queued
// transfers.
DownloaderCurl::~DownloaderCurl() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
    }
    curl_multi_wakeup(static_cast<CURLM *>(_multi));
    _thread.join();
    _alive.reset();
    _incoming.clear();
    curl_multi_cleanup(static_cast<CURLM *>(_multi));
}

std::unique_ptr<IDownloadTask> DownloaderCurl::startTask(const std::shared_ptr<DownloadTask> &task) {
    auto transfer = std::make_unique<Transfer>();
    transfer->task = task;
    transfer->owner = this;
    transfer->url = task->requestURL;
    transfer->isFile = !task->storagePath.empty();
    if (transfer->isFile) {
        transfer->destination = resolveDestination(task->storagePath);
        transfer->tempPath = transfer->destination + _hints.tempFileNameSuffix;
        transfer->hasHeaderFields = !task->header.empty();
        for (const auto &[name, value] : task->header) {
            if (!platform::isHttpToken(name) || !platform::isSafeHeaderValue(value)) {
                kelvo::log("Downloader: the header field \"%s\" of %s is not sent", name.c_str(),
                           task->requestURL.c_str());
                continue;
            }
            // "name;" is libcurl's form of a field with an empty value.
            transfer->fields.push_back(value.empty() ? name + ";" : name + ": " + value);
        }
    } else {
        // Shared, because a posted progress report may still use it after the Transfer is gone.
        transfer->data = std::make_shared<DataChunks>();
    }
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        id = _nextId++;
        transfer->id = id;
        _incoming.push_back(std::move(transfer));
    }
    curl_multi_wakeup(static_cast<CURLM *>(_multi));
    return std::make_unique<DownloadTaskCurl>(id);
}

void DownloaderCurl::abort(const std::unique_ptr<IDownloadTask> &task) {
    const auto *part = dynamic_cast<const DownloadTaskCurl *>(task.get());
    if (part == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _aborts.push_back(part->id);
    }
    curl_multi_wakeup(static_cast<CURLM *>(_multi));
}

// Prepares one exchange, the first or a restart. The last response and its counters are reset;
// location, redirects, crossedOrigins and restartedFromZero are kept, as they carry what finish()
// decided. easy stays null when no handle could be made, which the callers check.
void DownloaderCurl::configure(Transfer &t) {
    t.release();
    t.head = resume::ResponseHead();
    t.bodyStarted = false;
    t.discardBody = false;
    t.restartFromZero = false;
    t.resumeFrom = 0;
    t.validatorSent.clear();
    t.received = 0;
    t.sinceReport = 0;
    t.expected = -1;
    t.errorText[0] = '\0';

    if (t.isFile && !t.hasHeaderFields && !t.restartedFromZero) {
        // Resume only what was fetched from this URL, and only under its validator.
        const int fd = ::open(t.tempPath.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            const auto size = static_cast<uint64_t>(info.st_size);
            // The record is at the end of the file, so at most the last 16416 bytes are read: from
            // offset 983584 of a 1000000-byte file, from 0 of a 5000-byte one.
            const size_t tailSize =
                size < resume::kMaxRecordBytes ? static_cast<size_t>(size) : resume::kMaxRecordBytes;
            std::string tail(tailSize, '\0');
            if (::pread(fd, tail.data(), tailSize, static_cast<off_t>(size - tailSize)) ==
                static_cast<ssize_t>(tailSize)) {
                // Compared with the task's URL even when the exchange goes to a redirect target,
                // so the range is asked for there too.
                if (auto record = resume::decodeRecord(tail, size); record && record->url == t.url) {
                    t.resumeFrom = record->bodyLength;
                    t.validatorSent = record->validator;
                }
            }
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }

    t.easy = curl_easy_init();
    CURL *h = t.easy;
    if (h == nullptr) {
        return;
    }
    platform::url_loading::useSharedStorage(h);
    platform::url_loading::applyCommonOptions(h);
    curl_easy_setopt(h, CURLOPT_URL, t.location.empty() ? t.url.c_str() : t.location.c_str());
    curl_easy_setopt(h, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.errorText);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    const long timeout =
        static_cast<long>(_hints.timeoutInSeconds != 0 ? _hints.timeoutInSeconds : kDefaultTimeoutSeconds);
    // An idle limit: the transfer fails after that long without a byte, however long it runs.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeout);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeout);
    for (const std::string &field : t.fields) {
        // The name ends at the first colon or semicolon: "Accept: text/html" gives Accept,
        // "X-Note;" gives X-Note.
        if (t.crossedOrigins &&
            !platform::url_loading::fieldCrossesOrigins(std::string_view(field).substr(0, field.find_first_of(":;")))) {
            continue;
        }
        t.requestHeaders = curl_slist_append(t.requestHeaders, field.c_str());
    }
    // With 1000 bytes kept this sends "Range: bytes=1000-". If-Range makes a server whose file has
    // changed send the whole instead of a rest that does not fit.
    if (t.resumeFrom > 0) {
        t.requestHeaders =
            curl_slist_append(t.requestHeaders, ("Range: bytes=" + std::to_string(t.resumeFrom) + "-").c_str());
        t.requestHeaders = curl_slist_append(t.requestHeaders, ("If-Range: " + t.validatorSent).c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, t.requestHeaders);
}

// On false the caller must post the finish, else the transfer would stay in _active with nothing
// driving it.
bool DownloaderCurl::restart(Transfer &t) {
    configure(t);
    return t.easy != nullptr && curl_multi_add_handle(static_cast<CURLM *>(_multi), t.easy) == CURLM_OK;
}

// Fills free places in the order the tasks came. A transfer that cannot start is reported and
// dropped without taking a place, so the next one is tried at once.
void DownloaderCurl::admit() {
    while (!_waiting.empty() && _active.size() < _hints.countOfMaxProcessingTasks) {
        std::unique_ptr<Transfer> t = std::move(_waiting.front());
        _waiting.pop_front();
        configure(*t);
        if (t->easy == nullptr || curl_multi_add_handle(static_cast<CURLM *>(_multi), t->easy) != CURLM_OK) {
            postFinish(*t, Downloader::kErrorTransfer, CURLE_OUT_OF_MEMORY, curl_easy_strerror(CURLE_OUT_OF_MEMORY),
                       {});
            continue;
        }
        _active.push_back(std::move(t));
    }
}

// Bytes held back by the interval stay in sinceReport and go with the next report. The closure
// holds its own shares of task and data, so it does not depend on the Transfer.
void DownloaderCurl::reportProgress(Transfer &t, bool force) {
    if (t.sinceReport == 0) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - t.lastReport < kProgressInterval) {
        return;
    }
    t.lastReport = now;
    const int64_t step = t.isFile ? t.sinceReport : t.received;
    const int64_t total = t.received;
    const int64_t expected = t.expected;
    t.sinceReport = 0;
    std::shared_ptr<DownloadTask> task = t.task;
    std::shared_ptr<DataChunks> data = t.data;
    std::weak_ptr<int> alive = _aliveToken;
    platform::main_queue::post([this, alive, task, data, step, total, expected] {
        if (alive.expired() || !onTaskProgress) {
            return;
        }
        DownloadTransferFunction transfer;
        if (data) {
            transfer = [data](void *buffer, int64_t length) { return data->transferTo(buffer, length); };
        }
        onTaskProgress(*task, step, total, expected, transfer);
    });
}

// Takes the task out of the transfer, and that empty task is how run() knows the transfer is over.
// A reportProgress() after it would post an empty task, so progress goes first.
void DownloaderCurl::postFinish(Transfer &t, int errorCode, int errorCodeInternal, const std::string &errorStr,
                                std::vector<unsigned char> data) {
    std::weak_ptr<int> alive = _aliveToken;
    // The task's last share goes with the report, so it is released on the main thread.
    platform::main_queue::post([this, alive, task = std::move(t.task), errorCode, errorCodeInternal, errorStr,
                                data = std::move(data)]() mutable {
        if (alive.expired() || !onTaskFinish) {
            return;
        }
        onTaskFinish(*task, errorCode, errorCodeInternal, errorStr, data);
    });
}

// Ends an exchange with either a restart, which leaves task set, or one finish report. The order
// of the checks matters: an abort comes first so that nothing is restarted, and redirects, file
// errors and the size limit come before result, since each of them reaches libcurl as a plain
// write error.
void DownloaderCurl::finish(Transfer &t, int code) {
    const auto result = static_cast<CURLcode>(code);
    if (t.easy != nullptr) {
        long status = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        if (t.head.status == 0) {
            t.head.status = status;
        }
    }
    if (t.aborted) {
        if (t.isFile) {
            t.keepResumeData();
        }
        reportProgress(t, true);
        postFinish(t, Downloader::kErrorTransfer, Downloader::kErrorInternalAbort, "downloadFile:fail abort", {});
        return;
    }
    if (result == CURLE_OK && !t.head.ended) {
        // Nothing of the body was written: no file was begun for this transfer.
        t.closeFile();
        postFinish(t, Downloader::kErrorTransfer, CURLE_RECV_ERROR, platform::url_loading::kHeaderCut, {});
        return;
    }
    // Its header block ended the exchange (result is libcurl's write error): nothing of it was kept.
    if (t.followsRedirect()) {
        if (t.redirects == platform::url_loading::kMaxRedirects) {
            postFinish(t, Downloader::kErrorTransfer, CURLE_TOO_MANY_REDIRECTS,
                       platform::url_loading::kTooManyRedirects, {});
            return;
        }
        ++t.redirects;
        // Resolved against the URL of the exchange that just ended, since a Location may be
        // relative.
        std::string target =
            platform::url_loading::redirectTarget(t.location.empty() ? t.url : t.location, t.head.location);
        // Stays true once set: going from A to B and back to A still withholds the fields.
        t.crossedOrigins = t.crossedOrigins || !platform::url_loading::sameOrigin(t.url, target);
        t.location = std::move(target);
        if (restart(t)) {
            return;
        }
        postFinish(t, Downloader::kErrorTransfer, CURLE_OUT_OF_MEMORY, curl_easy_strerror(CURLE_OUT_OF_MEMORY), {});
        return;
    }
    // A 416 means the server cannot serve the range; an unusable 206 was refused by beginBody().
    // Either starts over once, from the task's own URL and not from the last redirect target.
    if (t.isFile && !t.restartedFromZero && t.resumeFrom > 0 &&
        (t.restartFromZero || (result == CURLE_OK && t.head.status == 416))) {
        // The partial body does not continue into what the server has now: fetch the whole anew.
        t.closeFile();
        t.restartedFromZero = true;
        t.location.clear();
        t.redirects = 0;
        t.crossedOrigins = false;
        if (restart(t)) {
            return;
        }
        postFinish(t, Downloader::kErrorTransfer, CURLE_OUT_OF_MEMORY, curl_easy_strerror(CURLE_OUT_OF_MEMORY), {});
        return;
    }
    // A response without body bytes never reached onBody, so its file is created or emptied here
    // and can still be renamed. A refused 206 sets no fileError, so EIO keeps it from passing as
    // success.
    if (result == CURLE_OK && !t.bodyStarted && !t.beginBody() && t.fileError == 0) {
        t.fileError = EIO;
    }
    reportProgress(t, true);
    if (t.fileError != 0) {
        t.closeFile();
        postFinish(t, Downloader::kErrorMoveFile, t.fileError, std::strerror(t.fileError), {});
        return;
    }
    if (t.tooLarge) {
        postFinish(t, Downloader::kErrorTransfer, CURLE_FILESIZE_EXCEEDED, curl_easy_strerror(CURLE_FILESIZE_EXCEEDED),
                   {});
        return;
    }
    if (result != CURLE_OK) {
        // The record is written before the report, so a new task made in the error callback can
        // already resume.
        if (t.isFile) {
            t.keepResumeData();
        }
        postFinish(t, Downloader::kErrorTransfer, static_cast<int>(result),
                   t.errorText[0] != '\0' ? t.errorText : curl_easy_strerror(result), {});
        return;
    }
    if (!t.isFile) {
        std::vector<unsigned char> body;
        {
            std::lock_guard<std::mutex> lock(t.data->mutex);
            body.reserve(static_cast<size_t>(t.data->buffered));
            for (const auto &chunk : t.data->chunks) {
                body.insert(body.end(), chunk.begin(), chunk.end());
            }
        }
        postFinish(t, 0, 0, std::string(), std::move(body));
        return;
    }
    // The error page was discarded, so an earlier resume file is still there for another try.
    if (t.head.status > 399) {
        char message[512];
        std::snprintf(message, sizeof(message), "Downloader: Failed to download %s with status code (%d)",
                      t.url.c_str(), static_cast<int>(t.head.status));
        postFinish(t, Downloader::kErrorTransfer, 0, message, {});
        return;
    }
    t.closeFile();
    // Only a file or a link is replaced: a folder there is not removed.
    struct stat existing {};
    // lstat looks at a link itself and not at its target, and rename then replaces the link. When
    // nothing is there lstat fails and the rename goes ahead.
    if (::lstat(t.destination.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
        const int error = S_ISDIR(existing.st_mode) ? EISDIR : EEXIST;
        postFinish(t, Downloader::kErrorMoveFile, error, std::strerror(error), {});
        return;
    }
    if (::rename(t.tempPath.c_str(), t.destination.c_str()) != 0) {
        const int error = errno;
        postFinish(t, Downloader::kErrorMoveFile, error, std::strerror(error), {});
        return;
    }
    postFinish(t, 0, 0, std::string(), {});
}

// Runs at the end of the network thread and posts no reports; tasks still waiting are dropped.
void DownloaderCurl::stopAll() {
    for (auto &t : _active) {
        if (t->isFile) {
            t->keepResumeData();
        }
        t->release();
    }
    _active.clear();
    _waiting.clear();
}

// One round takes the new work, ends aborted transfers, fills free places, lets libcurl work,
// handles finished exchanges and reports progress, then waits. _waiting and _active are used on
// this thread, so they need no lock.
void DownloaderCurl::run() {
    auto *multi = static_cast<CURLM *>(_multi);
    for (;;) {
        std::vector<uint64_t> aborts;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_stop) {
                break;
            }
            // Taken in the same locked block as the aborts, so an abort sent right after its
            // startTask finds the transfer in _waiting.
            while (!_incoming.empty()) {
                _waiting.push_back(std::move(_incoming.front()));
                _incoming.pop_front();
            }
            aborts.swap(_aborts);
        }
        for (uint64_t id : aborts) {
            for (auto it = _waiting.begin(); it != _waiting.end(); ++it) {
                if ((*it)->id == id) {
                    (*it)->aborted = true;
                    finish(**it, CURLE_ABORTED_BY_CALLBACK);
                    _waiting.erase(it);
                    break;
                }
            }
            for (auto &t : _active) {
                if (t->id == id) {
                    t->aborted = true;
                }
            }
        }
        // Aborted transfers end at once, their handles taken out of the multi.
        for (size_t i = 0; i < _active.size();) {
            if (_active[i]->aborted) {
                finish(*_active[i], CURLE_ABORTED_BY_CALLBACK);
                _active.erase(_active.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
        admit();

        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg *message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            Transfer *done = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &done);
            // Read before the handle is removed, as that makes message invalid.
            const CURLcode result = message->data.result;
            for (size_t i = 0; i < _active.size(); ++i) {
                if (_active[i].get() != done) {
                    continue;
                }
                curl_multi_remove_handle(multi, done->easy);
                finish(*done, result);
                // A transfer that starts over keeps its place.
                if (done->task == nullptr) {
                    _active.erase(_active.begin() + static_cast<std::ptrdiff_t>(i));
                }
                // done may be freed by now and _active may have shifted, so the search ends.
                break;
            }
        }
        for (auto &t : _active) {
            reportProgress(*t, false);
        }
        if (!_active.empty() || !_waiting.empty()) {
            admit();
        }
        // Returns on socket activity, on a wakeup or after a second at most. A wakeup sent before
        // the wait began still ends it at once, so work added since the lock is not held up.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    stopAll();
}

} // namespace kelvo::network
