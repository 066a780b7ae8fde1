#pragma once
// The native object behind the script class XMLHttpRequest: one HTTP exchange at a time with
// browser-style ready states, events, headers, response types and a time-out. Main thread only;
// the transfer itself runs on a thread of the HTTP client.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "kelvo/base/Data.h"
#include "kelvo/base/Ref.h"

namespace kelvo::network {

class HttpClient;
class HttpRequest;
class HttpResponse;

class XMLHttpRequest : public Ref {
public:
    enum class ReadyState : uint8_t {
        UNSENT = 0,
        OPENED = 1,
        HEADERS_RECEIVED = 2,
        LOADING = 3,
        DONE = 4,
    };
    enum class ResponseType : uint8_t {
        STRING = 0,
        ARRAY_BUFFER = 1,
        BLOB = 2,
        DOCUMENT = 3,
        JSON = 4,
    };

    XMLHttpRequest();
    ~XMLHttpRequest() override;

    // The events, raised on the main thread; the binding installs them.
    std::function<void()> onloadstart;
    std::function<void()> onload;
    std::function<void()> onloadend;
    std::function<void()> onreadystatechange;
    std::function<void()> onabort;
    std::function<void()> onerror;
    std::function<void()> ontimeout;
    // Keep the script object alive from each onloadstart until that send's load has ended: pin runs
    // just before onloadstart, unpin exactly once per pin, after the send's onloadend or, when a
    // later send has begun before its answer came, without any event.
    std::function<void()> pinScriptObject;
    std::function<void()> unpinScriptObject;

    // False (nothing changed) unless the state is UNSENT.
    bool open(const std::string &method, const std::string &url);
    void send();
    void send(const std::string &body);
    void send(const Data &body);
    void abort();

    // False (with an error line) for a name that is not an HTTP token or text holding CR, LF or NUL.
    bool setRequestHeader(const std::string &name, const std::string &value);
    std::string getAllResponseHeaders() const;
    std::string getResponseHeader(const std::string &name) const;
    std::string getMimeType() const;

    void setOverrideMimeType(const std::string &mimeType) { _overrideMimeType = mimeType; }
    void setResponseType(ResponseType type) { _responseType = type; }
    ResponseType getResponseType() const { return _responseType; }
    void setTimeout(uint64_t milliseconds);
    uint64_t getTimeout() const { return _timeoutInMilliseconds; }

    ReadyState getReadyState() const { return _readyState; }
    uint16_t getStatus() const { return _status; }
    const std::string &getStatusText() const { return _statusText; }
    const std::string &getResponseText() const { return _responseText; }
    const Data &getResponseData() const { return _responseData; }

    // The reason phrase of a status code, empty for a code not in the table.
    static const std::string &reasonForStatus(int code);

    // Reads a response's header text (lines split at line feeds): each "name: value" line into
    // fields under its lower-cased name, replacing an earlier value; a status line without ':'
    // sets statusText to its reason (at most 63 characters) or the table's reason of its code.
    static void readResponseHeader(const std::string &text, std::unordered_map<std::string, std::string> &fields,
                                   std::string &statusText);

private:
    void attachBody(const char *bytes, size_t length);
    void sendRequest();
    void onTimeout(uint64_t generation);
    void onResponse(uint64_t generation, HttpClient *client, HttpResponse *response);
    void raise(const std::function<void()> &event);
    // Raises onloadend, then gives back the pin of the generation when it still holds one.
    void endLoad(uint64_t generation);
    // The transfer of the current send, whose answer nobody takes any more, stops at once.
    void stopTransfer();

    std::unordered_map<std::string, std::string> _responseHeaderMap;
    std::unordered_map<std::string, std::string> _requestHeaderMap;
    std::string _url;
    std::string _method;
    std::string _responseText;
    std::string _statusText;
    std::string _overrideMimeType;
    Data _responseData;
    HttpRequest *_httpRequest;
    uint64_t _timeoutInMilliseconds = 0;
    uint16_t _status = 0;
    ResponseType _responseType = ResponseType::STRING;
    ReadyState _readyState = ReadyState::UNSENT;
    bool _isAborted = false;
    bool _isLoadStart = false;
    bool _isTimeout = false;
    bool _isSending = false;

    // Each send is one generation; an answer is taken only by the send that made it.
    uint64_t _generation = 0;
    // Sends whose onloadstart has been raised and whose load end is still owed.
    std::set<uint64_t> _loadsOpen;
    // Stops the transfer of the current send.
    std::shared_ptr<std::atomic<bool>> _transferStop;
    // Expires with this object, so a late answer finds nothing to touch.
    std::shared_ptr<XMLHttpRequest *> _alive;
};

} // namespace kelvo::network
