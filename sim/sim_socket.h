// What every simulator program does with its sockets: bind without address
// reuse, send, drain what waits, and give up loudly when it cannot.
#pragma once

#include <array>
#include <cstdlib>
#include <iostream>
#include <span>
#include <string>
#include <string_view>

#include "sim_text.h"
#include "udp.h"

namespace orvane::sim {

[[noreturn]] inline void fail(std::string_view program, const std::string& why)
{
    std::cerr << program << ": " << why << '\n';
    std::exit(1);
}

// A second simulator on the same address fails here.
inline udp::Socket bind_udp(std::string_view program, Peer at)
{
    std::string why;
    const udp::Socket s = udp::open(at, why);
    if (s == udp::no_socket) fail(program, why);
    return s;
}

// A refused datagram (nobody listening yet) is no reason to complain.
// False when the system did not take the datagram.
inline bool send_to(std::string_view program, udp::Socket s, Peer to, std::span<const std::uint8_t> bytes)
{
    std::string why;
    if (udp::send(s, to, bytes, why)) return true;
    std::cerr << program << ": " << why << '\n';
    return false;
}

using Buffer = std::array<std::uint8_t, 65536>;

// Reads every datagram waiting on `s`, handing each to `take`.
template <class Take> void receive_all(udp::Socket s, Buffer& buffer, Take take)
{
    Peer from;
    while (const auto size = udp::receive(s, buffer, from))
        take(from, std::span<const std::uint8_t>(buffer.data(), *size));
}

} // namespace orvane::sim
