// The HTTP client against loopback peers: order of queued requests, answers and failures, the
// header text, redirects, idle time-outs, bodies, cleared deliveries, cookies and TLS trust.
#include "kelvo/network/HttpClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "kelvo/base/RefPtr.h"
#include "kelvo/platform/linux/url_loading.h"
#include "tests/network/NetworkTesting.h"
#include "tests/support/TestSupport.h"

using kelvo::RefPtr;
using kelvo::network::HttpClient;
using kelvo::network::HttpRequest;
using kelvo::network::HttpResponse;

namespace {

// Sends requests through the one shared HTTP client to local servers and checks the responses that
// its callbacks deliver. A request built by the fixture files its response under a key and notes
// the key in the order of delivery; sending starts the transfer, and pumping on the test's thread
// lets the callback run. Requests go out either through the client's queue, one after another, or
// on a thread of their own, and several tests repeat their cases both ways. The CA file, cookie
// file, name resolution and thread starter are settings that outlive a request, so tests that
// change them put them back.
struct Result {
    bool done = false;
    bool succeed = false;
    int64_t code = 0;
    std::string body;
    std::string header;
    std::string error;
};

class HttpClientTest : public kelvo::testing::HttpPeerTest {
protected:
    // A request whose response lands in results[key]; order records delivery order.
    RefPtr<HttpRequest> request(const std::string &key, const std::string &target,
                                HttpRequest::Type type = HttpRequest::Type::GET) {
        RefPtr<HttpRequest> r = RefPtr<HttpRequest>::adopt(new HttpRequest);
        r->setUrl(target);
        r->setRequestType(type);
        // The key is captured by value because the callback runs after this function has returned,
        // when the caller's string may be gone. The fixture is captured by pointer and must
        // outlive the delivery.
        r->setResponseCallback([this, key](HttpClient *, HttpResponse *response) {
            Result &out = results[key];
            out.done = true;
            out.succeed = response->isSucceed();
            out.code = response->getResponseCode();
            // Copying by range keeps null bytes in the body, which a copy from a C string would
            // cut off.
            out.body.assign(response->getResponseData()->begin(), response->getResponseData()->end());
            out.header.assign(response->getResponseHeader()->begin(), response->getResponseHeader()->end());
            out.error = response->getErrorBuffer();
            order.push_back(key);
        });
        return r;
    }
    // Looking up a key that has no answer yet creates an empty result with done false, so keys may
    // be named before their first delivery.
    bool waitFor(const std::vector<std::string> &keys) {
        return pumpUntil([&] {
            for (const std::string &k : keys) {
                if (!results[k].done) {
                    return false;
                }
            }
            return true;
        });
    }
    // Sends r, made by request(key, ...), on its own thread or queued, and waits for its answer.
    bool sendAndWait(const std::string &key, HttpRequest *r, bool ownThread) {
        // A result stays done once it has arrived. Without this removal a second request under the
        // same key would be taken as answered at once, with the old response.
        results.erase(key);
        if (ownThread) {
            HttpClient::getInstance()->sendOnOwnThread(r);
        } else {
            HttpClient::getInstance()->send(r);
        }
        return waitFor({key});
    }
    // If no answer comes, the failure is recorded and an empty result is returned, so the caller's
    // own checks still run. By default the request gets its own thread.
    Result get(const std::string &target, bool ownThread = true) {
        RefPtr<HttpRequest> r = request("get", target);
        EXPECT_TRUE(sendAndWait("get", r.get(), ownThread)) << target;
        return results["get"];
    }

    std::map<std::string, Result> results;
    // This list grows over the whole test and is not cleared by sendAndWait, so it is compared
    // only where each request is sent once.
    std::vector<std::string> order;
};

TEST_F(HttpClientTest, QueuedRequestsRunAndArriveInSendingOrder) {
    KELVO_REQUIRE_PEER(*peer);
    // A is slow: were the three run at once, B and C would come back first.
    auto a = request("A", url("/delay?ms=300"));
    auto b = request("B", url("/text?body=B"));
    auto c = request("C", url("/text?body=C"));
    HttpClient *client = HttpClient::getInstance();
    client->send(a.get());
    client->send(b.get());
    client->send(c.get());
    // A null request must be ignored and must not disturb the three already queued.
    client->send(nullptr);
    ASSERT_TRUE(waitFor({"A", "B", "C"}));
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(results["A"].body, "late");
    EXPECT_EQ(results["B"].body, "B");
    EXPECT_EQ(results["C"].body, "C");
}

// An answer with status 404 or 500 is a success here: the flag says that a response came, not that
// the server approved. Each case runs on its own thread and through the queue.
TEST_F(HttpClientTest, AnswersOfEveryStatusAndTheirHeaderText) {
    KELVO_REQUIRE_PEER(*peer);
    struct Case {
        const char *path;
        int64_t code;
        const char *firstLine;
        const char *body;
    };
    // The expected first lines end in a bare line feed, not in the CR LF of the wire. The reason
    // "Fine" sent with a 200 is expected as "OK", while "Broken Here" of the 500 passes through,
    // and a missing reason leaves the space after the code.
    const Case cases[] = {
        {"/status/200?reason=Fine", 200, "HTTP/1.1 200 OK\n", "status 200"},
        {"/status/404", 404, "HTTP/1.1 404 Not Found\n", "status 404"},
        {"/status/500?reason=Broken%20Here", 500, "HTTP/1.1 500 Broken Here\n", "status 500"},
        {"/noreason/404", 404, "HTTP/1.1 404 \n", "no reason"},
        {"/chunked?n=3", 200, "HTTP/1.1 200 OK\n", "chunk0;chunk1;chunk2;"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        for (bool ownThread : {true, false}) {
            const Result r = get(url(c.path), ownThread);
            EXPECT_TRUE(r.succeed);
            EXPECT_EQ(r.code, c.code);
            EXPECT_EQ(r.body, c.body);
            // Searching backwards from position 0 can only match at the start, so the status line
            // must come first in the header text.
            EXPECT_EQ(r.header.rfind(c.firstLine, 0), 0u) << r.header;
            // Lines are separated by line feeds, and the last one has none behind it.
            EXPECT_NE(r.header.back(), '\n');
            EXPECT_TRUE(r.error.empty());
        }
    }
    const Result r = get(url("/text?body=x&type=text/html"));
    EXPECT_NE(r.header.find("\nContent-Type: text/html"), std::string::npos) << r.header;
}

// The failures come from different stages, a refused connection, an unsupported scheme, a redirect
// to a local file, one redirect too many and text that is no URL, yet each must arrive through the
// normal callback in the same form.
TEST_F(HttpClientTest, FailuresArriveAsDataWithTheirDescription) {
    KELVO_REQUIRE_PEER(*peer);
    const int closedPort = kelvo::testing::freeLoopbackPort();
    const std::string cases[] = {
        "http://127.0.0.1:" + std::to_string(closedPort) + "/",
        "ftp://127.0.0.1:" + std::to_string(peer->port()) + "/",
        url("/redirect-to?url=file:///etc/passwd"),
        url("/redirect/11"),
        "not a url",
    };
    for (const std::string &target : cases) {
        SCOPED_TRACE(target);
        const Result r = get(target);
        EXPECT_FALSE(r.succeed);
        // Failures have -1 in place of a status, so the code cannot be confused with one a server
        // sent.
        EXPECT_EQ(r.code, -1);
        EXPECT_FALSE(r.error.empty());
        // Nothing of a partial exchange may show, not even the headers of the redirects that were
        // followed before the failure.
        EXPECT_TRUE(r.body.empty());
        EXPECT_TRUE(r.header.empty());
    }
}

TEST_F(HttpClientTest, RedirectsKeepOnlyTheFinalResponse) {
    KELVO_REQUIRE_PEER(*peer);
    const Result r = get(url("/redirect/10"));
    EXPECT_TRUE(r.succeed);
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.body, "done");
    // The search starts at 1 to pass over the status line at position 0. Another match would be
    // the header of one of the ten redirects before the final answer.
    EXPECT_EQ(r.header.find("HTTP/1.1", 1), std::string::npos) << r.header;
    EXPECT_EQ(r.header.find("Location"), std::string::npos) << r.header;
    // One redirect more than the ten above, so the two requests mark the limit from both sides.
    const Result tooMany = get(url("/redirect/11"));
    EXPECT_FALSE(tooMany.succeed);
    EXPECT_EQ(tooMany.code, -1);
    EXPECT_EQ(tooMany.error, "Maximum (10) redirects followed");
    // Any other 3xx is the answer, with its own header text and body.
    const Result multiple = get(url("/answer/300"));
    EXPECT_TRUE(multiple.succeed);
    EXPECT_EQ(multiple.code, 300);
    EXPECT_EQ(multiple.body, "answer 300");
    EXPECT_NE(multiple.header.find("\nLocation: /echo"), std::string::npos) << multiple.header;
}

TEST_F(HttpClientTest, AFollowedRedirectEndsWithItsHeaderBlock) {
    KELVO_REQUIRE_PEER(*peer);
    // Redirect bodies that never end (one of them inflating a thousandfold) and one announced past
    // the body bound that never comes: none of them is read, and the target answers at once. On a
    // 200 the same bodies are the answer and fail at the bound, the announced one before the idle
    // limit.
    for (const std::string body : {"chunked", "gzip", "length"}) {
        // Both ways of sending must drop the redirect's body, since a queued request that kept
        // reading would hold up all those behind it.
        for (const bool ownThread : {true, false}) {
            SCOPED_TRACE(body + (ownThread ? " on its own thread" : " queued"));
            const Result r = get(url("/endless-body?body=" + body), ownThread);
            EXPECT_TRUE(r.succeed) << r.error;
            EXPECT_EQ(r.code, 200);
            EXPECT_EQ(r.body, "landed");
        }
        SCOPED_TRACE(body + " on a 200");
        // With code=200 the same body belongs to the answer itself, so it has to be read and must
        // fail at the size bound.
        const Result r = get(url("/endless-body?code=200&body=" + body));
        EXPECT_FALSE(r.succeed);
        EXPECT_EQ(r.code, -1);
        EXPECT_NE(r.error.find("passed the bound of " + std::to_string(HttpClient::maxBodyBytes()) + " bytes"),
                  std::string::npos)
            << r.error;
    }
}

TEST_F(HttpClientTest, RedirectsChangeMethodsAsBrowsersDo) {
    KELVO_REQUIRE_PEER(*peer);
    using Type = HttpRequest::Type;
    struct Case {
        int code;
        Type type;
        // What /echo receives.
        const char *method;
        bool body;
    };
    // 301 and 302 turn only a POST into a GET, 303 every method but GET; 307 and 308 keep both.
    const Case cases[] = {
        {301, Type::GET, "GET", false},       {301, Type::POST, "GET", false},      {301, Type::PUT, "PUT", true},
        {301, Type::DELETE, "DELETE", false}, {302, Type::GET, "GET", false},       {302, Type::POST, "GET", false},
        {302, Type::PUT, "PUT", true},        {302, Type::DELETE, "DELETE", false}, {303, Type::GET, "GET", false},
        {303, Type::POST, "GET", false},      {303, Type::PUT, "GET", false},       {303, Type::DELETE, "GET", false},
        {307, Type::GET, "GET", false},       {307, Type::POST, "POST", true},      {307, Type::PUT, "PUT", true},
        {307, Type::DELETE, "DELETE", false}, {308, Type::GET, "GET", false},       {308, Type::POST, "POST", true},
        {308, Type::PUT, "PUT", true},        {308, Type::DELETE, "DELETE", false},
    };
    for (const Case &c : cases) {
        // The names are indexed by the value of the request type, so they have to stand in the
        // order of the enumeration. They serve only as a label for failures.
        const char *sent[] = {"GET", "POST", "PUT", "DELETE"};
        SCOPED_TRACE(std::to_string(c.code) + " " + sent[static_cast<int>(c.type)]);
        auto r = request("echo", url("/answer/" + std::to_string(c.code)), c.type);
        // The data is set for all types, including GET and DELETE, so the table also shows that
        // those two do not send it.
        r->setRequestData("payload", 7);
        std::vector<std::string> fields = {"Content-Type: text/plain", "Content-Language: en", "X-Kept: yes"};
        if (c.type == Type::POST || c.type == Type::PUT) {
            // Sent with a GET that has no body, it would leave the server waiting.
            fields.push_back("Content-Length: 7");
        }
        r->setHeaders(fields);
        ASSERT_TRUE(sendAndWait("echo", r.get(), true));
        const std::string &echo = results["echo"].body;
        EXPECT_NE(echo.find("\"path\": \"/echo\""), std::string::npos) << echo;
        EXPECT_NE(echo.find("\"method\": \"" + std::string(c.method) + "\""), std::string::npos) << echo;
        // Both sides are truth values, so the body has to be present exactly where the table says
        // so and absent elsewhere.
        EXPECT_EQ(echo.find("\"body\": \"payload\"") != std::string::npos, c.body) << echo;
        EXPECT_EQ(echo.find("[\"Content-Length\", \"7\"]") != std::string::npos, c.body) << echo;
        // This is stricter than the line above for requests without a body: a field with the
        // length 0 would pass there but fails here.
        EXPECT_EQ(echo.find("Content-Length") != std::string::npos, c.body) << echo;
        // A request turned into a GET leaves behind the fields that described its body.
        const bool turned = std::string(c.method) == "GET" && c.type != Type::GET;
        // These two fields must be missing exactly when the method was turned. A DELETE answered
        // with 303 arrives as a GET without them, while a DELETE answered with 301 stays a DELETE
        // and keeps them.
        EXPECT_EQ(echo.find("[\"Content-Type\", \"text/plain\"]") == std::string::npos, turned) << echo;
        EXPECT_EQ(echo.find("[\"Content-Language\", \"en\"]") == std::string::npos, turned) << echo;
        EXPECT_NE(echo.find("[\"X-Kept\", \"yes\"]"), std::string::npos) << echo;
    }
}

TEST_F(HttpClientTest, CredentialsFollowARedirectOnlyWithinTheirOrigin) {
    KELVO_REQUIRE_PEER(*peer);
    // This is the same server on the same port, reached by a different name, so any difference in
    // the fields comes from the origin alone.
    const std::string elsewhere = "http://localhost:" + std::to_string(peer->port()) + "/echo";
    for (const bool sameOrigin : {true, false}) {
        SCOPED_TRACE(sameOrigin ? "same origin" : "another origin");
        // The other origin differs only in its host name.
        const std::string to = sameOrigin ? std::string("/echo") : elsewhere;
        // A 307 keeps the method, so the redirect changes nothing about the request but its
        // target.
        auto r = request("echo", url("/answer/307?to=" + to));
        r->setHeaders({"Authorization: Bearer secret", "Cookie: session=1", "X-Kept: yes"});
        // Both passes use the same key, and the answer of the first would otherwise end the wait
        // of the second.
        results.erase("echo");
        HttpClient::getInstance()->sendOnOwnThread(r.get());
        ASSERT_TRUE(waitFor({"echo"}));
        const std::string &echo = results["echo"].body;
        // The credentials have to arrive within the same origin and must be missing at the other
        // one. The field that carries none arrives in both cases.
        EXPECT_EQ(echo.find("Bearer secret") != std::string::npos, sameOrigin) << echo;
        EXPECT_EQ(echo.find("session=1") != std::string::npos, sameOrigin) << echo;
        EXPECT_NE(echo.find("[\"X-Kept\", \"yes\"]"), std::string::npos) << echo;
    }
}

TEST_F(HttpClientTest, EveryRequestNamesTheRuntimeUnlessTheCallerDoes) {
    KELVO_REQUIRE_PEER(*peer);
    struct Case {
        std::vector<std::string> headers;
        const char *sent;
    } cases[] = {
        {{}, "[\"User-Agent\", \"Brannick\"]"},
        {{"User-Agent: Tool/1.0"}, "[\"User-Agent\", \"Tool/1.0\"]"},
    };
    for (const bool ownThread : {true, false})
        for (const Case &c : cases) {
            auto r = request("echo", url("/echo"));
            r->setHeaders(c.headers);
            ASSERT_TRUE(sendAndWait("echo", r.get(), ownThread));
            // The echo page returns the received request fields as pairs of name and value, so the
            // check sees what was really sent.
            const std::string &echo = results["echo"].body;
            EXPECT_NE(echo.find(c.sent), std::string::npos) << echo;
            // One field only.
            EXPECT_EQ(echo.find("User-Agent"), echo.rfind("User-Agent")) << echo;
        }
}

TEST_F(HttpClientTest, TheTimeoutIsAnIdleLimit) {
    KELVO_REQUIRE_PEER(*peer);
    // Both take longer than the limit in total; only the one where nothing moves fails.
    auto hang = request("hang", url("/hang"));
    hang->setTimeout(1.5f);
    auto trickle = request("trickle", url("/trickle?n=8&ms=400"));
    // Eight pieces at 400 ms take about 3.2 seconds, more than twice the limit of 1.5, but no
    // single pause comes near it. The other request receives nothing at all.
    trickle->setTimeout(1.5f);
    const auto start = std::chrono::steady_clock::now();
    HttpClient::getInstance()->sendOnOwnThread(hang.get());
    HttpClient::getInstance()->sendOnOwnThread(trickle.get());
    ASSERT_TRUE(waitFor({"hang", "trickle"}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_FALSE(results["hang"].succeed);
    EXPECT_EQ(results["hang"].code, -1);
    EXPECT_EQ(results["hang"].error, "The request timed out.");
    EXPECT_TRUE(results["trickle"].succeed);
    // All eight pieces arrived, so the transfer was not cut off when its total time passed the
    // limit.
    EXPECT_EQ(results["trickle"].body, "xxxxxxxx");
}

TEST_F(HttpClientTest, BodiesOnlyForPostAndPutAndHeadersAsGiven) {
    KELVO_REQUIRE_PEER(*peer);
    struct Case {
        HttpRequest::Type type;
        const char *method;
        bool bodySent;
    };
    const Case cases[] = {
        {HttpRequest::Type::GET, "GET", false},     {HttpRequest::Type::POST, "POST", true},
        {HttpRequest::Type::PUT, "PUT", true},      {HttpRequest::Type::DELETE, "DELETE", false},
        {HttpRequest::Type::UNKNOWN, "GET", false},
    };
    // Queued requests share one handle: nothing of one request may carry over to the next.
    for (const bool ownThread : {true, false})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.method) + (ownThread ? " on its own thread" : " queued"));
            auto r = request("echo", url("/echo"), c.type);
            // The length of 13 counts the null byte: seven characters, the null and five more. A
            // length taken from the C string would be 7.
            r->setRequestData("payload\0bytes", 13);
            // The fields cover what a caller may hand over: a space after the colon, none, no
            // colon at all, a space within the name and a line break within the value.
            r->setHeaders({"X-Spaced: two words", "X-Bare:v", "X-Nocolon", "Bad Name: x", "X-Split: a\r\nX-Evil: 1"});
            ASSERT_TRUE(sendAndWait("echo", r.get(), ownThread));
            const std::string &echo = results["echo"].body;
            EXPECT_NE(echo.find("\"method\": \"" + std::string(c.method) + "\""), std::string::npos) << echo;
            // The echo page writes the null byte as an escape, so finding it shows that the body
            // was not cut there.
            EXPECT_EQ(echo.find("payload\\u0000bytes") != std::string::npos, c.bodySent) << echo;
            EXPECT_EQ(echo.find("Content-Length") != std::string::npos, c.bodySent) << echo;
            EXPECT_NE(echo.find("[\"X-Spaced\", \"two words\"]"), std::string::npos) << echo;
            EXPECT_NE(echo.find("[\"X-Bare\", \"v\"]"), std::string::npos) << echo;
            // A line without a colon is sent with its text as both name and value.
            EXPECT_NE(echo.find("[\"X-Nocolon\", \"X-Nocolon\"]"), std::string::npos) << echo;
            EXPECT_EQ(echo.find("Bad Name"), std::string::npos) << echo;
            EXPECT_EQ(echo.find("X-Evil"), std::string::npos) << echo;
            // The entry with the line break is dropped as a whole. Sending only its first part
            // would still give the server a field the caller did not write in that form.
            EXPECT_EQ(echo.find("X-Split"), std::string::npos) << echo;
            // libcurl can add this field to uploads on its own, which would make the client wait
            // for an interim answer before it sends the body.
            EXPECT_EQ(echo.find("Expect"), std::string::npos) << echo;
        }
}

TEST_F(HttpClientTest, ADeliveryLostToAClearedQueueShiftsNoOtherResponse) {
    KELVO_REQUIRE_PEER(*peer);
    auto a = request("A", url("/text?body=A"));
    // This request takes 1500 ms, so at 800 ms the first one has long been answered while this one
    // is still open and the third waits behind it.
    auto b = request("B", url("/delay?ms=1500"));
    auto c = request("C", url("/text?body=C"));
    HttpClient *client = HttpClient::getInstance();
    client->send(a.get());
    client->send(b.get());
    client->send(c.get());
    // A has been answered and its delivery queued, B is on the wire; a restart drops the queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    // Nothing has pumped the queue so far, so the delivery of A is still in it and is lost here.
    // If responses were matched to deliveries by position, B's delivery would now hand out the
    // response of A.
    scheduler->clearMainThreadQueue();
    ASSERT_TRUE(waitFor({"B", "C"}));
    EXPECT_FALSE(results["A"].done);
    EXPECT_EQ(results["B"].body, "late");
    EXPECT_EQ(results["C"].body, "C");
    EXPECT_EQ(order, (std::vector<std::string>{"B", "C"}));
}

TEST_F(HttpClientTest, ACallbackClearedAfterSendingTakesNoDelivery) {
    KELVO_REQUIRE_PEER(*peer);
    auto a = request("A", url("/text?body=A"));
    auto b = request("B", url("/text?body=B"));
    HttpClient::getInstance()->sendOnOwnThread(a.get());
    // The main queue is not pumped between the two calls, so the delivery cannot have run yet,
    // even if the answer has already come in. The callback therefore has to be looked up at
    // delivery, not at sending.
    a->setResponseCallback(nullptr);
    HttpClient::getInstance()->sendOnOwnThread(b.get());
    ASSERT_TRUE(waitFor({"B"}));
    // The two requests run on separate threads and may finish in either order, so the arrival of B
    // does not show that A is through. The extra time gives a late delivery the chance to appear.
    pumpFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(results["A"].done);
}

TEST_F(HttpClientTest, AThreadThatCannotStartGivesAFailedResponse) {
    HttpClient *client = HttpClient::getInstance();
    // The replacement reports failure without running the function, so no request is made and no
    // server is needed.
    client->setThreadStarterForTesting([](std::function<void()>) { return false; });
    auto r = request("A", "http://127.0.0.1:9/");
    client->sendOnOwnThread(r.get());
    // The client is shared with other tests, so the normal starter is restored before the wait.
    // The failed response comes through the callback like any other.
    client->setThreadStarterForTesting(nullptr);
    ASSERT_TRUE(waitFor({"A"}));
    EXPECT_FALSE(results["A"].succeed);
    EXPECT_EQ(results["A"].code, -1);
    EXPECT_EQ(results["A"].error, "The request thread could not be started.");
}

TEST_F(HttpClientTest, CookiesASeverSetsAreSentBackButSecureOnesOnlyOverHttps) {
    KELVO_REQUIRE_PEER(*peer);
    // A name, not 127.0.0.1, which libcurl would treat as a secure origin.
    const std::string host = "cookies.brannick.test";
    // Each entry has the form host:port:address, which sends the invented name to the local server
    // without asking DNS.
    kelvo::platform::url_loading::setResolveForTesting({host + ":" + std::to_string(peer->port()) + ":127.0.0.1"});
    const std::string base = "http://" + host + ":" + std::to_string(peer->port());
    // Decoded, the server sets "plain=1; Path=/" and "locked=2; Secure; Path=/". The second must
    // not go back over plain HTTP, so the next request shows the first alone.
    Result r = get(base + "/set-cookie?c=plain%3D1%3B%20Path%3D%2F&c=locked%3D2%3B%20Secure%3B%20Path%3D%2F");
    EXPECT_TRUE(r.succeed);
    r = get(base + "/cookies");
    EXPECT_EQ(r.body, "plain=1");
    // The queued requests' handle, reused from request to request, keeps the shared storage.
    r = get(base + "/cookies", false);
    EXPECT_EQ(r.body, "plain=1");
    // The mapping is not tied to one request and would otherwise stay in force for later ones.
    kelvo::platform::url_loading::setResolveForTesting({});
}

TEST_F(HttpClientTest, TheCookieJarKeepsResponseCookiesAndSendsItsMatch) {
    KELVO_REQUIRE_PEER(*peer);
    kelvo::testing::TempDir dir;
    const std::string host = "jar.brannick.test";
    kelvo::platform::url_loading::setResolveForTesting({host + ":" + std::to_string(peer->port()) + ":127.0.0.1"});
    const std::string base = "http://" + host + ":" + std::to_string(peer->port());
    HttpClient *client = HttpClient::getInstance();
    client->setCookieFilenameForTesting((dir / "cookies.txt").string());

    // Two cookies of one domain, path and name: the second replaces the first.
    Result r = get(base + "/jar/set-cookie?c=k%3Dfirst&c=k%3Dsecond&c=other%3Dx%3B%20Path%3D%2Fjar");
    r = get(base + "/jar/set-cookie?c=k%3Dsecond");
    std::vector<kelvo::network::CookieEntry> entries;
    // The jar is used only inside the call, and its entries are copied out for the checks that
    // follow.
    client->withCookieJarForTesting([&](kelvo::network::CookieJar *jar) {
        // ASSERT leaves only the lambda here. The list of entries then stays empty, and the size
        // check after the call stops the test.
        ASSERT_NE(jar, nullptr);
        entries = jar->entries();
        kelvo::network::CookieEntry planted;
        planted.domain = host;
        // The root path matches any request to this host. The two cookies from the responses are
        // confined to /jar and do not match the request to /cookies below.
        planted.path = "/";
        planted.name = "planted";
        planted.value = "yes";
        jar->store(planted);
        ASSERT_TRUE(jar->saveToFile((dir / "cookies.txt").string()));
    });
    // Three cookies were set in the first response and one more in the second, but name, domain
    // and path make them two: k, set again each time, and other.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "k");
    EXPECT_EQ(entries[0].value, "second");
    // The server named no path for this cookie, so it is the folder of the request URL
    // /jar/set-cookie.
    EXPECT_EQ(entries[0].path, "/jar");
    EXPECT_EQ(entries[1].name, "other");
    // The jar's first match for the URL goes into the shared storage and out with the request.
    r = get(base + "/cookies");
    EXPECT_NE(r.body.find("planted=yes"), std::string::npos) << r.body;
    // A line of the file holds domain, subdomain flag, path, secure flag, expiry, name and value,
    // separated by tabs. The 0 is the expiry of a cookie that was given none.
    EXPECT_NE(kelvo::testing::readFile(dir / "cookies.txt").find(host + "\tTRUE\t/jar\tFALSE\t0\tk\tsecond\n"),
              std::string::npos);
    // The client is shared, so the cookie file is unset before the temporary folder that holds it
    // is removed.
    client->setCookieFilenameForTesting("");
    kelvo::platform::url_loading::setResolveForTesting({});
}

class HttpsClientTest : public HttpClientTest {
protected:
    // The server needs the certificate files and these need the folder, which fixes the order here
    // and its reverse in the teardown. If the certificates cannot be made, the server stays null.
    static void SetUpTestSuite() {
        certDir = new kelvo::testing::TempDir;
        certs = new kelvo::testing::TestCertificates(certDir->path());
        if (certs->ok()) {
            tlsPeer =
                new kelvo::testing::PeerProcess(kelvo::testing::httpsPeerCommand(certs->serverCert, certs->serverKey));
        }
    }
    static void TearDownTestSuite() {
        delete tlsPeer;
        delete certs;
        delete certDir;
        tlsPeer = nullptr;
    }
    // The reset is done here, not at the end of the test, so that it also happens after a failed
    // assertion has left the test early.
    void TearDown() override {
        HttpClient::getInstance()->setCaFile("");
        kelvo::platform::url_loading::setResolveForTesting({});
        HttpClientTest::TearDown();
    }
    static inline kelvo::testing::TempDir *certDir = nullptr;
    static inline kelvo::testing::TestCertificates *certs = nullptr;
    static inline kelvo::testing::PeerProcess *tlsPeer = nullptr;
};

TEST_F(HttpsClientTest, TrustIsVerifiedAndACaFileOnlyNarrowsIt) {
    // This check has to come before the server is touched, as the pointer is null when the
    // certificates could not be made.
    if (!certs->ok()) {
        GTEST_SKIP() << certs->error;
    }
    KELVO_REQUIRE_PEER(*tlsPeer);
    const std::string port = std::to_string(tlsPeer->port());
    const std::string good = "https://localhost:" + port + "/text?body=secret";
    HttpClient *client = HttpClient::getInstance();
    const std::string caFile = (certDir->path() / "ca.pem").string();
    const std::string otherCaFile = (certDir->path() / "other-ca.crt").string();
    // The second name leads to the same server, whose certificate does not cover it.
    kelvo::platform::url_loading::setResolveForTesting({"wrong.test:" + port + ":127.0.0.1"});

    // The private CA is not among the system's roots.
    EXPECT_FALSE(get(good).succeed);
    client->setCaFile(caFile);
    Result r = get(good);
    EXPECT_TRUE(r.succeed) << r.error;
    EXPECT_EQ(r.body, "secret");
    // The right CA does not excuse a certificate for another name.
    r = get("https://wrong.test:" + port + "/text?body=secret");
    EXPECT_FALSE(r.succeed);
    EXPECT_EQ(r.code, -1);
    // A valid CA file that did not sign the server's certificate must not be enough.
    client->setCaFile(otherCaFile);
    EXPECT_FALSE(get(good).succeed);
    // A queued request with its anchor leaves no trust behind for the next one.
    client->setCaFile(caFile);
    // The queue reuses one handle, so the trust given for this request could stick to it. The next
    // queued request, sent without a CA file, has to fail.
    EXPECT_TRUE(get(good, false).succeed);
    client->setCaFile("");
    EXPECT_FALSE(get(good, false).succeed);
    client->setCaFile(otherCaFile);

    // A request's own CA file is used instead of the client's, for that request only.
    auto own = request("own", good);
    // The client's own setting names the wrong CA at this point, so success can only come from the
    // file set on the request.
    own->setSslCaFilename(caFile);
    HttpClient::getInstance()->sendOnOwnThread(own.get());
    ASSERT_TRUE(waitFor({"own"}));
    EXPECT_TRUE(results["own"].succeed) << results["own"].error;
    // The client's setting applies again, which shows that the request's file was not kept.
    EXPECT_FALSE(get(good).succeed);

    // A CA file that cannot be read must fail the request with an error about the file.
    client->setCaFile((certDir->path() / "missing.pem").string());
    r = get(good);
    EXPECT_FALSE(r.succeed);
    // The message names the .der form of the file, not the missing.pem that was passed in.
    EXPECT_NE(r.error.find("missing.der"), std::string::npos) << r.error;
}

} // namespace
