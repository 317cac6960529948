// What every simulator program does with its sockets and signals: bind
// without SO_REUSEADDR, send, drain what waits, and stop on SIGTERM or SIGINT
// without a signal slipping in between the check and the wait. Native only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <span>
#include <string>

#include "sim_text.h"

namespace orvane::sim {

[[noreturn]] inline void fail(std::string_view program, const std::string& why)
{
    std::cerr << program << ": " << why << '\n';
    std::exit(1);
}

inline sockaddr_in socket_address(Peer peer)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(peer.address);
    address.sin_port = htons(peer.port);
    return address;
}

// No SO_REUSEADDR: a second simulator on the same address fails here, loudly.
inline int bind_udp(std::string_view program, Peer at)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) fail(program, std::string("socket: ") + std::strerror(errno));
    const sockaddr_in address = socket_address(at);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        fail(program, "cannot bind " + format_peer(at) + ": " + std::strerror(errno));
    return fd;
}

// A refused datagram (nobody listening yet) is no reason to complain.
inline void send_to(std::string_view program, int fd, Peer to, std::span<const std::uint8_t> bytes)
{
    const sockaddr_in address = socket_address(to);
    if (sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 &&
        errno != ECONNREFUSED)
        std::cerr << program << ": send to " << format_peer(to) << ": " << std::strerror(errno) << '\n';
}

using Buffer = std::array<std::uint8_t, 65536>;

// Reads every datagram waiting on `fd`, handing each to `take`.
template <class Take> void receive_all(int fd, Buffer& buffer, Take take)
{
    for (;;) {
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        const ssize_t size =
            recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
        if (size < 0) return;
        take(Peer{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)},
             std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(size)));
    }
}

inline volatile std::sig_atomic_t stop_signal = 0;

inline void on_stop_signal(int)
{
    stop_signal = 1;
}

// Signals stay blocked except inside ppoll(), so one cannot slip in between
// the check and the wait. Returns the mask to wait with.
inline sigset_t catch_stop_signals()
{
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Standard output is a pipe that the starter may close after "ready".
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    return previous;
}

template <class Clock> timespec until(typename Clock::time_point deadline, typename Clock::time_point now)
{
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
    const long long ns = std::max<long long>(wait.count(), 0);
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

} // namespace orvane::sim
