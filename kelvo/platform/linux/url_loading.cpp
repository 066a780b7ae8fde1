/*
 * Sets libcurl up once for the process and gives transfer handles a common store of cookies, DNS
 * answers, TLS sessions and connections, along with the rules for following redirects by hand. A
 * loader passes its easy handle through useSharedStorage and applyCommonOptions before starting
 * it; whichever runs first builds the shared state. When an answer passes isRedirect,
 * redirectTarget gives the next URL, redirectTurnsIntoGet and fieldDescribesBody decide how much
 * of the request survives, and sameOrigin with fieldCrossesOrigins decides which fields go along.
 */
#include "kelvo/platform/linux/url_loading.h"

#include <strings.h>

#include <csignal>
#include <mutex>

namespace kelvo::platform::url_loading {
namespace {

// Heap objects never freed: detached transfer threads may still use them while the process exits.
struct Shared {
    // One mutex for each kind of shared data, so a thread working on cookies does not hold up one
    // that is looking up a name.
    std::mutex locks[CURL_LOCK_DATA_LAST];
    CURLSH *share = nullptr;
    // Guards resolve and retired; the data inside the share is guarded by locks instead.
    std::mutex resolveMutex;
    curl_slist *resolve = nullptr;
    // Lists replaced by later ones: a transfer that took one may not have started yet.
    std::vector<curl_slist *> retired;
};

// libcurl calls this before it touches shared data of the given kind and unlockData afterwards.
// The user pointer is the Shared object set through CURLSHOPT_USERDATA.
void lockData(CURL *, curl_lock_data data, curl_lock_access, void *user) {
    static_cast<Shared *>(user)->locks[data].lock();
}
void unlockData(CURL *, curl_lock_data data, void *user) {
    static_cast<Shared *>(user)->locks[data].unlock();
}

// Field names compare without case.
bool sameName(std::string_view name, std::string_view field) {
    return name.size() == field.size() && strncasecmp(name.data(), field.data(), field.size()) == 0;
}

Shared &shared() {
    // The initialiser of a function-local static runs once even when several threads arrive
    // together. Global set-up comes first because the other libcurl calls depend on it.
    static Shared *instance = [] {
        initialize();
        auto *s = new Shared;
        s->share = curl_share_init();
        // The lock functions and their user pointer are in place before the first kind of data is
        // shared, so no shared data is ever used unlocked.
        curl_share_setopt(s->share, CURLSHOPT_LOCKFUNC, &lockData);
        curl_share_setopt(s->share, CURLSHOPT_UNLOCKFUNC, &unlockData);
        curl_share_setopt(s->share, CURLSHOPT_USERDATA, s);
        curl_share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        curl_share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        // Open connections are kept for every later transfer, whichever thread runs it.
        curl_share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        return s;
    }();
    return *instance;
}

} // namespace

void initialize() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        std::signal(SIGPIPE, SIG_IGN);
    });
}

void useSharedStorage(CURL *handle) {
    curl_easy_setopt(handle, CURLOPT_SHARE, shared().share);
    curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
}

// The handle never performs a transfer; it only carries the line into the share, where the cookie
// outlives the handle. If no handle can be made, the cookie is dropped without a report.
void addCookieLine(const std::string &netscapeLine) {
    CURL *handle = curl_easy_init();
    if (handle == nullptr) {
        return;
    }
    useSharedStorage(handle);
    curl_easy_setopt(handle, CURLOPT_COOKIELIST, netscapeLine.c_str());
    curl_easy_cleanup(handle);
}

void applyCommonOptions(CURL *handle) {
    // Keeps libcurl from using signals for its timeouts, since signals are process-wide and
    // transfers run on several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // libcurl would follow a Location on any 3xx answer.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate names the host being contacted.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    Shared &s = shared();
    std::lock_guard<std::mutex> lock(s.resolveMutex);
    // The list stays alive until the next change; a transfer copies it when it starts.
    curl_easy_setopt(handle, CURLOPT_RESOLVE, s.resolve);
}

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A 302 to a POST gives true, a 302 to a PUT false, a 303 to a PUT true. An empty method counts as
// GET, so a 303 leaves it alone.
bool redirectTurnsIntoGet(long status, std::string_view method) {
    if (status == 303) {
        return method != "GET" && method != "HEAD" && !method.empty();
    }
    return (status == 301 || status == 302) && method == "POST";
}

bool fieldDescribesBody(std::string_view name) {
    return sameName(name, "Content-Type") || sameName(name, "Content-Encoding") || sameName(name, "Content-Language") ||
           sameName(name, "Content-Location") || sameName(name, "Content-Length");
}

// The second curl_url_set resolves the location against the URL already held in the handle: "c"
// answering a request for /a/b becomes /a/c on the same host.
std::string redirectTarget(const std::string &from, const std::string &location) {
    std::string target = location;
    CURLU *u = curl_url();
    // Parsed with the flags libcurl uses for a request URL and for a Location it does not follow.
    if (u != nullptr &&
        curl_url_set(u, CURLUPART_URL, from.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char *text = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK) {
            target = text;
            curl_free(text);
        }
    }
    curl_url_cleanup(u);
    return target;
}

// Each URL becomes one string of scheme, host and port, a line each. A URL on port 80 with the
// port written out and one without it both give "http", the host and "80", so they match. A URL
// that does not parse gives an empty string and matches nothing, not even itself.
bool sameOrigin(const std::string &a, const std::string &b) {
    auto origin = [](const std::string &url) {
        std::string parts;
        CURLU *u = curl_url();
        if (u == nullptr || curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
            curl_url_cleanup(u);
            return parts;
        }
        for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
            char *text = nullptr;
            if (curl_url_get(u, part, &text, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) == CURLUE_OK) {
                parts += text;
                curl_free(text);
            }
            parts += '\n';
        }
        curl_url_cleanup(u);
        // Scheme and host compare without case.
        for (char &c : parts) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return parts;
    };
    const std::string first = origin(a);
    return !first.empty() && first == origin(b);
}

bool fieldCrossesOrigins(std::string_view name) {
    return !sameName(name, "Authorization") && !sameName(name, "Cookie");
}

void setResolveForTesting(const std::vector<std::string> &entries) {
    Shared &s = shared();
    std::lock_guard<std::mutex> lock(s.resolveMutex);
    if (s.resolve != nullptr) {
        s.retired.push_back(s.resolve);
    }
    s.resolve = nullptr;
    for (const std::string &entry : entries) {
        s.resolve = curl_slist_append(s.resolve, entry.c_str());
    }
}

} // namespace kelvo::platform::url_loading
