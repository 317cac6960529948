// Sockets on Linux: a non-blocking UDP socket and nothing beside it. Closing
// a socket does not wake a blocked poll, but shutting it down does, even an
// unconnected UDP socket's (the call reports ENOTCONN and still marks the
// socket shut and wakes its waiters), so the socket is its own cancel object
// and every wait watches one descriptor.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/system_error_text.h"
#include "platform/udp_socket_common.h"

namespace orvane::platform::udp {

struct Endpoint {
    int socket = -1; // shut down in both directions once cancelled
};

std::chrono::nanoseconds now() noexcept
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

int start() noexcept
{
    return 0;
}

std::string_view networking_name() noexcept
{
    return "the sockets";
}

Address route_source(Address device) noexcept
{
    if (device == 0) return 0;
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return 0;
    const Address source = connected_source(probe, device);
    ::close(probe);
    return source;
}

Address look_up(const char* host_name) noexcept
{
    return first_ipv4_address(host_name);
}

Created create(Peer local) noexcept
{
    // No SO_REUSEADDR: no other socket may share the device's port.
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (socket < 0) return failed_at(CreateStep::socket, errno);
    Created created;
    sockaddr_in address = socket_address(local);
    socklen_t length = sizeof address;
    if (::bind(socket, as_generic(address), sizeof address) != 0) {
        created = failed_at(CreateStep::bind, errno);
    } else if (::getsockname(socket, as_generic(address), &length) != 0) {
        created = failed_at(CreateStep::bound_address, errno);
    } else if (created.endpoint = new_endpoint(Endpoint{socket}); created.endpoint == nullptr) {
        created = failed_at(CreateStep::memory, 0);
    }
    if (created.endpoint != nullptr) {
        created.bound = peer_of(address);
        return created;
    }
    ::close(socket);
    return created;
}

int destroy(Endpoint* endpoint) noexcept
{
    int error = 0;
    if (::close(endpoint->socket) != 0) error = errno;
    delete endpoint;
    return error;
}

void cancel(Endpoint& endpoint) noexcept
{
    // Its result is ENOTCONN for an unconnected socket, which is shut all the
    // same: from now on every poll of it reports POLLHUP at once.
    (void)::shutdown(endpoint.socket, SHUT_RDWR);
}

Received try_receive(Endpoint& endpoint, std::span<std::uint8_t> buffer) noexcept
{
    for (;;) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        // MSG_TRUNC: the datagram's whole length comes back, so a cut is seen.
        const ssize_t result = ::recvfrom(endpoint.socket, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                                          as_generic(from), &length);
        if (result >= 0) {
            const auto whole = static_cast<std::size_t>(result);
            const std::size_t copied = whole < buffer.size() ? whole : buffer.size();
            return {Io::done, copied, whole > buffer.size(), peer_of(from), 0};
        }
        const int error = errno;
        if (error == EINTR) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) return {Io::would_block, 0, false, {}, 0};
        if (error == ECONNREFUSED) return {Io::dropped, 0, false, {}, 0};
        return {Io::failed, 0, false, {}, error};
    }
}

Sent try_send(Endpoint& endpoint, Peer to, std::span<const std::uint8_t> datagram) noexcept
{
    sockaddr_in address = socket_address(to);
    for (;;) {
        const ssize_t result = ::sendto(endpoint.socket, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                        as_generic(address), sizeof address);
        if (result >= 0) return {Io::done, 0};
        const int error = errno;
        if (error == EINTR) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) return {Io::would_block, 0};
        return {Io::failed, error};
    }
}

namespace {

timespec timespec_of(std::chrono::nanoseconds wait_for) noexcept
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait_for);
    return {static_cast<time_t>(seconds.count()), static_cast<long>((wait_for - seconds).count())};
}

// The calling thread's timer slack as last seen, read once per thread: the
// kernel may let a poll's timer fire that much late (50 us by default).
thread_local long known_slack_ns = -1;

long thread_slack_ns() noexcept
{
    if (known_slack_ns < 0) known_slack_ns = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    return known_slack_ns < 0 ? 0 : known_slack_ns;
}

// How long before its end a wait goes on at a fine slack: the kernel lets a
// poll's timer fire late by the larger of the thread's slack and a
// thousandth of the time (a fifth of a per cent for a niced thread).
std::chrono::nanoseconds fine_tail(std::chrono::nanoseconds timeout) noexcept
{
    return 2 * std::max(timeout / 200, std::chrono::nanoseconds(thread_slack_ns()));
}

// The end of a wait at a timer slack of 1 ns, the thread's own restored
// after: an answered read never gets here, only one that runs to its limit.
int poll_to_the_end(pollfd& watched, std::chrono::nanoseconds timeout) noexcept
{
    const timespec time = timespec_of(timeout);
    const long own = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    known_slack_ns = own;
    // 0 means a real-time thread, which has no slack to lower (and setting
    // 0 would give it the default).
    const bool lowered = own > 1 && ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) == 0;
    const int result = ::ppoll(&watched, 1, &time, nullptr);
    const int error = errno;
    if (lowered) (void)::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(own), 0, 0, 0);
    errno = error;
    return result;
}

} // namespace

// ppoll, not poll: a wait rounded up to whole milliseconds would let a read
// that dropped a foreign datagram overrun its deadline by most of one. A long
// wait goes first at the thread's own timer slack and ends by time short of
// its end; the caller waits again for what is left, which goes at a fine
// slack, so that the limit is kept closely without a syscall more for a wait
// that a datagram ends. Interrupted, a wait ends by time too.
// A reply from another core is rarely there yet, and ppoll ends at once when it is.
bool receives_before_waiting() noexcept
{
    return false;
}

Waited wait(Endpoint& endpoint, Direction direction, std::chrono::nanoseconds timeout) noexcept
{
    const short events = direction == Direction::readable ? POLLIN : POLLOUT;
    pollfd watched{endpoint.socket, events, 0};
    const std::chrono::nanoseconds wait_for = std::max(timeout, std::chrono::nanoseconds(0));
    const std::chrono::nanoseconds tail = fine_tail(wait_for);
    int result = 0;
    if (wait_for > tail) {
        const timespec time = timespec_of(wait_for - tail);
        result = ::ppoll(&watched, 1, &time, nullptr);
    } else if (wait_for > std::chrono::nanoseconds(0)) {
        result = poll_to_the_end(watched, wait_for);
    } else {
        const timespec now{0, 0};
        result = ::ppoll(&watched, 1, &now, nullptr);
    }
    if (result < 0 && errno != EINTR) return {Wake::failed, errno};
    if (result <= 0) return {Wake::timed_out, 0};
    if ((watched.revents & POLLHUP) != 0) return {Wake::cancelled, 0};
    return {Wake::ready, 0};
}

std::int32_t code_of(Action /*action*/, int error) noexcept
{
    switch (error) {
    case EADDRINUSE:
        return code::port_in_use;
    case EADDRNOTAVAIL:
    case EAFNOSUPPORT:
    case EDESTADDRREQ:
        return code::bad_address;
    case ENOMEM:
    case ENOBUFS:
        return code::out_of_memory;
    case EMSGSIZE:
        return code::datagram_too_large;
    case EINVAL:
        return code::invalid_argument;
    default:
        return code::system_error;
    }
}

std::string_view error_text(int error, std::span<char> buffer) noexcept
{
    const std::string_view text = system_error_text(error, buffer);
    return text.empty() ? std::string_view("unknown error") : text;
}

} // namespace orvane::platform::udp
