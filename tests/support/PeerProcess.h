#pragma once
// Network peers for tests: a server process started on a free loopback port and stopped by its pid,
// plus test certificates made by the openssl command line. See README.md beside this file.
#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kelvo::testing {

class PeerProcess {
public:
    // Starts argv (argv[0] looked up on PATH, no shell). port 0: the peer binds a free port itself and
    // prints "PORT <n>" as its first line; otherwise the peer was told this port and is ready once it
    // accepts a connection there.
    explicit PeerProcess(const std::vector<std::string> &argv, int port = 0,
                         std::chrono::milliseconds startLimit = std::chrono::seconds(60));
    // Stops the peer: SIGTERM, then SIGKILL after a grace period, by its pid.
    ~PeerProcess();
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;

    bool running() const { return _port > 0; }
    // Why the peer is not running (for GTEST_SKIP).
    const std::string &error() const { return _error; }
    int port() const { return _port; }
    pid_t pid() const { return _pid; }
    // "http://127.0.0.1:<port><path>" (or https).
    std::string url(const std::string &path, bool tls = false) const;

    void stop();

private:
    pid_t _pid = -1;
    int _port = 0;
    std::string _error;
};

// The python3 peer of tests/peers (http_peer.py, or https_peer.py with a certificate and key).
std::vector<std::string> httpPeerCommand();
std::vector<std::string> httpsPeerCommand(const std::filesystem::path &cert, const std::filesystem::path &key);

// tests/support/hostile_peer.py: a gzip bomb, an endless body, a header flood, a message flood,
// trickled bodies, headers and handshakes, and cut header blocks.
std::vector<std::string> hostilePeerCommand();

// A node peer of tests/peers (its packages in tests/peers/node_modules), with its arguments.
std::vector<std::string> nodePeerCommand(const std::string &script, const std::vector<std::string> &args = {});
// Empty when node is on PATH and the npm package is installed in tests/peers, else the reason.
std::string missingNodePackage(const std::string &package);

// Empty when the program is on PATH (or an existing absolute path), else the reason to skip.
std::string missingProgram(const std::string &name);

// A port that was free on 127.0.0.1 a moment ago, for peers that must be told their port.
int freeLoopbackPort();

// Certificates made at test time (no key is ever committed): a private CA, a server certificate it
// issued for "localhost", "brannick.test" and 127.0.0.1, and a second, unrelated CA. Each CA also
// as DER ("ca.der", "other-ca.der"). ok() false (with the reason) when openssl failed.
struct TestCertificates {
    explicit TestCertificates(const std::filesystem::path &dir);
    bool ok() const { return error.empty(); }
    std::filesystem::path caPem, caDer, otherCaDer, serverCert, serverKey;
    std::string error;
};

} // namespace kelvo::testing

// Skips the current test with the peer's reason when it did not start.
#define KELVO_REQUIRE_PEER(peer)                                                                                       \
    do {                                                                                                               \
        if (!(peer).running()) {                                                                                       \
            GTEST_SKIP() << "peer not available: " << (peer).error();                                                  \
        }                                                                                                              \
    } while (0)
