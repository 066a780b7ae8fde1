/*
 * Checks the decision whether an address can be reached, made from routing tables and without
 * sending anything. Each test points the code at table files from the test data and then asks
 * about addresses of one family or another. The all-zero address asks for a default route in
 * general, and any other address asks for a route that covers it.
 */
#include "kelvo/platform/linux/reachability.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace rc = kelvo::platform::reachability;

namespace {

std::string table(const char *name) {
    return std::string(KELVO_TEST_DATA_DIR) + "/routes/" + name;
}

// Expects a valid dotted address, as the conversion result is not checked. The address is copied
// into a zeroed sockaddr_storage, which is large enough for either family and is what
// isReachable() takes.
sockaddr_storage ipv4(const char *text) {
    sockaddr_storage storage{};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, text, &address.sin_addr);
    std::memcpy(&storage, &address, sizeof address);
    return storage;
}

sockaddr_storage ipv6(const char *text) {
    sockaddr_storage storage{};
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &address.sin6_addr);
    std::memcpy(&storage, &address, sizeof address);
    return storage;
}

class Reachability : public ::testing::Test {
protected:
    // The table paths are process-wide. Resetting them here covers each test in the fixture, even
    // one that ends early.
    void TearDown() override { rc::setRouteTablesForTesting("", ""); }
};

} // namespace

TEST_F(Reachability, AnyAddressNeedsAUsableDefaultRouteInEitherTable) {
    struct Case {
        const char *ipv4Table;
        const char *ipv6Table;
        bool reachable;
        const char *what;
    };
    const Case cases[] = {
        {"ipv4-default", "ipv6-unreachable-only", true, "IPv4 default route"},
        {"ipv4-empty", "ipv6-default", true, "IPv6 default route only"},
        {"ipv4-lan-only", "ipv6-unreachable-only", false, "local subnet, a down default, reject routes on lo"},
        {"ipv4-empty", "ipv6-unreachable-only", false, "no routes"},
        {"missing", "missing", false, "tables that cannot be read"},
    };
    for (const auto &c : cases) {
        rc::setRouteTablesForTesting(table(c.ipv4Table), table(c.ipv6Table));
        // Both all-zero addresses must give the same answer: with only an IPv4 default route, the
        // IPv6 one is reachable too. Table files that cannot be read count as having no routes.
        EXPECT_EQ(rc::isReachable(ipv4("0.0.0.0")), c.reachable) << c.what;
        EXPECT_EQ(rc::isReachable(ipv6("::")), c.reachable) << c.what;
    }
}

TEST_F(Reachability, SpecificAddressNeedsARouteCoveringIt) {
    rc::setRouteTablesForTesting(table("ipv4-lan-only"), table("ipv6-unreachable-only"));
    EXPECT_TRUE(rc::isReachable(ipv4("192.0.2.77")));
    EXPECT_FALSE(rc::isReachable(ipv4("198.51.100.1")));
    EXPECT_TRUE(rc::isReachable(ipv6("fe80::1")));
    EXPECT_FALSE(rc::isReachable(ipv6("2001:db8::1")));

    rc::setRouteTablesForTesting(table("ipv4-default"), table("ipv6-default"));
    // The two addresses refused above are now accepted, and only the tables have changed.
    EXPECT_TRUE(rc::isReachable(ipv4("198.51.100.1")));
    EXPECT_TRUE(rc::isReachable(ipv6("2001:db8::1")));
}

TEST_F(Reachability, OtherFamiliesAreNeverReachable) {
    // Both tables have a default route, so the address family alone decides the answer.
    rc::setRouteTablesForTesting(table("ipv4-default"), table("ipv6-default"));
    sockaddr_storage unixAddress{};
    unixAddress.ss_family = AF_UNIX;
    EXPECT_FALSE(rc::isReachable(unixAddress));
}
