/*
 * Turns each request into a self-contained Transfer, runs it on a worker thread and hands the
 * result back through the scheduler. Both sending paths start in prepare, which copies what the
 * worker needs, go through performRequest, which fills the response, and end in postDelivery.
 * Queued transfers reach performRequest through serveQueue, whose thread exists only while its
 * server has an entry in the queue map. The workers share the queue map, the cookie jar and the
 * scheduler handle, each under a mutex of its own that is not held while a transfer runs.
 */
#include "kelvo/network/HttpClient.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "kelvo/base/Scheduler.h"
#include "kelvo/platform/Application.h"
#include "kelvo/platform/linux/http_connection.h"
#include "kelvo/platform/linux/url_loading.h"

namespace kelvo::network {

// One request in flight. Made on the main thread from the request as it stood when sent, so the
// caller may change or resend the request meanwhile; destroyed on the main thread, where the one
// reference to the response (and through it the request) is dropped.
struct HttpClient::Transfer {
    platform::UrlRequest urlRequest;
    std::string sslFile;
    HttpRequestCallback callback;
    HttpResponse *response = nullptr;
    // Shared with the caller, who may keep the flag after the transfer is gone or set it while the
    // worker reads it.
    TransferStop stop = std::make_shared<std::atomic<bool>>(false);

    Transfer() = default;
    // A copy would release the same response twice.
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;
    ~Transfer() {
        if (response != nullptr) {
            response->release();
        }
    }
};

namespace {

constexpr size_t kErrorBufferSize = 256;

bool startDetachedThread(std::function<void()> work) {
    try {
        // A failed start throws here, and the caller must then deliver the failure itself, as the
        // work never runs.
        std::thread(std::move(work)).detach();
        return true;
    } catch (const std::system_error &) {
        return false;
    }
}

int64_t secondsSinceEpoch() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

const char *methodText(HttpRequest::Type type) {
    switch (type) {
    case HttpRequest::Type::GET:
        return "GET";
    case HttpRequest::Type::POST:
        return "POST";
    case HttpRequest::Type::PUT:
        return "PUT";
    case HttpRequest::Type::DELETE:
        return "DELETE";
    // A request whose type was never set is UNKNOWN and gets an empty method text.
    default:
        return "";
    }
}

// The CA file setting names "<stem>.<ext>"; the connection looks for "<stem>.der".
std::string caStem(const std::string &path) {
    const size_t dot = path.rfind('.');
    // "certs/ca.pem" gives "certs/ca"; a path without a dot is used whole.
    return dot == std::string::npos ? path : path.substr(0, dot);
}

// The scheme and authority of a URL, lower-cased: requests with the same one share a queue.
std::string serverOf(const std::string &url) {
    const size_t scheme = url.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    std::string server = url.substr(0, url.find_first_of("/?#", start));
    for (char &c : server) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return server;
}

void setFailure(HttpResponse *response, const std::string &description) {
    response->setSucceed(false);
    response->setResponseCode(-1);
    // At most 255 bytes of the text are kept.
    response->setErrorBuffer(description.substr(0, kErrorBufferSize - 1).c_str());
}

} // namespace

int64_t HttpClient::maxBodyBytes() {
    return KELVO_HTTP_MAX_BODY;
}

HttpClient *HttpClient::getInstance() {
    // Initialized once even when threads race, with the loading layer set up before the client
    // exists. The object is never deleted, so detached workers can go on using it.
    static HttpClient *instance = [] {
        platform::url_loading::initialize();
        return new HttpClient;
    }();
    return instance;
}

HttpClient::HttpClient() : _scheduler(Application::getScheduler()), _threadStarter(&startDetachedThread) {}

std::shared_ptr<Scheduler> HttpClient::getScheduler() {
    std::lock_guard<std::mutex> lock(_schedulerMutex);
    // Callers get a strong reference, which keeps the scheduler alive while they post to it.
    return _scheduler.lock();
}

void HttpClient::setSchedulerForTesting(const std::shared_ptr<Scheduler> &scheduler) {
    std::lock_guard<std::mutex> lock(_schedulerMutex);
    _scheduler = scheduler;
}

void HttpClient::setCookieFilenameForTesting(const std::string &filename) {
    std::lock_guard<std::mutex> lock(_cookieMutex);
    _cookieFilename = filename;
    // Every call starts from a fresh jar or none, so cookies gathered under an earlier name are
    // dropped.
    _cookie = filename.empty() ? nullptr : std::make_unique<CookieJar>();
}

void HttpClient::withCookieJarForTesting(const std::function<void(CookieJar *)> &fn) {
    std::lock_guard<std::mutex> lock(_cookieMutex);
    // The mutex is not recursive: fn must not call anything here that takes the cookie lock.
    fn(_cookie.get());
}

void HttpClient::setThreadStarterForTesting(ThreadStarter starter) {
    _threadStarter = starter != nullptr ? starter : &startDetachedThread;
}

void HttpClient::setCaFile(const std::string &path) {
    std::lock_guard<std::mutex> lock(_sslCaFilenameMutex);
    // Read when a request is prepared, so transfers already queued keep the file they were given.
    _sslCaFilename = path;
}

std::shared_ptr<HttpClient::Transfer> HttpClient::prepare(HttpRequest *request) {
    auto transfer = std::make_shared<Transfer>();
    // The response retains the request, which is why this has to run on the main thread.
    transfer->response = new HttpResponse(request);
    transfer->callback = request->getResponseCallback();
    platform::UrlRequest &url = transfer->urlRequest;
    url.url = request->getUrl();
    url.method = methodText(request->getRequestType());
    for (const std::string &header : request->getHeaders()) {
        const size_t colon = header.find(':');
        if (colon == std::string::npos) {
            url.headers.emplace_back(header, header);
        } else {
            // Only the first colon splits: "A:b:c" becomes the name "A" and the value "b:c".
            url.headers.emplace_back(header.substr(0, colon), header.substr(colon + 1));
        }
    }
    const HttpRequest::Type type = request->getRequestType();
    if ((type == HttpRequest::Type::POST || type == HttpRequest::Type::PUT) && !request->getRequestData().empty()) {
        const std::vector<char> &data = request->getRequestData();
        url.body.assign(data.begin(), data.end());
        url.hasBody = true;
    }
    url.timeoutInterval = request->getTimeout();
    url.totalLimit = request->getTotalLimit();
    url.maxBodyBytes = maxBodyBytes();
    // A bare pointer: the transfer owns the flag and must outlive the request that polls it.
    url.stop = transfer->stop.get();
    if (!request->getSslCaFilename().empty()) {
        transfer->sslFile = caStem(request->getSslCaFilename());
    } else {
        std::lock_guard<std::mutex> lock(_sslCaFilenameMutex);
        if (!_sslCaFilename.empty()) {
            transfer->sslFile = caStem(_sslCaFilename);
        }
    }
    return transfer;
}

HttpClient::TransferStop HttpClient::send(HttpRequest *request) {
    if (request == nullptr) {
        return nullptr;
    }
    std::shared_ptr<Transfer> transfer = prepare(request);
    // Taken before the transfer is moved into the queue, where a running worker may finish it at
    // any moment.
    TransferStop stop = transfer->stop;
    const std::string server = serverOf(transfer->urlRequest.url);
    bool startThread = false;
    {
        std::lock_guard<std::mutex> lock(_requestQueueMutex);
        // An existing entry means a worker is serving this server and will see the new transfer. A
        // new entry means none is, so this call has to start one.
        auto [queue, added] = _requestQueues.try_emplace(server);
        queue->second.push_back(std::move(transfer));
        startThread = added;
    }
    if (startThread && !_threadStarter([this, server] { serveQueue(server); })) {
        std::deque<std::shared_ptr<Transfer>> unserved;
        {
            std::lock_guard<std::mutex> lock(_requestQueueMutex);
            // Without a worker the entry must go, or later requests would queue behind a thread
            // that does not exist. The whole queue is taken out so the failures are posted outside
            // the lock.
            unserved.swap(_requestQueues[server]);
            _requestQueues.erase(server);
        }
        for (std::shared_ptr<Transfer> &failed : unserved) {
            setFailure(failed->response, "The network thread could not be started.");
            postDelivery(std::move(failed));
        }
    }
    return stop;
}

void HttpClient::serveQueue(const std::string &server) {
    // One handle while it may be reused, so queued requests skip per-request set-up.
    CURL *handle = nullptr;
    for (;;) {
        std::shared_ptr<Transfer> transfer;
        {
            std::lock_guard<std::mutex> lock(_requestQueueMutex);
            // Always found: send adds the entry before starting the thread, and once started only
            // this thread erases it.
            auto queue = _requestQueues.find(server);
            if (queue->second.empty()) {
                // The emptiness test and the erasure share one lock with the push in send, so a
                // request is either seen here or finds no entry and starts a new thread.
                _requestQueues.erase(queue);
                break;
            }
            transfer = std::move(queue->second.front());
            queue->second.pop_front();
        }
        // Checked before any network work, so a transfer stopped while queued still gets its
        // failure delivered in order.
        if (transfer->stop->load()) {
            setFailure(transfer->response, "The request was cancelled.");
            postDelivery(std::move(transfer));
            continue;
        }
        if (handle == nullptr) {
            handle = platform::HttpAsynConnection::newHandle();
        }
        // A handle that may not be reused is dropped, and the next transfer that runs makes a new
        // one.
        if (!performRequest(*transfer, handle)) {
            curl_easy_cleanup(handle);
            handle = nullptr;
        }
        postDelivery(std::move(transfer));
    }
    if (handle != nullptr) {
        curl_easy_cleanup(handle);
    }
}

HttpClient::TransferStop HttpClient::sendOnOwnThread(HttpRequest *request) {
    if (request == nullptr) {
        return nullptr;
    }
    std::shared_ptr<Transfer> transfer = prepare(request);
    TransferStop stop = transfer->stop;
    // A second reference for the thread; the first stays here so the failure can still be
    // delivered if no thread starts.
    std::shared_ptr<Transfer> forThread = transfer;
    const bool started = _threadStarter([this, forThread]() mutable {
        (void)performRequest(*forThread, nullptr);
        // Moved, not copied, so the worker keeps no reference that could be the last one and
        // release the response off the main thread.
        postDelivery(std::move(forThread));
    });
    if (!started) {
        setFailure(transfer->response, "The request thread could not be started.");
        postDelivery(std::move(transfer));
    }
    return stop;
}

void HttpClient::postDelivery(std::shared_ptr<Transfer> transfer) {
    std::shared_ptr<Scheduler> scheduler = getScheduler();
    if (!scheduler) {
        // Nothing can run on the main thread any more; the transfer must not be released here. It is
        // kept for the rest of the process, where the leak check at exit still reaches it.
        static auto *keptMutex = new std::mutex;
        static auto *kept = new std::vector<std::shared_ptr<Transfer>>;
        std::lock_guard<std::mutex> lock(*keptMutex);
        kept->push_back(std::move(transfer));
        return;
    }
    // The delivery carries its own response, so a cleared main-thread queue loses only its own.
    scheduler->performFunctionInMainThread([this, transfer = std::move(transfer)] {
        HttpRequest *request = transfer->response->getHttpRequest();
        // A request whose callback was cleared after sending takes no delivery.
        if (transfer->callback && request != nullptr && request->getResponseCallback()) {
            // The callback called is the copy taken at sending, even if the request has been given
            // another since; the request's own is only tested for being cleared.
            transfer->callback(this, transfer->response);
        }
    });
}

bool HttpClient::performRequest(Transfer &transfer, void *reusedHandle) {
    HttpResponse *response = transfer.response;
    const std::string &url = transfer.urlRequest.url;

    bool cookiesOn = false;
    std::string cookieLine;
    {
        std::lock_guard<std::mutex> lock(_cookieMutex);
        if (!_cookieFilename.empty() && _cookie) {
            cookiesOn = true;
            if (const CookieEntry *entry = _cookie->findForUrl(url, secondsSinceEpoch())) {
                // Copied to text under the lock, as the entry belongs to the jar and another
                // worker may change it afterwards.
                cookieLine = entry->toFileLine();
            }
        }
    }
    if (!cookieLine.empty()) {
        platform::url_loading::addCookieLine(cookieLine);
    }

    platform::HttpAsynConnection connection(static_cast<CURL *>(reusedHandle));
    connection.srcURL = url;
    connection.sslFile = transfer.sslFile;
    connection.startRequest(transfer.urlRequest);

    if (connection.connError) {
        setFailure(response, connection.connError->localizedDescription);
        // Cookies, headers and body of a failed transfer are not stored; the handle may still be
        // fit for reuse.
        return connection.handleReusable();
    }
    if (cookiesOn) {
        const int64_t now = secondsSinceEpoch();
        std::lock_guard<std::mutex> lock(_cookieMutex);
        for (const std::string &field : connection.setCookieHeaders) {
            // The jar is tested again because it may have been switched off while the transfer
            // ran.
            if (auto entry = CookieEntry::fromSetCookie(field, url, now); entry && _cookie) {
                _cookie->store(*entry);
            }
        }
    }
    const std::string headerText = connection.headerText();
    response->setResponseHeader(std::vector<char>(headerText.begin(), headerText.end()));
    // Swapped to hand over a possibly large body without copying it.
    response->getResponseData()->swap(connection.responseData);
    response->setResponseCode(connection.responseCode);
    // Set for error statuses too: a 404 is a success here, with 404 as its response code.
    response->setSucceed(true);
    return connection.handleReusable();
}

} // namespace kelvo::network
