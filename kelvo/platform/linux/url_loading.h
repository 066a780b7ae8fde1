#pragma once
// URL loading on libcurl: the process-wide transfer set-up (global init, SIGPIPE ignored), the
// shared storage every transfer of the runtime uses (cookies, DNS cache, TLS sessions, open
// connections), as the platform's shared cookie storage serves every request and download, and the
// rules every loader shares: which answers redirect, where, and the User-Agent. Any thread.
#include <curl/curl.h>

#include <string>
#include <string_view>
#include <vector>

namespace kelvo::platform::url_loading {

// Once per process, before other threads use libcurl: curl_global_init and SIGPIPE ignored (a peer
// that closes its end must fail one transfer, not end the process). Later calls do nothing.
void initialize();

// Attaches the shared storage to an easy handle and switches its cookie engine on, so cookies a
// server sets are sent back on later matching requests of any handle.
void useSharedStorage(CURL *handle);

// Adds one cookie in the Netscape cookie-file line format to the shared storage.
void addCookieLine(const std::string &netscapeLine);

// The User-Agent every request and WebSocket handshake of the runtime names itself with, unless
// the caller sets the field itself.
inline constexpr char kUserAgent[] = "Brannick";

// Sets the protocols, verification, User-Agent and test resolve entries every transfer shares:
// http and https only, peer and host name always verified. Redirects are not followed by libcurl:
// each loader follows them itself through the rules below.
void applyCommonOptions(CURL *handle);

// Redirects: only these statuses are followed, at most kMaxRedirects in a row; every other answer,
// any other 3xx among them, is the caller's, with its status, header fields and body.
[[nodiscard]] bool isRedirect(long status);
constexpr int kMaxRedirects = 10;
// The failure once a further redirect would pass the limit.
inline constexpr char kTooManyRedirects[] = "Maximum (10) redirects followed";
// As browsers do: 301 and 302 turn a POST into a GET, 303 every method but GET and HEAD; 307 and
// 308 turn nothing. A request turned into a GET goes on without its body and without the fields
// that describe one; any other goes on with its method and body.
[[nodiscard]] bool redirectTurnsIntoGet(long status, std::string_view method);
// Content-Type, Content-Encoding, Content-Language, Content-Location, and a Content-Length the
// caller set (sent without its body, it would leave the server waiting for bytes that never come).
[[nodiscard]] bool fieldDescribesBody(std::string_view name);

// The absolute URL a redirect's (non-empty) Location names, resolved against the URL of the
// request it answered as libcurl resolves it; a Location that does not parse is taken as it came,
// so the next exchange fails on it.
[[nodiscard]] std::string redirectTarget(const std::string &from, const std::string &location);
// Whether two absolute URLs share scheme, host and port.
[[nodiscard]] bool sameOrigin(const std::string &a, const std::string &b);
// Whether a request field the caller set goes on to a redirect target of another origin: its
// credentials and cookies do not.
[[nodiscard]] bool fieldCrossesOrigins(std::string_view name);

// The failure of a link closed before the empty line that ends a response's header block (libcurl
// takes such a close as the end of a response).
inline constexpr char kHeaderCut[] = "The connection closed before the end of the response header.";

// Test seam: CURLOPT_RESOLVE entries ("name:port:address") for every transfer, so tests can give a
// loopback peer a host name (libcurl treats 127.0.0.1 and localhost as secure origins). An empty
// list restores plain resolution.
void setResolveForTesting(const std::vector<std::string> &entries);

} // namespace kelvo::platform::url_loading
