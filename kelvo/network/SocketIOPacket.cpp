/*
 * Turns Socket.IO packets into wire text and received text back into messages, for protocol 0.9.x
 * and 1.x, and reads the handshake body that tells the two apart. For sending, create picks the
 * class for a version and encode joins the type code, id, endpoint and payload; the 1.x class
 * reuses encode with its own separators, name tables, type codes and payload layout. For
 * receiving, each version has a decoder that peels fields off the front of a string_view and
 * copies what it keeps, so results do not depend on the input buffer. Malformed input yields
 * nullopt.
 */
#include "kelvo/network/SocketIOPacket.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <limits>

namespace kelvo::network {

namespace {

// Gives -1 for an unknown name, which the 1.x typeCode needs to tell a missing name from one at
// position 0.
int indexOf(const std::vector<std::string> &names, const std::string &name) {
    const auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

// Every byte of the item: the writer escapes a NUL as \u0000.
void writeString(rapidjson::Writer<rapidjson::StringBuffer> &writer, const std::string &text) {
    // The length is passed explicitly because a NUL inside the text would otherwise end it early.
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// The decimal digits at the start of text. nullopt when they overflow an int; 0 when there are none.
std::optional<int> leadingNumber(std::string_view text) {
    // The value is at most the int maximum before each step, so the 64-bit multiplication cannot
    // overflow: 2147483647 is accepted, and 2147483648 is caught by the check before the narrowing
    // cast.
    int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<int>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<int>(value);
}

// Anything but a digit counts as 0, so an odd control character is read as type 0 and not
// rejected.
int controlDigit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : 0;
}

// The control digit of a text and the rest; false for an empty text or one led by a NUL.
bool splitControl(std::string_view text, SocketIOMessage *message, std::string_view *payload) {
    if (text.empty() || text[0] == '\0') {
        return false;
    }
    message->control = controlDigit(text[0]);
    *payload = text.substr(1);
    return true;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The size check must come first: for a shorter text the unsigned subtraction would wrap and
// substr would throw.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace

// A name's position is its wire code, so the order must not change: "event" is 5, the control
// digit decodeSocketIOV09x tests for.
SocketIOPacket::SocketIOPacket()
    : types{"disconnect", "connect", "heartbeat", "message", "json", "event", "ack", "error", "noop"} {}

// Both tables are ordered by wire code. The empty separator makes the separators in encode vanish,
// leaving only the comma after a namespace.
SocketIOPacketV10x::SocketIOPacketV10x() {
    separator = "";
    endpointSeparator = ",";
    types = {"disconnected", "connected", "heartbeat", "pong", "message", "upgrade", "noop"};
    messageTypes = {"connect", "disconnect", "event", "ack", "error", "binarevent", "binaryack"};
}

std::unique_ptr<SocketIOPacket> SocketIOPacket::create(const std::string &type, SocketIOVersion version) {
    std::unique_ptr<SocketIOPacket> packet;
    if (version == SocketIOVersion::V10x) {
        packet = std::make_unique<SocketIOPacketV10x>();
    } else {
        packet = std::make_unique<SocketIOPacket>();
    }
    packet->type = type;
    return packet;
}

// An unknown type is not reported; it becomes code 0, the same as "disconnect".
int SocketIOPacket::typeCode() const {
    return std::max(indexOf(types, type), 0);
}

// Message types are looked up first and get the prefix digit 4: "event" is at position 2, hence
// 42. Other names use their plain position, so "heartbeat" is 2, while "disconnect" gives 41 and
// "disconnected" 0.
int SocketIOPacketV10x::typeCode() const {
    if (const int message = indexOf(messageTypes, type); message >= 0) {
        return 40 + message;
    }
    return std::max(indexOf(types, type), 0);
}

std::string SocketIOPacket::payloadText() const {
    // A plain message sends its first argument unescaped and ignores further ones. Other types
    // become a JSON object: name "say" with argument "hi" gives {"name":"say","args":["hi"]}.
    // Arguments are written as JSON strings, even when they hold JSON text themselves.
    if (type == "message") {
        return args.empty() ? std::string() : args.front();
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("name");
    writeString(writer, name);
    writer.Key("args");
    writer.StartArray();
    for (const std::string &arg : args) {
        writeString(writer, arg);
    }
    writer.EndArray();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The name is simply the first array element, as in ["say","hi"], which is the form
// decodeSocketIOV10x takes apart.
std::string SocketIOPacketV10x::payloadText() const {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartArray();
    writeString(writer, name);
    for (const std::string &arg : args) {
        writeString(writer, arg);
    }
    writer.EndArray();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// In 1.x, an event "say" with argument "hi", no id and endpoint "/chat" becomes
// 42/chat,["say","hi"]. The default endpoint "/" is left out.
std::string SocketIOPacket::encode() const {
    std::string out = std::to_string(typeCode());
    out += separator + id + separator;
    if (!endpoint.empty() && endpoint != "/" && type != "ack" && type != "heartbeat" && type != "disconnect") {
        out += endpoint + endpointSeparator;
    }
    out += separator;
    // The name is written by payloadText, so a packet without arguments carries neither name nor
    // payload.
    if (!args.empty()) {
        out += payloadText();
    }
    return out;
}

std::optional<SocketIOMessage> decodeSocketIOV09x(std::string_view text) {
    SocketIOMessage message;
    std::string_view payload;
    if (!splitControl(text, &message, &payload)) {
        return std::nullopt;
    }
    // The type, the message id and the endpoint each end at a ':'.
    for (int field = 0; field < 2; ++field) {
        // A missing colon leaves the payload as it is. For 5::/chat:{...} the two passes leave
        // /chat:{...}.
        if (const size_t colon = payload.find(':'); colon != std::string_view::npos) {
            payload.remove_prefix(colon + 1);
        }
    }
    // Without a further colon the remaining text serves as both endpoint and data.
    std::string_view endpoint = payload;
    if (const size_t colon = payload.find(':'); colon != std::string_view::npos) {
        endpoint = payload.substr(0, colon);
        payload.remove_prefix(colon + 1);
    }
    message.endpoint = endpoint.empty() ? "/" : std::string(endpoint);
    message.data = std::string(payload);

    if (message.control == 5) {
        // {"name":"N","args":[A]}
        const std::string_view data = payload;
        // For {"name":"say","args":["hi"]} the first colon is at 7 and the first comma at 13.
        const size_t p = data.find(':');
        const size_t q = data.find(',');
        if (p == std::string_view::npos || q == std::string_view::npos || q <= p) {
            return message; // no name: the data stays whole
        }
        // q + 11 is the shortest size that holds "args":[ and the closing ]}, so the length
        // computed for the data below cannot wrap; an empty argument list just meets it.
        if (q < p + 3 || data[p + 1] != '"' || data[q - 1] != '"' || data.size() < q + 11 ||
            data.substr(q + 1, 8) != "\"args\":[" || !endsWith(data, "]}")) {
            return std::nullopt;
        }
        // With p = 7 and q = 13 the name is the 3 characters from 9, without its quotes. The data
        // is what lies between the array brackets, here "hi" with its quotes kept.
        message.eventName = std::string(data.substr(p + 2, q - p - 3));
        message.data = std::string(data.substr(q + 9, data.size() - q - 11));
    }
    return message;
}

std::optional<SocketIOMessage> decodeSocketIOV10x(std::string_view text) {
    SocketIOMessage message;
    std::string_view payload;
    if (!splitControl(text, &message, &payload)) {
        return std::nullopt;
    }
    // Only control 4 carries a message type and namespace; other packets hand over their remaining
    // text unparsed.
    if (message.control != 4) {
        message.data = std::string(payload);
        return message;
    }
    if (payload.empty()) {
        return std::nullopt;
    }
    message.messageType = controlDigit(payload[0]);
    payload.remove_prefix(1);
    // A namespace follows the type directly and ends at the first ',' or '['.
    if (!payload.empty() && payload[0] == '/') {
        // When neither character occurs, end is npos: the whole rest is the namespace, and the
        // clamp below keeps remove_prefix within the view.
        const size_t end = std::min(payload.find(','), payload.find('['));
        message.endpoint = std::string(payload.substr(0, end));
        payload.remove_prefix(std::min(end, payload.size()));
        if (!payload.empty() && payload[0] == ',') {
            payload.remove_prefix(1);
        }
    }
    // Kept whole for types other than event; an event replaces it below with its arguments alone.
    message.data = std::string(payload);

    if (message.messageType == 2) {
        // ["N",A]
        if (!startsWith(payload, "[\"") || !endsWith(payload, "]")) {
            return std::nullopt;
        }
        const size_t q2 = payload.find('"', 2);
        // Requiring a character after the closing quote keeps the length of rest from wrapping
        // below zero.
        if (q2 == std::string_view::npos || q2 + 1 >= payload.size()) {
            return std::nullopt;
        }
        message.eventName = std::string(payload.substr(2, q2 - 2));
        // From ["say","hi"] this leaves ,"hi" without the final bracket. An event with no
        // arguments leaves nothing and gets empty data.
        const std::string_view rest = payload.substr(q2 + 1, payload.size() - q2 - 2);
        if (!rest.empty() && rest[0] != ',') {
            return std::nullopt;
        }
        message.data = std::string(rest.empty() ? rest : rest.substr(1));
    }
    return message;
}

std::optional<SocketIOHandshake> parseSocketIOHandshake(std::string_view body) {
    SocketIOHandshake handshake;
    // The closing brace decides the version: a JSON body is 1.x, a colon-separated one 0.9.x. For
    // abc:15:25:websocket the sid is abc, the heartbeat 15 and the timeout 25.
    if (body.find('}') == std::string_view::npos) {
        handshake.version = SocketIOVersion::V09x;
        const size_t first = body.find(':');
        if (first == std::string_view::npos || first == 0) {
            return std::nullopt;
        }
        handshake.sid = std::string(body.substr(0, first));
        std::string_view rest = body.substr(first + 1);
        const std::optional<int> heartbeat = leadingNumber(rest);
        const size_t second = rest.find(':');
        // A missing timeout field counts as 0, but a number too large for an int fails the whole
        // handshake.
        const std::optional<int> timeout =
            second == std::string_view::npos ? std::optional<int>(0) : leadingNumber(rest.substr(second + 1));
        if (!heartbeat || !timeout) {
            return std::nullopt;
        }
        handshake.heartbeat = *heartbeat;
        handshake.timeout = *timeout;
        return handshake;
    }

    // {"sid":"S","upgrades":[...],"pingInterval":N,"pingTimeout":M}
    handshake.version = SocketIOVersion::V10x;
    // A closing brace without an opening one is no handshake of either kind.
    const size_t brace = body.find('{');
    if (brace == std::string_view::npos) {
        return std::nullopt;
    }
    // Text in front of the brace is skipped. After the sid, fields are found by position and their
    // keys are not checked, so the order shown above matters.
    std::string_view rest = body.substr(brace);
    if (!startsWith(rest, "{\"sid\":\"")) {
        return std::nullopt;
    }
    const size_t p = rest.find(':');
    const size_t q = rest.find(',');
    if (q == std::string_view::npos || q < p + 3 || rest[q - 1] != '"') {
        return std::nullopt;
    }
    // In {"sid":"abc", the colon is at 6 and the comma at 12, giving the 3 characters from 8.
    handshake.sid = std::string(rest.substr(p + 2, q - p - 3));
    rest.remove_prefix(q + 1);
    const size_t upgradesEnd = rest.find(',');
    if (upgradesEnd == std::string_view::npos) {
        return std::nullopt;
    }
    rest.remove_prefix(upgradesEnd + 1);
    const size_t intervalColon = rest.find(':');
    if (intervalColon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<int> interval = leadingNumber(rest.substr(intervalColon + 1));
    const size_t intervalEnd = rest.find(',');
    if (!interval || intervalEnd == std::string_view::npos) {
        return std::nullopt;
    }
    rest.remove_prefix(intervalEnd + 1);
    const size_t timeoutColon = rest.find(':');
    if (timeoutColon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<int> timeout = leadingNumber(rest.substr(timeoutColon + 1));
    if (!timeout) {
        return std::nullopt;
    }
    // Below a second the heartbeat would otherwise be due every frame.
    handshake.heartbeat = std::max(*interval / 1000, 1);
    // Both values arrive in milliseconds and are cut to whole seconds: 25000 becomes 25. The
    // timeout has no lower bound, so 500 becomes 0.
    handshake.timeout = *timeout / 1000;
    return handshake;
}

} // namespace kelvo::network
