// UDP sockets as the simulators and the stand-in's bus use them: bound,
// non-blocking, never sharing an address with another program. Implemented
// in posix/ and win32/.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "sim_text.h"

namespace orvane::sim::udp {

using Socket = std::intptr_t;
inline constexpr Socket no_socket = -1;

// Binds a socket to `at` (port 0: any free port); no_socket and `why` when it
// cannot. No address reuse: a second program on the same address fails here.
Socket open(Peer at, std::string& why);
void close(Socket s);

// Sends one datagram. A refused one (nobody listening yet) counts as sent.
bool send(Socket s, Peer to, std::span<const std::uint8_t> bytes, std::string& why);

// Takes one waiting datagram into `buffer`: its size and sender, or nothing
// when none waits.
std::optional<std::size_t> receive(Socket s, std::span<std::uint8_t> buffer, Peer& from);

// Waits until one of `sockets` has a datagram waiting, or `limit` passes, or
// a stop was asked for (see stop_requested); true when a datagram waits.
bool wait(std::span<const Socket> sockets, std::chrono::nanoseconds limit);

// The address and port the socket is bound to.
Peer local_peer(Socket s);

// Asks the system for a receive buffer of this size (it may grant less).
void ask_receive_buffer(Socket s, int bytes);

} // namespace orvane::sim::udp
