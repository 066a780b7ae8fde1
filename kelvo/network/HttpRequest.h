#pragma once
// One HTTP request as the HTTP client takes it: method, URL, body, header fields, time-out and the
// callback that receives its response on the main thread. Built and changed on the main thread.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "kelvo/base/Ref.h"

namespace kelvo::network {

class HttpClient;
class HttpResponse;

using HttpRequestCallback = std::function<void(HttpClient *, HttpResponse *)>;

class HttpRequest : public Ref {
public:
    enum class Type : int32_t {
        GET = 0,
        POST = 1,
        PUT = 2,
        DELETE = 3,
        UNKNOWN = 4,
    };

    HttpRequest() = default;

    void setRequestType(Type type) { _requestType = type; }
    Type getRequestType() const { return _requestType; }

    void setUrl(const std::string &url) { _url = url; }
    const std::string &getUrl() const { return _url; }

    // Sent only for POST and PUT.
    void setRequestData(const char *data, size_t length) { _requestData.assign(data, data + length); }
    const std::vector<char> &getRequestData() const { return _requestData; }

    void setTag(const std::string &tag) { _tag = tag; }
    const std::string &getTag() const { return _tag; }

    void setResponseCallback(const HttpRequestCallback &callback) { _responseCallback = callback; }
    const HttpRequestCallback &getResponseCallback() const { return _responseCallback; }

    // Each "name:value"; the value is sent as it stands after the first colon.
    void setHeaders(const std::vector<std::string> &headers) { _headers = headers; }
    const std::vector<std::string> &getHeaders() const { return _headers; }

    // Seconds without data moving (and the connect limit) before the request fails.
    void setTimeout(float seconds) { _timeoutInSeconds = seconds; }
    float getTimeout() const { return _timeoutInSeconds; }
    // Seconds the whole request may take, even while data keeps moving; 0 (the default): no limit.
    void setTotalLimit(float seconds) { _totalLimitInSeconds = seconds; }
    float getTotalLimit() const { return _totalLimitInSeconds; }

    // A CA file for this request alone, used instead of the client's; empty: the client's.
    void setSslCaFilename(const std::string &path) { _sslCaFilename = path; }
    const std::string &getSslCaFilename() const { return _sslCaFilename; }

private:
    Type _requestType = Type::UNKNOWN;
    std::string _url;
    std::vector<char> _requestData;
    std::string _tag;
    HttpRequestCallback _responseCallback;
    std::vector<std::string> _headers;
    float _timeoutInSeconds = 10.0f;
    float _totalLimitInSeconds = 0.0f;
    std::string _sslCaFilename;
};

} // namespace kelvo::network
