// The vocabulary that the UDP layer (src/net/) shares with the sockets of
// each system below it: IPv4 addresses, peers and the codes the steps report.
#pragma once

#include <cstdint>

#include "orvane_errors.h"

namespace orvane::platform::udp {

// Codes the network steps report.
namespace code {
inline constexpr std::int32_t invalid_argument =
    ORVANE_ERROR_INVALID_ARGUMENT; // unknown connection ID, address 0.0.0.0
inline constexpr std::int32_t bad_address = ORVANE_ERROR_BAD_ADDRESS;
inline constexpr std::int32_t timed_out = ORVANE_ERROR_TIMEOUT;
inline constexpr std::int32_t port_in_use = ORVANE_ERROR_PORT_IN_USE;
inline constexpr std::int32_t out_of_memory = ORVANE_ERROR_OUT_OF_MEMORY;
inline constexpr std::int32_t system_error = ORVANE_ERROR_NETWORK;
inline constexpr std::int32_t connection_closed = ORVANE_ERROR_CLOSED;
inline constexpr std::int32_t datagram_too_large = ORVANE_ERROR_DATAGRAM_TOO_LARGE;
} // namespace code

// IPv4 address with its first octet in the most significant byte.
using Address = std::uint32_t;

struct Peer {
    Address address = 0;
    std::uint16_t port = 0;
    friend bool operator==(const Peer&, const Peer&) = default;
};

} // namespace orvane::platform::udp
