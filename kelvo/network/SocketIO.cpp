#include "kelvo/network/SocketIO.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "kelvo/base/Log.h"
#include "kelvo/base/Scheduler.h"
#include "kelvo/network/HttpClient.h"
#include "kelvo/network/HttpRequest.h"
#include "kelvo/network/HttpResponse.h"
#include "kelvo/network/SocketIOPacket.h"
#include "kelvo/network/UrlComponents.h"
#include "kelvo/network/WebSocket.h"
#include "kelvo/platform/Application.h"
#include "kelvo/platform/linux/main_queue.h"

namespace kelvo::network {

namespace {

// The session id goes into a URL path or query: everything but the unreserved characters is escaped.
std::string percentEncoded(const std::string &text) {
    static const char *digits = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out += c;
        } else {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    }
    return out;
}

constexpr const char *kHeartbeatKey = "heartbeat";
constexpr const char *kOutboxKey = "outbox";

// A server is judged by what it takes, not by how much waits. Past kMaxUnsentBytes waiting unwritten
// (far more than a game's packets need, as much as the largest message the WebSocket takes from a
// server, and small beside the process's memory) the connection watches its socket: while bytes
// leave, however slowly, everything the script sends goes on waiting its turn; once none have left
// for kMaxStall the server has stopped reading and the connection fails. The answers a server asks
// for (pongs) do not wait past the bound: a server that pings without reading would otherwise fill
// memory at the speed of its pings while that time runs.
constexpr size_t kMaxUnsentBytes = 16 * 1024 * 1024;
// Longer than a busy server's pause or a few lost segments' retransmission, short beside the
// heartbeat time-outs servers keep.
constexpr auto kMaxStall = std::chrono::seconds(10);
constexpr float kOutboxCheckInterval = 0.25f;

// Every connection alive, in creation order: the open-connection map knows only the open ones.
std::vector<SIOClientImpl *> &liveConnections() {
    static auto *connections = new std::vector<SIOClientImpl *>;
    return *connections;
}

} // namespace

// One connection to one server, shared by the namespaces connected on it. It owns one reference
// of itself from its creation to the end of onClose; the open-connection map holds another.
class SIOClientImpl : public Ref, public WebSocket::Delegate {
public:
    SIOClientImpl(const UrlComponents &uri, const std::string &caFilePath) : _uri(uri), _caFilePath(caFilePath) {
        liveConnections().push_back(this);
    }

    ~SIOClientImpl() override {
        auto &live = liveConnections();
        live.erase(std::remove(live.begin(), live.end(), this), live.end());
        if (auto scheduler = SocketIO::getInstance()->getScheduler()) {
            scheduler->unscheduleAllForTarget(this);
        }
        dropHandshake();
        if (_ws != nullptr) {
            _ws->release();
        }
    }

    // Ends the connection now, without waiting for the server: the handshake answer is dropped,
    // the WebSocket and its thread go at once, and the clients hear their close.
    void endNow() {
        retain();
        dropHandshake();
        if (_ws != nullptr) {
            WebSocket *ws = _ws;
            _ws = nullptr;
            ws->release();
        }
        unregister();
        if (!_closed) {
            close();
        }
        release();
    }

    void requestHandshake() {
        auto *request = new HttpRequest;
        request->setUrl(std::string(_uri.secure ? "https://" : "http://") + _uri.authority +
                        "/socket.io/1/?EIO=2&transport=polling&b64=true");
        request->setRequestType(HttpRequest::Type::GET);
        request->setTag("handshake");
        // A server trickling its answer never trips the idle limit: the whole handshake gets no
        // longer than a connect may take.
        request->setTotalLimit(request->getTimeout());
        // The connection lives until its onClose, which comes only after this answer, or until endNow
        // takes the callback away.
        request->setResponseCallback([this](HttpClient *, HttpResponse *response) {
            dropHandshake();
            onHandshakeResponse(response);
        });
        if (_uri.secure && !_caFilePath.empty()) {
            request->setSslCaFilename(_caFilePath);
        }
        _handshake = request;
        _handshakeStop = HttpClient::getInstance()->send(request);
    }

    // A request without a callback takes no delivery.
    void dropHandshake() {
        if (_handshake != nullptr) {
            HttpRequest *request = _handshake;
            _handshake = nullptr;
            request->setResponseCallback(nullptr);
            request->release();
        }
        if (_handshakeStop) {
            _handshakeStop->store(true);
            _handshakeStop.reset();
        }
    }

    void addEndpointClient(const std::string &endpoint, SIOClient *client) {
        client->retain();
        if (auto it = _clients.find(endpoint); it != _clients.end()) {
            it->second->release();
            it->second = client;
        } else {
            _clients.emplace(endpoint, client);
        }
    }

    SIOClient *getClient(const std::string &endpoint) const {
        const auto it = _clients.find(endpoint.empty() ? "/" : endpoint);
        return it == _clients.end() ? nullptr : it->second;
    }

    void joinEndpoint(const std::string &endpoint) {
        auto packet = SocketIOPacket::create("connect", _version);
        packet->endpoint = endpoint;
        send(*packet);
    }

    // Leaves one namespace, or ends the connection when it is the last or the default one. A
    // namespace left alone is returned (with a reference for the caller) to be closed by the
    // caller once it has heard the rest of the packet.
    SIOClient *leaveEndpoint(const std::string &endpoint) {
        if (_clients.size() == 1 || endpoint == "/") {
            if (_connected) {
                disconnect();
            }
            return nullptr;
        }
        if (_ws != nullptr && _ws->getReadyState() == WebSocket::State::OPEN) {
            sendText(std::string(_version == SocketIOVersion::V10x ? "41" : "0::") + endpoint);
        }
        const auto it = _clients.find(endpoint);
        if (it == _clients.end()) {
            return nullptr;
        }
        SIOClient *client = it->second; // the map's reference passes to the caller
        _clients.erase(it);
        return client;
    }

    // The own close of a namespace that left a connection which goes on.
    static void closeLeftClient(SIOClient *client) {
        if (client == nullptr) {
            return;
        }
        client->_connected = false;
        client->_socket = nullptr;
        client->_delegate->onClose(client);
        client->release(); // its creation reference, as a connection's close drops it
        client->release(); // the map's
    }

    void disconnect() {
        if (_ws != nullptr && _ws->getReadyState() == WebSocket::State::OPEN) {
            sendText(_version == SocketIOVersion::V10x ? "41" : "0::");
        }
        if (auto scheduler = SocketIO::getInstance()->getScheduler()) {
            scheduler->unscheduleAllForTarget(this);
        }
        _connected = false;
        unregister();
        if (_ws != nullptr) {
            _ws->closeAsync();
        }
    }

    void send(SocketIOPacket &packet) {
        const std::string text = packet.encode();
        if (_connected && _ws != nullptr) {
            sendText(text);
        }
    }

    void send(const std::string &endpoint, const std::string &message) {
        if (_version == SocketIOVersion::V10x) {
            emit(endpoint, "message", message);
            return;
        }
        auto packet = SocketIOPacket::create("message", _version);
        packet->endpoint = endpoint;
        packet->args.push_back(message);
        send(*packet);
    }

    void emit(const std::string &endpoint, const std::string &eventName, const std::string &payload) {
        auto packet = SocketIOPacket::create("event", _version);
        packet->endpoint = endpoint == "/" ? "" : endpoint;
        packet->name = eventName;
        packet->args.push_back(payload);
        send(*packet);
    }

    void onOpen(WebSocket *) override {
        _connected = true;
        SocketIO::getInstance()->registerConnection(_uri.authority, this);
        if (_version == SocketIOVersion::V10x) {
            sendText("5");
        }
        // No heartbeat field, no heartbeats.
        if (_heartbeat > 0) {
            if (auto scheduler = SocketIO::getInstance()->getScheduler()) {
                scheduler->scheduleUnbounded([this](float) { sendHeartbeat(); }, this,
                                             static_cast<float>(_heartbeat) * 0.9f, false, kHeartbeatKey);
            }
        }
        std::vector<std::string> endpoints;
        for (const auto &[endpoint, client] : _clients) {
            if (endpoint != "/") {
                endpoints.push_back(endpoint);
            }
        }
        for (const std::string &endpoint : endpoints) {
            joinEndpoint(endpoint);
        }
    }

    void onMessage(WebSocket *, const WebSocket::Data &data) override {
        const std::string text(data.bytes, static_cast<size_t>(data.len));
        const auto message = _version == SocketIOVersion::V10x ? decodeSocketIOV10x(text) : decodeSocketIOV09x(text);
        if (!message) {
            return;
        }
        // The connection and the client must outlive the handlers this packet runs.
        retain();
        SIOClient *client = getClient(message->endpoint);
        if (client != nullptr) {
            client->retain();
        }
        if (_version == SocketIOVersion::V10x) {
            handleV10x(*message, client);
        } else {
            handleV09x(*message, client);
        }
        if (client != nullptr) {
            client->release();
        }
        release();
    }

    void onClose(WebSocket *) override { close(); }

    void onError(WebSocket *, const WebSocket::ErrorCode &) override {
        // The close report that follows does the work.
    }

private:
    void onHandshakeResponse(HttpResponse *response) {
        if (!response->isSucceed()) {
            failHandshake(response->getErrorBuffer());
            return;
        }
        const std::vector<char> &body = *response->getResponseData();
        const std::string text(body.begin(), body.end());
        const auto handshake = parseSocketIOHandshake(text);
        if (!handshake) {
            failHandshake(text.empty() ? "Socket.IO handshake failed: an empty answer" : text);
            return;
        }
        _version = handshake->version;
        _sid = handshake->sid;
        _heartbeat = handshake->heartbeat;
        _timeout = handshake->timeout;
        openWebSocket();
    }

    // A copy: handlers may change the map.
    std::vector<SIOClient *> clientList() const {
        std::vector<SIOClient *> clients;
        for (const auto &[endpoint, client] : _clients) {
            clients.push_back(client);
        }
        return clients;
    }

    void failHandshake(const std::string &reason) {
        for (SIOClient *client : clientList()) {
            client->_delegate->onError(client, reason);
        }
        close();
    }

    void openWebSocket() {
        std::string url = std::string(_uri.secure ? "wss://" : "ws://") + _uri.authority;
        if (_version == SocketIOVersion::V10x) {
            url += "/socket.io/1/websocket/?EIO=2&transport=websocket&sid=" + percentEncoded(_sid);
        } else {
            url += "/socket.io/1/websocket/" + percentEncoded(_sid);
        }
        _ws = new WebSocket;
        if (!_ws->init(*this, url, nullptr, _caFilePath)) {
            _ws->release();
            _ws = nullptr;
            close();
        }
    }

    // Every text of ours goes out through here, whatever waits before it.
    void sendText(const std::string &text) {
        if (_failed) {
            return;
        }
        if (_ws->getReadyState() == WebSocket::State::OPEN) {
            _handed += static_cast<int64_t>(text.size());
        }
        _ws->send(text);
        if (_ws->getUnsentAmount() > kMaxUnsentBytes) {
            watchOutbox();
        }
    }

    // An answer the server asked for: dropped when it would pass the bound, as the server has not
    // taken what came before.
    void answer(const std::string &text) {
        if (_failed) {
            return;
        }
        if (_ws->getUnsentAmount() + text.size() > kMaxUnsentBytes) {
            _answerHeldBack = true;
            watchOutbox();
            return;
        }
        sendText(text);
    }

    // What the socket has taken of all that was handed to it.
    int64_t writtenAmount() const { return _handed - static_cast<int64_t>(_ws->getUnsentAmount()); }

    void watchOutbox() {
        if (_watchingOutbox) {
            return;
        }
        auto scheduler = SocketIO::getInstance()->getScheduler();
        if (!scheduler) {
            return;
        }
        _watchingOutbox = true;
        _writtenSeen = writtenAmount();
        _progressAt = std::chrono::steady_clock::now();
        scheduler->scheduleUnbounded([this](float) { checkOutbox(); }, this, kOutboxCheckInterval, false, kOutboxKey);
    }

    void checkOutbox() {
        if (_failed || _closed || _ws == nullptr) {
            stopWatchingOutbox();
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (const int64_t written = writtenAmount(); written != _writtenSeen) {
            _writtenSeen = written;
            _progressAt = now;
            _answerHeldBack = false;
        }
        if (_ws->getUnsentAmount() <= kMaxUnsentBytes && !_answerHeldBack) {
            stopWatchingOutbox();
            return;
        }
        if (now - _progressAt >= kMaxStall) {
            stopWatchingOutbox();
            // The connection fails once this timer has returned: sends come from places (a
            // connect, a heartbeat, the open report) that go on using the connection.
            _failed = true;
            retain();
            platform::main_queue::post([this] {
                failConnection("more than " + std::to_string(kMaxUnsentBytes) +
                               " bytes wait to be sent: the server is not reading");
                release();
            });
        }
    }

    void stopWatchingOutbox() {
        _watchingOutbox = false;
        if (auto scheduler = SocketIO::getInstance()->getScheduler()) {
            scheduler->unschedule(kOutboxKey, this);
        }
    }

    // As for a broken link: every client hears the error, then its close; the WebSocket goes at once.
    void failConnection(const std::string &reason) {
        if (_closed) {
            return;
        }
        kelvo::log("SocketIO: the connection to %s failed: %s", _uri.authority.c_str(), reason.c_str());
        const std::vector<SIOClient *> clients = clientList();
        for (SIOClient *client : clients) {
            client->retain();
        }
        for (SIOClient *client : clients) {
            client->_delegate->onError(client, reason);
        }
        endNow();
        for (SIOClient *client : clients) {
            client->release();
        }
    }

    void sendHeartbeat() {
        auto packet = SocketIOPacket::create("heartbeat", _version);
        send(*packet);
    }

    void handleV09x(const SocketIOMessage &message, SIOClient *client) {
        switch (message.control) {
        case 0: {
            SIOClient *left = leaveEndpoint(message.endpoint);
            if (client != nullptr) {
                client->dispatchEvent("disconnect", message.data);
            }
            closeLeftClient(left);
            break;
        }
        case 1:
            if (client != nullptr) {
                client->_connected = true;
                client->dispatchEvent("connect", message.data);
            }
            break;
        case 3:
        case 4:
            if (client != nullptr) {
                client->_delegate->onMessage(client, message.data);
                client->dispatchEvent(message.control == 3 ? "message" : "json", message.data);
            }
            break;
        case 5:
            if (client != nullptr) {
                client->dispatchEvent(message.eventName, message.data);
            }
            break;
        case 7:
            if (client != nullptr) {
                client->dispatchEvent("error", message.data);
            }
            break;
        default:
            break;
        }
    }

    void handleV10x(const SocketIOMessage &message, SIOClient *client) {
        switch (message.control) {
        case 2:
            if (_ws != nullptr) {
                answer("3" + message.data);
            }
            break;
        case 3:
            if (message.data == "probe" && _ws != nullptr) {
                answer("5");
            }
            break;
        case 4:
            switch (message.messageType) {
            case 0:
                if (client != nullptr) {
                    client->_connected = true;
                    client->dispatchEvent("connect", message.data);
                }
                break;
            case 1: {
                SIOClient *left = leaveEndpoint(message.endpoint);
                if (client != nullptr) {
                    client->dispatchEvent("disconnect", message.data);
                }
                closeLeftClient(left);
                break;
            }
            case 2:
                if (client != nullptr) {
                    client->dispatchEvent(message.eventName, message.data);
                    client->_delegate->onMessage(client, message.data);
                }
                break;
            case 4:
                if (client != nullptr) {
                    client->dispatchEvent("error", message.data);
                }
                break;
            default:
                break;
            }
            break;
        default:
            break;
        }
    }

    // A connection that another one replaced in the map must not drop that one's entry.
    void unregister() {
        SocketIO *io = SocketIO::getInstance();
        if (io->getConnection(_uri.authority) == this) {
            io->unregisterConnection(_uri.authority);
        }
    }

    void close() {
        if (_closed) {
            return;
        }
        _closed = true;
        if (!_clients.empty()) {
            const std::vector<SIOClient *> clients = clientList();
            for (SIOClient *client : clients) {
                client->_connected = false;
                client->_socket = nullptr;
                client->_delegate->onClose(client);
                client->release();
            }
            _connected = false;
            if (auto scheduler = SocketIO::getInstance()->getScheduler()) {
                scheduler->unscheduleAllForTarget(this);
            }
            unregister();
            _clients.clear();
            for (SIOClient *client : clients) {
                client->release();
            }
        }
        release();
    }

    int _heartbeat = 0;
    int _timeout = 0;
    std::string _sid;
    UrlComponents _uri;
    std::string _caFilePath;
    bool _connected = false;
    bool _closed = false;
    bool _failed = false;
    // Bytes handed to the WebSocket, and what the outbox's watch last saw of them written.
    int64_t _handed = 0;
    int64_t _writtenSeen = 0;
    std::chrono::steady_clock::time_point _progressAt;
    bool _watchingOutbox = false;
    bool _answerHeldBack = false; // since the socket last took something
    HttpRequest *_handshake = nullptr;
    HttpClient::TransferStop _handshakeStop;
    SocketIOVersion _version = SocketIOVersion::V10x;
    WebSocket *_ws = nullptr;
    std::unordered_map<std::string, SIOClient *> _clients;

    friend class SocketIO;
    friend class SIOClient;
};

SocketIO *SocketIO::getInstance() {
    static auto *instance = new SocketIO;
    return instance;
}

void SocketIO::endAllConnections() {
    // A copy: each connection leaves the list as it goes.
    const std::vector<SIOClientImpl *> connections = liveConnections();
    for (SIOClientImpl *connection : connections) {
        connection->retain();
    }
    for (SIOClientImpl *connection : connections) {
        connection->endNow();
        connection->release();
    }
}

SocketIO::~SocketIO() {
    for (auto &[authority, connection] : _connections) {
        connection->release();
    }
}

std::shared_ptr<Scheduler> SocketIO::getScheduler() const {
    if (auto scheduler = _testScheduler.lock()) {
        return scheduler;
    }
    return Application::getScheduler();
}

void SocketIO::setSchedulerForTesting(const std::shared_ptr<Scheduler> &scheduler) {
    _testScheduler = scheduler;
}

void SocketIO::registerConnection(const std::string &authority, SIOClientImpl *connection) {
    connection->retain();
    if (auto it = _connections.find(authority); it != _connections.end()) {
        SIOClientImpl *old = it->second;
        it->second = connection;
        old->release();
    } else {
        _connections.emplace(authority, connection);
    }
}

bool SocketIO::unregisterConnection(const std::string &authority) {
    const auto it = _connections.find(authority);
    if (it == _connections.end()) {
        return false;
    }
    SIOClientImpl *connection = it->second;
    _connections.erase(it);
    connection->release();
    return true;
}

SIOClientImpl *SocketIO::getConnection(const std::string &authority) const {
    const auto it = _connections.find(authority);
    return it == _connections.end() ? nullptr : it->second;
}

SIOClient *SocketIO::connect(const std::string &url, SIODelegate &delegate, const std::string &caFilePath) {
    const UrlComponents uri(url);
    const std::string endpoint = uri.path.empty() ? "/" : uri.path;
    SIOClientImpl *connection = getInstance()->getConnection(uri.authority);

    if (connection != nullptr && connection->getClient(endpoint) == nullptr) {
        auto *client = new SIOClient(endpoint, connection, delegate);
        connection->addEndpointClient(endpoint, client);
        connection->joinEndpoint(endpoint);
        return client;
    }
    if (connection != nullptr) {
        // The namespace is taken on that connection: its client leaves, and the new one gets a
        // connection of its own, which replaces the old one in the map once it opens.
        SIOClient *previous = connection->getClient(endpoint);
        if (previous->_connected) {
            previous->_connected = false;
            SIOClientImpl::closeLeftClient(connection->leaveEndpoint(endpoint));
        }
    }
    auto *fresh = new SIOClientImpl(uri, caFilePath);
    auto *client = new SIOClient(endpoint, fresh, delegate);
    fresh->addEndpointClient(endpoint, client);
    fresh->requestHandshake();
    return client;
}

SIOClient::SIOClient(const std::string &path, SIOClientImpl *socket, SocketIO::SIODelegate &delegate)
    : _path(path), _socket(socket), _delegate(&delegate) {}

void SIOClient::disconnect() {
    if (!_connected || _socket == nullptr) {
        return;
    }
    _connected = false;
    SIOClientImpl::closeLeftClient(_socket->leaveEndpoint(_path));
}

void SIOClient::send(const std::string &message) {
    if (!_connected || _socket == nullptr) {
        _delegate->onError(this, "Client not yet connected");
        return;
    }
    _socket->send(_path, message);
}

void SIOClient::emit(const std::string &eventName, const std::string &payload) {
    if (!_connected || _socket == nullptr) {
        _delegate->onError(this, "Client not yet connected");
        return;
    }
    _socket->emit(_path, eventName, payload);
}

void SIOClient::on(const std::string &eventName, SIOEvent callback) {
    _eventRegistry[eventName] = std::move(callback);
}

void SIOClient::dispatchEvent(const std::string &eventName, const std::string &data) {
    _delegate->onEvent(this, eventName, data);
    if (const auto it = _eventRegistry.find(eventName); it != _eventRegistry.end() && it->second) {
        it->second(this, data);
    }
}

} // namespace kelvo::network
