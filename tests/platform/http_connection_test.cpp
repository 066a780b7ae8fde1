// One exchange through the connection layer against the loopback peer: what it keeps of the final
// response, its status text and response error, chunk counts, and connection errors.
#include "kelvo/platform/linux/http_connection.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/PeerProcess.h"

using kelvo::platform::HttpAsynConnection;
using kelvo::platform::UrlRequest;

namespace {

class HttpConnectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { peer = new kelvo::testing::PeerProcess(kelvo::testing::httpPeerCommand()); }
    static void TearDownTestSuite() {
        delete peer;
        peer = nullptr;
    }
    static inline kelvo::testing::PeerProcess *peer = nullptr;
};

TEST_F(HttpConnectionTest, KeepsTheFinalResponseWithItsStatusTextAndError) {
    KELVO_REQUIRE_PEER(*peer);
    struct Case {
        const char *path;
        int64_t code;
        const char *statusString;
        bool responseError;
        const char *body;
    };
    const Case cases[] = {
        {"/status/200?reason=Fine", 200, "OK", false, "status 200"},
        {"/status/204?reason=Empty", 204, "Empty", false, ""},
        {"/status/500", 500, "Internal Server Error", true, "status 500"},
        {"/noreason/404", 404, "", true, "no reason"},
        {"/status/302", 302, "Found", true, "status 302"},
        // Each redirect is a response of its own; only the last is kept.
        {"/redirect/3", 200, "OK", false, "done"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        HttpAsynConnection connection;
        UrlRequest request;
        request.url = peer->url(c.path);
        connection.startRequest(request);
        EXPECT_TRUE(connection.finish);
        ASSERT_FALSE(connection.connError) << connection.connError->localizedDescription;
        EXPECT_EQ(connection.responseCode, c.code);
        EXPECT_EQ(connection.statusString, c.statusString);
        EXPECT_EQ(std::string(connection.responseData.begin(), connection.responseData.end()), c.body);
        ASSERT_EQ(connection.responseError.has_value(), c.responseError);
        if (c.responseError) {
            EXPECT_EQ(connection.responseError->domain, "KLBackendDomain");
            EXPECT_EQ(connection.responseError->code, c.code);
            EXPECT_EQ(connection.responseError->localizedDescription, "Bad HTTP Response Code");
        }
        int locations = 0;
        for (const auto &[name, value] : connection.responseHeader) {
            locations += name == "Location";
        }
        EXPECT_EQ(locations, 0);
    }
}

TEST_F(HttpConnectionTest, CountsChunksAndJoinsRepeatedFields) {
    KELVO_REQUIRE_PEER(*peer);
    HttpAsynConnection connection;
    UrlRequest request;
    request.url = peer->url("/set-cookie?c=a%3D1&c=b%3D2");
    connection.startRequest(request);
    ASSERT_FALSE(connection.connError);
    EXPECT_EQ(connection.setCookieHeaders, (std::vector<std::string>{"a=1", "b=2"}));
    bool joined = false;
    for (const auto &[name, value] : connection.responseHeader) {
        joined |= name == "Set-Cookie" && value == "a=1, b=2";
    }
    EXPECT_TRUE(joined);

    // Bytes sent apart arrive as deliveries of their own, unless the client's thread was held longer
    // than the gap (a loaded machine): then two arrive in one. Each delivery counts, not each request.
    HttpAsynConnection trickle;
    request.url = peer->url("/trickle?n=4&ms=200");
    trickle.startRequest(request);
    ASSERT_FALSE(trickle.connError);
    EXPECT_EQ(std::string(trickle.responseData.begin(), trickle.responseData.end()), "xxxx");
    EXPECT_GE(trickle.getDataTime, 2);
    EXPECT_LE(trickle.getDataTime, 4);
}

TEST_F(HttpConnectionTest, ConnectionErrorsLeaveNoResponse) {
    HttpAsynConnection connection;
    UrlRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(kelvo::testing::freeLoopbackPort()) + "/";
    connection.startRequest(request);
    EXPECT_TRUE(connection.finish);
    ASSERT_TRUE(connection.connError);
    EXPECT_FALSE(connection.connError->localizedDescription.empty());
    EXPECT_EQ(connection.responseCode, 0);
    EXPECT_FALSE(connection.responseError);
}

} // namespace
