// What the POSIX and the Winsock sockets share: IPv4 socket addresses and
// the endpoint's allocation. Included after the system's socket headers,
// which both name sockaddr_in, htonl and ntohs alike.
#pragma once

#include <new>

#include "platform/udp_system.h"

namespace orvane::platform::udp::os {

inline sockaddr_in socket_address(Peer peer) noexcept
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(peer.address);
    address.sin_port = htons(peer.port);
    return address;
}

inline Peer peer_of(const sockaddr_in& address) noexcept
{
    return {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

inline sockaddr* as_generic(sockaddr_in& address) noexcept
{
    return reinterpret_cast<sockaddr*>(&address);
}

// Plain new, so that a replaced operator new and delete are used as a pair.
template <class Endpoint> Endpoint* new_endpoint(const Endpoint& endpoint) noexcept
{
    try {
        return new Endpoint(endpoint);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace orvane::platform::udp::os
