#pragma once
// The result of one HTTP request: whether the server answered, the status code, header text and
// body, or the failure text. Created and released on the main thread; a worker only fills it.
#include <cstdint>
#include <string>
#include <vector>

#include "kelvo/base/Ref.h"
#include "kelvo/network/HttpRequest.h"

namespace kelvo::network {

class HttpResponse : public Ref {
public:
    // Holds a reference to the request for its whole life.
    explicit HttpResponse(HttpRequest *request) : _httpRequest(request) {
        if (_httpRequest != nullptr) {
            _httpRequest->retain();
        }
    }
    ~HttpResponse() override {
        if (_httpRequest != nullptr) {
            _httpRequest->release();
        }
    }

    HttpRequest *getHttpRequest() const { return _httpRequest; }
    // True when the server answered, whatever the status.
    bool isSucceed() const { return _succeed; }
    std::vector<char> *getResponseData() { return &_responseData; }
    // "HTTP/1.1 CODE TEXT" and one "Name: value" line per field, joined by line feeds.
    std::vector<char> *getResponseHeader() { return &_responseHeader; }
    // -1 when no answer was obtained.
    int64_t getResponseCode() const { return _responseCode; }
    const char *getErrorBuffer() const { return _errorBuffer.c_str(); }
    const std::string &getResponseDataString() const { return _responseDataString; }

    void setSucceed(bool value) { _succeed = value; }
    void setResponseData(const std::vector<char> &data) { _responseData = data; }
    void setResponseHeader(const std::vector<char> &data) { _responseHeader = data; }
    void setResponseCode(int64_t value) { _responseCode = value; }
    void setErrorBuffer(const char *value) { _errorBuffer = value != nullptr ? value : ""; }
    void setResponseDataString(const char *value, size_t length) { _responseDataString.assign(value, length); }

private:
    HttpRequest *_httpRequest;
    bool _succeed = false;
    std::vector<char> _responseData;
    std::vector<char> _responseHeader;
    int64_t _responseCode = -1;
    std::string _errorBuffer;
    std::string _responseDataString;
};

} // namespace kelvo::network
