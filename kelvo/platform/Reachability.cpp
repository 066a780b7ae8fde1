/*
 * Builds autoreleased probes that hold their own copy of a socket address, and asks the platform
 * layer about it on every status call, so no result is cached.
 */
#include "kelvo/platform/Reachability.h"

#include "kelvo/platform/linux/reachability.h"

#include <netinet/in.h>

#include <cstring>
#include <new>

namespace kelvo {

Reachability *Reachability::fromAddress(const sockaddr *address, socklen_t length) {
    if (address == nullptr) {
        return nullptr;
    }
    // The length must cover the family's whole structure because that many bytes are copied below;
    // a longer length is accepted and the excess ignored.
    const bool supported = (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) ||
                           (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6));
    if (!supported) {
        return nullptr;
    }
    auto *reachability = new (std::nothrow) Reachability();
    if (reachability == nullptr) {
        return nullptr;
    }
    std::memcpy(&reachability->_address, address,
                address->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    // The creator's reference is dropped later, so a caller that keeps the probe must retain it.
    reachability->autorelease();
    return reachability;
}

Reachability *Reachability::forAnyAddress() {
    sockaddr_in zero{};
    zero.sin_family = AF_INET;
    return fromAddress(reinterpret_cast<const sockaddr *>(&zero), sizeof zero);
}

Reachability::Status Reachability::currentStatus() const {
    return platform::reachability::isReachable(_address) ? ReachableViaLocalNetwork : NotReachable;
}

} // namespace kelvo
