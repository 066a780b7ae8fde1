/*
 * Decides reachability by reading the routing table files afresh on every query and stopping at
 * the first usable route that covers the address. Any match is enough: the most specific route is
 * not looked for, and nothing is sent over the network. The address family picks the table, except
 * that the zero address is tried in both. A table that cannot be opened yields no lines and so
 * counts as having no routes, and a line that does not parse is skipped without ending the search.
 */
#include "kelvo/platform/linux/reachability.h"

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kelvo::platform::reachability {
namespace {

constexpr const char *kernelIPv4Table = "/proc/net/route";
constexpr const char *kernelIPv6Table = "/proc/net/ipv6_route";

// Route flags of <linux/route.h>.
constexpr unsigned long routeUp = 0x0001;
constexpr unsigned long routeReject = 0x0200;

std::string ipv4TablePath = kernelIPv4Table;
std::string ipv6TablePath = kernelIPv6Table;

// Both flag conditions matter: a reject route can be up and cover an address, yet it refuses the
// traffic.
bool usable(const std::string &interface, unsigned long flags) {
    return (flags & routeUp) != 0 && (flags & routeReject) == 0 && interface != "lo";
}

// Takes bare digits in either case, with no sign or "0x"; "1F" gives 31. Sixteen digits fill 64
// bits, so longer texts are refused before they could overflow. On failure value may already hold
// a partial result.
bool parseHex(const std::string &text, unsigned long &value) {
    if (text.empty() || text.size() > 16) {
        return false;
    }
    value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        value = value * 16 + static_cast<unsigned long>(digit);
    }
    return true;
}

// The IPv4 table prints destination and mask as the in-memory 32-bit words, so they compare
// directly with sin_addr.s_addr.
bool ipv4RouteCovers(std::uint32_t address) {
    std::ifstream table(ipv4TablePath);
    std::string line;
    std::getline(table, line); // column titles
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        // The columns are read by position, so those not used still have to be extracted to reach
        // the mask in the eighth.
        std::string interface, destinationText, gateway, flagsText, refCount, use, metric, maskText;
        if (!(fields >> interface >> destinationText >> gateway >> flagsText >> refCount >> use >> metric >>
              maskText)) {
            continue;
        }
        unsigned long destination = 0, flags = 0, mask = 0;
        if (!parseHex(destinationText, destination) || !parseHex(flagsText, flags) || !parseHex(maskText, mask)) {
            continue;
        }
        if (usable(interface, flags) && (address & mask) == destination) {
            return true;
        }
    }
    return false;
}

// Expects exactly 32 hex digits without colons, two per byte, in network order, the same order as
// in sin6_addr.
bool parseIPv6(const std::string &text, std::array<std::uint8_t, 16> &bytes) {
    if (text.size() != 32) {
        return false;
    }
    for (std::size_t i = 0; i < 16; ++i) {
        unsigned long byte = 0;
        if (!parseHex(text.substr(i * 2, 2), byte)) {
            return false;
        }
        bytes[i] = static_cast<std::uint8_t>(byte);
    }
    return true;
}

// prefixLength must not exceed 128, or the arrays would be read past their end; ipv6RouteCovers
// checks this. Length 0 compares nothing and matches every address. Length 10 compares byte 0
// whole and then the top two bits of byte 1, with masks 0x80 and 0x40.
bool prefixMatches(const std::array<std::uint8_t, 16> &address, const std::array<std::uint8_t, 16> &destination,
                   unsigned long prefixLength) {
    for (unsigned long bit = 0; bit < prefixLength; ++bit) {
        const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (bit % 8));
        if ((address[bit / 8] & mask) != (destination[bit / 8] & mask)) {
            return false;
        }
    }
    return true;
}

bool ipv6RouteCovers(const std::array<std::uint8_t, 16> &address) {
    std::ifstream table(ipv6TablePath);
    std::string line;
    // This table has no title line, so the first line is already a route.
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string destinationText, prefixText, source, sourcePrefix, nextHop, metric, refCount, use, flagsText,
            interface;
        if (!(fields >> destinationText >> prefixText >> source >> sourcePrefix >> nextHop >> metric >> refCount >>
              use >> flagsText >> interface)) {
            continue;
        }
        std::array<std::uint8_t, 16> destination{};
        unsigned long prefixLength = 0, flags = 0;
        // The prefix length is hexadecimal as well: "40" means 64 bits and "80" means 128.
        if (!parseIPv6(destinationText, destination) || !parseHex(prefixText, prefixLength) || prefixLength > 128 ||
            !parseHex(flagsText, flags)) {
            continue;
        }
        if (usable(interface, flags) && prefixMatches(address, destination, prefixLength)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool isReachable(const sockaddr_storage &address) {
    if (address.ss_family == AF_INET) {
        sockaddr_in ipv4;
        // Copying into a typed structure avoids reading the storage through a pointer of another
        // type.
        std::memcpy(&ipv4, &address, sizeof ipv4);
        // Zero is the same in either byte order, so no conversion is needed.
        if (ipv4.sin_addr.s_addr == 0) {
            return ipv4RouteCovers(0) || ipv6RouteCovers({});
        }
        return ipv4RouteCovers(ipv4.sin_addr.s_addr);
    }
    if (address.ss_family == AF_INET6) {
        sockaddr_in6 ipv6;
        std::memcpy(&ipv6, &address, sizeof ipv6);
        std::array<std::uint8_t, 16> bytes;
        std::memcpy(bytes.data(), &ipv6.sin6_addr, bytes.size());
        if (bytes == std::array<std::uint8_t, 16>{}) {
            return ipv4RouteCovers(0) || ipv6RouteCovers(bytes);
        }
        return ipv6RouteCovers(bytes);
    }
    return false;
}

// Each path is restored on its own when empty. The paths are plain shared strings, so change them
// while no query is running.
void setRouteTablesForTesting(const std::string &ipv4Table, const std::string &ipv6Table) {
    ipv4TablePath = ipv4Table.empty() ? kernelIPv4Table : ipv4Table;
    ipv6TablePath = ipv6Table.empty() ? kernelIPv6Table : ipv6Table;
}

} // namespace kelvo::platform::reachability
