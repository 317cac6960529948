// Linux: the kernel's receive time of each datagram (SO_TIMESTAMPNS), and
// the ICMP errors for earlier sends from the socket's error queue
// (IP_RECVERR), which an unconnected socket otherwise never hears of.
#include "platform/link_socket.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace orvane::cli::link {
namespace {

std::string dotted(std::uint32_t a)
{
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
           "." + std::to_string(a & 0xFF);
}

// A kernel time on the real-time clock, on the steady clock.
Clock::time_point steady_of(const timespec& kernel)
{
    // The two clocks share no zero point, so the datagram's age is measured on the real-time clock
    // and taken off the steady clock's present.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The nanosecond part may be negative and the sum still holds: from 10.9 s to 11.1 s is 1 s
    // minus 0.8 s, so 0.2 s.
    const auto ago =
        std::chrono::seconds(now.tv_sec - kernel.tv_sec) + std::chrono::nanoseconds(now.tv_nsec - kernel.tv_nsec);
    return Clock::now() - std::chrono::duration_cast<Clock::duration>(ago);
}

// A header for receiving one datagram into `part`, its sender into `from`
// and the ancillary data into `control`.
msghdr message_into(iovec& part, sockaddr_in& from, char* control, std::size_t control_size)
{
    // Only pointers are stored, so the caller's part, from and control must outlive the message's
    // use.
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = control_size;
    return message;
}

// What the error queue holds: "10.77.0.2: no program on port 49152".
std::string queued_error(int s)
{
    char control[512];
    // Receives the start of the datagram that failed. It is not read, so it may be cut short.
    char bytes[64];
    iovec part{bytes, sizeof bytes};
    // On the error queue this is filled with the address the failed datagram was sent to, not with
    // a sender.
    sockaddr_in from{};
    msghdr message = message_into(part, from, control, sizeof control);
    // Returns at once with "" when the queue is empty, so the caller can go on waiting.
    if (recvmsg(s, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return {};
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
        sock_extended_err error{};
        std::memcpy(&error, CMSG_DATA(c), sizeof error);
        const std::string to = dotted(ntohl(from.sin_addr.s_addr));
        // ICMP type 3 is destination unreachable and its code 3 means the port: the host is there,
        // but nothing has that port open.
        if (error.ee_origin == SO_EE_ORIGIN_ICMP && error.ee_type == 3 && error.ee_code == 3)
            return to + " answered that no program listens on UDP port " + std::to_string(ntohs(from.sin_port)) +
                   " (ICMP port unreachable)";
        if (error.ee_errno == EHOSTUNREACH) return to + " is unreachable: nothing answered ARP for it";
        return to + ": " + std::strerror(static_cast<int>(error.ee_errno));
    }
    return {};
}

} // namespace

LinkSocket::LinkSocket(std::uint32_t device, unsigned port)
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        failure_ = Failure::no_socket;
        failure_text_ = std::strerror(errno);
        return;
    }
    const int on = 1;
    // Set before the bind, so that the first datagram is stamped too. Should the system refuse,
    // reception still works and arrived stays empty.
    setsockopt(s, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    setsockopt(s, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    local.sin_addr.s_addr = htonl((device >> 24) == 127 ? INADDR_LOOPBACK : INADDR_ANY);
    if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        failure_ = errno == EADDRINUSE ? Failure::in_use : Failure::other;
        // Taken before close, which may change errno.
        failure_text_ = std::strerror(errno);
        close(s);
        return;
    }
    socket_ = s;
}

LinkSocket::~LinkSocket()
{
    if (socket_ >= 0) close(static_cast<int>(socket_));
}

bool LinkSocket::send(std::uint32_t to, unsigned port, std::span<const std::uint8_t> bytes, std::string& why)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port));
    peer.sin_addr.s_addr = htonl(to);
    // A datagram goes out whole or not at all, so success is the full count.
    if (sendto(static_cast<int>(socket_), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&peer),
               sizeof peer) == static_cast<ssize_t>(bytes.size()))
        return true;
    why = std::strerror(errno);
    return false;
}

std::optional<Received> LinkSocket::receive_until(Clock::time_point deadline, std::string& network_error)
{
    const int s = static_cast<int>(socket_);
    for (;;) {
        // Worked out anew on each pass, so wake-ups that bring no datagram do not extend the wait.
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        // With exactly nothing left it still polls once, without waiting.
        if (left.count() < 0) return std::nullopt;
        // Split as timespec demands, with less than a second in the second part: 1,500,000,000 ns
        // becomes 1 s and 500,000,000 ns.
        const timespec wait{static_cast<time_t>(left.count() / 1000000000),
                            static_cast<long>(left.count() % 1000000000)};
        pollfd ready{s, POLLIN, 0};
        // A timeout or an interrupting signal leads back to the deadline test, which decides
        // whether to stop.
        if (ppoll(&ready, 1, &wait, nullptr) <= 0) continue;
        // poll reports this without being asked for it. If the queue yields no text, a datagram
        // that is also waiting is still read below.
        if ((ready.revents & POLLERR) != 0) {
            network_error = queued_error(s);
            if (!network_error.empty()) return std::nullopt;
        }
        if ((ready.revents & POLLIN) == 0) continue;
        Received got;
        // Room for the largest datagram kept whole; the size is cut to what came. An empty
        // datagram gives a result with no bytes, not nothing.
        got.bytes.resize(2048);
        char control[256];
        iovec part{got.bytes.data(), got.bytes.size()};
        sockaddr_in from{};
        msghdr message = message_into(part, from, control, sizeof control);
        // Does not block even though poll said ready: the kernel can still discard a datagram with
        // a bad checksum, and a blocking call would then overrun the deadline.
        const ssize_t n = recvmsg(s, &message, MSG_DONTWAIT);
        if (n < 0) continue;
        got.bytes.resize(static_cast<std::size_t>(n));
        got.sender = ntohl(from.sin_addr.s_addr);
        got.sender_port = ntohs(from.sin_port);
        // The receive time comes beside the data as a control message; without one, arrived stays
        // empty.
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec kernel{};
                std::memcpy(&kernel, CMSG_DATA(c), sizeof kernel);
                got.arrived = steady_of(kernel);
            }
        return got;
    }
}

} // namespace orvane::cli::link
