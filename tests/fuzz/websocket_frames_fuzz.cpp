// Frames from a WebSocket server: a client stream with the runtime's limits and options, opened by
// a real handshake over an in-memory stream, reads the input as the server's bytes (message
// assembly from fragments, control frames, masking and length rules, close frames), then closes
// as a socket does when its owner ends it. The first input byte says after how many messages the
// client starts its own close (0: it reads to the end).
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "kelvo/network/WebSocketStream.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace options = kelvo::network::websocket_stream;

// Enough to cover fragments and control frames; each message is bounded by the stream anyway.
constexpr int kMaxMessages = 64;

struct Client {
    explicit Client(asio::io_context &ioc) : ws(ioc) {}
    websocket::stream<beast::test::stream> ws;
    beast::flat_buffer buffer;
    int messages = 0;
    int closeAfter = 0;
    bool closing = false;
    bool ended = false;

    void read() {
        ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
            if (ec) {
                ended = true;
                return;
            }
            // What a socket hands to its listener: the whole message, text or binary.
            const auto data = buffer.cdata();
            if (data.size() > options::kMaxMessageSize) {
                __builtin_trap();
            }
            kelvo::fuzz::readAll(data.data(), data.size());
            buffer.consume(buffer.size());
            if (++messages == closeAfter && !closing) {
                // As a socket's session does: its read stays outstanding while the close goes out,
                // so the closing handshake is read by it (a close with no read waits out its timer).
                closing = true;
                ws.async_close(websocket::close_code::normal, [](beast::error_code) {});
            }
            if (messages < kMaxMessages) {
                read();
            }
        });
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    asio::io_context ioc;
    Client client(ioc);
    client.closeAfter = data[0] % 4;
    beast::test::stream server(ioc);
    client.ws.next_layer().connect(server);
    options::prepareHandshake(client.ws);

    websocket::response_type response;
    bool open = false;
    client.ws.async_handshake(response, "127.0.0.1", "/", [&](beast::error_code ec) { open = !ec; });
    ioc.poll();
    // The server's side: accept the key the client sent, then send the input as frames and end.
    std::string request;
    char chunk[4096];
    beast::error_code ec;
    while (request.find("\r\n\r\n") == std::string::npos) {
        const std::size_t n = server.read_some(asio::buffer(chunk), ec);
        if (ec || n == 0) {
            return 0;
        }
        request.append(chunk, n);
    }
    const std::string field = "Sec-WebSocket-Key: ";
    const std::size_t keyAt = request.find(field);
    if (keyAt == std::string::npos) {
        __builtin_trap();
    }
    const std::size_t keyEnd = request.find("\r\n", keyAt);
    websocket::detail::sec_ws_accept_type accept;
    websocket::detail::make_sec_ws_accept(
        accept, beast::string_view(request.data() + keyAt + field.size(), keyEnd - keyAt - field.size()));
    std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: " +
                         std::string(accept.data(), accept.size()) + "\r\n\r\n";
    answer.append(reinterpret_cast<const char *>(data) + 1, size - 1);
    asio::write(server, asio::buffer(answer), ec);
    server.close();

    // A poll that ran out of work leaves the context stopped.
    ioc.restart();
    ioc.poll();
    if (!open) {
        __builtin_trap();
    }
    options::prepareOpen(client.ws);
    client.read();
    // Everything the server sent is in memory: once no handler is ready, all that can still happen
    // is the close timer running out on a server that never answered, which no input changes.
    do {
        ioc.restart();
    } while (ioc.poll() > 0);
    if (!client.ended && !client.closing && client.messages < kMaxMessages) {
        __builtin_trap();
    }
    return 0;
}
