// The WebSocket client against a Beast echo server on a thread of this process, each beside a direct
// synchronous Beast client measured in the same run: round trips of 64-byte texts (the loop drains
// the main queue as frames do) and echoes of 1 MiB binary messages.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <string>
#include <thread>

#include "kelvo/network/WebSocket.h"
#include "kelvo/platform/linux/main_queue.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

constexpr size_t kSmall = 64;
constexpr size_t kLarge = 1024 * 1024;

// Echoes every message of every connection, each connection on a thread of its own. Lives until
// the process ends.
class EchoServer {
public:
    EchoServer() : _acceptor(_ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        _port = _acceptor.local_endpoint().port();
        std::thread([this] {
            for (;;) {
                tcp::socket socket(_ioc);
                beast::error_code ec;
                _acceptor.accept(socket, ec);
                if (ec) {
                    return;
                }
                std::thread([s = std::move(socket)]() mutable { serve(std::move(s)); }).detach();
            }
        }).detach();
    }
    unsigned short port() const { return _port; }

private:
    static void serve(tcp::socket socket) {
        try {
            websocket::stream<tcp::socket> ws(std::move(socket));
            ws.read_message_max(64 * 1024 * 1024);
            ws.accept();
            beast::flat_buffer buffer;
            for (;;) {
                ws.read(buffer);
                ws.text(ws.got_text());
                ws.write(buffer.data());
                buffer.consume(buffer.size());
            }
        } catch (const std::exception &) {
        }
    }

    asio::io_context _ioc;
    tcp::acceptor _acceptor;
    unsigned short _port = 0;
};

EchoServer &server() {
    static auto *instance = new EchoServer;
    return *instance;
}

std::string url() {
    return "ws://127.0.0.1:" + std::to_string(server().port()) + "/";
}

class Counter : public kelvo::network::WebSocket::Delegate {
public:
    void onOpen(kelvo::network::WebSocket *) override { open = true; }
    void onMessage(kelvo::network::WebSocket *, const kelvo::network::WebSocket::Data &data) override {
        ++messages;
        bytes += static_cast<size_t>(data.len);
    }
    void onClose(kelvo::network::WebSocket *) override { closed = true; }
    void onError(kelvo::network::WebSocket *, const kelvo::network::WebSocket::ErrorCode &) override {}
    bool open = false;
    bool closed = false;
    size_t messages = 0;
    size_t bytes = 0;
};

void drainUntil(const std::function<bool()> &done) {
    while (!done()) {
        kelvo::platform::main_queue::drain();
    }
}

void echoThroughClient(benchmark::State &state, size_t size, bool binary) {
    Counter counter;
    auto *ws = new kelvo::network::WebSocket;
    ws->init(counter, url());
    drainUntil([&] { return counter.open || counter.closed; });
    if (!counter.open) {
        state.SkipWithError("the echo server could not be reached");
        ws->release();
        return;
    }
    const std::string payload(size, 'w');
    for (auto _ : state) {
        const size_t before = counter.messages;
        if (binary) {
            ws->send(reinterpret_cast<const unsigned char *>(payload.data()), static_cast<unsigned int>(size));
        } else {
            ws->send(payload);
        }
        drainUntil([&] { return counter.messages > before || counter.closed; });
    }
    if (counter.bytes != size * state.iterations()) {
        state.SkipWithError("an echo had the wrong size");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    ws->closeAsync();
    drainUntil([&] { return counter.closed; });
    ws->release();
}

void echoThroughBeast(benchmark::State &state, size_t size, bool binary) {
    asio::io_context ioc;
    websocket::stream<tcp::socket> ws(ioc);
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server().port()));
    ws.read_message_max(64 * 1024 * 1024);
    ws.handshake("127.0.0.1", "/");
    ws.binary(binary);
    const std::string payload(size, 'w');
    beast::flat_buffer buffer;
    for (auto _ : state) {
        ws.write(asio::buffer(payload));
        ws.read(buffer);
        if (buffer.size() != size) {
            state.SkipWithError("an echo had the wrong size");
            break;
        }
        buffer.consume(buffer.size());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    beast::error_code ignored;
    ws.close(websocket::close_code::normal, ignored);
}

void BM_Text64_DirectBeast(benchmark::State &state) {
    echoThroughBeast(state, kSmall, false);
}
void BM_Text64_WebSocket(benchmark::State &state) {
    echoThroughClient(state, kSmall, false);
}
void BM_Binary1MiB_DirectBeast(benchmark::State &state) {
    echoThroughBeast(state, kLarge, true);
}
void BM_Binary1MiB_WebSocket(benchmark::State &state) {
    echoThroughClient(state, kLarge, true);
}

} // namespace

BENCHMARK(BM_Text64_DirectBeast)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Text64_WebSocket)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Binary1MiB_DirectBeast)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Binary1MiB_WebSocket)->Unit(benchmark::kMillisecond)->UseRealTime();
