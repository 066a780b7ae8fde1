// WebSocket and SocketIO in the real brannick against loopback peers (npm ws, socket.io 1.7.4 and
// 0.9.19): echoes with events in order, then a restart and an exit with connections still open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/LaunchTesting.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TestSupport.h"

using namespace kelvo::testing;

namespace {

// The first run goes through the cases one after another and restarts with connections open; the
// second opens more and closes the window while they are still connecting. Only what the first run
// opened may never report after its restart.
constexpr const char *kMain = R"js(
function log(text) { console.log(text); }
function runWebSocket(next) {
  var ws = new WebSocket(WS + '/echo', ['superchat', 'chat']);
  var count = 0;
  ws.onopen = function () { log('ws open ' + ws.protocol); ws.send('hello'); ws.send(new Uint8Array([1, 2, 3]).buffer); };
  ws.onmessage = function (e) {
    log('ws message ' + (typeof e.data === 'string' ? e.data : 'binary ' + e.data.byteLength));
    if (++count === 2) { ws.close(); }
  };
  ws.onerror = function () { log('ws error'); };
  ws.onclose = function () { log('ws close ' + ws.readyState); next(); };
}
function runSocketIO(name, url, next) {
  var s = SocketIO.connect(url);
  s.tag = name;
  s.on('connect', function (d) { log(s.tag + ' connect ' + d); s.emit('echo', 'hi'); });
  s.on('echo', function (d) { log(s.tag + ' echo ' + d); s.disconnect(); });
  s.on('error', function (d) { log(s.tag + ' error ' + d); });
  s.on('disconnect', function (d) { log(s.tag + ' disconnect ' + d); if (d === null) { next(); } });
}
function openAndForget(tag) {
  var ws = new WebSocket(WS + '/echo');
  ws.onopen = function () { ws.send('x'); };
  ws.onmessage = function () { log('stale message ' + tag); };
  var s = SocketIO.connect(SIO17 + '/chat');
  s.on('echo', function () { log('stale echo ' + tag); });
  s.on('connect', function () { s.emit('echo', 'late'); });
}
var counter = new WebSocket(WS + '/counter');
counter.onopen = counter.onclose = function () {};
counter.onmessage = function (e) {
  counter.close();
  if (e.data === '1') {
    runWebSocket(function () {
      runSocketIO('sio17', SIO17 + '/', function () {
        runSocketIO('sio09', SIO09 + '/chat', function () {
          openAndForget('before restart');
          log('restarting');
          __restartVM();
        });
      });
    });
  } else {
    log('second run');
    openAndForget('before exit 1');
    openAndForget('before exit 2');
    close();
  }
};
)js";

std::string wsUrl(const PeerProcess &peer) {
    return "ws://127.0.0.1:" + std::to_string(peer.port());
}

} // namespace

TEST(WebSocketInTheBinary, EchoesInOrderAndOpenConnectionsEndCleanly) {
    for (const char *package : {"ws", "sio17", "sio09"}) {
        if (std::string missing = missingNodePackage(package); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
    }
    PeerProcess ws(nodePeerCommand("ws_peer.js"));
    PeerProcess sio17(nodePeerCommand("socketio_peer.js", {"17"}));
    PeerProcess sio09(nodePeerCommand("socketio_peer.js", {"09"}));
    KELVO_REQUIRE_PEER(ws);
    KELVO_REQUIRE_PEER(sio17);
    KELVO_REQUIRE_PEER(sio09);
    ScriptBundle bundle({{"jsb-adapter/jsb-builtin.js", readFile(KELVO_SOURCE_DIR "/samples/game/Resources/jsb-adapter/jsb-builtin.js")},
                         {"main.js", "var WS = '" + wsUrl(ws) + "'; var SIO17 = '" + wsUrl(sio17) + "'; var SIO09 = '" +
                                         wsUrl(sio09) + "';\n" + kMain}});
    RunningGame game(bundle);
    std::string output;
    ASSERT_TRUE(exitsCleanly(game, output));

    const std::vector<std::string> expected = {
        "ws open chat",
        "ws message hello",
        "ws message binary 3",
        "ws close 3",
        "sio17 connect null",
        "sio17 echo \"hi\"",
        "sio17 disconnect null",
        "sio09 connect /chat",
        "sio09 echo \"hi\"",
        "sio09 disconnect null",
        "restarting",
        "second run",
    };
    std::vector<std::string> lines = linesStartingWith(output, "JS: ");
    // The last run's connections may or may not report before the window closes.
    std::erase_if(lines, [](const std::string &line) { return line.find("before exit") != std::string::npos; });
    EXPECT_EQ(lines, expected) << output;
}
