#pragma once
// The Socket.IO client for servers of protocol 0.9.x and 1.x. One connection per server handshakes
// over the HTTP client, then talks over a WebSocket and heartbeats from the scheduler; each
// namespace a caller connects to is an SIOClient reporting to its SIODelegate. Main thread only.
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "kelvo/base/Ref.h"

namespace kelvo {
class Scheduler;
}

namespace kelvo::network {

class SIOClient;
class SIOClientImpl;

class SocketIO {
public:
    class SIODelegate {
    public:
        virtual ~SIODelegate() = default;
        virtual void onConnect(SIOClient *client) { (void)client; }
        virtual void onMessage(SIOClient *client, const std::string &data) {
            (void)client;
            (void)data;
        }
        // The client's connection has ended; no report follows.
        virtual void onClose(SIOClient *client) = 0;
        virtual void onError(SIOClient *client, const std::string &data) = 0;
        virtual void onEvent(SIOClient *client, const std::string &eventName, const std::string &data) {
            (void)client;
            (void)eventName;
            (void)data;
        }
    };

    // The singleton, created on first use; it lives until the process exits.
    static SocketIO *getInstance();

    // A new client for the URL's path ("/" when it has none), on the open connection to its
    // server when there is one. caFilePath, when given, is the only anchor of a secure server.
    static SIOClient *connect(const std::string &url, SIODelegate &delegate, const std::string &caFilePath = "");

    // Ends every connection at once, reporting each client's close: the WebSockets and their
    // threads are gone on return and no handshake answer is delivered any more. For the end of the
    // script engine, whose delegates go with it.
    static void endAllConnections();

    // Open connections by authority ("host:port"); each entry holds one reference.
    void registerConnection(const std::string &authority, SIOClientImpl *connection);
    bool unregisterConnection(const std::string &authority);
    SIOClientImpl *getConnection(const std::string &authority) const;

    // The scheduler heartbeats run on: the application's unless a test set one.
    std::shared_ptr<Scheduler> getScheduler() const;
    void setSchedulerForTesting(const std::shared_ptr<Scheduler> &scheduler);

private:
    SocketIO() = default;
    ~SocketIO();

    std::unordered_map<std::string, SIOClientImpl *> _connections;
    std::weak_ptr<Scheduler> _testScheduler;
};

using SIOEvent = std::function<void(SIOClient *, const std::string &)>;

// One namespace of a connection.
class SIOClient : public Ref {
public:
    SIOClient(const std::string &path, SIOClientImpl *socket, SocketIO::SIODelegate &delegate);

    SocketIO::SIODelegate *getDelegate() const { return _delegate; }
    const std::string &getPath() const { return _path; }
    bool isConnected() const { return _connected; }

    // Leaves the namespace (the whole connection when it is its last or the default one).
    void disconnect();
    // Until the server confirmed the namespace both report "Client not yet connected" instead.
    void send(const std::string &message);
    void emit(const std::string &eventName, const std::string &payload);
    // A native callback for one event name, called after the delegate's onEvent.
    void on(const std::string &eventName, SIOEvent callback);

    void setTag(const std::string &tag) { _tag = tag; }
    const std::string &getTag() const { return _tag; }

private:
    friend class SIOClientImpl;
    friend class SocketIO;

    void dispatchEvent(const std::string &eventName, const std::string &data);

    std::string _path;
    std::string _tag;
    bool _connected = false;
    SIOClientImpl *_socket;
    SocketIO::SIODelegate *_delegate;
    std::unordered_map<std::string, SIOEvent> _eventRegistry;
};

} // namespace kelvo::network
