// Winsock. What Wine cannot show: SO_EXCLUSIVEADDRUSE refusing a second bind
// by another user's program, and SIO_UDP_CONNRESET keeping an ICMP "port
// unreachable" from failing the next receive; review both on Windows.
#include "udp.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mswsock.h>

#include <algorithm>
#include <vector>

#include "sockaddr.h"
#include "win32/stop_flag.h"

namespace orvane::sim::udp {
namespace {

// Starts Winsock on the first call and keeps the outcome in a static, so a failure is remembered
// and not tried again.
bool prepared()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

SOCKET handle_of(Socket s)
{
    return static_cast<SOCKET>(s);
}

// Reads the thread's last Winsock error, so call it before closesocket or another call can replace
// that error.
std::string error_text(const char* what)
{
    return std::string(what) + ": Winsock error " + std::to_string(WSAGetLastError());
}

} // namespace

Socket open(Peer at, std::string& why)
{
    if (!prepared()) {
        why = "WSAStartup failed";
        return no_socket;
    }
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        why = error_text("socket");
        return no_socket;
    }
    BOOL exclusive = TRUE;
    // This has to come before bind, which is where the exclusive claim takes effect.
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    // Some cards are set up to stream to their subnet's broadcast address.
    const BOOL broadcast = TRUE;
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&broadcast), sizeof broadcast);
    const sockaddr_in address = socket_address(at);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        why = error_text(("cannot bind " + format_peer(at)).c_str());
        closesocket(s);
        return no_socket;
    }
    u_long non_blocking = 1;
    // Without this, receive would block on an empty queue, and a caller that drains the socket
    // until nothing is left would hang.
    ioctlsocket(s, FIONBIO, &non_blocking);
    BOOL report = FALSE;
    DWORD returned = 0;
    // The result is not checked: send and receive both accept WSAECONNRESET should it still turn
    // up.
    WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
    return static_cast<Socket>(s);
}

void close(Socket s)
{
    if (s != no_socket) closesocket(handle_of(s));
}

bool send(Socket s, Peer to, std::span<const std::uint8_t> bytes, std::string& why)
{
    const sockaddr_in address = socket_address(to);
    if (::sendto(handle_of(s), reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0,
                 reinterpret_cast<const sockaddr*>(&address), sizeof address) != SOCKET_ERROR ||
        WSAGetLastError() == WSAECONNRESET)
        return true;
    why = error_text(("send to " + format_peer(to)).c_str());
    return false;
}

std::optional<std::size_t> receive(Socket s, std::span<std::uint8_t> buffer, Peer& from)
{
    for (;;) {
        sockaddr_in address{};
        int size = sizeof address;
        const int n = ::recvfrom(handle_of(s), reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()),
                                 0, reinterpret_cast<sockaddr*>(&address), &size);
        // The error is used up by this call, so the next round reaches whatever is queued behind
        // it.
        if (n == SOCKET_ERROR && WSAGetLastError() == WSAECONNRESET) continue;
        // An empty queue ends here, and so does a datagram longer than `buffer`, which Winsock
        // reports as WSAEMSGSIZE. The buffer must therefore hold the largest datagram expected.
        if (n == SOCKET_ERROR) return std::nullopt;
        from = peer_of(address);
        return static_cast<std::size_t>(n);
    }
}

bool wait(std::span<const Socket> sockets, std::chrono::nanoseconds limit)
{
    // A stop request cannot interrupt select(): wait in slices and look between them.
    constexpr auto slice = std::chrono::milliseconds(50);
    // The deadline is fixed once, so time spent between slices does not lengthen the wait.
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (stop_flag_set()) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(until - std::chrono::steady_clock::now());
        // A limit of 120 ms is waited as slices of about 50, 50 and 20 ms. A deadline already
        // passed clamps to 0, which still polls the sockets once.
        const long long us = std::clamp<long long>(left.count(), 0, std::chrono::microseconds(slice).count());
        fd_set readable;
        // select overwrites the set with the sockets that are ready, so it is rebuilt for each
        // slice. FD_SET ignores sockets beyond FD_SETSIZE, and select fails at once on an empty
        // set, so `sockets` needs at least one entry.
        FD_ZERO(&readable);
        for (const Socket s : sockets)
            FD_SET(handle_of(s), &readable);
        timeval timeout{static_cast<long>(us / 1'000'000), static_cast<long>(us % 1'000'000)};
        const int ready = ::select(0, &readable, nullptr, nullptr, &timeout);
        // A negative result is an error and ends the wait as false; only 0, a slice without a
        // datagram, goes on.
        if (ready != 0) return ready > 0;
        // True when this slice covered all the time left: with 20,000 us left it was the last,
        // with 70,000 us left only 50,000 were waited and another follows.
        if (left.count() <= us) return false;
    }
}

Peer local_peer(Socket s)
{
    sockaddr_in address{};
    int size = sizeof address;
    // After a bind to port 0 this is how the chosen port is learned; a failure gives a default
    // Peer.
    if (::getsockname(handle_of(s), reinterpret_cast<sockaddr*>(&address), &size) != 0) return {};
    return peer_of(address);
}

void ask_receive_buffer(Socket s, int bytes)
{
    setsockopt(handle_of(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

} // namespace orvane::sim::udp
