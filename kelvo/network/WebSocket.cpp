#include "kelvo/network/WebSocket.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "kelvo/base/Data.h"
#include "kelvo/base/Log.h"
#include "kelvo/network/UrlComponents.h"
#include "kelvo/network/WebSocketStream.h"
#include "kelvo/platform/FileUtils.h"
#include "kelvo/platform/linux/main_queue.h"
#include "kelvo/platform/linux/url_loading.h"

namespace kelvo::network {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

using websocket_stream::kCloseTimeout;
using websocket_stream::kConnectTimeout;
constexpr auto kWatchInterval = std::chrono::milliseconds(250);
// A socket stops reading while more than this many messages, or bytes, wait for the main thread,
// and reads again once half of them have been delivered: a flood fills the peer's send buffer
// instead of this process's memory.
constexpr int64_t kMaxUndeliveredMessages = 1024;
constexpr int64_t kMaxUndeliveredBytes = 8 * 1024 * 1024;

std::map<std::string, std::string> &hostAddresses() {
    static std::map<std::string, std::string> addresses;
    return addresses;
}

std::vector<WebSocket *> &liveSockets() {
    static auto *sockets = new std::vector<WebSocket *>;
    return *sockets;
}

// What the network thread tells the main thread.
struct Report {
    enum class Kind { Open, Text, Binary, Failure, Close };
    Kind kind;
    std::string payload; // message bytes, the accepted subprotocol, or the failure text
};

const char *reportName(Report::Kind kind) {
    switch (kind) {
    case Report::Kind::Open:
        return "webSocketDidOpen";
    case Report::Kind::Text:
        return "didReceiveMessageWithString";
    case Report::Kind::Binary:
        return "didReceiveMessageWithData";
    case Report::Kind::Failure:
        return "didFailWithError";
    case Report::Kind::Close:
        return "didCloseWithCode";
    }
    return "";
}

using Reporter = std::function<void(Report)>;

// Messages read but not yet delivered, counted by the network thread and the main thread.
struct Inflow {
    std::atomic<int64_t> messages{0};
    std::atomic<int64_t> bytes{0};
    // Set by the network thread when it stops reading; whoever clears it resumes the reading. All
    // sequentially consistent, so neither side can miss the other's last change and stall.
    std::atomic<bool> paused{false};

    void add(size_t size) {
        messages.fetch_add(1);
        bytes.fetch_add(static_cast<int64_t>(size));
    }
    void remove(size_t size) {
        messages.fetch_sub(1);
        bytes.fetch_sub(static_cast<int64_t>(size));
    }
    bool full() const { return messages.load() > kMaxUndeliveredMessages || bytes.load() > kMaxUndeliveredBytes; }
    bool drained() const {
        return messages.load() <= kMaxUndeliveredMessages / 2 && bytes.load() <= kMaxUndeliveredBytes / 2;
    }
};

// Bytes of the messages sent on the main thread that are not written yet: added by the main thread,
// taken off by the network thread as the socket takes them or a message is dropped.
using Unsent = std::atomic<int64_t>;

// The part of the message being written that the socket has not taken yet. It is counted off the
// unsent bytes as the socket takes each piece, so a large message to a slow reader shows its
// progress long before its last byte. Network thread only, but for the shared count.
struct WriteProgress {
    explicit WriteProgress(std::shared_ptr<Unsent> count) : unsent(std::move(count)) {}

    void begin(size_t size) { messageLeft = static_cast<int64_t>(size); }
    // Frame headers and TLS records are counted too: the count runs a few bytes ahead, and the
    // message's end squares it.
    void taken(size_t bytes) {
        const int64_t counted = std::min(messageLeft, static_cast<int64_t>(bytes));
        messageLeft -= counted;
        unsent->fetch_sub(counted);
    }
    void end() {
        unsent->fetch_sub(messageLeft);
        messageLeft = 0;
    }

    std::shared_ptr<Unsent> unsent;
    int64_t messageLeft = 0;
};

// The TCP layer's rate policy: it limits nothing and tells the write progress what the socket took.
class CountingRatePolicy {
public:
    std::size_t available_read_bytes() const noexcept { return std::numeric_limits<std::size_t>::max(); }
    std::size_t available_write_bytes() const noexcept { return std::numeric_limits<std::size_t>::max(); }
    void transfer_read_bytes(std::size_t) const noexcept {}
    void transfer_write_bytes(std::size_t bytes) noexcept {
        if (progress) {
            progress->taken(bytes);
        }
    }
    void on_timer() const noexcept {}

    std::shared_ptr<WriteProgress> progress;
};

using CountedTcpStream = beast::basic_stream<tcp, asio::any_io_executor, CountingRatePolicy>;

// Messages sent on the main thread that the network thread has not taken yet. Only the send that
// finds none waiting wakes the network thread, so a burst of sends costs one wake-up.
class Outbox {
public:
    using Write = std::function<void(bool binary, std::string payload)>;

    explicit Outbox(asio::io_context &ioc) : _ioc(ioc) {}

    // Network thread, before any wake-up: what every wake-up hands the waiting messages to.
    void start(Write write) { _write = std::move(write); }

    // Main thread.
    void add(bool binary, std::string payload, const std::shared_ptr<Outbox> &self) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _waiting.push_back({binary, std::move(payload)});
            if (_wakeUpPosted) {
                return;
            }
            _wakeUpPosted = true;
        }
        asio::post(_ioc, [self] { self->takeAll(); });
    }

    // Network thread: writes every waiting message, in the order they were sent.
    void takeAll() {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _taken.swap(_waiting);
            _wakeUpPosted = false;
        }
        for (Message &message : _taken) {
            if (_write) {
                _write(message.binary, std::move(message.payload));
            }
        }
        _taken.clear();
    }

private:
    struct Message {
        bool binary;
        std::string payload;
    };

    asio::io_context &_ioc;
    Write _write; // network thread only
    std::mutex _mutex;
    std::vector<Message> _waiting; // guarded by _mutex
    bool _wakeUpPosted = false;    // guarded by _mutex
    std::vector<Message> _taken;   // network thread only
};

// Where a socket connects, as the network thread needs it.
struct Target {
    bool secure = false;
    std::string hostName;
    std::string address; // what is resolved and connected to: hostName unless a test mapped it
    std::string port;
    std::string hostField; // the Host header: the host, with the port when it is not the default
    std::string resource;  // path and query
    std::vector<std::string> protocols;
};

class Session {
public:
    virtual ~Session() = default;
    virtual void start() = 0;
    virtual void write(bool binary, std::string payload) = 0;
    virtual void close() = 0;
    // The main thread delivered enough that a paused socket may read again.
    virtual void resume() = 0;
};

// One connection, living on the network thread: every member is touched only there.
template <class Stream> class SessionT final : public Session, public std::enable_shared_from_this<SessionT<Stream>> {
public:
    static constexpr bool kSecure = !std::is_same_v<Stream, websocket::stream<CountedTcpStream>>;

    SessionT(asio::io_context &ioc, std::shared_ptr<ssl::context> tls, Target target, Reporter reporter,
             std::shared_ptr<Inflow> inflow, std::shared_ptr<Unsent> unsent)
        : _tls(std::move(tls)), _resolver(ioc), _ws(makeStream(ioc, _tls.get())), _watchdog(ioc),
          _target(std::move(target)), _report(std::move(reporter)), _inflow(std::move(inflow)),
          _unsent(std::move(unsent)), _progress(std::make_shared<WriteProgress>(_unsent)) {
        beast::get_lowest_layer(_ws).rate_policy().progress = _progress;
    }

    void start() override {
        _resolver.async_resolve(_target.address, _target.port,
                                [self = this->shared_from_this()](beast::error_code ec, tcp::resolver::results_type r) {
                                    self->onResolve(ec, std::move(r));
                                });
    }

    void write(bool binary, std::string payload) override {
        if (!_open || _closing || _finished) {
            _unsent->fetch_sub(static_cast<int64_t>(payload.size()));
            return;
        }
        _queue.push_back({binary, std::move(payload)});
        if (!_writing) {
            writeNext();
        }
    }

    void close() override {
        if (_closing || _finished) {
            return;
        }
        _closing = true;
        if (!_open) {
            // Still connecting: there is no handshake to close, so the attempt simply ends.
            finish();
            shutdownTransport();
            return;
        }
        if (!_writing) {
            startClose();
        }
    }

    void resume() override {
        // A close under way reads for itself, and one read at a time is all a stream allows.
        if (_finished || _closeStarted || !_readPaused) {
            return;
        }
        _readPaused = false;
        readNext();
    }

private:
    struct Outgoing {
        bool binary;
        std::string payload;
    };

    static Stream makeStream(asio::io_context &ioc, ssl::context *tls) {
        if constexpr (kSecure) {
            return Stream(ioc, *tls);
        } else {
            (void)tls;
            return Stream(ioc);
        }
    }

    void onResolve(beast::error_code ec, tcp::resolver::results_type results) {
        if (ec) {
            return fail("resolving " + _target.hostName, ec);
        }
        if (_finished) {
            return;
        }
        beast::get_lowest_layer(_ws).expires_after(kConnectTimeout);
        beast::get_lowest_layer(_ws).async_connect(
            results,
            [self = this->shared_from_this()](beast::error_code e, const tcp::endpoint &) { self->onConnect(e); });
    }

    void onConnect(beast::error_code ec) {
        if (ec) {
            return fail("connecting", ec);
        }
        if (_finished) {
            return;
        }
        // Messages go out whole at once; waiting to coalesce them only adds latency.
        beast::error_code ignored;
        beast::get_lowest_layer(_ws).socket().set_option(tcp::no_delay(true), ignored);
        if constexpr (kSecure) {
            SSL *handle = _ws.next_layer().native_handle();
            beast::error_code addressError;
            (void)asio::ip::make_address(_target.hostName, addressError);
            // Server name indication takes names only, never address literals.
            if (addressError && SSL_set_tlsext_host_name(handle, _target.hostName.c_str()) != 1) {
                return fail("setting the server name",
                            beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
            }
            // The peer's certificate must name the host (or address) we connect to.
            _ws.next_layer().set_verify_mode(ssl::verify_peer);
            _ws.next_layer().set_verify_callback(ssl::host_name_verification(_target.hostName));
            _ws.next_layer().async_handshake(ssl::stream_base::client,
                                             [self = this->shared_from_this()](beast::error_code e) {
                                                 if (e) {
                                                     return self->fail("TLS handshake", e);
                                                 }
                                                 self->startHandshake();
                                             });
        } else {
            startHandshake();
        }
    }

    void startHandshake() {
        if (_finished) {
            return;
        }
        beast::get_lowest_layer(_ws).expires_never();
        websocket_stream::prepareHandshake(_ws);
        std::string offered;
        for (const std::string &protocol : _target.protocols) {
            offered += (offered.empty() ? "" : ", ") + protocol;
        }
        _ws.set_option(websocket::stream_base::decorator([offered](websocket::request_type &request) {
            request.set(beast::http::field::user_agent, platform::url_loading::kUserAgent);
            if (!offered.empty()) {
                request.set(beast::http::field::sec_websocket_protocol, offered);
            }
        }));
        _ws.async_handshake(_response, _target.hostField, _target.resource,
                            [self = this->shared_from_this()](beast::error_code ec) { self->onHandshake(ec); });
    }

    void onHandshake(beast::error_code ec) {
        if (ec) {
            return fail("WebSocket handshake", ec);
        }
        if (_finished) {
            return;
        }
        const std::string accepted(_response[beast::http::field::sec_websocket_protocol]);
        if (!accepted.empty() &&
            std::find(_target.protocols.begin(), _target.protocols.end(), accepted) == _target.protocols.end()) {
            return failText("WebSocket handshake: the server chose the subprotocol \"" + accepted +
                            "\", which was not offered");
        }
        _open = true;
        websocket_stream::prepareOpen(_ws);
        _ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::close) {
                _serverClosed = true;
            }
        });
        _report({Report::Kind::Open, accepted});
        watch();
        readNext();
        if (_closing) {
            startClose();
        } else if (!_queue.empty() && !_writing) {
            writeNext();
        }
    }

    // Once a close was asked for or the stream has left the open state (a close from either side,
    // or a protocol failure), the peer has a few seconds to end the link; the stream's own teardown
    // would wait for ever, and so would a close asked while a write is stuck behind a server that
    // reads nothing.
    void watch() {
        _watchdog.expires_after(kWatchInterval);
        _watchdog.async_wait([self = this->shared_from_this()](beast::error_code ec) {
            if (ec || self->_finished) {
                return;
            }
            if (self->_closing || !self->_ws.is_open()) {
                self->_closingFor += kWatchInterval;
                if (self->_closingFor >= kCloseTimeout) {
                    self->_stalled = true;
                    beast::error_code ignored;
                    beast::get_lowest_layer(self->_ws).socket().close(ignored);
                    return;
                }
            }
            self->watch();
        });
    }

    void readNext() {
        _ws.async_read(_buffer, [self = this->shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec) {
        if (_finished) {
            return;
        }
        if (ec) {
            // Our own close, answered or timed out, and a server's clean close both end quietly.
            if (ec == websocket::error::closed || _closing) {
                finish();
                shutdownTransport();
                return;
            }
            if (_stalled) {
                return failText("the server did not end the connection after the closing handshake");
            }
            // The server's Close frame came: the server ended the WebSocket, and a link then dropped
            // (before our answer arrived, or after it without its TLS close notice, as many servers
            // do) ends it no less cleanly.
            if (_serverClosed && endsTheLink(ec)) {
                finish();
                shutdownTransport();
                return;
            }
            return fail("reading", ec);
        }
        const auto data = _buffer.cdata();
        _inflow->add(data.size());
        _report({_ws.got_text() ? Report::Kind::Text : Report::Kind::Binary,
                 std::string(static_cast<const char *>(data.data()), data.size())});
        _buffer.consume(_buffer.size());
        if (_inflow->full()) {
            _readPaused = true;
            _inflow->paused.store(true);
            // The main thread may have caught up before it could see the flag.
            if (!_inflow->drained() || !_inflow->paused.exchange(false)) {
                return;
            }
            _readPaused = false;
        }
        readNext();
    }

    void writeNext() {
        _writing = true;
        _progress->begin(_queue.front().payload.size());
        _ws.binary(_queue.front().binary);
        _ws.async_write(asio::buffer(_queue.front().payload),
                        [self = this->shared_from_this()](beast::error_code ec, size_t) { self->onWrite(ec); });
    }

    void onWrite(beast::error_code ec) {
        _writing = false;
        if (_finished) {
            return;
        }
        if (ec) {
            return fail("writing", ec);
        }
        _progress->end();
        _queue.pop_front();
        if (_closing) {
            for (const Outgoing &left : _queue) {
                _unsent->fetch_sub(static_cast<int64_t>(left.payload.size()));
            }
            _queue.clear();
            startClose();
        } else if (!_queue.empty()) {
            writeNext();
        }
    }

    void startClose() {
        if (_closeStarted || _finished) {
            return;
        }
        _closeStarted = true;
        _ws.async_close(websocket::close_code::normal, [self = this->shared_from_this()](beast::error_code) {
            // The pending read sees the end too; whichever comes first reports it.
            self->finish();
            self->shutdownTransport();
        });
    }

    // not_connected: the teardown's last shutdown, once the server's reset (the answer to our Close
    // reaching a link it had already dropped) has taken the socket down.
    static bool endsTheLink(beast::error_code ec) {
        return ec == ssl::error::stream_truncated || ec == asio::error::eof || ec == asio::error::connection_reset ||
               ec == asio::error::broken_pipe || ec == asio::error::connection_aborted ||
               ec == asio::error::not_connected;
    }

    void fail(const std::string &what, beast::error_code ec) { failText(what + ": " + ec.message()); }

    void failText(const std::string &text) {
        if (_finished) {
            return;
        }
        if (_closing) {
            // The caller asked for the end; how the link went down does not matter any more.
            finish();
        } else {
            _finished = true;
            _report({Report::Kind::Failure, text});
        }
        shutdownTransport();
    }

    void finish() {
        if (_finished) {
            return;
        }
        _finished = true;
        _report({Report::Kind::Close, {}});
    }

    void shutdownTransport() {
        beast::error_code ignored;
        _watchdog.cancel();
        _resolver.cancel();
        beast::get_lowest_layer(_ws).socket().close(ignored);
    }

    std::shared_ptr<ssl::context> _tls; // outlives the stream
    tcp::resolver _resolver;
    Stream _ws;
    asio::steady_timer _watchdog;
    std::chrono::milliseconds _closingFor{0};
    Target _target;
    Reporter _report;
    websocket::response_type _response;
    beast::flat_buffer _buffer;
    std::deque<Outgoing> _queue;
    std::shared_ptr<Inflow> _inflow;
    std::shared_ptr<Unsent> _unsent;
    std::shared_ptr<WriteProgress> _progress;
    bool _readPaused = false;
    bool _open = false;
    bool _writing = false;
    bool _closing = false;
    bool _closeStarted = false;
    bool _stalled = false;
    bool _serverClosed = false; // the server's Close frame has arrived
    bool _finished = false;
};

using PlainSession = SessionT<websocket::stream<CountedTcpStream>>;
using SecureSession = SessionT<websocket::stream<beast::ssl_stream<CountedTcpStream>>>;

// Adds every certificate of a PEM text, or the one DER certificate, to the store; false when none.
bool addAnchors(X509_STORE *store, const kelvo::Data &file) {
    if (file.isNull() || file.getSize() > static_cast<ssize_t>(std::numeric_limits<int>::max())) {
        return false;
    }
    int added = 0;
    BIO *bio = BIO_new_mem_buf(file.getBytes(), static_cast<int>(file.getSize()));
    if (bio == nullptr) {
        return false;
    }
    while (X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        added += X509_STORE_add_cert(store, cert) == 1 ? 1 : 0;
        X509_free(cert);
    }
    BIO_free(bio);
    if (added == 0) {
        const unsigned char *bytes = file.getBytes();
        if (X509 *cert = d2i_X509(nullptr, &bytes, static_cast<long>(file.getSize()))) {
            added += X509_STORE_add_cert(store, cert) == 1 ? 1 : 0;
            X509_free(cert);
        }
    }
    ERR_clear_error();
    return added > 0;
}

} // namespace

// The main-thread side of a socket: its state as the listener has seen it, and the network thread.
class WebSocketImpl {
public:
    WebSocketImpl(WebSocket *owner, WebSocket::Delegate *delegate, const std::string &url,
                  const std::vector<std::string> &protocols, const std::string &caFilePath)
        : _ccws(owner), _delegate(delegate), _url(url), _link(std::make_shared<Link>()),
          _inflow(std::make_shared<Inflow>()) {
        _link->impl = this;
        Reporter reporter = [link = _link](Report report) {
            platform::main_queue::post([link, report = std::move(report)]() mutable {
                if (link->impl == nullptr) {
                    kelvo::log("WebSocketImpl %s was destroyed!", reportName(report.kind));
                    return;
                }
                link->impl->deliver(report);
            });
        };

        Target target;
        std::string problem;
        if (!parseTarget(url, protocols, &target, &problem)) {
            reporter({Report::Kind::Failure, problem});
            return;
        }
        std::shared_ptr<ssl::context> tls;
        if (target.secure) {
            tls = std::make_shared<ssl::context>(ssl::context::tls_client);
            tls->set_verify_mode(ssl::verify_peer);
            if (caFilePath.empty()) {
                beast::error_code ec;
                tls->set_default_verify_paths(ec);
            } else {
                FileUtils *files = FileUtils::getInstance();
                const std::string fullPath = files->fullPathForFilename(caFilePath);
                if (fullPath.empty() ||
                    !addAnchors(SSL_CTX_get_cert_store(tls->native_handle()), files->getDataFromFile(fullPath))) {
                    reporter({Report::Kind::Failure, "no certificate could be read from \"" + caFilePath + "\""});
                    return;
                }
            }
            _session = std::make_shared<SecureSession>(_ioc, tls, std::move(target), reporter, _inflow, _unsent);
        } else {
            _session = std::make_shared<PlainSession>(_ioc, nullptr, std::move(target), reporter, _inflow, _unsent);
        }
        _session->start();
        asio::post(_ioc, [session = _session, outbox = _outbox] {
            outbox->start([session](bool binary, std::string payload) { session->write(binary, std::move(payload)); });
        });
        try {
            _thread = std::thread([this] { _ioc.run(); });
        } catch (const std::system_error &) {
            _session.reset();
            reporter({Report::Kind::Failure, "the network thread could not be started"});
        }
    }

    ~WebSocketImpl() {
        // Reports still queued for the main thread reach nothing from now on.
        _link->impl = nullptr;
        _ioc.stop();
        if (_thread.joinable()) {
            _thread.join();
        }
        _session.reset();
    }

    WebSocket::State state() const { return _state; }
    const std::string &protocol() const { return _selectedProtocol; }
    WebSocket::Delegate *delegate() const { return _delegate; }

    void send(bool binary, std::string payload) {
        _unsent->fetch_add(static_cast<int64_t>(payload.size()));
        _outbox->add(binary, std::move(payload), _outbox);
    }

    size_t unsentAmount() const { return static_cast<size_t>(std::max<int64_t>(0, _unsent->load())); }

    void closeAsync() {
        _state = WebSocket::State::CLOSING;
        if (_session) {
            // Messages sent before the close go out first.
            asio::post(_ioc, [session = _session, outbox = _outbox] {
                outbox->takeAll();
                session->close();
            });
        }
    }

private:
    struct Link {
        WebSocketImpl *impl = nullptr;
    };

    static bool parseTarget(const std::string &url, const std::vector<std::string> &protocols, Target *target,
                            std::string *problem) {
        UrlComponents uri;
        if (!uri.parse(url) || !uri.hasAuthority || uri.hostName.empty() ||
            (uri.scheme != "ws" && uri.scheme != "wss")) {
            *problem = "\"" + url + "\" is not a ws:// or wss:// URL with a host";
            return false;
        }
        target->secure = uri.secure;
        target->hostName = uri.hostName;
        const auto mapped = hostAddresses().find(uri.hostName);
        target->address = mapped != hostAddresses().end() ? mapped->second : uri.hostName;
        const uint16_t port = uri.port != 0 ? uri.port : (uri.secure ? 443 : 80);
        target->port = std::to_string(port);
        target->hostField = uri.host + (uri.port != 0 ? ":" + target->port : "");
        target->resource = (uri.path.empty() ? "/" : uri.path) + (uri.query.empty() ? "" : "?" + uri.query);
        target->protocols = protocols;
        return true;
    }

    void deliver(Report &report) {
        if (_closeReported) {
            return;
        }
        // The listener may release the socket (and with it this adapter) inside its call.
        WebSocket *ws = _ccws;
        WebSocket::Delegate *delegate = _delegate;
        switch (report.kind) {
        case Report::Kind::Open:
            _selectedProtocol = report.payload;
            if (_state == WebSocket::State::CONNECTING) {
                _state = WebSocket::State::OPEN;
            }
            ws->retain();
            delegate->onOpen(ws);
            ws->release();
            break;
        case Report::Kind::Text:
        case Report::Kind::Binary: {
            WebSocket::Data data;
            data.bytes = report.payload.data(); // std::string keeps a NUL after its last byte
            data.len = static_cast<int64_t>(report.payload.size());
            data.isBinary = report.kind == Report::Kind::Binary;
            // Counted out before the listener runs: it may release the socket and this adapter.
            delivered(report.payload.size());
            ws->retain();
            delegate->onMessage(ws, data);
            ws->release();
            break;
        }
        case Report::Kind::Failure: {
            kelvo::log(":( Websocket Failed With Error %s", report.payload.c_str());
            _state = WebSocket::State::CLOSED;
            _closeReported = true;
            const WebSocket::ErrorCode code = WebSocket::ErrorCode::UNKNOWN;
            ws->retain();
            delegate->onError(ws, code);
            delegate->onClose(ws);
            ws->release();
            break;
        }
        case Report::Kind::Close:
            _state = WebSocket::State::CLOSED;
            _closeReported = true;
            ws->retain();
            delegate->onClose(ws);
            ws->release();
            break;
        }
    }

    void delivered(size_t size) {
        _inflow->remove(size);
        if (_inflow->drained() && _inflow->paused.exchange(false)) {
            asio::post(_ioc, [session = _session] { session->resume(); });
        }
    }

    WebSocket *_ccws;
    WebSocket::Delegate *_delegate;
    std::string _url;
    std::string _selectedProtocol;
    WebSocket::State _state = WebSocket::State::CONNECTING;
    bool _closeReported = false;
    std::shared_ptr<Link> _link;
    std::shared_ptr<Inflow> _inflow;
    std::shared_ptr<Unsent> _unsent = std::make_shared<Unsent>(0);
    asio::io_context _ioc{1};
    std::shared_ptr<Outbox> _outbox = std::make_shared<Outbox>(_ioc);
    std::shared_ptr<Session> _session;
    std::thread _thread;
};

WebSocket::WebSocket() {
    liveSockets().push_back(this);
}

WebSocket::~WebSocket() {
    auto &sockets = liveSockets();
    const auto it = std::find(sockets.begin(), sockets.end(), this);
    if (it == sockets.end()) {
        kelvo::log("ERROR: WebSocket instance wasn't added to the container which saves websocket instances!");
    } else {
        sockets.erase(it);
    }
}

const std::vector<WebSocket *> &WebSocket::liveSocketsForTesting() {
    return liveSockets();
}

void WebSocket::setHostAddressForTesting(const std::string &hostName, const std::string &address) {
    if (address.empty()) {
        hostAddresses().erase(hostName);
    } else {
        hostAddresses()[hostName] = address;
    }
}

bool WebSocket::init(Delegate &delegate, const std::string &url, const std::vector<std::string> *protocols,
                     const std::string &caFilePath) {
    if (url.empty()) {
        return false;
    }
    static const std::vector<std::string> none;
    _impl = std::make_unique<WebSocketImpl>(this, &delegate, url, protocols != nullptr ? *protocols : none, caFilePath);
    return _impl != nullptr;
}

void WebSocket::send(const std::string &message) {
    if (getReadyState() != State::OPEN) {
        kelvo::log("Couldn't send message since websocket wasn't opened!");
        return;
    }
    _impl->send(false, message);
}

void WebSocket::send(const unsigned char *binaryMsg, unsigned int len) {
    if (getReadyState() != State::OPEN) {
        kelvo::log("Couldn't send message since websocket wasn't opened!");
        return;
    }
    _impl->send(true,
                binaryMsg != nullptr ? std::string(reinterpret_cast<const char *>(binaryMsg), len) : std::string());
}

void WebSocket::closeAsync() {
    if (_impl == nullptr) {
        return;
    }
    const State state = getReadyState();
    if (state == State::CLOSING || state == State::CLOSED) {
        kelvo::log("WebSocket (%p) was closed, no need to close it again!", static_cast<void *>(this));
        return;
    }
    _impl->closeAsync();
}

void WebSocket::closeAsync(int /*code*/, const std::string & /*reason*/) {
    closeAsync();
}

WebSocket::State WebSocket::getReadyState() const {
    return _impl != nullptr ? _impl->state() : State::CONNECTING;
}

const std::string &WebSocket::getProtocol() const {
    static const std::string empty;
    return _impl != nullptr ? _impl->protocol() : empty;
}

size_t WebSocket::getUnsentAmount() const {
    return _impl != nullptr ? _impl->unsentAmount() : 0;
}

WebSocket::Delegate *WebSocket::getDelegate() const {
    return _impl != nullptr ? _impl->delegate() : nullptr;
}

} // namespace kelvo::network
