// URL splitting: the parts, the rebuilt authority and path, and the inputs that must fail whole.
#include "kelvo/network/UrlComponents.h"

#include <gtest/gtest.h>

#include <string>

using kelvo::network::UrlComponents;

namespace {

// One url and the value each public field must hold after parsing it. The failing rows expect
// empty strings, false flags and port 0 throughout, so a field left over from a half-finished
// parse is caught.
struct Case {
    const char *url;
    bool valid;
    const char *scheme;
    bool secure;
    const char *host;
    const char *hostName;
    int port;
    const char *authority;
    const char *path;
    const char *query;
    const char *fragment;
    const char *pathEtc;
    bool hasAuthority;
    const char *userName;
    const char *password;
};

const Case kCases[] = {
    {"ws://host:8080/chat?x=1#top", true, "ws", false, "host", "host", 8080, "host:8080", "/chat", "x=1", "top",
     "/chat?x=1#top", true, "", ""},
    {"HTTPS://host", true, "https", true, "host", "host", 0, "host", "", "", "", "", true, "", ""},
    {"wss://[::1]:443/", true, "wss", true, "[::1]", "::1", 443, "[::1]:443", "/", "", "", "/", true, "", ""},
    {"host:3000/path", true, "", false, "host", "host", 3000, "host:3000", "/path", "", "", "/path", true, "", ""},
    {"ws://user:pw@host/x", true, "ws", false, "host", "host", 0, "user:pw@host", "/x", "", "", "/x", true, "user",
     "pw"},
    {"ws://@host/x", true, "ws", false, "host", "host", 0, "host", "/x", "", "", "/x", true, "", ""},
    {"ws://host:/x", true, "ws", false, "host", "host", 0, "host", "/x", "", "", "/x", true, "", ""},
    {"x:y://z", true, "x", false, "", "", 0, "", "y://z", "", "", "y://z", false, "", ""},
    // Only the low 16 bits of a large port are kept (70000 - 65536).
    {"ws://host:70000/", true, "ws", false, "host", "host", 4464, "host:4464", "/", "", "", "/", true, "", ""},
    {"mailto:someone", false, "", false, "", "", 0, "", "", "", "", "", false, "", ""},
    {"ws://host:80x/", false, "", false, "", "", 0, "", "", "", "", "", false, "", ""},
    {"", false, "", false, "", "", 0, "", "", "", "", "", false, "", ""},
};

TEST(UrlComponentsTest, SplitsAndRebuildsEachCase) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.url);
        const UrlComponents u{std::string(c.url)};
        EXPECT_EQ(u.valid, c.valid);
        EXPECT_EQ(u.scheme, c.scheme);
        EXPECT_EQ(u.secure, c.secure);
        EXPECT_EQ(u.host, c.host);
        EXPECT_EQ(u.hostName, c.hostName);
        EXPECT_EQ(u.port, c.port);
        EXPECT_EQ(u.authority, c.authority);
        EXPECT_EQ(u.path, c.path);
        EXPECT_EQ(u.query, c.query);
        EXPECT_EQ(u.fragment, c.fragment);
        EXPECT_EQ(u.pathEtc, c.pathEtc);
        EXPECT_EQ(u.hasAuthority, c.hasAuthority);
        EXPECT_EQ(u.userName, c.userName);
        EXPECT_EQ(u.password, c.password);
    }
}

TEST(UrlComponentsTest, OverlongTextFailsInsteadOfExhaustingTheStack) {
    // 12 characters of prefix plus 9216 make 9228, which has to stay above kMaxLength for this
    // test to mean anything.
    const std::string longUrl = "http://host/" + std::string(9 * 1024, 'a');
    UrlComponents u(longUrl);
    EXPECT_FALSE(u.valid);
    EXPECT_TRUE(u.host.empty());
    // parse() reports the refusal by its return value, where the constructor can report it only
    // through valid.
    EXPECT_FALSE(u.parse(longUrl));

    // Just inside the limit still parses.
    const std::string atLimit = "http://host/" + std::string(UrlComponents::kMaxLength - 12, 'a');
    // The prefix is 12 characters long, so the url is exactly kMaxLength long: the limit itself is
    // still accepted.
    EXPECT_TRUE(UrlComponents(atLimit).valid);
}

TEST(UrlComponentsTest, CopiesAndResetsWhole) {
    UrlComponents a(std::string("wss://u:p@[::1]:9/p?q#f"));
    UrlComponents b = a;
    EXPECT_EQ(b.authority, "u:p@[::1]:9");
    EXPECT_EQ(b.pathEtc, "/p?q#f");
    b.reset();
    EXPECT_FALSE(b.valid || b.secure || b.hasAuthority);
    EXPECT_EQ(b.port, 0);
    EXPECT_TRUE(b.scheme.empty() && b.host.empty() && b.authority.empty() && b.pathEtc.empty());
    // Checked after b was reset, to show that the copy shares no state with its source.
    EXPECT_EQ(a.hostName, "::1");
}

} // namespace
