// Windows: Winsock, bound with SO_EXCLUSIVEADDRUSE as the library's
// endpoint. The ICMP "port unreachable" reset is left on here, unlike in
// the library: it is how this socket learns that nothing listens at the
// device's port. Windows gives no receive time, so the wait holds this
// host's wake-up; waits are in whole milliseconds, and the last one spins.
#include "platform/link_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace orvane::cli::link {
namespace {

// The address is in host byte order, so the top byte is the first part: 0x7F000002 gives
// 127.0.0.2.
std::string dotted(std::uint32_t a)
{
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
           "." + std::to_string(a & 0xFF);
}

// The function-local static runs WSAStartup on the first call only; later calls return that same
// answer, so a failed start is not tried again.
bool start()
{
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

} // namespace

// A failure that ends the constructor sets failure_ and failure_text_ and returns before socket_
// is assigned, so send and receive_until need a constructor that got to its end.
LinkSocket::LinkSocket(std::uint32_t device, unsigned port)
{
    if (!start()) {
        failure_ = Failure::no_network;
        failure_text_ = "Windows Sockets did not start";
        return;
    }
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET) {
        failure_ = Failure::no_socket;
        failure_text_ = "Windows Sockets error " + std::to_string(WSAGetLastError());
        return;
    }
    const BOOL exclusive = TRUE;
    // Has to come before bind, which is where Windows applies the option.
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    u_long non_blocking = 1;
    // receive_until counts on this: recvfrom must return at once when nothing waits, so that the
    // deadline is looked at.
    ioctlsocket(s, FIONBIO, &non_blocking);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<u_short>(port));
    // A device address such as 0x7F000002 has the top byte 127 and is reached inside this host, so
    // loopback is enough.
    local.sin_addr.s_addr = htonl((device >> 24) == 127 ? INADDR_LOOPBACK : INADDR_ANY);
    if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // Read before closesocket, which may replace the thread's last error. WSAEACCES counts as
        // in use too, since Windows gives it when another socket holds the port exclusively.
        const int error = WSAGetLastError();
        failure_ = error == WSAEADDRINUSE || error == WSAEACCES ? Failure::in_use : Failure::other;
        failure_text_ = error == WSAEADDRINUSE || error == WSAEACCES ? "Address already in use"
                                                                     : "Windows Sockets error " + std::to_string(error);
        closesocket(s);
        return;
    }
    socket_ = static_cast<std::intptr_t>(s);
}

LinkSocket::~LinkSocket()
{
    if (socket_ != -1) closesocket(static_cast<SOCKET>(socket_));
}

// A datagram goes out whole or not at all, so a count other than the full size is a failure; why
// is written only then.
bool LinkSocket::send(std::uint32_t to, unsigned port, std::span<const std::uint8_t> bytes, std::string& why)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<u_short>(port));
    peer.sin_addr.s_addr = htonl(to);
    if (sendto(static_cast<SOCKET>(socket_), reinterpret_cast<const char*>(bytes.data()),
               static_cast<int>(bytes.size()), 0, reinterpret_cast<const sockaddr*>(&peer),
               sizeof peer) == static_cast<int>(bytes.size()))
        return true;
    why = "Windows Sockets error " + std::to_string(WSAGetLastError());
    return false;
}

std::optional<Received> LinkSocket::receive_until(Clock::time_point deadline, std::string& network_error)
{
    const auto s = static_cast<SOCKET>(socket_);
    // Reads before it looks at the clock, so a datagram already queued is returned even after the
    // deadline. Errors other than the reset, such as the one for a datagram above 2048 bytes, lead
    // on to the deadline check and another wait.
    for (;;) {
        Received got;
        got.bytes.resize(2048);
        sockaddr_in from{};
        int from_size = sizeof from;
        const int n = recvfrom(s, reinterpret_cast<char*>(got.bytes.data()), static_cast<int>(got.bytes.size()), 0,
                               reinterpret_cast<sockaddr*>(&from), &from_size);
        if (n >= 0) {
            got.bytes.resize(static_cast<std::size_t>(n));
            got.sender = ntohl(from.sin_addr.s_addr);
            got.sender_port = ntohs(from.sin_port);
            return got;
        }
        const int error = WSAGetLastError();
        if (error == WSAECONNRESET) {
            network_error = dotted(ntohl(from.sin_addr.s_addr)) +
                            " answered that no program listens on that UDP port (ICMP port unreachable)";
            return std::nullopt;
        }
        // Taken before the check below, so once that check passes left cannot be negative, which
        // WSAPoll would take as a wait without end. 2.7 ms left becomes 2.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (Clock::now() >= deadline) return std::nullopt;
        WSAPOLLFD wait{s, POLLRDNORM, 0};
        WSAPoll(&wait, 1, static_cast<INT>(left.count())); // 0 in the last millisecond: a spin
    }
}

} // namespace orvane::cli::link
