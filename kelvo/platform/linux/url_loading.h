#pragma once
// URL loading on libcurl: the process-wide transfer set-up (global init, SIGPIPE ignored) and the
// shared storage every transfer of the runtime uses (cookies, DNS cache, TLS sessions, open
// connections), as the
// platform's shared cookie storage serves every request and download. Any thread.
#include <curl/curl.h>

#include <string>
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

// Sets the protocols, redirect limits, verification and test resolve entries every transfer
// shares: http and https only (redirects too, at most 10), peer and host name always verified.
void applyCommonOptions(CURL *handle);

// Test seam: CURLOPT_RESOLVE entries ("name:port:address") for every transfer, so tests can give a
// loopback peer a host name (libcurl treats 127.0.0.1 and localhost as secure origins). An empty
// list restores plain resolution.
void setResolveForTesting(const std::vector<std::string> &entries);

} // namespace kelvo::platform::url_loading
