// The UDP layer that the sensor and the card share: resolve, open, write,
// read, close. Endpoints are named by connection IDs from the library's own
// table, never by socket handles, and an ID is never issued twice while the
// library stays loaded, so a record used after close reaches nothing.
//
// Every step takes the error record: it does nothing when the record already
// reports an error (close excepted, which always runs) and writes its own
// failure into the record, with a source of the calling routine's name,
// "<ERR>", a line feed and what failed, with the system's own text where
// there is one. No step allocates on its failure path once the record's
// source has room.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/error_record.h"
#include "platform/udp_types.h"

namespace orvane::net {

// Addresses, peers and codes as the system's sockets below know them.
using platform::udp::Address;
using platform::udp::Peer;
namespace code = platform::udp::code;

// 0 is never issued, so the zero record of a failed init names no endpoint.
using ConnectionId = std::uint32_t;

// A host name or dotted IPv4 address; 0 when it does not resolve.
[[nodiscard]] Address resolve(std::string_view text) noexcept;

// Opens an endpoint on `local_port`: for a device on this host (127.0.0.0/8)
// bound to the loopback address that routes to it, for any other device (or
// none) bound to all local addresses, so that the device is heard on
// whichever interface reaches it, even one that was down at the open, and
// when it sends to a broadcast address. Returns 0 on failure.
// `service` names the endpoint's purpose; nothing looks it up.
[[nodiscard]] ConnectionId open(ErrorRecord& error, std::string_view routine, Address device, std::uint16_t local_port,
                                std::string_view service, std::chrono::milliseconds limit) noexcept;

// Opens an endpoint bound to exactly `local` (all local addresses for
// address 0), for simulated devices and tests that stand where a device
// would. Returns 0 on failure.
[[nodiscard]] ConnectionId open_at(ErrorRecord& error, std::string_view routine, Peer local) noexcept;

// Sends one datagram, waiting for room until `limit` has passed (code 56).
// A destination address of 0 fails with code 1: the device address is unset.
// Ended by a close of the endpoint from another thread, however far the
// call got: code 66.
void write(ErrorRecord& error, std::string_view routine, ConnectionId id, Peer to,
           std::span<const std::uint8_t> datagram, std::chrono::milliseconds limit) noexcept;

// Waits, until one deadline taken now on a monotonic clock, for a datagram
// from `accept_from`; datagrams of any other sender are dropped and the wait
// goes on toward the same deadline. Copies the datagram and returns its
// length (0 on failure); one longer than `buffer` fails with code 113 and is
// gone, one that fills it exactly does not. Time-out: code 56. An
// `accept_from` of 0 fails at once with code 1, as the write does. Ended by
// a close of the endpoint from another thread, however far the call got:
// code 66.
[[nodiscard]] std::size_t read(ErrorRecord& error, std::string_view routine, ConnectionId id, Address accept_from,
                               std::span<std::uint8_t> buffer, std::chrono::milliseconds limit) noexcept;

// Closes the endpoint whatever the record says: wakes a read blocked on it,
// waits for the calls in flight to leave, then closes the socket, once. Its
// own failure goes into the record only when the record holds none.
void close(ErrorRecord& error, std::string_view routine, ConnectionId id) noexcept;

// The local address and port an endpoint is bound to, for tests and tools;
// {0, 0} for an unknown ID.
[[nodiscard]] Peer local_peer(ConnectionId id) noexcept;

// How many calls are in flight on an endpoint now, for tests and tools that
// must know a read has started; 0 for an unknown ID.
[[nodiscard]] std::uint32_t calls_in_flight(ConnectionId id) noexcept;

} // namespace orvane::net
