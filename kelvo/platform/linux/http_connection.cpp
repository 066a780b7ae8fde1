#include "kelvo/platform/linux/http_connection.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <strings.h>

#include "kelvo/base/Log.h"
#include "kelvo/platform/FileUtils.h"
#include "kelvo/platform/linux/url_loading.h"

namespace kelvo::platform {
namespace {

// How often a waiting transfer looks at its stop flag.
constexpr int kStopCheckMs = 50;

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The DER certificate as PEM text, the form libcurl's OpenSSL back end takes as an anchor; empty
// when the file is missing or holds no certificate.
std::string loadDerAsPem(const std::string &stem) {
    FileUtils *files = FileUtils::getInstance();
    const std::string path = files != nullptr ? files->fullPathForFilename(stem + ".der") : std::string();
    if (path.empty()) {
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    const std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto *cursor = reinterpret_cast<const unsigned char *>(der.data());
    X509 *certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    if (certificate == nullptr) {
        return {};
    }
    std::string pem;
    if (BIO *bio = BIO_new(BIO_s_mem())) {
        if (PEM_write_bio_X509(bio, certificate) == 1) {
            char *text = nullptr;
            const long length = BIO_get_mem_data(bio, &text);
            pem.assign(text, static_cast<size_t>(length));
        }
        BIO_free(bio);
    }
    X509_free(certificate);
    return pem;
}

std::string trimLineEnd(const char *data, size_t length) {
    while (length > 0 && (data[length - 1] == '\n' || data[length - 1] == '\r')) {
        --length;
    }
    return std::string(data, length);
}

} // namespace

bool isHttpToken(const std::string &name) {
    if (name.empty()) {
        return false;
    }
    for (unsigned char c : name) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool isSafeHeaderValue(const std::string &value) {
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

CURL *HttpAsynConnection::newHandle() {
    url_loading::initialize();
    CURL *handle = curl_easy_init();
    if (handle != nullptr) {
        // Once per handle; every option a request may change is set again for each request instead
        // of a curl_easy_reset, which would switch the cookie engine off.
        url_loading::useSharedStorage(handle);
    }
    return handle;
}

HttpAsynConnection::HttpAsynConnection(CURL *reused)
    : _handle(reused != nullptr ? reused : newHandle()), _ownsHandle(reused == nullptr) {}

HttpAsynConnection::~HttpAsynConnection() {
    if (_ownsHandle && _handle != nullptr) {
        curl_easy_cleanup(_handle);
    }
}

void HttpAsynConnection::fail(long code, const std::string &description) {
    connError = UrlError{"libcurl", code, description};
    finish = true;
}

void HttpAsynConnection::beginResponse(const std::string &statusLine) {
    // A redirect, or an interim 100, is followed by another response: only the last one is kept.
    responseHeader.clear();
    _headerIndex.clear();
    setCookieHeaders.clear();
    responseData.clear();
    responseCode = 0;
    statusString.clear();
    _headerEnded = false;
    _followsRedirect = false;
    _location.clear();
    const size_t codeStart = statusLine.find(' ');
    if (codeStart != std::string::npos) {
        const size_t codeEnd = statusLine.find(' ', codeStart + 1);
        const std::string code = statusLine.substr(
            codeStart + 1, codeEnd == std::string::npos ? std::string::npos : codeEnd - codeStart - 1);
        int64_t value = 0;
        // Three digits at most: a longer code is no code, and never overflows the value.
        bool digits = !code.empty() && code.size() <= 3;
        for (size_t i = 0; digits && i < code.size(); ++i) {
            digits = code[i] >= '0' && code[i] <= '9';
            value = value * 10 + (code[i] - '0');
        }
        responseCode = digits ? value : 0;
        if (codeEnd != std::string::npos) {
            statusString = statusLine.substr(codeEnd + 1);
        }
    }
    if (responseCode == 200) {
        statusString = "OK";
    }
}

size_t HttpAsynConnection::onHeader(char *data, size_t size, size_t count, void *self) {
    auto *connection = static_cast<HttpAsynConnection *>(self);
    const size_t length = size * count;
    connection->_lastActivityMs = nowMs();
    connection->takeHeaderLine(data, length);
    // Ends the exchange at its header block, before any of the body is read.
    return connection->_followsRedirect || connection->_tooLarge ? 0 : length;
}

std::string HttpAsynConnection::headerText() const {
    std::string text = "HTTP/1.1 " + std::to_string(responseCode) + " " + statusString;
    for (const auto &[name, value] : responseHeader) {
        text += "\n";
        text += name;
        text += ": ";
        text += value;
    }
    return text;
}

void HttpAsynConnection::takeHeaderLine(const char *data, size_t length) {
    const std::string line = trimLineEnd(data, length);
    if (line.empty()) {
        // Only the empty line ends a header block; a link that drops before it gave no response.
        _headerEnded = length > 0 && data[length - 1] == '\n';
        _followsRedirect = _headerEnded && url_loading::isRedirect(responseCode) && !_location.empty();
        // A redirect's announced length is no concern: its body is never read.
        _tooLarge = _tooLarge || (_headerEnded && !_followsRedirect && announcedPastBound());
        return;
    }
    if (line.rfind("HTTP/", 0) == 0) {
        beginResponse(line);
        return;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) {
        return;
    }
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    const size_t first = value.find_first_not_of(" \t");
    value = first == std::string::npos ? std::string() : value.substr(first);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.pop_back();
    }
    if (strcasecmp(name.c_str(), "Set-Cookie") == 0) {
        setCookieHeaders.push_back(value);
    } else if (_location.empty() && strcasecmp(name.c_str(), "Location") == 0) {
        _location = value;
    }
    // Field names are case-insensitive and each is one dictionary entry, repeated fields joined.
    std::string key = name;
    for (char &c : key) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    const auto [entry, added] = _headerIndex.try_emplace(std::move(key), responseHeader.size());
    if (!added) {
        std::string &existingValue = responseHeader[entry->second].second;
        existingValue += ", ";
        existingValue += value;
        return;
    }
    responseHeader.emplace_back(std::move(name), std::move(value));
}

size_t HttpAsynConnection::onData(char *data, size_t size, size_t count, void *self) {
    auto *connection = static_cast<HttpAsynConnection *>(self);
    const size_t length = size * count;
    if (connection->stopped()) {
        return 0;
    }
    // Compressed bodies arrive decoded: the bound is on what would be kept, not on the wire.
    if (connection->_maxBodyBytes > 0 &&
        static_cast<int64_t>(connection->responseData.size() + length) > connection->_maxBodyBytes) {
        connection->_tooLarge = true;
        return 0;
    }
    connection->responseData.insert(connection->responseData.end(), data, data + length);
    ++connection->getDataTime;
    return length;
}

int HttpAsynConnection::onProgress(void *self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto *connection = static_cast<HttpAsynConnection *>(self);
    if (connection->stopped()) {
        return 1;
    }
    const int64_t now = nowMs();
    const curl_off_t moved = dlnow + ulnow;
    if (moved != connection->_lastBytes) {
        connection->_lastBytes = moved;
        connection->_lastActivityMs = now;
        return 0;
    }
    if (now - connection->_lastActivityMs > connection->_idleLimitMs) {
        connection->_timedOut = true;
        return 1;
    }
    return 0;
}

CURLcode HttpAsynConnection::perform() {
    CURLM *multi = curl_multi_init();
    if (multi == nullptr || curl_multi_add_handle(multi, _handle) != CURLM_OK) {
        if (multi != nullptr) {
            curl_multi_cleanup(multi);
        }
        return CURLE_OUT_OF_MEMORY;
    }
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int queued = 0;
            CURLMsg *message = curl_multi_info_read(multi, &queued);
            result = message != nullptr && message->msg == CURLMSG_DONE ? message->data.result : CURLE_OK;
            break;
        }
        // A stop set while nothing arrives is seen within one wait, not at the next byte or second.
        if (stopped()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, kStopCheckMs, nullptr);
    }
    // Removed mid-transfer, the handle's connection is closed rather than kept for reuse.
    curl_multi_remove_handle(multi, _handle);
    curl_multi_cleanup(multi);
    return result;
}

void HttpAsynConnection::startRequest(const UrlRequest &request) {
    finish = false;
    responseData.clear();
    responseHeader.clear();
    setCookieHeaders.clear();
    getDataTime = 0;
    responseCode = 0;
    statusString.clear();
    responseError.reset();
    connError.reset();
    _headerIndex.clear();
    _timedOut = false;
    _tooLarge = false;
    _headerEnded = false;
    _followsRedirect = false;
    _location.clear();
    _maxBodyBytes = request.maxBodyBytes;
    _stop = request.stop;
    if (_handle == nullptr) {
        fail(CURLE_FAILED_INIT, "The connection could not be created.");
        return;
    }
    CURL *h = _handle;
    url_loading::applyCommonOptions(h);
    // Every encoding libcurl can decode, as the platform loader accepts compressed bodies.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");

    std::string anchor;
    if (!sslFile.empty()) {
        anchor = loadDerAsPem(sslFile);
        if (anchor.empty()) {
            fail(CURLE_SSL_CACERT_BADFILE, "The CA certificate \"" + sslFile + ".der\" could not be loaded.");
            return;
        }
        // The one anchor: the system's roots take no part. The default roots cannot be put back on a
        // handle afterwards, so it serves no later request.
        _handleReusable = false;
        curl_blob blob{anchor.data(), anchor.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }

    _idleLimitMs = request.timeoutInterval > 0 ? static_cast<int64_t>(request.timeoutInterval * 1000.0) : 0;
    if (_idleLimitMs <= 0) {
        _idleLimitMs = 10000;
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(_idleLimitMs));
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &HttpAsynConnection::onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HttpAsynConnection::onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &HttpAsynConnection::onData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    const int64_t deadlineMs = request.totalLimit > 0 ? nowMs() + static_cast<int64_t>(request.totalLimit * 1000.0) : 0;

    // Each followed redirect is one more exchange on the same handle. It opens a connection anew:
    // the hop before ended with its header block, leaving its body unread.
    std::string url = request.url;
    std::string method = request.method;
    bool hasBody = request.hasBody;
    bool crossedOrigins = false;
    bool turnedIntoGet = false;
    CURLcode result = CURLE_OK;
    for (int redirects = 0;; ++redirects) {
        result = performHop(request, url, method, hasBody, crossedOrigins, turnedIntoGet, deadlineMs);
        if (!_followsRedirect) {
            break;
        }
        // The hop failed only because its header block ended it.
        result = stopped() ? CURLE_ABORTED_BY_CALLBACK : CURLE_OK;
        if (result != CURLE_OK) {
            break;
        }
        if (redirects == url_loading::kMaxRedirects) {
            std::snprintf(errorText, sizeof errorText, "%s", url_loading::kTooManyRedirects);
            result = CURLE_TOO_MANY_REDIRECTS;
            break;
        }
        if (url_loading::redirectTurnsIntoGet(responseCode, method)) {
            method = "GET";
            hasBody = false;
            turnedIntoGet = true;
        }
        const std::string target = url_loading::redirectTarget(url, _location);
        // Once the request has left its origin, its credentials stay behind for the rest of the way.
        crossedOrigins = crossedOrigins || !url_loading::sameOrigin(request.url, target);
        url = target;
    }
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);

    if (result != CURLE_OK) {
        if (_tooLarge) {
            const std::string text = "The response body of " + request.url + " passed the bound of " +
                                     std::to_string(_maxBodyBytes) + " bytes; the transfer was stopped.";
            kelvo::log("HttpAsynConnection: %s", text.c_str());
            responseData.clear();
            responseData.shrink_to_fit();
            fail(CURLE_FILESIZE_EXCEEDED, text);
        } else if (stopped()) {
            fail(CURLE_ABORTED_BY_CALLBACK, "The request was cancelled.");
        } else if (_timedOut || result == CURLE_OPERATION_TIMEDOUT) {
            fail(CURLE_OPERATION_TIMEDOUT, "The request timed out.");
        } else {
            fail(result, errorText[0] != '\0' ? errorText : curl_easy_strerror(result));
        }
        return;
    }
    if (!_headerEnded) {
        responseData.clear();
        fail(CURLE_RECV_ERROR, url_loading::kHeaderCut);
        return;
    }
    if (responseCode == 0) {
        long code = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        responseCode = code;
    }
    if (responseCode < 200 || responseCode >= 300) {
        responseError = UrlError{"KLBackendDomain", static_cast<long>(responseCode), "Bad HTTP Response Code"};
    }
    finish = true;
}

CURLcode HttpAsynConnection::performHop(const UrlRequest &request, const std::string &url, const std::string &method,
                                        bool hasBody, bool crossedOrigins, bool turnedIntoGet, int64_t deadlineMs) {
    CURL *h = _handle;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // An earlier request's body and method must not carry over to this one.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
    if (method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
    } else if (!method.empty() && method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    // Bodies come from memory only (never libcurl's default upload source, standard input).
    if (hasBody) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS,
                         request.body.empty() ? "" : reinterpret_cast<const char *>(request.body.data()));
    } else if (method == "POST") {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }

    curl_slist *headers = nullptr;
    bool hasExpect = false;
    for (const auto &[name, value] : request.headers) {
        if (!isHttpToken(name) || !isSafeHeaderValue(value) ||
            (crossedOrigins && !url_loading::fieldCrossesOrigins(name)) ||
            (turnedIntoGet && url_loading::fieldDescribesBody(name))) {
            continue;
        }
        hasExpect |= strcasecmp(name.c_str(), "Expect") == 0;
        // "name;" is libcurl's form of a field with an empty value ("name:" would remove the field).
        const std::string field = value.empty() ? name + ";" : name + ":" + value;
        headers = curl_slist_append(headers, field.c_str());
    }
    if (!hasExpect) {
        // The platform loader never waits for "100 Continue" before a body.
        headers = curl_slist_append(headers, "Expect:");
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

    _lastActivityMs = nowMs();
    _lastBytes = -1;
    _headerEnded = false;
    _followsRedirect = false;
    _location.clear();
    CURLcode result = CURLE_OPERATION_TIMEDOUT;
    // A reused handle keeps options: a request without a total limit sets it back to none. The
    // limit holds for the whole exchange, its redirects included.
    const int64_t remainingMs = deadlineMs > 0 ? deadlineMs - nowMs() : 0;
    if (deadlineMs == 0 || remainingMs > 0) {
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(deadlineMs > 0 ? remainingMs : 0));
        result = perform();
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    return result;
}

bool HttpAsynConnection::announcedPastBound() const {
    // Interim answers, 204 and 304 carry no body, whatever length they name.
    if (_maxBodyBytes <= 0 || responseCode < 200 || responseCode == 204 || responseCode == 304) {
        return false;
    }
    const auto field = _headerIndex.find("content-length");
    if (field == _headerIndex.end()) {
        return false;
    }
    const std::string &value = responseHeader[field->second].second;
    if (value.empty() || value[0] < '0' || value[0] > '9') {
        return false;
    }
    int64_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    // A length too long for 64 bits is past any bound.
    return end == value.data() + value.size() &&
           (error == std::errc::result_out_of_range || (error == std::errc() && length > _maxBodyBytes));
}

} // namespace kelvo::platform
