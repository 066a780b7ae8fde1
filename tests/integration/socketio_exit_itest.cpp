// SocketIO in the real brannick: twenty connections made and given up (SocketIO.connect, then
// SocketIO.close) are all ended with the script engine, so the game exits cleanly with nothing
// leaked and no WebSocket thread left to post into the main queue. The sanitizer build runs it with
// leak detection on.
#include <gtest/gtest.h>

#include <string>

#include "tests/integration/LaunchTesting.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TestSupport.h"

using namespace kelvo::testing;

namespace {

// Each connection opens before the next is made; the last ones are still handshaking at exit.
constexpr const char *kMain = R"js(
var made = 0;
function next() {
  if (made === 20) { console.log('made ' + made); close(); return; }
  ++made;
  var s = SocketIO.connect(SIO + '/');
  SocketIO.close();
  s.on('error', function (d) { console.log('error ' + d); });
  if (made < 17) { s.on('connect', next); } else { next(); }
}
next();
)js";

} // namespace

TEST(SocketIOInTheBinary, ConnectionsGivenUpEndWithTheGameAndLeakNothing) {
    if (std::string missing = missingNodePackage("sio17"); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    PeerProcess sio(nodePeerCommand("socketio_peer.js", {"17"}));
    KELVO_REQUIRE_PEER(sio);
    ScriptBundle bundle(
        mainScript("var SIO = 'ws://127.0.0.1:" + std::to_string(sio.port()) + "';\n" + std::string(kMain)));
    RunningGame game(bundle, {"ASAN_OPTIONS=detect_leaks=1:handle_segv=0:allow_user_segv_handler=1"});
    std::string output;
    ASSERT_TRUE(exitsCleanly(game, output));
    EXPECT_NE(output.find("JS: made 20"), std::string::npos) << output;
    EXPECT_EQ(output.find("JS: error"), std::string::npos) << output;
    EXPECT_EQ(output.find("was destroyed!"), std::string::npos) << output;
}
