/*
 * Carries an HTTP exchange from open through send to its closing events. Sending gives the request
 * a new generation number, starts a timer if a time-out is set, and hands the request to the HTTP
 * client, whose callback brings the answer back with that number. An answer, a time-out and an
 * abort can each end the send; the generation and the state flags decide which events may still be
 * raised. The set of open loads pairs a pin of the script object with its unpin. On a load,
 * headers, status and body are stored before the ready state turns DONE, so handlers can read
 * them.
 */
#include "kelvo/network/XMLHttpRequest.h"

#include <cstdio>
#include <map>
#include <sstream>

#include "kelvo/base/Log.h"
#include "kelvo/base/Scheduler.h"
#include "kelvo/network/HttpClient.h"
#include "kelvo/network/HttpRequest.h"
#include "kelvo/network/HttpResponse.h"
#include "kelvo/platform/linux/http_connection.h"

namespace kelvo::network {
namespace {

// Timers are looked up by key and target together, so all requests can share this key.
const char *kTimerKey = "XMLHttpRequest";
// The limit a request keeps when no time-out is set.
constexpr float kDefaultRequestTimeout = 10.0f;

const std::map<int, std::string> &statusReasons() {
    static const std::map<int, std::string> reasons = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "Request-URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Requested Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {444, "Connection Closed Without Response"},
        {451, "Unavailable For Legal Reasons"},
        {499, "Client Closed Request"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
        {599, "Network Connect Timeout Error"},
    };
    return reasons;
}

// Changes ASCII letters only, whatever the locale; bytes of multi-byte characters pass through as
// they are.
std::string lowerCase(std::string text) {
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

} // namespace

const std::string &XMLHttpRequest::reasonForStatus(int code) {
    // The result is a reference, so the empty answer needs static storage too: 404 gives "Not
    // Found", 299 gives this string.
    static const std::string none;
    const auto &reasons = statusReasons();
    const auto found = reasons.find(code);
    return found != reasons.end() ? found->second : none;
}

// _alive holds the address of this object. Callbacks keep only weak references to it, so it
// expires with the object.
XMLHttpRequest::XMLHttpRequest() : _httpRequest(new HttpRequest), _alive(std::make_shared<XMLHttpRequest *>(this)) {}

XMLHttpRequest::~XMLHttpRequest() {
    stopTransfer();
    // The timer's closure holds a bare this, so it must be gone before the object is.
    if (auto scheduler = HttpClient::getInstance()->getScheduler()) {
        scheduler->unscheduleAllForTarget(this);
    }
    _httpRequest->setResponseCallback(nullptr);
    _httpRequest->release();
}

// Handlers are optional; calling an empty std::function would throw.
void XMLHttpRequest::raise(const std::function<void()> &event) {
    if (event) {
        event();
    }
}

// A finished load leaves the state at DONE, so the object can be opened again only after abort or
// a time-out has put it back to UNSENT. Methods match in all-lower or all-upper case; anything
// else, such as "PATCH", goes on as UNKNOWN.
bool XMLHttpRequest::open(const std::string &method, const std::string &url) {
    if (_readyState != ReadyState::UNSENT) {
        return false;
    }
    _method = method;
    _url = url;
    HttpRequest::Type type = HttpRequest::Type::UNKNOWN;
    if (method == "get" || method == "GET") {
        type = HttpRequest::Type::GET;
    } else if (method == "post" || method == "POST") {
        type = HttpRequest::Type::POST;
    } else if (method == "put" || method == "PUT") {
        type = HttpRequest::Type::PUT;
    } else if (method == "delete" || method == "DELETE") {
        type = HttpRequest::Type::DELETE;
    }
    _httpRequest->setRequestType(type);
    _httpRequest->setUrl(url);
    _status = 0;
    // Left set from an earlier abort, this flag would make onResponse drop the next answer.
    _isAborted = false;
    _isTimeout = false;
    _readyState = ReadyState::OPENED;
    raise(onreadystatechange);
    return true;
}

// Only POST and PUT carry a body; for other methods it is silently ignored.
void XMLHttpRequest::attachBody(const char *bytes, size_t length) {
    if (length == 0) {
        return;
    }
    if (_method == "post" || _method == "POST" || _method == "put" || _method == "PUT") {
        _httpRequest->setRequestData(bytes, length);
    }
}

void XMLHttpRequest::send() {
    sendRequest();
}

void XMLHttpRequest::send(const std::string &body) {
    attachBody(body.data(), body.size());
    sendRequest();
}

void XMLHttpRequest::send(const Data &body) {
    attachBody(reinterpret_cast<const char *>(body.getBytes()),
               body.isNull() ? 0 : static_cast<size_t>(body.getSize()));
    sendRequest();
}

// The script's limit and the transfer's own limit are separate. With 5000 ms the timer fires after
// 5 s while the transfer may take 7 s, so ontimeout comes before the transfer gives up by itself.
// The new value affects the timer from the next send on.
void XMLHttpRequest::setTimeout(uint64_t milliseconds) {
    _timeoutInMilliseconds = milliseconds;
    // No time-out is no reason to shorten the transfer's own limit to the 2 s margin.
    _httpRequest->setTimeout(milliseconds == 0 ? kDefaultRequestTimeout
                                               : static_cast<float>(static_cast<double>(milliseconds) / 1000.0 + 2.0));
}

// Shared end of all send forms. A call while a send is still waiting for its answer does nothing.
void XMLHttpRequest::sendRequest() {
    if (_isSending) {
        return;
    }
    // A transfer still running for an earlier send (one that timed out) has nobody to answer.
    stopTransfer();
    // The number is captured by both the timer and the response callback, so whichever arrives
    // after a later send can be told apart from the current one.
    const uint64_t generation = ++_generation;
    _isTimeout = false;
    _isSending = true;
    std::shared_ptr<Scheduler> scheduler = HttpClient::getInstance()->getScheduler();
    if (_timeoutInMilliseconds != 0 && scheduler) {
        // schedule keeps an existing timer of this key with its elapsed time; each send starts afresh.
        scheduler->unschedule(kTimerKey, this);
        scheduler->schedule([this, generation](float) { onTimeout(generation); }, this,
                            static_cast<float>(static_cast<double>(_timeoutInMilliseconds) / 1000.0), 0, 0.0f, false,
                            kTimerKey);
    }
    // The collected headers stay in the map after the send and go out again with the next one.
    if (!_requestHeaderMap.empty()) {
        std::vector<std::string> headers;
        for (const auto &[name, value] : _requestHeaderMap) {
            headers.push_back(name + ": " + value);
        }
        _httpRequest->setHeaders(headers);
    }
    // The callback can outlive this object, so it must not capture this: once the object is
    // destroyed, lock() yields null and the answer is ignored.
    std::weak_ptr<XMLHttpRequest *> alive = _alive;
    _httpRequest->setResponseCallback([alive, generation](HttpClient *client, HttpResponse *response) {
        if (auto self = alive.lock()) {
            (*self)->onResponse(generation, client, response);
        }
    });
    _transferStop = HttpClient::getInstance()->sendOnOwnThread(_httpRequest);
    // Recorded before the pin is taken, so endLoad finds the entry and gives the pin back exactly
    // once.
    _loadsOpen.insert(generation);
    if (pinScriptObject) {
        pinScriptObject();
    }
    raise(onloadstart);
    // From here on abort has something to end; before the first send it returns at once.
    _isLoadStart = true;
}

// Does nothing if a later send has begun or the answer has already been taken. Otherwise
// _isTimeout stays set for onResponse, which then raises only onloadend when the stopped transfer
// reports back. UNSENT lets the script call open again.
void XMLHttpRequest::onTimeout(uint64_t generation) {
    if (generation != _generation || !_isSending) {
        return;
    }
    raise(ontimeout);
    _isTimeout = true;
    _isSending = false;
    _readyState = ReadyState::UNSENT;
    // As for an abort, the server need not send the rest; the stopped transfer's failure comes
    // back at once and raises the send's onloadend.
    stopTransfer();
}

// The erase is the guard: a second call for the same generation still raises the event but finds
// no entry and so cannot unpin twice.
void XMLHttpRequest::endLoad(uint64_t generation) {
    raise(onloadend);
    if (_loadsOpen.erase(generation) != 0 && unpinScriptObject) {
        unpinScriptObject();
    }
}

// The flag is shared with the transfer, hence atomic. Dropping the pointer afterwards makes a
// repeated call harmless and leaves the flag itself to its other holders.
void XMLHttpRequest::stopTransfer() {
    if (_transferStop) {
        _transferStop->store(true);
        _transferStop.reset();
    }
}

// Handlers see DONE, then onabort, then onloadend; the return to UNSENT that follows raises no
// event. Since onloadend has been raised here, onResponse must stay silent for this send, which
// _isAborted ensures.
void XMLHttpRequest::abort() {
    if (!_isLoadStart) {
        return;
    }
    _isAborted = true;
    _isSending = false;
    if (auto scheduler = HttpClient::getInstance()->getScheduler()) {
        scheduler->unschedule(kTimerKey, this);
    }
    if (_readyState != ReadyState::DONE) {
        _readyState = ReadyState::DONE;
        raise(onreadystatechange);
    }
    raise(onabort);
    endLoad(_generation);
    _readyState = ReadyState::UNSENT;
    _httpRequest->setResponseCallback(nullptr);
    // Its answer would be dropped anyway; the server need not send the rest.
    stopTransfer();
}

// Each entry becomes one "name: value" line in sendRequest, so a line break inside it would start
// another header line. Setting the same name again joins the values: "a" then "b" is sent as
// "a,b".
bool XMLHttpRequest::setRequestHeader(const std::string &name, const std::string &value) {
    if (!platform::isHttpToken(name) || !platform::isSafeHeaderValue(value)) {
        kelvo::log("XMLHttpRequest.setRequestHeader: refused the header \"%s\": not an HTTP token name or a value "
                   "without line breaks",
                   name.substr(0, 64).c_str());
        return false;
    }
    auto found = _requestHeaderMap.find(name);
    if (found == _requestHeaderMap.end()) {
        _requestHeaderMap.emplace(name, value);
    } else {
        found->second += "," + value;
    }
    return true;
}

// Names come out lower-cased, as readResponseHeader stored them, and in no particular order, since
// the map is unordered.
std::string XMLHttpRequest::getAllResponseHeaders() const {
    std::string all;
    for (const auto &[name, value] : _responseHeaderMap) {
        all += name + ": " + value + "\n";
    }
    return all;
}

// A missing header and one with an empty value both give an empty string.
std::string XMLHttpRequest::getResponseHeader(const std::string &name) const {
    const auto found = _responseHeaderMap.find(lowerCase(name));
    return found != _responseHeaderMap.end() ? found->second : std::string();
}

// The override wins over the server's type. A Content-Type is returned whole, with parameters such
// as "; charset=utf-8".
std::string XMLHttpRequest::getMimeType() const {
    if (!_overrideMimeType.empty()) {
        return _overrideMimeType;
    }
    std::string type = getResponseHeader("Content-Type");
    return type.empty() ? "text" : type;
}

void XMLHttpRequest::readResponseHeader(const std::string &text, std::unordered_map<std::string, std::string> &fields,
                                        std::string &statusText) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            // Just one space after the colon is removed; further ones belong to the value.
            if (!value.empty() && value.front() == ' ') {
                value.erase(0, 1);
            }
            fields[lowerCase(line.substr(0, colon))] = value;
        } else if (line.rfind("HTTP", 0) == 0) {
            int major = 0, minor = 0, code = 0;
            char reason[64] = {};
            // Three conversions suffice, as the reason may be missing: "HTTP/1.1 404 Not Found"
            // yields four, "HTTP/1.1 404" three, and then the table supplies "Not Found". The
            // width 63 leaves room for the NUL in reason.
            if (std::sscanf(line.c_str(), "HTTP/%d.%d %d %63[^\n]", &major, &minor, &code, reason) >= 3) {
                statusText = reason[0] != '\0' ? std::string(reason) : reasonForStatus(code);
            }
        }
    }
}

// The checks run from the outside in: a replaced send, then a timed-out one, then an aborted one,
// and only then is the answer read.
void XMLHttpRequest::onResponse(uint64_t generation, HttpClient *, HttpResponse *response) {
    if (generation != _generation) {
        // The answer of a send that a later one replaced raises nothing; only its pin goes.
        if (_loadsOpen.erase(generation) != 0 && unpinScriptObject) {
            unpinScriptObject();
        }
        return;
    }
    // The answer has come, so the pending timer must not raise ontimeout any more.
    if (auto scheduler = HttpClient::getInstance()->getScheduler()) {
        scheduler->unscheduleAllForTarget(this);
    }
    _isSending = false;
    if (_isTimeout) {
        endLoad(generation);
        return;
    }
    if (_isAborted || _readyState == ReadyState::UNSENT) {
        return;
    }
    _responseText.clear();
    _responseData.clear();

    if (!response->isSucceed()) {
        std::printf("Response failed, error buffer: %s\n", response->getErrorBuffer());
        std::fflush(stdout);
        // These codes mean that no HTTP status arrived, so the send ends with onerror and
        // onloadend. A failure that carries a status, such as 404, continues below as a load, and
        // the script judges it by the status.
        if (response->getResponseCode() == -1 || response->getResponseCode() == 0) {
            _status = 0;
            _statusText.clear();
            raise(onerror);
            endLoad(generation);
            return;
        }
    }

    const std::vector<char> &headerBytes = *response->getResponseHeader();
    readResponseHeader(std::string(headerBytes.begin(), headerBytes.end()), _responseHeaderMap, _statusText);

    const std::vector<char> &body = *response->getResponseData();
    // Text and JSON keep the bytes unconverted in _responseText; the other types fill
    // _responseData. The one not used stays empty from the clearing above.
    if (_responseType == ResponseType::STRING || _responseType == ResponseType::JSON) {
        _responseText.append(body.begin(), body.end());
    } else {
        _responseData.copy(reinterpret_cast<const unsigned char *>(body.data()), static_cast<ssize_t>(body.size()));
    }
    _status = static_cast<uint16_t>(response->getResponseCode());
    if (_readyState != ReadyState::DONE) {
        _readyState = ReadyState::DONE;
        raise(onreadystatechange);
    }
    raise(onload);
    endLoad(generation);
}

} // namespace kelvo::network
