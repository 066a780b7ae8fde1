#pragma once
// A network reachability probe for one socket address, answered from the routing tables.
// Main thread.
#include "kelvo/base/Ref.h"

#include <sys/socket.h>

namespace kelvo {

class Reachability : public Ref {
public:
    enum Status : int { NotReachable = 0, ReachableViaLocalNetwork = 1 };

    // Autoreleased; null for an address that is not IPv4 or IPv6, or shorter than its family needs.
    static Reachability *fromAddress(const sockaddr *address, socklen_t length);
    // The IPv4 zero address: reachable when any connection exists.
    static Reachability *forAnyAddress();

    Status currentStatus() const;

private:
    Reachability() = default;

    sockaddr_storage _address{};
};

} // namespace kelvo
