#pragma once
// Network reachability from the kernel's routing tables (/proc/net/route and
// /proc/net/ipv6_route): an address is reachable when a usable route leads to it. Any thread.
#include <sys/socket.h>

#include <string>

namespace kelvo::platform::reachability {

// An IPv4 or IPv6 address is reachable when an up, non-reject route that does not go through the
// loopback interface covers it. The zero address of either family stands for "any connection":
// a default route in either table. Other families are never reachable.
[[nodiscard]] bool isReachable(const sockaddr_storage &address);

// Test seam: read these two files instead of the kernel's tables; empty paths restore them.
void setRouteTablesForTesting(const std::string &ipv4Table, const std::string &ipv6Table);

} // namespace kelvo::platform::reachability
