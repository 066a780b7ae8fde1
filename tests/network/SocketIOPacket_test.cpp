// Socket.IO texts of both protocol versions: what the client writes, how it reads what servers
// send (texts captured from socket.io 0.9.19 and 1.7.4), both handshake forms, and that every
// prefix of each decodes without harm.
#include "kelvo/network/SocketIOPacket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using kelvo::network::decodeSocketIOV09x;
using kelvo::network::decodeSocketIOV10x;
using kelvo::network::parseSocketIOHandshake;
using kelvo::network::SocketIOPacket;
using kelvo::network::SocketIOVersion;

// Builds a packet the way a caller would: created from the type word and the version, then filled
// in, and encoded last, since the text is made from the fields as they stand at that moment. The
// defaults let rows for connect and heartbeat leave out the name and arguments.
std::string encoded(SocketIOVersion version, const std::string &type, const std::string &endpoint,
                    const std::string &name = "", const std::vector<std::string> &args = {}) {
    auto packet = SocketIOPacket::create(type, version);
    packet->endpoint = endpoint;
    packet->name = name;
    packet->args = args;
    return packet->encode();
}

// Each row compares the whole text, so a stray separator fails too. The endpoint "/" is written
// like an empty one: connect gives "1:::" in 0.9 and "40" in 1.x. A heartbeat drops its endpoint
// even when "/chat" was set.
TEST(SocketIOPacketTest, EncodeTable) {
    using V = SocketIOVersion;
    struct Case {
        V version;
        const char *type;
        const char *endpoint;
        const char *name;
        // Arguments and expected texts are std::string rather than const char *, because some hold
        // a NUL that would end a C string early.
        std::vector<std::string> args;
        std::string expected;
    };
    // In 1.x, `42/chat,["echo",""]` reads as 4 for a message, 2 for an event, then the namespace
    // closed by a comma, then the JSON array; an empty argument stays in the array as "". In 0.9 a
    // plain message carries its NUL raw, while an event, being JSON, escapes it. An unknown type
    // in 0.9 comes out as "0:::".
    const std::vector<Case> cases = {
        {V::V09x, "connect", "/chat", "", {}, "1::/chat:"},
        {V::V09x, "connect", "/", "", {}, "1:::"},
        {V::V09x, "heartbeat", "/chat", "", {}, "2:::"},
        {V::V09x, "message", "", "", {"hi"}, "3:::hi"},
        {V::V09x, "message", "/chat", "", {"hi"}, "3::/chat:hi"},
        {V::V09x, "event", "", "echo", {"p"}, R"(5:::{"name":"echo","args":["p"]})"},
        {V::V09x, "event", "/chat", "echo", {""}, R"(5::/chat:{"name":"echo","args":[""]})"},
        {V::V10x, "connect", "/chat", "", {}, "40/chat,"},
        {V::V10x, "connect", "/", "", {}, "40"},
        {V::V10x, "heartbeat", "/chat", "", {}, "2"},
        {V::V10x, "event", "", "echo", {"p"}, R"(42["echo","p"])"},
        {V::V10x, "event", "/chat", "echo", {""}, R"(42/chat,["echo",""])"},
        // The writer escapes quotes, backslashes and control characters; a NUL is kept, escaped.
        {V::V10x, "event", "", "e", {"a\"b\\c\nd\x01"}, R"(42["e","a\"b\\c\nd\u0001"])"},
        {V::V10x, "event", "", "e", {"whole\0text"s}, R"(42["e","whole\u0000text"])"},
        {V::V09x, "event", "", "e", {"x\0y"s}, R"(5:::{"name":"e","args":["x\u0000y"]})"},
        {V::V09x, "message", "", "", {"x\0y"s}, "3:::x\0y"s},
        {V::V09x, "nonsense", "", "", {}, "0:::"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(encoded(c.version, c.type, c.endpoint, c.name, c.args), c.expected);
    }
}

TEST(SocketIOPacketTest, DecodesWhatServersSend) {
    struct Case {
        bool v10x;
        std::string text;
        // The leading digit of the text in both versions.
        int control;
        // The second digit of a 1.x text that starts with 4, so "42" gives control 4 and type 2.
        // It is -1 for everything else, including all 0.9 texts.
        int messageType;
        // "/" when the text names no namespace.
        const char *endpoint;
        // For a named event, the arguments without their enclosing brackets: `[1,2]` becomes
        // `1,2`, and an event without arguments gives an empty string. A 0.9 event that has no
        // args keeps its whole JSON here and leaves the event name empty.
        std::string data;
        const char *eventName;
    };
    const std::vector<Case> cases = {
        // socket.io 0.9.19
        {false, "1::", 1, -1, "/", "", ""},
        {false, "1::/chat", 1, -1, "/chat", "/chat", ""},
        {false, "2::", 2, -1, "/", "", ""},
        {false, "3:::hello", 3, -1, "/", "hello", ""},
        {false, "3:::a\0b"s, 3, -1, "/", "a\0b"s, ""},
        {false, "4:::{\"a\":1}", 4, -1, "/", "{\"a\":1}", ""},
        {false, R"(5:::{"name":"echo","args":["hi"]})", 5, -1, "/", "\"hi\"", "echo"},
        {false, R"(5::/chat:{"name":"N","args":[1,2]})", 5, -1, "/chat", "1,2", "N"},
        {false, R"(5:::{"name":"bare"})", 5, -1, "/", R"({"name":"bare"})", ""},
        {false, "0::/chat", 0, -1, "/chat", "/chat", ""},
        {false, "7:::1+0", 7, -1, "/", "1+0", ""},
        // socket.io 1.7.4 and newer servers
        {true, "40", 4, 0, "/", "", ""},
        {true, "40/chat,", 4, 0, "/chat", "", ""},
        {true, R"(42["echo","hi"])", 4, 2, "/", "\"hi\"", "echo"},
        {true, R"(42/chat,["echo",{"a":[1,2]}])", 4, 2, "/chat", R"({"a":[1,2]})", "echo"},
        {true, R"(42["ping"])", 4, 2, "/", "", "ping"},
        {true, R"(42["url","http://x/y"])", 4, 2, "/", R"("http://x/y")", "url"},
        {true, R"(44/chat,"nope")", 4, 4, "/chat", "\"nope\"", ""},
        {true, "41/chat,", 4, 1, "/chat", "", ""},
        {true, "3probe", 3, -1, "/", "probe", ""},
        {true, "2", 2, -1, "/", "", ""},
        {true, "6", 6, -1, "/", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto message = c.v10x ? decodeSocketIOV10x(c.text) : decodeSocketIOV09x(c.text);
        // An assertion rather than an expectation, as the lines below dereference the optional; a
        // row that fails to decode ends the test.
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(message->control, c.control);
        EXPECT_EQ(message->messageType, c.messageType);
        EXPECT_EQ(message->endpoint, c.endpoint);
        EXPECT_EQ(message->data, c.data);
        EXPECT_EQ(message->eventName, c.eventName);
    }
}

TEST(SocketIOPacketTest, PacketsOffTheirShapeAreDropped) {
    // The last text is a NUL followed by "1::". The literal is split so that the escape does not
    // take in the digit 1, and the suffix applies to the joined literal, which keeps the NUL in
    // the string.
    const std::vector<std::string> v09x = {"", R"(5:::{"name":"x","args":[)", R"(5:::{"n":"a",)", "\0" "1::"s};
    for (const std::string &text : v09x) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(decodeSocketIOV09x(text).has_value());
    }
    // A lone "4" is dropped because its second digit is missing, although a lone "2" decodes. The
    // others have no array, an unclosed string, a stray character after an element, or an unclosed
    // array.
    const std::vector<std::string> v10x = {"", "4", R"(42"echo")", R"(42["echo)", R"(42["echo"x])", R"(42/chat,["e")"};
    for (const std::string &text : v10x) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(decodeSocketIOV10x(text).has_value());
    }
}

// One parser tells the two forms apart by the body: colon-separated fields for 0.9, a JSON object
// for 1.x, with or without a length prefix such as "95:0" before it.
TEST(SocketIOPacketTest, HandshakeForms) {
    struct Case {
        std::string body;
        bool ok;
        // Compared only in rows with ok set; in the refused rows this and the fields below are
        // fillers.
        SocketIOVersion version;
        const char *sid;
        // Both periods are in seconds. 1.x sends milliseconds, which are divided by 1000, rounded
        // down and kept at 1 or more: 25000 gives 25, 1500 gives 1, and 400 gives 1 instead of 0.
        // In 0.9 an empty or absent field stays 0. A value of 99999999999 refuses the handshake in
        // either form, even though a thousandth of it would fit an int.
        int heartbeat;
        int timeout;
    };
    const std::vector<Case> cases = {
        {"uLyiTsii_sSeQo-UIeXv:25:60:websocket,xhr-polling", true, SocketIOVersion::V09x, "uLyiTsii_sSeQo-UIeXv", 25,
         60},
        {"abc::60:websocket", true, SocketIOVersion::V09x, "abc", 0, 60},
        {"abc:2", true, SocketIOVersion::V09x, "abc", 2, 0},
        {R"(95:0{"sid":"RvTPffehkAcRhyguAAAA","upgrades":["websocket"],"pingInterval":25000,"pingTimeout":60000})",
         true, SocketIOVersion::V10x, "RvTPffehkAcRhyguAAAA", 25, 60},
        {R"({"sid":"s","upgrades":[],"pingInterval":400,"pingTimeout":1500})", true, SocketIOVersion::V10x, "s", 1, 1},
        {R"({"code":5,"message":"Unsupported protocol version"})", false, SocketIOVersion::V10x, "", 0, 0},
        {R"({"sid":"s","upgrades":[],"pingInterval":99999999999,"pingTimeout":1})", false, SocketIOVersion::V10x, "",
         0, 0},
        {"abc:99999999999:1", false, SocketIOVersion::V09x, "", 0, 0},
        {"<html>Bad gateway</html>", false, SocketIOVersion::V09x, "", 0, 0},
        {"5::oops\"]}", false, SocketIOVersion::V10x, "", 0, 0}, // a closing brace without an opening one
        {"", false, SocketIOVersion::V09x, "", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        const auto handshake = parseSocketIOHandshake(c.body);
        // Stops at a mismatch in either direction, so the dereferences below run only on a parsed
        // handshake.
        ASSERT_EQ(handshake.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(handshake->version, c.version);
            EXPECT_EQ(handshake->sid, c.sid);
            EXPECT_EQ(handshake->heartbeat, c.heartbeat);
            EXPECT_EQ(handshake->timeout, c.timeout);
        }
    }
}

// Every prefix of every text above, read by each parser: any result is fine, a crash is not (the
// sanitizer build checks the reads).
TEST(SocketIOPacketTest, EveryPrefixDecodes) {
    const std::vector<std::string> texts = {
        R"(5::/chat:{"name":"N","args":[1,2]})",
        R"(42/chat,["echo",{"a":[1,2]}])",
        R"(44/chat,"nope")",
        "40/chat,",
        R"(95:0{"sid":"RvTPffehkAcRhyguAAAA","upgrades":["websocket"],"pingInterval":25000,"pingTimeout":60000})",
        "uLyiTsii_sSeQo-UIeXv:25:60:websocket,xhr-polling",
    };
    for (const std::string &text : texts) {
        // Runs from the empty text to the complete one, both included: the 8 characters of
        // "40/chat," give 9 prefixes and 27 parser calls.
        for (size_t n = 0; n <= text.size(); ++n) {
            // A copy of its own, so a parser that reads past the cut cannot land on the rest of
            // the original text and go unnoticed.
            const std::string prefix = text.substr(0, n);
            (void)decodeSocketIOV09x(prefix);
            (void)decodeSocketIOV10x(prefix);
            (void)parseSocketIOHandshake(prefix);
        }
    }
}

} // namespace
