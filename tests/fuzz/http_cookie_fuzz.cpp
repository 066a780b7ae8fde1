// Set-Cookie field values as a server sends them: a cookie is taken only for the request's own
// domain or one above it, and whatever is taken can be stored, matched and written as a file line.
#include <cstdint>
#include <string>

#include "kelvo/network/CookieJar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 8192) {
        return 0;
    }
    const std::string field(reinterpret_cast<const char *>(data), size);
    const std::string url = "https://www.example.com/dir/page?q=1";
    const auto entry = kelvo::network::CookieEntry::fromSetCookie(field, url, 1700000000);
    if (!entry) {
        return 0;
    }
    std::string domain = entry->domain;
    if (!domain.empty() && domain.front() == '.') {
        domain.erase(0, 1);
    }
    const std::string host = "www.example.com";
    const bool inside = domain == host || (host.size() > domain.size() &&
                                           host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
                                           host[host.size() - domain.size() - 1] == '.');
    if (!inside || entry->name.empty() || entry->path.empty() || entry->path.front() != '/') {
        __builtin_trap();
    }
    kelvo::network::CookieJar jar;
    jar.store(*entry);
    jar.store(*entry);
    if (jar.entries().size() != 1) {
        __builtin_trap();
    }
    (void)jar.findForUrl(url, 1700000000);
    (void)jar.findForUrl("http://example.com/", 1700000000);
    if (entry->toFileLine().empty()) {
        __builtin_trap();
    }
    return 0;
}
