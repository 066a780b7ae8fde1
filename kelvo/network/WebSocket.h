#pragma once
// A client WebSocket ("ws" or verified "wss") with its listener. Each socket connects, frames and
// encrypts on a network thread of its own; every report reaches the listener on the main thread
// through the platform's main queue. All calls on the main thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kelvo/base/Ref.h"

namespace kelvo::network {

class WebSocketImpl;

class WebSocket : public Ref {
public:
    enum class State : int32_t {
        CONNECTING = 0,
        OPEN = 1,
        CLOSING = 2,
        CLOSED = 3,
    };

    // Only UNKNOWN is reported: the connection failed, for whatever reason the log line gives.
    enum class ErrorCode : int32_t {
        TIME_OUT = 0,
        CONNECTION_FAILURE = 1,
        UNKNOWN = 2,
    };

    // One received message, valid only during onMessage. A text is followed by a NUL that len
    // does not count; a NUL inside the text is part of it.
    struct Data {
        char *bytes = nullptr;
        int64_t len = 0;
        int64_t issued = 0;
        bool isBinary = false;
        void *ext = nullptr;
    };

    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void onOpen(WebSocket *ws) = 0;
        virtual void onMessage(WebSocket *ws, const Data &data) = 0;
        virtual void onClose(WebSocket *ws) = 0;
        virtual void onError(WebSocket *ws, const ErrorCode &error) = 0;
    };

    WebSocket();
    ~WebSocket() override;

    // Starts connecting at once; false for an empty url. protocols (may be null) are offered in
    // order. caFilePath (PEM or DER, found through the file utilities) is then the only trusted
    // anchor of a "wss" connection; empty: the system's anchors. Every failure after a true
    // result is reported as onError, then onClose.
    bool init(Delegate &delegate, const std::string &url, const std::vector<std::string> *protocols = nullptr,
              const std::string &caFilePath = "");

    // Only while OPEN; otherwise the message is dropped with a log line.
    void send(const std::string &message);
    void send(const unsigned char *binaryMsg, unsigned int len);

    // Starts the closing handshake (status 1000); onClose follows. The code and reason of the
    // second form are not sent.
    void closeAsync();
    void closeAsync(int code, const std::string &reason);

    State getReadyState() const;
    const std::string &getProtocol() const;
    Delegate *getDelegate() const;
    size_t getBufferedAmount() const { return 0; }
    // What getBufferedAmount does not tell scripts: the bytes of messages sent that the connection's
    // socket has not taken yet, counted down as it takes each piece of a message.
    size_t getUnsentAmount() const;
    std::string getExtensions() const { return ""; }

    // Test seams: the sockets alive now, in construction order; connections to hostName go to
    // address instead (an empty address removes the entry), while TLS still verifies hostName.
    static const std::vector<WebSocket *> &liveSocketsForTesting();
    static void setHostAddressForTesting(const std::string &hostName, const std::string &address);

private:
    std::unique_ptr<WebSocketImpl> _impl;
};

} // namespace kelvo::network
