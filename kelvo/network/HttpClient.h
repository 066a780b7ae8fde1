#pragma once
// The process-wide HTTP and HTTPS client: queued requests to one server run one after another on
// that server's network thread (a slow server holds up only its own requests), immediate ones each
// on a thread of their own, and every response reaches its request's callback on the main thread
// through the application's scheduler. Call from the main thread; the workers only fill responses,
// so reference counts change on the main thread alone.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "kelvo/network/CookieJar.h"
#include "kelvo/network/HttpRequest.h"
#include "kelvo/network/HttpResponse.h"

namespace kelvo {
class Scheduler;
}

namespace kelvo::network {

class HttpClient {
public:
    // The singleton, created on first use; it lives until the process exits.
    static HttpClient *getInstance();

    // Set from the main thread, stops the transfer it was returned for at once (a queued one never
    // starts); the transfer then fails, and a request whose callback was cleared hears nothing.
    using TransferStop = std::shared_ptr<std::atomic<bool>>;

    // The largest decoded response body kept (the build setting BRANNICK_HTTP_MAX_BODY); past it
    // the transfer stops and the response fails with a text naming the URL and the bound.
    static int64_t maxBodyBytes();

    // Queues the request for its server's network thread: requests to one server (scheme, host and
    // port) run and are delivered in sending order; those to different servers run side by side.
    TransferStop send(HttpRequest *request);
    // Runs the request at once on a new thread; not ordered with other requests.
    TransferStop sendOnOwnThread(HttpRequest *request);
    // The CA file of every request that has none of its own: "<path up to its last '.'>.der" is then
    // the only trusted anchor. Verification of the peer and its host name is always on.
    void setCaFile(const std::string &path);

    // The scheduler responses are delivered through; null once it is gone.
    std::shared_ptr<Scheduler> getScheduler();

    // Test seams. The scheduler taken at construction is the application's.
    void setSchedulerForTesting(const std::shared_ptr<Scheduler> &scheduler);
    // A non-empty name switches the cookie jar on (an empty jar); empty switches it off.
    void setCookieFilenameForTesting(const std::string &filename);
    // Runs fn on the jar under its lock (the jar is null while switched off).
    void withCookieJarForTesting(const std::function<void(CookieJar *)> &fn);
    // Starts a detached thread running the function; false when no thread could be started.
    using ThreadStarter = bool (*)(std::function<void()> work);
    void setThreadStarterForTesting(ThreadStarter starter);

    struct Transfer;

private:
    HttpClient();

    // Runs the queue of one server until it is empty, then ends; the next request starts it again.
    void serveQueue(const std::string &server);
    [[nodiscard]] std::shared_ptr<Transfer> prepare(HttpRequest *request);
    // False when the reused handle may not serve another request.
    bool performRequest(Transfer &transfer, void *reusedHandle);
    void postDelivery(std::shared_ptr<Transfer> transfer);

    std::mutex _schedulerMutex;
    std::weak_ptr<Scheduler> _scheduler;

    // Queued requests by server; a server is in the map while its thread runs.
    std::mutex _requestQueueMutex;
    std::map<std::string, std::deque<std::shared_ptr<Transfer>>> _requestQueues;

    std::mutex _cookieMutex;
    std::string _cookieFilename;
    std::unique_ptr<CookieJar> _cookie;

    std::mutex _sslCaFilenameMutex;
    std::string _sslCaFilename;

    ThreadStarter _threadStarter;
};

} // namespace kelvo::network
