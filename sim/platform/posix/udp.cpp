/*
 * Wraps non-blocking IPv4 datagram sockets and turns errno into text for the caller. A loop opens
 * its sockets, sleeps in wait on all of them, then calls receive on each until it gives nothing,
 * because wait does not say which socket is readable. Stop requests reach wait through the signal
 * mask from stop_wait_mask, and the caller learns of them from the stop flag, not from the result.
 */
#include "udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "posix/stop_mask.h"
#include "sockaddr.h"

namespace orvane::sim::udp {
namespace {

int fd_of(Socket s)
{
    return static_cast<int>(s);
}

} // namespace

Socket open(Peer at, std::string& why)
{
    // Close-on-exec keeps the socket out of started programs, which would otherwise hold the port
    // after this one ends.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::string("socket: ") + std::strerror(errno);
        return no_socket;
    }
    // Some cards are set up to stream to their subnet's broadcast address.
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        why = std::string("SO_BROADCAST: ") + std::strerror(errno);
        ::close(fd);
        return no_socket;
    }
    const sockaddr_in address = socket_address(at);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        why = "cannot bind " + format_peer(at) + ": " + std::strerror(errno);
        ::close(fd);
        return no_socket;
    }
    return fd;
}

void close(Socket s)
{
    if (s != no_socket) ::close(fd_of(s));
}

bool send(Socket s, Peer to, std::span<const std::uint8_t> bytes, std::string& why)
{
    const sockaddr_in address = socket_address(to);
    if (::sendto(fd_of(s), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                 sizeof address) >= 0 ||
        errno == ECONNREFUSED)
        return true;
    why = "send to " + format_peer(to) + ": " + std::strerror(errno);
    return false;
}

std::optional<std::size_t> receive(Socket s, std::span<std::uint8_t> buffer, Peer& from)
{
    for (;;) {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        const ssize_t n =
            ::recvfrom(fd_of(s), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&address), &size);
        if (n < 0 && errno == ECONNREFUSED) continue; // a refusal of an earlier send: nothing received
        // Errors other than a refusal look the same as an empty queue; a zero-length datagram
        // instead gives size 0.
        if (n < 0) return std::nullopt;
        from = peer_of(address);
        return static_cast<std::size_t>(n);
    }
}

bool wait(std::span<const Socket> sockets, std::chrono::nanoseconds limit)
{
    std::vector<pollfd> fds;
    for (const Socket s : sockets)
        fds.push_back({fd_of(s), POLLIN, 0});
    // A deadline already passed gives a negative limit, which ppoll would reject; 0 makes it a
    // plain poll. 1,500,000,000 ns becomes 1 s and 500,000,000 ns.
    const long long ns = std::max<long long>(limit.count(), 0);
    const timespec timeout{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    // ppoll swaps the mask and sleeps in one step, so a signal pending since the last check ends
    // it at once. It then returns -1, reported as false just like a timeout.
    return ::ppoll(fds.data(), fds.size(), &timeout, stop_wait_mask()) > 0;
}

Peer local_peer(Socket s)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd_of(s), reinterpret_cast<sockaddr*>(&address), &size) != 0) return {};
    return peer_of(address);
}

void ask_receive_buffer(Socket s, int bytes)
{
    ::setsockopt(fd_of(s), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

} // namespace orvane::sim::udp
