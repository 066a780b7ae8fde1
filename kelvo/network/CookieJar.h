#pragma once
// The HTTP client's own cookie jar: cookies taken from responses, the one cookie sent with a
// request, and the jar saved in the Netscape cookie-file format. Not thread-safe: the client
// guards it with its own mutex.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::network {

struct CookieEntry {
    std::string domain;
    bool tailmatch = false;
    std::string path;
    bool secure = false;
    std::string name;
    std::string value;
    // Whole seconds since 1970 in decimal; "0" for a cookie without expiry.
    std::string expires = "0";

    // One Set-Cookie field value as received for requestUrl; nothing when it names no cookie or
    // a domain the request host is not inside. now: seconds since 1970, for Max-Age.
    static std::optional<CookieEntry> fromSetCookie(const std::string &field, const std::string &requestUrl,
                                                    int64_t now);
    // The entry as one line of the Netscape cookie file, without the line feed.
    std::string toFileLine() const;
};

class CookieJar {
public:
    // The first entry that may go with a request for url: an empty domain matches every URL;
    // otherwise the host is the domain or lies below it at a dot, the path lies at or below the
    // entry's path, a secure entry needs https, and an expired entry never matches. Null when none.
    const CookieEntry *findForUrl(const std::string &url, int64_t now) const;
    // Replaces the entry of the same domain, path and name, or appends the entry.
    void store(const CookieEntry &entry);
    // Writes the header and one line per entry, replacing the file atomically; the file is readable
    // by its owner only. False when it cannot be written.
    [[nodiscard]] bool saveToFile(const std::string &filename) const;

    const std::vector<CookieEntry> &entries() const { return _entries; }

private:
    std::vector<CookieEntry> _entries;
};

} // namespace kelvo::network
