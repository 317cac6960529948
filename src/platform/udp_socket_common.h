// What the POSIX and the Winsock sockets share: IPv4 socket addresses, the
// route's source, name lookup and the endpoint's allocation. Included after the
// system's socket headers, which both name sockaddr_in, htonl, ntohs and
// getaddrinfo alike.
#pragma once

#include <cstring>
#include <new>

#include "platform/udp_socket.h"

namespace orvane::platform::udp {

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

// The local address that `probe`'s route to `device` leaves from.
// Connecting a UDP socket sends nothing; it only picks the route.
template <class Socket> Address connected_source(Socket probe, Address device) noexcept
{
    sockaddr_in to = socket_address({device, 9});
    sockaddr_in from{};
    socklen_t length = sizeof from;
    if (::connect(probe, as_generic(to), sizeof to) == 0 && ::getsockname(probe, as_generic(from), &length) == 0)
        return peer_of(from).address;
    return 0;
}

// The first IPv4 address of `host_name`, or 0.
inline Address first_ipv4_address(const char* host_name) noexcept
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host_name, nullptr, &hints, &found) != 0 || found == nullptr) return 0;
    Address address = 0;
    for (const addrinfo* entry = found; entry != nullptr && address == 0; entry = entry->ai_next)
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in in{};
            std::memcpy(&in, entry->ai_addr, sizeof in);
            address = peer_of(in).address;
        }
    freeaddrinfo(found);
    return address;
}

// The failure of creating an endpoint: the step and the system's error number.
inline Created failed_at(CreateStep step, int error) noexcept
{
    return {nullptr, {}, step, error};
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

} // namespace orvane::platform::udp
