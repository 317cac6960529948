/*
 * Gives a bare 1 ms wait, the thread's processor time and two loopback UDP sockets by Linux calls.
 * The waits watch an eventfd that nothing here writes, so they end by timeout or, in PlainSockets,
 * by a datagram. The PlainSockets constructor opens the handles that its other methods share. A
 * reply comes back to the socket that sent the request, so a caller receives with the kind it sent
 * with.
 */
#include "support/platform/waits.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <stdexcept>

namespace orvane::testing::timing {
namespace {

int bound_socket()
{
    const int socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // The port stays 0, so bind picks a free one and the two sockets do not clash.
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        throw std::runtime_error("bind failed");
    return socket;
}

} // namespace

double thread_cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

BareWait::BareWait() : event_(eventfd(0, EFD_NONBLOCK)) {}

BareWait::~BareWait()
{
    close(static_cast<int>(event_));
}

void BareWait::once()
{
    pollfd watched{static_cast<int>(event_), POLLIN, 0};
    // 1'000'000 ns, that is 1 ms.
    const timespec time{0, 1000000};
    ppoll(&watched, 1, &time, nullptr);
}

struct PlainSockets::Handles {
    sockaddr_in peer{};
    int blocking = -1;
    int waiting = -1;
    int cancel = -1;
    char reply[64];
};

PlainSockets::PlainSockets(const std::string& address, std::uint16_t port) : handles_(std::make_unique<Handles>())
{
    Handles& h = *handles_;
    h.peer.sin_family = AF_INET;
    h.peer.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &h.peer.sin_addr);
    h.blocking = bound_socket();
    h.waiting = bound_socket();
    timeval guard{0, 100000};
    setsockopt(h.blocking, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    h.cancel = eventfd(0, EFD_NONBLOCK);
}

PlainSockets::~PlainSockets()
{
    ::close(handles_->blocking);
    ::close(handles_->waiting);
    ::close(handles_->cancel);
}

bool PlainSockets::send(Kind kind, std::span<const std::uint8_t> bytes)
{
    const Handles& h = *handles_;
    return sendto(kind == Kind::blocking ? h.blocking : h.waiting, bytes.data(), bytes.size(), 0,
                  reinterpret_cast<const sockaddr*>(&h.peer), sizeof h.peer) > 0;
}

bool PlainSockets::receive(Kind kind)
{
    Handles& h = *handles_;
    // MSG_DONTWAIT holds for this one call, not for the socket: with no datagram there it fails at
    // once and gives false.
    return kind == Kind::blocking ? recvfrom(h.blocking, h.reply, sizeof h.reply, 0, nullptr, nullptr) > 0
                                  : recvfrom(h.waiting, h.reply, sizeof h.reply, MSG_DONTWAIT, nullptr, nullptr) > 0;
}

bool PlainSockets::wait()
{
    const Handles& h = *handles_;
    pollfd watched[2] = {{h.cancel, POLLIN, 0}, {h.waiting, POLLIN, 0}};
    // Looks at the socket's own entry, not just at poll's count, so that a cancel alone would not
    // pass for a datagram.
    return poll(watched, 2, 100) > 0 && (watched[1].revents & POLLIN) != 0;
}

} // namespace orvane::testing::timing
