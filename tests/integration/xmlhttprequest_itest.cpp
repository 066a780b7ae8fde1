// XMLHttpRequest in the real brannick against a loopback peer: event orders, statuses and texts of
// answers, failures, time-outs, aborts and bodies; a restart and an exit with requests in flight.
#include <gtest/gtest.h>

#include <string>

#include "tests/integration/LaunchTesting.h"
#include "tests/support/PeerProcess.h"

using namespace kelvo::testing;

namespace {

// The first run goes through the cases one after another and restarts with a request in flight;
// the second run starts two more and closes the window while they are still on the wire.
constexpr const char *kMain = R"js(
function track(x, log) {
  ['loadstart', 'load', 'loadend', 'abort', 'error', 'timeout'].forEach(function (e) {
    x['on' + e] = function () { log.push(this === x ? e : 'bad this'); };
  });
  x.onreadystatechange = function () { log.push('rs' + this.readyState); };
  return x;
}
function report(name, x, log) {
  console.log('XHR ' + name + ': ' + log.join() + ' | ' + x.readyState + ' ' + x.status + ' "' + x.statusText +
              '" "' + x.responseText + '"');
}
var cases = [
  function (next) { run('hello', 'GET', '/text?body=hello', null, 0, next); },
  function (next) { run('missing', 'GET', '/status/404', null, 0, next); },
  function (next) { run('refused', 'GET', CLOSED + '/', null, 0, next); },
  function (next) { run('post', 'POST', '/text?body=posted', 'a body', 0, next); },
  function (next) { run('timeout', 'GET', '/delay?ms=900', null, 200, next); },
  function (next) {
    var log = [];
    var x = track(new XMLHttpRequest(), log);
    x.open('GET', BASE + '/delay?ms=300');
    x.send();
    x.abort();
    report('abort', x, log);
    next();
  },
];
function run(name, method, path, body, timeout, next) {
  var log = [];
  var x = track(new XMLHttpRequest(), log);
  if (timeout) { x.timeout = timeout; }
  x.open(method, path.charAt(0) === '/' ? BASE + path : path);
  var end = x.onloadend;
  x.onloadend = function () { end.call(this); report(name, x, log); next(); };
  x.send(body);
}
function runAll(i, done) {
  if (i === cases.length) { done(); return; }
  cases[i](function () { runAll(i + 1, done); });
}
function inFlight(tag) {
  var x = new XMLHttpRequest();
  x.onloadend = function () { console.log('stale answer ' + tag); };
  x.open('GET', BASE + '/delay?ms=1500');
  x.send();
}

var counter = new XMLHttpRequest();
counter.open('GET', BASE + '/counter');
counter.onload = function () {
  if (this.responseText === '1') {
    runAll(0, function () {
      inFlight('before restart');
      console.log('restarting');
      __restartVM();
    });
  } else {
    console.log('second run');
    inFlight('before exit 1');
    inFlight('before exit 2');
    close();
  }
};
counter.send();
)js";

} // namespace

TEST(XMLHttpRequestInTheBinary, EventOrdersHoldAndRequestsInFlightEndCleanly) {
    PeerProcess peer(httpPeerCommand());
    KELVO_REQUIRE_PEER(peer);
    const std::string closed = "http://127.0.0.1:" + std::to_string(freeLoopbackPort());
    ScriptBundle bundle({{"jsb-adapter/jsb-builtin.js", "// no adapter needed"},
                         {"main.js", "var BASE = '" + peer.url("") + "'; var CLOSED = '" + closed + "';\n" + kMain}});
    RunningGame game(bundle);
    std::string output;
    ASSERT_TRUE(exitsCleanly(game, output));

    const std::vector<std::string> expected = {
        R"(XHR hello: rs1,loadstart,rs4,load,loadend | 4 200 "OK" "hello")",
        R"(XHR missing: rs1,loadstart,rs4,load,loadend | 4 404 "Not Found" "status 404")",
        R"(XHR refused: rs1,loadstart,error,loadend | 1 0 "" "")",
        R"(XHR post: rs1,loadstart,rs4,load,loadend | 4 200 "OK" "posted")",
        R"(XHR timeout: rs1,loadstart,timeout,loadend | 0 0 "" "")",
        R"(XHR abort: rs1,loadstart,rs4,abort,loadend | 0 0 "" "")",
        "restarting",
        "second run",
    };
    EXPECT_EQ(linesStartingWith(output, "JS: "), expected) << output;
}

// An answer holding zero bytes reaches scripts whole as text and as an array buffer; a string body
// goes out whole, its lone surrogate as U+FFFD (the peer echoes the body's bytes as characters).
TEST(XMLHttpRequestInTheBinary, TextsWithZeroBytesCrossWholeBothWays) {
    PeerProcess peer(httpPeerCommand());
    KELVO_REQUIRE_PEER(peer);
    ScriptBundle bundle(mainScript("var BASE = '" + peer.url("") + "';\n" + R"js(
function get(type, done) {
  var x = new XMLHttpRequest();
  x.open('GET', BASE + '/text?body=x%00y%00z');
  x.responseType = type;
  x.onload = function () { done(x); };
  x.send();
}
get('text', function (x) {
  console.log('text ' + JSON.stringify(x.responseText) + ' ' + (x.response === x.responseText));
  get('arraybuffer', function (x) {
    console.log('arraybuffer ' + Array.prototype.join.call(new Uint8Array(x.response), '.'));
    var post = new XMLHttpRequest();
    post.open('POST', BASE + '/echo');
    post.onload = function () {
      var body = JSON.parse(post.responseText).body;
      console.log('sent ' + Array.prototype.map.call(body, function (c) { return c.charCodeAt(0); }).join('.'));
      close();
    };
    post.send('a\0b\ud800c');
  });
});
)js"));
    RunningGame game(bundle);
    std::string output;
    ASSERT_TRUE(exitsCleanly(game, output));
    const std::vector<std::string> expected = {
        R"(text "x\u0000y\u0000z" true)",
        "arraybuffer 120.0.121.0.122",
        "sent 97.0.98.239.191.189.99",
    };
    EXPECT_EQ(linesStartingWith(output, "JS: "), expected) << output;
}
