/*
 * Turns Set-Cookie fields into entries, keeps them in a list, picks one for a request and writes
 * them all out as a cookie file. Lookup returns the first entry that fits, so the order of the
 * list decides between several matches. fromSetCookie lower-cases the domain and keeps expiry as
 * decimal text; store then compares domain, path and name byte for byte, and findForUrl parses the
 * expiry back. Expired entries are not removed: lookup skips them and saveToFile still writes
 * them.
 */
#include "kelvo/network/CookieJar.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "kelvo/network/UrlComponents.h"

namespace kelvo::network {
namespace {

// Changes ASCII letters only, so the result does not depend on the process locale.
std::string lowerCase(std::string text) {
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::string trimmed(const std::string &text) {
    const size_t first = text.find_first_not_of(" \t");
    // Text of blanks alone has to leave here, because substr throws when it starts at npos.
    if (first == std::string::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Both names must already be lower case and the domain without its leading dot. The dot test keeps
// the match on a label boundary: for domain "b.c", host "a.b.c" matches and host "ab.c" does not.
bool domainMatches(const std::string &host, const std::string &domain) {
    if (host == domain) {
        return true;
    }
    return host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
}

bool pathMatches(const std::string &requestPath, const std::string &cookiePath) {
    if (cookiePath.empty() || requestPath == cookiePath) {
        return true;
    }
    if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) {
        return false;
    }
    // The request path is longer than the cookie path here, so the index is in range. Cookie path
    // "/a" covers "/a/x" but not "/ab"; a cookie path ending in '/' has its boundary already.
    return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

// The directory of the request path, the default path of a cookie without its own.
std::string defaultPath(const std::string &path) {
    if (path.empty() || path.front() != '/') {
        return "/";
    }
    const size_t slash = path.rfind('/');
    // "/a/b" gives "/a" and "/a" gives "/"; the slash that ends the directory is left out unless
    // it is the root.
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Accepts an optional minus and digits, at most 18 characters together, so the sum cannot overflow
// int64_t. On failure *out is left alone, which lets callers keep an earlier value.
bool parseSeconds(const std::string &text, int64_t *out) {
    if (text.empty() || text.size() > 18) {
        return false;
    }
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) {
        return false;
    }
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    *out = text[0] == '-' ? -value : value;
    return true;
}

} // namespace

std::optional<CookieEntry> CookieEntry::fromSetCookie(const std::string &field, const std::string &requestUrl,
                                                      int64_t now) {
    const UrlComponents url(requestUrl);
    if (!url.valid || url.hostName.empty()) {
        return std::nullopt;
    }
    const std::string host = lowerCase(url.hostName);
    CookieEntry entry;
    entry.tailmatch = true;
    entry.domain = host;
    entry.path = defaultPath(url.path);

    size_t start = 0;
    bool first = true;
    std::optional<int64_t> maxAge;
    // The bound is <= so that the last part is handled too: its end is field.size(), and start
    // then becomes size + 1, which ends the loop. An empty field gets one pass and is refused for
    // its missing name.
    while (start <= field.size()) {
        size_t end = field.find(';', start);
        if (end == std::string::npos) {
            end = field.size();
        }
        const std::string part = field.substr(start, end - start);
        start = end + 1;
        // Only the first '=' splits the part, so "a=b=c" is the name "a" with the value "b=c".
        const size_t equals = part.find('=');
        const std::string key = trimmed(part.substr(0, equals));
        const std::string value = equals == std::string::npos ? std::string() : trimmed(part.substr(equals + 1));
        if (first) {
            first = false;
            if (equals == std::string::npos || key.empty()) {
                return std::nullopt;
            }
            entry.name = key;
            entry.value = value;
            continue;
        }
        if (strcasecmp(key.c_str(), "Domain") == 0 && !value.empty()) {
            std::string domain = lowerCase(value);
            if (domain.front() == '.') {
                domain.erase(0, 1);
            }
            // A server may set a cookie for its own domain or one above it, never for another.
            if (domain.empty() || !domainMatches(host, domain)) {
                return std::nullopt;
            }
            // The leading dot marks a domain the server stated, while a cookie without one keeps
            // the bare host. store therefore treats the two as different entries; findForUrl
            // strips the dot before matching.
            entry.domain = "." + domain;
        } else if (strcasecmp(key.c_str(), "Path") == 0) {
            entry.path = !value.empty() && value.front() == '/' ? value : defaultPath(url.path);
        } else if (strcasecmp(key.c_str(), "Secure") == 0) {
            entry.secure = true;
        } else if (strcasecmp(key.c_str(), "Max-Age") == 0) {
            int64_t seconds = 0;
            // A Max-Age that is not a number is ignored, and an Expires in the same field still
            // counts.
            if (parseSeconds(value, &seconds)) {
                maxAge = seconds;
            }
        } else if (strcasecmp(key.c_str(), "Expires") == 0 && !maxAge) {
            const time_t when = curl_getdate(value.c_str(), nullptr);
            if (when != -1) {
                entry.expires = std::to_string(static_cast<int64_t>(when));
            }
        }
    }
    if (maxAge) {
        // Max-Age wins over Expires; 0 or below means already expired.
        entry.expires = std::to_string(*maxAge <= 0 ? int64_t{1} : now + *maxAge);
    }
    return entry;
}

std::string CookieEntry::toFileLine() const {
    return domain + "\t" + (tailmatch ? "TRUE" : "FALSE") + "\t" + path + "\t" + (secure ? "TRUE" : "FALSE") + "\t" +
           expires + "\t" + name + "\t" + value;
}

// The pointer refers to an element of _entries, so a later store may change what it points to or
// leave it dangling. Use or copy the entry before storing again.
const CookieEntry *CookieJar::findForUrl(const std::string &url, int64_t now) const {
    const UrlComponents parts(url);
    if (!parts.valid) {
        return nullptr;
    }
    const std::string host = lowerCase(parts.hostName);
    const std::string path = parts.path.empty() ? "/" : parts.path;
    for (const CookieEntry &entry : _entries) {
        int64_t expires = 0;
        // An expiry that does not parse counts as no expiry. An entry expiring exactly at now is
        // already out.
        if (parseSeconds(entry.expires, &expires) && expires != 0 && expires <= now) {
            continue;
        }
        if (entry.secure && parts.scheme != "https") {
            continue;
        }
        // This comes after the expiry and secure tests, so an entry without a domain skips only
        // the host and path checks.
        if (entry.domain.empty()) {
            return &entry;
        }
        std::string domain = lowerCase(entry.domain);
        if (domain.front() == '.') {
            domain.erase(0, 1);
        }
        if (!domainMatches(host, domain) || !pathMatches(path, entry.path)) {
            continue;
        }
        return &entry;
    }
    return nullptr;
}

void CookieJar::store(const CookieEntry &entry) {
    for (CookieEntry &existing : _entries) {
        if (existing.domain == entry.domain && existing.path == entry.path && existing.name == entry.name) {
            // Overwriting in place keeps the entry's position, and with it its rank in findForUrl.
            // A server deletes a cookie this way: the expired entry takes the place of the live
            // one.
            existing = entry;
            return;
        }
    }
    _entries.push_back(entry);
}

bool CookieJar::saveToFile(const std::string &filename) const {
    if (filename.empty()) {
        return false;
    }
    std::string text = "# Netscape HTTP Cookie File\n"
                       "# https://curl.se/docs/http-cookies.html\n"
                       "# This file was generated by kelvo-x! Edit at your own risk.\n"
                       "# Test kelvo-x cookie write.\n"
                       "\n";
    for (const CookieEntry &entry : _entries) {
        text += entry.toFileLine() + "\n";
    }
    // Written beside the target and renamed over it, so a reader sees the old file or the new one.
    std::string temporary = filename + ".XXXXXX";
    // mkstemp writes the chosen name over the X characters, so it needs the string's own buffer,
    // and the rename and unlink below see the real name.
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        return false;
    }
    bool ok = fchmod(fd, 0600) == 0;
    size_t written = 0;
    // write may take fewer bytes than asked, so the loop continues from what was written; a result
    // of 0 or below ends the save as failed.
    while (ok && written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        ok = n > 0;
        written += ok ? static_cast<size_t>(n) : 0;
    }
    // The call stands before "&& ok" so that fsync and close run even after an earlier failure;
    // otherwise the descriptor would leak. Flushing before the rename keeps a crash from leaving
    // the new name on incomplete contents.
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), filename.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace kelvo::network
