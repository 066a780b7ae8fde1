#pragma once
// One HTTP exchange over libcurl, standing in for the platform's URL connection object: it performs
// a prepared request on the calling worker thread and keeps the final response's status, status
// text, header fields and body, or the connection error. One connection per request and thread.
#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelvo::platform {

// A prepared request, as the URL loading system takes it.
struct UrlRequest {
    std::string url;
    // Empty: the default method (GET).
    std::string method;
    // Field name and value, sent as "name:value" with the value unchanged.
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<uint8_t> body;
    bool hasBody = false;
    // Seconds without any data moving before the transfer fails; also the connect limit.
    double timeoutInterval = 10.0;
    // Seconds the whole exchange may take, however steadily data moves. 0: no such limit.
    double totalLimit = 0.0;
    // The largest decoded body kept; past it the transfer stops and fails. 0: no bound.
    int64_t maxBodyBytes = 0;
    // When set (from any thread), the transfer stops at once and fails. May be null.
    const std::atomic<bool> *stop = nullptr;
};

struct UrlError {
    std::string domain;
    long code = 0;
    std::string localizedDescription;
};

class HttpAsynConnection {
public:
    // reused: a handle from newHandle that earlier connections used, so its open connection and
    // settings carry over (it stays the caller's); null for a handle of this connection's own.
    explicit HttpAsynConnection(CURL *reused = nullptr);

    // An easy handle on the shared storage; null when out of memory.
    static CURL *newHandle();
    // Whether the handle may serve another request: one that had its own CA anchor may not.
    bool handleReusable() const { return _handleReusable; }
    ~HttpAsynConnection();
    HttpAsynConnection(const HttpAsynConnection &) = delete;
    HttpAsynConnection &operator=(const HttpAsynConnection &) = delete;

    // Runs the whole exchange; returns when it has finished or failed (finish is then true).
    void startRequest(const UrlRequest &request);

    // One header line as libcurl hands it over (line end included): a status line starts a new
    // response, a field joins responseHeader.
    void takeHeaderLine(const char *data, size_t length);
    // The final response's head as the HTTP client reports it: "HTTP/1.1 CODE TEXT", then one
    // "Name: value" line per field, joined by line feeds.
    std::string headerText() const;

    // The request URL; informational.
    std::string srcURL;
    // Name of the CA certificate resource without extension: "<sslFile>.der", found through the file
    // search paths, becomes the only trusted anchor. Empty: the system's roots.
    std::string sslFile;

    // The final response's header fields in arrival order; repeated names joined with ", ".
    std::vector<std::pair<std::string, std::string>> responseHeader;
    // Each Set-Cookie field of the final response, unjoined.
    std::vector<std::string> setCookieHeaders;
    std::vector<char> responseData;
    // Number of body chunks received.
    int64_t getDataTime = 0;
    int64_t responseCode = 0;
    // "OK" for 200, else the server's reason phrase (empty when it gave none).
    std::string statusString;
    // Set when the status is outside 200 to 299: domain "KLBackendDomain", the code, "Bad HTTP Response Code".
    std::optional<UrlError> responseError;
    std::optional<UrlError> connError;
    bool finish = false;

private:
    static size_t onHeader(char *data, size_t size, size_t count, void *self);
    static size_t onData(char *data, size_t size, size_t count, void *self);
    static int onProgress(void *self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow);
    // curl_easy_perform, but a stop ends even a transfer where nothing moves.
    CURLcode perform();
    // One exchange of the request (the first, or one after a redirect) with this URL, method and
    // body; crossedOrigins: a redirect left the request's origin on the way; turnedIntoGet: a
    // redirect made the request a GET, so the fields that described its body stay behind.
    CURLcode performHop(const UrlRequest &request, const std::string &url, const std::string &method, bool hasBody,
                        bool crossedOrigins, bool turnedIntoGet, int64_t deadlineMs);
    // The current response announces a body longer than the bound.
    bool announcedPastBound() const;
    void beginResponse(const std::string &statusLine);
    void fail(long code, const std::string &description);
    bool stopped() const { return _stop != nullptr && _stop->load(std::memory_order_relaxed); }

    CURL *_handle;
    bool _ownsHandle;
    bool _handleReusable = true;
    int64_t _idleLimitMs = 10000;
    int64_t _lastActivityMs = 0;
    curl_off_t _lastBytes = -1;
    bool _timedOut = false;
    bool _tooLarge = false;
    // The current response's header block has reached its empty line.
    bool _headerEnded = false;
    // The current response is a redirect that will be followed: its exchange ends with its header
    // block, as its body is nobody's and may never end.
    bool _followsRedirect = false;
    // The current response's first non-empty Location field, the one libcurl would follow.
    std::string _location;
    int64_t _maxBodyBytes = 0;
    const std::atomic<bool> *_stop = nullptr;
    // Lower-case field name -> its entry in responseHeader, so repeated fields merge in linear time.
    std::unordered_map<std::string, size_t> _headerIndex;
};

} // namespace kelvo::platform

namespace kelvo::platform {

// An HTTP token (RFC 9110): the only header names sent.
[[nodiscard]] bool isHttpToken(const std::string &name);
// A header value without CR, LF or NUL: the only values sent, so no text can add a field or a request.
[[nodiscard]] bool isSafeHeaderValue(const std::string &value);

} // namespace kelvo::platform
