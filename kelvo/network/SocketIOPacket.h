#pragma once
// The texts of the Socket.IO protocols 0.9.x and 1.x: outgoing packets with their encoder, the
// decoders of incoming WebSocket texts and of the polling handshake's reply. Incoming JSON is cut
// by character positions, not parsed; anything off the expected shape is refused.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::network {

enum class SocketIOVersion : int32_t {
    V09x = 0,
    V10x = 1,
};

// A 0.9.x packet: "type:id:endpoint:payload".
class SocketIOPacket {
public:
    SocketIOPacket();
    virtual ~SocketIOPacket() = default;

    // A SocketIOPacketV10x for V10x, else a SocketIOPacket, of the given type name.
    static std::unique_ptr<SocketIOPacket> create(const std::string &type, SocketIOVersion version);

    // The number written first: the index of the type name (0 when unknown).
    virtual int typeCode() const;
    // The text of args: the message itself, or {"name":N,"args":[...]}.
    virtual std::string payloadText() const;
    std::string encode() const;

    std::string id;
    std::string ack;
    std::string name;
    std::vector<std::string> args;
    std::string endpoint;
    std::string endpointSeparator;
    std::string type;
    std::string separator = ":";
    std::vector<std::string> types;
};

// A 1.x packet: an engine.io type, and inside a message a Socket.IO type ("42/chat,[...]").
class SocketIOPacketV10x : public SocketIOPacket {
public:
    SocketIOPacketV10x();

    // 40 plus the Socket.IO type for those names, else the engine.io type.
    int typeCode() const override;
    // ["name", args...].
    std::string payloadText() const override;

    std::vector<std::string> messageTypes;
};

// One incoming text, decoded.
struct SocketIOMessage {
    // 0.9.x: the packet type; 1.x: the engine.io type.
    int control = 0;
    // 1.x messages: the Socket.IO type digit; -1 otherwise.
    int messageType = -1;
    // "/" for the default namespace.
    std::string endpoint = "/";
    // The rest of the packet; for events the arguments' JSON text without the enclosing brackets.
    std::string data;
    std::string eventName;
};

// Empty when the text is off its protocol's shape.
std::optional<SocketIOMessage> decodeSocketIOV09x(std::string_view text);
std::optional<SocketIOMessage> decodeSocketIOV10x(std::string_view text);

struct SocketIOHandshake {
    SocketIOVersion version = SocketIOVersion::V09x;
    std::string sid;
    int heartbeat = 0; // seconds
    int timeout = 0;   // seconds
};

// The body of the handshake reply: "sid:heartbeat:timeout:transports" (0.9.x) or the 1.x JSON
// object. Empty when it is neither (a server's error object, a page of HTML).
std::optional<SocketIOHandshake> parseSocketIOHandshake(std::string_view body);

} // namespace kelvo::network
