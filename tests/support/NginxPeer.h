#pragma once
// nginx-light on loopback for download tests: run unprivileged with a prefix of its own, serving a
// folder with ranges, If-Range and ETags; "/slow/" serves the same files at a limited rate unless the
// request asks for a range. The access log records each request's URI, status and Range field.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/PeerProcess.h"
#include "tests/support/TestSupport.h"

namespace kelvo::testing {

class NginxPeer {
public:
    // slowRate: nginx's limit_rate text for "/slow/" (e.g. "256k").
    explicit NginxPeer(const std::string &slowRate = "256k");

    bool running() const { return _process && _process->running(); }
    const std::string &error() const { return _error; }
    // The folder served at "/".
    std::filesystem::path root() const { return _dir / "www"; }
    std::string url(const std::string &path) const { return _process->url(path); }
    // One entry per logged request: "URI STATUS RANGE" (RANGE "-" when the request had none).
    std::vector<std::string> accessLog() const;

private:
    TempDir _dir;
    std::unique_ptr<PeerProcess> _process;
    std::string _error;
};

} // namespace kelvo::testing
