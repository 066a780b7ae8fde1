// The WebSocket client against a Beast echo server on a thread of this process, each beside a direct
// synchronous Beast client, the two in turn within each repetition of one run: round trips of 64-byte
// texts (the loop drains the main queue as frames do) and echoes of 1 MiB binary messages.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <string>
#include <thread>

#include "bench/Repetitions.h"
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

// The client under test: a socket of ours, driven as a frame loop drives it.
class ClientSide {
public:
    ClientSide() {
        _ws->init(_counter, url());
        drainUntil([&] { return _counter.open || _counter.closed; });
    }
    ~ClientSide() {
        if (_counter.open && !_counter.closed) {
            _ws->closeAsync();
            drainUntil([&] { return _counter.closed; });
        }
        _ws->release();
    }
    bool open() const { return _counter.open && !_counter.closed; }

    // Seconds for count echoes of payload, or a negative value when one went wrong.
    double echo(const std::string &payload, bool binary, int count) {
        const size_t bytesBefore = _counter.bytes;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            const size_t before = _counter.messages;
            if (binary) {
                _ws->send(reinterpret_cast<const unsigned char *>(payload.data()),
                          static_cast<unsigned int>(payload.size()));
            } else {
                _ws->send(payload);
            }
            drainUntil([&] { return _counter.messages > before || _counter.closed; });
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return _counter.bytes - bytesBefore == payload.size() * static_cast<size_t>(count) ? seconds : -1;
    }

private:
    Counter _counter;
    kelvo::network::WebSocket *_ws = new kelvo::network::WebSocket;
};

// The anchor: a synchronous Beast client on the calling thread.
class BeastSide {
public:
    BeastSide() : _ws(_ioc) {
        _ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server().port()));
        _ws.read_message_max(64 * 1024 * 1024);
        _ws.handshake("127.0.0.1", "/");
    }
    ~BeastSide() {
        beast::error_code ignored;
        _ws.close(websocket::close_code::normal, ignored);
    }

    double echo(const std::string &payload, bool binary, int count) {
        _ws.binary(binary);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            _ws.write(asio::buffer(payload));
            _ws.read(_buffer);
            if (_buffer.size() != payload.size()) {
                return -1;
            }
            _buffer.consume(_buffer.size());
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    asio::io_context _ioc;
    websocket::stream<tcp::socket> _ws;
    beast::flat_buffer _buffer;
};

// Each iteration is one repetition: count echoes through Beast, then as many through the client.
// The ratio is the client's speed as a share of Beast's.
void compareEchoes(benchmark::State &state, size_t size, bool binary, int count) {
    ClientSide client;
    if (!client.open()) {
        state.SkipWithError("the echo server could not be reached");
        return;
    }
    BeastSide direct;
    const std::string payload(size, 'w');
    std::vector<double> ratios;
    double directSeconds = 0;
    double clientSeconds = 0;
    for (auto _ : state) {
        const double d = direct.echo(payload, binary, count);
        const double c = client.echo(payload, binary, count);
        if (d < 0 || c < 0) {
            state.SkipWithError("an echo had the wrong size");
            return;
        }
        directSeconds += d;
        clientSeconds += c;
        ratios.push_back(d / c);
    }
    const double echoes = static_cast<double>(state.iterations()) * count;
    state.counters["direct_us"] = directSeconds / echoes * 1e6;
    state.counters["client_us"] = clientSeconds / echoes * 1e6;
    kelvo::bench::reportRatio(state, "speed_ratio", ratios);
}

void BM_Text64_WebSocketVsDirectBeast(benchmark::State &state) {
    compareEchoes(state, kSmall, false, 2000);
}
void BM_Binary1MiB_WebSocketVsDirectBeast(benchmark::State &state) {
    compareEchoes(state, kLarge, true, 20);
}

} // namespace

BENCHMARK(BM_Text64_WebSocketVsDirectBeast)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);
BENCHMARK(BM_Binary1MiB_WebSocketVsDirectBeast)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);
