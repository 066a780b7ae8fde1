/*
 * Writes an nginx configuration into a scratch folder, starts nginx on it through PeerProcess and
 * turns its access log into plain lines. If nginx is missing, the constructor stops early with the
 * reason in _error and no process object, so callers check running() before they use url().
 * Configuration, pid file, logs and temp folders all live under the one prefix, which keeps the
 * run apart from a system nginx.
 */
#include "tests/support/NginxPeer.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>

namespace kelvo::testing {

// slowRate is pasted into the configuration as it stands, so it must be text nginx accepts as a
// rate.
NginxPeer::NginxPeer(const std::string &slowRate) {
    std::string nginx = "/usr/sbin/nginx";
    // /usr/sbin is often not on an ordinary user's PATH, so the full path is tried first and the
    // bare name second.
    if (!missingProgram(nginx).empty()) {
        nginx = "nginx";
    }
    _error = missingProgram(nginx);
    if (!_error.empty()) {
        return;
    }
    std::filesystem::create_directories(root());
    // nginx makes the last folder of each temp path itself but not its parent, so "temp" must
    // exist before it starts.
    std::filesystem::create_directories(_dir / "temp");
    const int port = freeLoopbackPort();
    const std::string prefix = _dir.path().string();
    // Run as root, nginx would hand its worker to "nobody", who cannot read the test's folders.
    std::string user;
    if (geteuid() == 0) {
        const passwd *entry = getpwuid(0);
        const group *rootGroup = getgrgid(getegid());
        if (entry != nullptr && rootGroup != nullptr) {
            user = std::string("user ") + entry->pw_name + " " + rootGroup->gr_name + ";\n";
        }
    }
    // In "/slow/", alias swaps the location prefix for the root, so "/slow/a.bin" serves
    // www/a.bin. A limit_rate of 0 means no limit, which is how a request with a Range field gets
    // full speed.
    writeFile(_dir / "nginx.conf", user +
                                       "worker_processes 1;\n"
                                       "pid " +
                                       prefix +
                                       "/nginx.pid;\n"
                                       "error_log " +
                                       prefix +
                                       "/error.log;\n"
                                       "events { worker_connections 256; }\n"
                                       "http {\n"
                                       "  log_format ranges '$uri $status \"$http_range\"';\n"
                                       "  access_log " +
                                       prefix +
                                       "/access.log ranges;\n"
                                       "  client_body_temp_path " +
                                       prefix +
                                       "/temp/body;\n"
                                       "  proxy_temp_path " +
                                       prefix +
                                       "/temp/proxy;\n"
                                       "  fastcgi_temp_path " +
                                       prefix +
                                       "/temp/fastcgi;\n"
                                       "  uwsgi_temp_path " +
                                       prefix +
                                       "/temp/uwsgi;\n"
                                       "  scgi_temp_path " +
                                       prefix +
                                       "/temp/scgi;\n"
                                       "  sendfile on;\n"
                                       "  server {\n"
                                       "    listen 127.0.0.1:" +
                                       std::to_string(port) +
                                       ";\n"
                                       "    root " +
                                       root().string() +
                                       ";\n"
                                       "    location /slow/ {\n"
                                       "      alias " +
                                       root().string() +
                                       "/;\n"
                                       "      set $limit_rate " +
                                       slowRate +
                                       ";\n"
                                       "      if ($http_range) { set $limit_rate 0; }\n"
                                       "    }\n"
                                       "  }\n"
                                       "}\n");
    // "daemon off;" keeps nginx in the foreground, so the pid that PeerProcess signals and waits
    // for is the nginx master itself. "-e" sends errors to the log even before the configuration
    // has been read.
    _process =
        std::make_unique<PeerProcess>(std::vector<std::string>{nginx, "-p", prefix, "-e", prefix + "/error.log", "-c",
                                                               prefix + "/nginx.conf", "-g", "daemon off;"},
                                      port);
    // The log usually holds the real cause, such as a rejected directive; readFile adds nothing if
    // the log was never made.
    if (!_process->running()) {
        _error = _process->error() + " " + readFile(_dir / "error.log");
    }
}

// Reads the file afresh on each call; a log that does not exist yet gives an empty list.
std::vector<std::string> NginxPeer::accessLog() const {
    std::vector<std::string> lines;
    std::ifstream in(_dir / "access.log");
    std::string line;
    while (std::getline(in, line)) {
        // '"-"' is how nginx logs an absent field.
        const size_t quote = line.find('"');
        // nginx writes a quote inside a value as \x22, so the first quote opens the Range field.
        // The line /a.bin 206 "bytes=0-99" becomes /a.bin 206 bytes=0-99, and an empty pair of
        // quotes becomes "-".
        if (quote != std::string::npos) {
            std::string range = line.substr(quote + 1);
            if (!range.empty() && range.back() == '"') {
                range.pop_back();
            }
            line = line.substr(0, quote) + (range.empty() ? "-" : range);
        }
        lines.push_back(line);
    }
    return lines;
}

} // namespace kelvo::testing
