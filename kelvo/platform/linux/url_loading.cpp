#include "kelvo/platform/linux/url_loading.h"

#include <csignal>
#include <mutex>

namespace kelvo::platform::url_loading {
namespace {

// Heap objects never freed: detached transfer threads may still use them while the process exits.
struct Shared {
    std::mutex locks[CURL_LOCK_DATA_LAST];
    CURLSH *share = nullptr;
    std::mutex resolveMutex;
    curl_slist *resolve = nullptr;
    // Lists replaced by later ones: a transfer that took one may not have started yet.
    std::vector<curl_slist *> retired;
};

void lockData(CURL *, curl_lock_data data, curl_lock_access, void *user) {
    static_cast<Shared *>(user)->locks[data].lock();
}
void unlockData(CURL *, curl_lock_data data, void *user) {
    static_cast<Shared *>(user)->locks[data].unlock();
}

Shared &shared() {
    static Shared *instance = [] {
        initialize();
        auto *s = new Shared;
        s->share = curl_share_init();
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
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    Shared &s = shared();
    std::lock_guard<std::mutex> lock(s.resolveMutex);
    // The list stays alive until the next change; a transfer copies it when it starts.
    curl_easy_setopt(handle, CURLOPT_RESOLVE, s.resolve);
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
