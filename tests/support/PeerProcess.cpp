/*
 * Starts server processes for tests, finds out when they are ready and stops them again; it also
 * builds their command lines and makes test certificates. The PeerProcess constructor spawns the
 * command, then waits either for a known port to accept or for a "PORT <n>" line on the child's
 * stdout. _port above 0 means ready, and _pid above 0 means there is a child still to be stopped
 * and reaped. Failures are kept as text, not thrown, so that a test can skip with the reason.
 */
#include "tests/support/PeerProcess.h"

#include "tests/support/TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

extern char **environ;

namespace kelvo::testing {
namespace {

// A full TCP connect that is closed at once, so the peer sees one short connection without data.
bool acceptsConnections(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// WNOHANG returns at once: 0 while the child runs, its pid once it has ended. That success also
// reaps the child, so the pid may be reused and the caller must forget it.
bool exited(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

} // namespace

std::string missingProgram(const std::string &name) {
    // A name with a slash is not searched for on PATH, the same rule posix_spawnp follows.
    if (name.find('/') != std::string::npos) {
        return access(name.c_str(), X_OK) == 0 ? std::string() : name + " is missing";
    }
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) {
            return {};
        }
    }
    return name + " is not on PATH";
}

// Leaving sin_port at 0 lets the kernel choose the port, and getsockname reads the choice back.
// The socket is closed before returning, so the port is not reserved; 0 means failure.
int freeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

PeerProcess::PeerProcess(const std::vector<std::string> &argv, int port, std::chrono::milliseconds startLimit) {
    if (argv.empty()) {
        _error = "no command";
        return;
    }
    if (std::string missing = missingProgram(argv[0]); !missing.empty()) {
        _error = missing;
        return;
    }
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        _error = "pipe failed";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    // posix_spawnp takes pointers to writable characters, so they point into this copy, which must
    // stay unchanged until the call returns.
    std::vector<std::string> copies = argv;
    std::vector<char *> pointers;
    for (std::string &a : copies) {
        pointers.push_back(a.data());
    }
    pointers.push_back(nullptr);
    const int spawned = posix_spawnp(&_pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end still open, read would not report end of file when the child
    // exits.
    close(pipeFds[1]);
    if (spawned != 0) {
        // posix_spawnp reports failure by its return value and leaves the pid unspecified, so it
        // is reset to keep stop() from signalling a stranger.
        _pid = -1;
        close(pipeFds[0]);
        _error = "could not start " + argv[0] + ": " + std::strerror(spawned);
        return;
    }

    const auto deadline = std::chrono::steady_clock::now() + startLimit;
    std::string output;
    while (std::chrono::steady_clock::now() < deadline) {
        if (port != 0) {
            if (acceptsConnections(port)) {
                _port = port;
                break;
            }
            // The port is tried first; a child that has already ended cannot become ready, so the
            // wait stops before the deadline. It was reaped here, hence the reset of _pid.
            if (exited(_pid)) {
                _pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        pollfd fd{pipeFds[0], POLLIN, 0};
        // The 50 ms limit brings a silent peer back to the deadline check.
        if (poll(&fd, 1, 50) > 0) {
            char buffer[256];
            const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            output.append(buffer, static_cast<size_t>(n));
            const size_t at = output.find("PORT ");
            // The newline is looked for after "PORT ", since one read may end inside the number:
            // "PORT 41" waits, and once "873\n" arrives the port is 41873.
            const size_t end = output.find('\n', at == std::string::npos ? 0 : at);
            if (at != std::string::npos && end != std::string::npos) {
                _port = std::atoi(output.c_str() + at + 5);
                break;
            }
        }
    }
    close(pipeFds[0]);
    // Timeout, early exit, closed stdout and a number that does not parse all end here; stop()
    // then ends a child that is still running.
    if (_port <= 0) {
        _port = 0;
        _error = argv[0] + " did not become ready" + (output.empty() ? std::string() : ": " + output);
        stop();
    }
}

PeerProcess::~PeerProcess() {
    stop();
}

// Does nothing without a child, so the destructor may follow an explicit call. The child gets 5
// seconds after SIGTERM; after SIGKILL the blocking waitpid reaps it.
void PeerProcess::stop() {
    if (_pid <= 0) {
        return;
    }
    kill(_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!exited(_pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    _pid = -1;
    _port = 0;
}

std::string PeerProcess::url(const std::string &path, bool tls) const {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(_port) + path;
}

std::vector<std::string> httpPeerCommand() {
    return {"python3", KELVO_SOURCE_DIR "/tests/peers/http_peer.py"};
}

std::vector<std::string> hostilePeerCommand() {
    return {"python3", KELVO_SOURCE_DIR "/tests/support/hostile_peer.py"};
}

std::vector<std::string> httpsPeerCommand(const std::filesystem::path &cert, const std::filesystem::path &key) {
    return {"python3", KELVO_SOURCE_DIR "/tests/peers/https_peer.py", "--cert", cert.string(), "--key", key.string()};
}

std::vector<std::string> nodePeerCommand(const std::string &script, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"node", KELVO_SOURCE_DIR "/tests/peers/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::string missingNodePackage(const std::string &package) {
    if (std::string missing = missingProgram("node"); !missing.empty()) {
        return missing;
    }
    const std::filesystem::path dir = KELVO_SOURCE_DIR "/tests/peers/node_modules/" + package;
    if (!std::filesystem::is_directory(dir)) {
        return "the npm package " + package + " is not in tests/peers/node_modules (run tools/deps)";
    }
    return "";
}

TestCertificates::TestCertificates(const std::filesystem::path &dir) {
    if (std::string missing = missingProgram("openssl"); !missing.empty()) {
        error = missing;
        return;
    }
    caPem = dir / "ca.pem";
    caDer = dir / "ca.der";
    otherCaDer = dir / "other-ca.der";
    serverCert = dir / "server.pem";
    serverKey = dir / "server.key";
    const std::string d = dir.string();
    writeFile(dir / "server.ext", "subjectAltName=DNS:localhost,DNS:brannick.test,IP:127.0.0.1\n"
                                  "basicConstraints=CA:FALSE\n");
    // The order matters: signing the server request in the last step needs the CA and its key from
    // the first. "-nodes" leaves the keys unencrypted, so openssl does not stop to ask for a
    // passphrase.
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/ca.key", "-out", caPem.string(),
         "-days", "2", "-subj", "/CN=Brannick Test CA"},
        {"openssl", "x509", "-in", caPem.string(), "-outform", "DER", "-out", caDer.string()},
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/other-ca.key", "-out",
         d + "/other-ca.pem", "-days", "2", "-subj", "/CN=Unrelated Test CA"},
        {"openssl", "x509", "-in", d + "/other-ca.pem", "-outform", "DER", "-out", otherCaDer.string()},
        {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", serverKey.string(), "-out", d + "/server.csr",
         "-subj", "/CN=localhost"},
        {"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", caPem.string(), "-CAkey", d + "/ca.key",
         "-CAcreateserial", "-out", serverCert.string(), "-days", "2", "-extfile", d + "/server.ext"},
    };
    // Stops at the first failure, naming the subcommand, e.g. "openssl x509 failed". The paths are
    // already set by then, so ok() decides whether they can be used.
    for (const auto &step : steps) {
        if (!runProgram(step)) {
            error = "openssl " + step[1] + " failed";
            return;
        }
    }
}

} // namespace kelvo::testing
