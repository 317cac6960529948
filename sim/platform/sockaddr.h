// Peer to and from the system's IPv4 socket address, the same on both
// systems: include after <netinet/in.h> and <arpa/inet.h>, or <winsock2.h>.
#pragma once

#include "udp.h"

namespace orvane::sim::udp {

inline sockaddr_in socket_address(Peer peer)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(peer.address);
    address.sin_port = htons(peer.port);
    return address;
}

inline Peer peer_of(const sockaddr_in& address)
{
    return Peer{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

} // namespace orvane::sim::udp
