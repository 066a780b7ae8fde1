#pragma once
// The limits and options every client WebSocket stream runs with: shared by the sockets' sessions
// and by the fuzz target that feeds frames to such a stream from memory.
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstddef>

namespace kelvo::network::websocket_stream {

// A message larger than this is refused from its frame header, before anything is allocated for it.
constexpr std::size_t kMaxMessageSize = 16 * 1024 * 1024;
constexpr auto kConnectTimeout = std::chrono::seconds(15);
// A server that does not end the link within this once a close has begun is dropped (by the
// socket's own watchdog, not by the stream).
constexpr auto kCloseTimeout = std::chrono::milliseconds(3000);
// Outgoing payloads are masked through a buffer of this size: large chunks keep big messages to a
// few writes.
constexpr std::size_t kWriteChunk = 256 * 1024;

// Before the opening handshake: its time limit, no idle limit or pings, the message bound.
template <class Stream> void prepareHandshake(Stream &ws) {
    namespace websocket = boost::beast::websocket;
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kConnectTimeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
    ws.read_message_max(kMaxMessageSize);
    ws.write_buffer_bytes(kWriteChunk);
}

// Once open, the stream keeps no timer of its own. Closing handshakes, ours and those after a
// protocol error, are bounded by the caller closing the socket (kCloseTimeout): a time-out of the
// stream's that fired during the teardown would be left for a read suspended behind the close,
// which Beast asserts never happens.
template <class Stream> void prepareOpen(Stream &ws) {
    namespace websocket = boost::beast::websocket;
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = websocket::stream_base::none();
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
}

} // namespace kelvo::network::websocket_stream
